#include "json_check/stream_check.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vesmiro::json_check {
namespace {

// Whether the text is JSON when fed in pieces of `pieceSize` bytes (0: whole).
bool acceptsInPieces(std::string_view text, std::size_t pieceSize) {
  JsonStreamCheck check;
  if (pieceSize == 0) pieceSize = text.size() + 1;
  for (std::size_t at = 0; at < text.size(); at += pieceSize)
    if (!check.feed(text.substr(at, pieceSize))) return false;
  return check.finish();
}

// Values that take every path of the grammar, good and bad. Each is checked alone and also in
// the middle of a long array, where the check takes its fast path, and in pieces of several
// sizes, so a token split between two pieces is covered too. nlohmann's strict parser is the
// oracle for what is JSON.
const std::vector<std::string> kValues = {
    "0",
    "-0",
    "12",
    "-12.5e+3",
    "1E5",
    "0.25",
    "1e-07",
    "01",
    "-",
    "1.",
    ".5",
    "1e",
    "1e+",
    "+1",
    "--1",
    "1.2.3",
    "0x10",
    "true",
    "false",
    "null",
    "tru",
    "nul",
    "truex",
    "True",
    "\"\"",
    "\"plain text\"",
    "\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\"",
    "\"\\u00e4\\u20AC\"",
    "\"\\ud83d\\ude00\"",
    "\"\\ud83d\"",
    "\"\\ude00\"",
    "\"\\ud83d\\u0041\"",
    "\"\\u12\"",
    "\"\\x\"",
    "\"tab\there\"",
    "\"line\nbreak\"",
    "\"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\"",
    "\"\xC3\x28\"",
    "\"\xC0\xAF\"",
    "\"\xE0\x80\xAF\"",
    "\"\xED\xA0\x80\"",
    "\"\xF4\x90\x80\x80\"",
    "\"\xF5\x80\x80\x80\"",
    "\"\xE2\x82\"",
    "\"unterminated",
    "[]",
    "[ ]",
    "[1,2]",
    "[1,]",
    "[,1]",
    "[1 2]",
    "{}",
    "{ }",
    "{\"a\":1}",
    "{\"a\" : [true, {\"b\":null}]}",
    "{\"a\"}",
    "{\"a\":}",
    "{\"a\":1,}",
    "{1:2}",
    "{\"a\":1 \"b\":2}",
    "[}",
    "{]",
    "[[[]]]",
    "[[[]]",
    "\t[\r\n1 ]\n",
    "[1]x",
    "x",
    "",
    // An opened bracket whose closer comes after more blanks than the fast path looks ahead.
    "{" + std::string(70, '\n') + "}",
    "[" + std::string(70, ' ') + "]",
};

TEST(JsonStreamCheck, AgreesWithAStrictParserWholeAndInPieces) {
  std::string filler;
  for (int i = 0; i < 12; ++i) filler += "[-1.25e2,\"s\",true,{\"k\":0}],";
  for (const auto& value : kValues) {
    const bool expected = nlohmann::json::accept(value);
    const std::string embedded = "[" + filler + value + "," + filler + "null]";
    const bool expectedEmbedded = nlohmann::json::accept(embedded);
    for (std::size_t pieceSize : {0, 1, 2, 3, 7, 64, 65}) {
      EXPECT_EQ(acceptsInPieces(value, pieceSize), expected)
          << "alone, pieces of " << pieceSize << ": " << value;
      EXPECT_EQ(acceptsInPieces(embedded, pieceSize), expectedEmbedded)
          << "embedded, pieces of " << pieceSize << ": " << value;
    }
  }
}

// Arrays of numbers are taken 64 bytes at a time where the processor allows. Every byte of a
// document that crosses many such blocks is replaced by each kind of byte the blocks tell apart
// (and by some they leave to the general check), or removed, and the verdict must still be the
// strict parser's: so an error or a bracket at any place in a block, and a block that closes an
// array back into an object or past the top, is judged right. Pieces of 64 and 97 bytes move
// the blocks against the text. Exponents stay small: the parser refuses numbers beyond a double.
TEST(JsonStreamCheck, NumberArraysAgreeWithAStrictParserAtEveryByte) {
  const std::string document =
      "{\"schema\":\"x\",\"points\":[{\"lang\":[" +
      [] {
        std::string numbers;
        for (int n = 100; n < 150; ++n) numbers += std::to_string(n) + ",";
        return numbers;
      }() +
      "150]},[34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50],[1.5,-2e-3,0],[12,0.25E+2,-0.5],"
      "\t[[],[3]],\r\n"
      "[[[[1,2],[3]]],[4]],[10,-0,0e0,1E-0,100000],[[[0.000001]]],{\"k\":[1,[2,[3]]],"
      "\"m\":[[[[5]]]]},[ 1 , 2 ] , [-9.75e+1,7],[[1,2],[3,4],[5,6],[7,8],[9,10]],"
      "[0.5,0.25,0.125,0.0625,0.03125,0.0156],[[[[[[[[1]]]]]]]],[-1,-2,-3,-4,-5,-6]],"
      "\"n\":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27]}";
  ASSERT_TRUE(nlohmann::json::accept(document));
  ASSERT_GT(document.size(), 5 * 64u);
  const std::string replacements = "07.eE+-,[] \nx\"{}:";
  std::size_t checked = 0;
  auto agree = [&](const std::string& text, std::string_view change) {
    const bool expected = nlohmann::json::accept(text);
    for (std::size_t pieceSize : {0, 64, 97}) {
      ASSERT_EQ(acceptsInPieces(text, pieceSize), expected)
          << change << ", pieces of " << pieceSize << ": " << text;
      ++checked;
    }
  };
  agree(document, "unchanged");
  for (std::size_t at = 0; at < document.size(); ++at) {
    for (char replacement : replacements) {
      if (replacement == document[at]) continue;
      std::string changed = document;
      changed[at] = replacement;
      agree(changed, "byte " + std::to_string(at) + " replaced by '" + replacement + "'");
    }
    agree(document.substr(0, at) + document.substr(at + 1),
          "byte " + std::to_string(at) + " removed");
  }
  EXPECT_GT(checked, 3 * document.size() * replacements.size());
}

// A block that closes the array it began in may not go on as if it were still inside one: the
// array may have been an object's member or the whole document.
TEST(JsonStreamCheck, NumberArraysEndWhereTheirArrayEnds) {
  std::string numbers;
  for (int n = 100; n < 200; ++n) numbers += std::to_string(n) + ",";
  numbers += "200";
  // What follows the closing bracket fills the rest of its block, so only the bracket can stop it.
  const std::string more = "[" + numbers + "]";
  for (const std::string& text :
       {"{\"a\":[" + numbers + "]," + more + "}", "[" + numbers + "]," + more,
        "[[" + numbers + "]]]," + more + "]", "[[" + numbers + "]," + more + "]"}) {
    const bool expected = nlohmann::json::accept(text);
    for (std::size_t pieceSize : {0, 64, 97})
      EXPECT_EQ(acceptsInPieces(text, pieceSize), expected)
          << "pieces of " << pieceSize << ": " << text;
  }
}

TEST(JsonStreamCheck, DeepNestingNeedsNoStack) {
  std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  EXPECT_TRUE(acceptsInPieces(deep, 0));
  deep.pop_back();
  EXPECT_FALSE(acceptsInPieces(deep, 0));
}

TEST(JsonStreamCheck, ReportsTopLevelMembersWithDecodedStrings) {
  struct Seen {
    std::string name;
    JsonStreamCheck::Kind kind;
    std::string text;
    bool cut;
  };
  std::vector<Seen> seen;
  JsonStreamCheck check(
      [&](const JsonStreamCheck::Member& member) {
        seen.push_back(
            {std::string(member.name), member.kind, std::string(member.text), member.cut});
      },
      8);
  const std::string text =
      R"({"s\u0063hema":"a\"b", "inner":{"schema":"x"}, "n":[1], "long":"123456789",)"
      R"( "namelonger":"v", "t":true})";
  // One byte at a time: every capture goes on across pieces.
  for (char c : text) ASSERT_TRUE(check.feed(std::string_view(&c, 1)));
  ASSERT_TRUE(check.finish());
  EXPECT_TRUE(check.topLevelIsObject());
  using Kind = JsonStreamCheck::Kind;
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0].name, "schema");
  EXPECT_EQ(seen[0].text, "a\"b");
  EXPECT_EQ(seen[1].name, "inner");
  EXPECT_EQ(seen[1].kind, Kind::object);
  EXPECT_EQ(seen[2].kind, Kind::other);
  EXPECT_EQ(seen[3].text, "12345678");
  EXPECT_TRUE(seen[3].cut);
  EXPECT_TRUE(seen[4].cut);  // the name is longer than the limit
  EXPECT_EQ(seen[5].kind, Kind::other);
  EXPECT_FALSE(seen[5].cut);
}

}  // namespace
}  // namespace vesmiro::json_check
