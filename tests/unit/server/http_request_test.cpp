/*
 * Drives RequestReader without a socket: a test hands it bytes and it answers with the next step,
 * which is to receive more, to reject with a status, to close silently, or a complete request. The
 * header is collected first, then a body of the announced length, which a caller can write
 * straight into the reader's buffer through bodySpace and bodyReceived. The later tables cover the
 * functions that take the finished header text apart, headerValue for single fields and
 * parseRequestLine for the first line.
 */
#include "server/http_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesmiro::server {
namespace {

using Step = RequestReader::Step;

// Feeds `pieces` one receive each and answers the last step.
Step feed(RequestReader& reader, const std::vector<std::string>& pieces, bool finishAtEnd = false) {
  // Without pieces this first step is the answer. The finished flag goes only with the last piece,
  // so the earlier ones look like a connection that is still open.
  Step step = RequestReader::firstStep();
  for (std::size_t i = 0; i < pieces.size(); ++i)
    step = reader.receive(pieces[i], finishAtEnd && i + 1 == pieces.size());
  return step;
}

TEST(RequestReader, AssemblesAHeaderThatArrivesByteByByte) {
  std::string request = "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\nbody";
  RequestReader reader;
  Step step = RequestReader::firstStep();
  for (char c : request) {
    // Checked before every byte, so the reader may complete neither at the blank line, with four
    // body bytes outstanding, nor one byte early.
    ASSERT_TRUE(std::holds_alternative<RequestReader::ReceiveMore>(step));
    step = reader.receive(std::string(1, c), false);
  }
  auto* complete = std::get_if<RequestReader::Complete>(&step);
  ASSERT_NE(complete, nullptr);
  // The header text ends without the final line break and blank line.
  EXPECT_EQ(complete->headerText, "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 4");
  EXPECT_EQ(complete->body, "body");
}

// A body is received straight into its buffer of the announced size; a watcher sees each byte
// once, and nothing is offered to receive into once the body has been handed on. The bodies are
// longer than a short string's inline room, so the buffer is a real allocation.
TEST(RequestReader, TakesTheBodyInPlaceInItsAnnouncedSize) {
  for (std::size_t length : {28, 100, 1000}) {
    std::string body;
    for (std::size_t i = 0; i < length; ++i) body += static_cast<char>('a' + i % 26);
    const std::string header =
        "POST /x HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    RequestReader whole;
    // The five bytes after the announced length arrive in the same receive and must not end up in
    // the body.
    auto wholeStep = whole.receive(header + body + "extra", false);
    ASSERT_TRUE(std::holds_alternative<RequestReader::Complete>(wholeStep)) << length;
    EXPECT_EQ(std::get<RequestReader::Complete>(wholeStep).body, body) << length;

    RequestReader reader;
    std::string watched;
    Step step = reader.receive(header + body.substr(0, 3), false);
    // Three body bytes are already in when the watcher is set. As it must see the whole body in
    // the end, setting it has to hand over what has arrived so far.
    reader.watchBody([&](std::string_view piece) { watched += piece; });
    std::size_t at = 3;
    while (std::holds_alternative<RequestReader::ReceiveMore>(step)) {
      // The span covers exactly what is still missing, and bodyReceived tells the reader how much
      // of it was filled. For 28 bytes, 3 come with the header and the loop then writes 7, 7, 7
      // and 4.
      std::span<char> space = reader.bodySpace();
      ASSERT_EQ(space.size(), length - at);
      std::size_t count = std::min<std::size_t>(7, space.size());
      body.copy(space.data(), count, at);
      at += count;
      step = reader.bodyReceived(count, false);
    }
    ASSERT_TRUE(std::holds_alternative<RequestReader::Complete>(step)) << length;
    EXPECT_EQ(std::get<RequestReader::Complete>(step).body, body) << length;
    EXPECT_EQ(watched, body) << length;
    EXPECT_TRUE(reader.bodySpace().empty()) << length;
  }
  // A peer that stops early leaves nothing to receive into either.
  RequestReader cut;
  auto step = cut.receive("POST /x HTTP/1.1\r\nContent-Length: 40\r\n\r\nab", false);
  ASSERT_TRUE(std::holds_alternative<RequestReader::ReceiveMore>(step));
  // Two of the 40 announced bytes came with the header. Three more and the peer's end make 5, so
  // the request can never be completed and the reader closes.
  ASSERT_EQ(cut.bodySpace().size(), 38u);
  EXPECT_TRUE(std::holds_alternative<RequestReader::Close>(cut.bodyReceived(3, true)));
  EXPECT_TRUE(cut.bodySpace().empty());
}

TEST(RequestReader, AsksForTheDesignedReceiveSizes) {
  RequestReader reader;
  EXPECT_EQ(std::get<RequestReader::ReceiveMore>(RequestReader::firstStep()).maximum, 65'536u);
  auto step = reader.receive("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nab", false);
  // The maximum depends on the phase, not on the rest: only 8 body bytes are missing, yet the
  // larger size is asked for.
  EXPECT_EQ(std::get<RequestReader::ReceiveMore>(step).maximum, 4'194'304u);
}

TEST(RequestReader, ClosesWithoutAnswerWhenTheHeaderGrowsPastTheLimit) {
  RequestReader reader;
  std::string line = "X-Filler: " + std::string(990, 'a') + "\r\n";  // 1 KB per line
  Step step = reader.receive("GET / HTTP/1.1\r\n", false);
  // The request line with its line break is 16 bytes long and counts towards the limit too.
  std::size_t received = 16;
  while (std::holds_alternative<RequestReader::ReceiveMore>(step)) {
    step = reader.receive(line, false);
    received += line.size();
    // Also ends the loop should the reader never close.
    ASSERT_LE(received, 300'000u) << "the reader kept more than the header limit";
  }
  EXPECT_TRUE(std::holds_alternative<RequestReader::Close>(step));
  // Closing early would be wrong as well: the header may reach 262,144 bytes. At 1,002 bytes a
  // line, the 262nd line brings the sum to 262,540, the first value above that.
  EXPECT_GT(received, 262'144u);
}

TEST(RequestReader, FramingTable) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    bool finishAtEnd;
    // What the last step must be: "more", "close", a status, or the expected body.
    std::string expect;
  };
  // 300 MiB is 314,572,800 bytes, still allowed; one more is refused from the header alone, before
  // any body arrives. A negative length is an error, but text and a number too large to hold count
  // as 0, so the request completes with an empty body and the bytes behind it are dropped. The
  // split terminator needs a search that reaches back into the previous piece.
  const std::vector<Case> cases = {
      {"negative length", {"GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n"}, false, "400"},
      {"length above 300 MiB",
       {"POST / HTTP/1.1\r\nContent-Length: 314572801\r\n\r\n"},
       false,
       "413"},
      {"length of exactly 300 MiB waits for the body",
       {"POST / HTTP/1.1\r\nContent-Length: 314572800\r\n\r\n"},
       false,
       "more"},
      {"non-numeric length counts as 0",
       {"GET / HTTP/1.1\r\nContent-Length: abc\r\n\r\nxyz"},
       false,
       "body:"},
      {"plus sign allowed",
       {"POST / HTTP/1.1\r\nContent-Length: +3\r\n\r\nabcdef"},
       false,
       "body:abc"},
      {"overflowing length counts as 0",
       {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\nabc"},
       false,
       "body:"},
      {"longer body is cut",
       {"POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET / HTTP/1.1\r\n\r\n"},
       false,
       "body:abc"},
      {"body in pieces",
       {"POST / HTTP/1.1\r\nContent-Length: 6\r\n\r\nab", "cd", "ef"},
       false,
       "body:abcdef"},
      {"peer finishes before the header", {"GET / HTTP/1.1\r\nHost: a\r\n"}, true, "close"},
      {"peer finishes before the body",
       {"POST / HTTP/1.1\r\nContent-Length: 6\r\n\r\nab", "cd"},
       true,
       "close"},
      {"terminator split across receives", {"GET / HTTP/1.1\r\n\r", "\n"}, false, "body:"},
  };
  for (const auto& c : cases) {
    RequestReader reader;
    Step step = feed(reader, c.pieces, c.finishAtEnd);
    // Stays empty if no kind of step matches, which equals no expectation. The "body:" prefix
    // keeps an empty body apart from that.
    std::string actual;
    if (std::holds_alternative<RequestReader::ReceiveMore>(step)) actual = "more";
    if (std::holds_alternative<RequestReader::Close>(step)) actual = "close";
    if (auto* reject = std::get_if<RequestReader::Reject>(&step))
      actual = std::to_string(reject->status);
    if (auto* complete = std::get_if<RequestReader::Complete>(&step))
      actual = "body:" + complete->body;
    EXPECT_EQ(actual, c.expect) << c.name;
  }
}

TEST(RequestReader, RepairsInvalidUtf8InTheHeaderText) {
  RequestReader reader;
  // The byte C3 announces a second byte that "(" cannot be, so only C3 is replaced and the bracket
  // survives. The lone FF gets a replacement of its own.
  auto step = reader.receive("GET /\xC3( HTTP/1.1\r\nX: \xFF\r\n\r\n", false);
  // Throws, and so fails the test, if the request is not complete.
  auto& complete = std::get<RequestReader::Complete>(step);
  EXPECT_EQ(complete.headerText, "GET /\xEF\xBF\xBD( HTTP/1.1\r\nX: \xEF\xBF\xBD");
}

TEST(HeaderValue, LookupRules) {
  struct Case {
    const char* name;
    std::string header;
    std::string lookup;
    std::optional<std::string> expected;
  };
  // A line with nothing at all after its colon is skipped and the search goes on, whereas blanks
  // after the colon count as a present, empty value. Only CR LF separates lines, so the bare LF
  // leaves "Host: b" inside the value of X. The first line is left out of the search even if it
  // looks like a field.
  const std::vector<Case> cases = {
      {"case of the name", "GET / HTTP/1.1\r\nHoSt: a", "host", "a"},
      {"blanks around name and value", "GET / HTTP/1.1\r\n  Host \t:  a b  ", "host", "a b"},
      {"empty value does not match", "GET / HTTP/1.1\r\nHost:\r\nHost: b", "host", "b"},
      {"blank-only value matches empty", "GET / HTTP/1.1\r\nX:  ", "x", ""},
      {"first line wins", "GET / HTTP/1.1\r\nHost: a\r\nHost: b", "host", "a"},
      {"value keeps later colons", "GET / HTTP/1.1\r\nHost: localhost:48765", "host",
       "localhost:48765"},
      {"leading colons are dropped", "GET / HTTP/1.1\r\n::Host: a", "host", "a"},
      {"line without colon skipped", "GET / HTTP/1.1\r\nHost a\r\nHost: b", "host", "b"},
      {"request line alone", "GET / HTTP/1.1", "host", std::nullopt},
      {"request line is never a header", "Host: a\r\nX: b", "host", std::nullopt},
      {"empty lines are dropped", "GET / HTTP/1.1\r\n\r\nHost: a", "host", "a"},
      {"a bare LF does not split lines", "GET / HTTP/1.1\r\nX: a\nHost: b", "host", std::nullopt},
      {"missing", "GET / HTTP/1.1\r\nX: a", "host", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(headerValue(c.header, c.lookup), c.expected) << c.name;
}

TEST(RequestLine, ParsingTable) {
  struct Case {
    std::string header;
    std::optional<RequestLine> expected;
  };
  // The target stays as sent, the path is decoded and the query is not. The fragment is cut off
  // before the query is looked for, so "?v=1" behind "#" is no query. A path whose decoded bytes
  // would not be UTF-8 stays encoded as a whole, and a broken escape stays as it is. Decoding can
  // produce "..", which is not resolved here, so whoever uses the path for files must deal with
  // it.
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1", RequestLine{"GET", "/", "/", ""}},
      {"GET", std::nullopt},
      {"", std::nullopt},
      {"  GET    /a   ", RequestLine{"GET", "/a", "/a", ""}},
      {"get /a", RequestLine{"get", "/a", "/a", ""}},
      {"GET /a%20b HTTP/1.1", RequestLine{"GET", "/a%20b", "/a b", ""}},
      {"GET /100%zz HTTP/1.1", RequestLine{"GET", "/100%zz", "/100%zz", ""}},
      {"GET /a%2 HTTP/1.1", RequestLine{"GET", "/a%2", "/a%2", ""}},
      {"GET /%C3%28 HTTP/1.1", RequestLine{"GET", "/%C3%28", "/%C3%28", ""}},  // not UTF-8
      {"GET /a?v=1%202#frag HTTP/1.1", RequestLine{"GET", "/a?v=1%202#frag", "/a", "v=1%202"}},
      {"GET /a#x?v=1 HTTP/1.1", RequestLine{"GET", "/a#x?v=1", "/a", ""}},
      {"GET /a? HTTP/1.1", RequestLine{"GET", "/a?", "/a", ""}},
      {"GET /%2e%2e/x HTTP/1.1", RequestLine{"GET", "/%2e%2e/x", "/../x", ""}},
  };
  for (const auto& c : cases) {
    auto line = parseRequestLine(c.header);
    ASSERT_EQ(line.has_value(), c.expected.has_value()) << c.header;
    // Both are empty at this point, as the line above has compared them; past it both can be
    // dereferenced.
    if (!line) continue;
    EXPECT_EQ(line->method, c.expected->method) << c.header;
    EXPECT_EQ(line->target, c.expected->target) << c.header;
    EXPECT_EQ(line->path, c.expected->path) << c.header;
    EXPECT_EQ(line->query, c.expected->query) << c.header;
  }
}

}  // namespace
}  // namespace vesmiro::server
