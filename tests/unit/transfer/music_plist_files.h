/*
 * Turns a map of typed values into a binary property-list file and back, and packs presets into
 * the byte store that such a file holds under one key. A test typically passes the result of
 * presetStore to writePlistFile, lets the code under test run, then reads the file again and lists
 * the names with storedNames. The store helpers use the same record functions as the code under
 * test, so they prepare and unpack data but do not check the byte layout by themselves.
 */
#pragma once

#include "transfer/music_preset_record.h"

#include <plist/plist.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <variant>
#include <vector>

// Preference files made and read with libplist itself, so the tests check our files against
// the library that other programs use to read them.
namespace vesmiro::transfer::testing {

using FileValue = std::variant<bool, std::string, std::vector<std::uint8_t>, std::int64_t>;
using FileValues = std::map<std::string, FileValue>;

// Creates the parent folders if needed and replaces a file that is already there; keys that are
// not in the map are gone afterwards.
inline void writePlistFile(const std::filesystem::path& file, const FileValues& values) {
  plist_t dictionary = plist_new_dict();
  for (const auto& [key, value] : values) {
    // A variant holds one kind at a time, so exactly one of the four branches sets the node. A
    // kind added to FileValue needs a branch here, or a null node would go into the dictionary.
    plist_t node = nullptr;
    if (auto* flag = std::get_if<bool>(&value)) node = plist_new_bool(*flag);
    if (auto* text = std::get_if<std::string>(&value)) node = plist_new_string(text->c_str());
    // A negative number wraps to its unsigned 64-bit form, -1 to 18446744073709551615; the cast in
    // readPlistFile is the reverse.
    if (auto* number = std::get_if<std::int64_t>(&value)) node = plist_new_uint(uint64_t(*number));
    if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&value))
      node = plist_new_data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // The dictionary takes over the node, so freeing the dictionary at the end frees the nodes as
    // well.
    plist_dict_set_item(dictionary, key.c_str(), node);
  }
  char* encoded = nullptr;
  uint32_t length = 0;
  plist_to_bin(dictionary, &encoded, &length);
  std::filesystem::create_directories(file.parent_path());
  // The temporary stream closes at the end of this statement, so the bytes are written before the
  // buffer is released on the next line.
  std::ofstream(file, std::ios::binary).write(encoded, length);
  plist_to_bin_free(encoded);
  plist_free(dictionary);
}

// What a binary property-list file holds; nothing when it is missing or not a binary dictionary.
// Values of other kinds are left out.
inline std::optional<FileValues> readPlistFile(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return std::nullopt;
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  if (!plist_is_binary(bytes.data(), uint32_t(bytes.size()))) return std::nullopt;
  plist_t root = nullptr;
  plist_from_bin(bytes.data(), uint32_t(bytes.size()), &root);
  if (!root || plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
  FileValues values;
  plist_dict_iter iterator = nullptr;
  plist_dict_new_iter(root, &iterator);
  for (;;) {
    char* key = nullptr;
    plist_t node = nullptr;
    plist_dict_next_item(root, iterator, &key, &node);
    // A null key marks the end of the dictionary. Each key handed out is a copy that has to be
    // freed here, while the node still belongs to the root.
    if (!key) break;
    switch (plist_get_node_type(node)) {
      case PLIST_BOOLEAN: {
        uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        values[key] = flag != 0;
        break;
      }
      case PLIST_STRING: {
        char* text = nullptr;
        plist_get_string_val(node, &text);
        values[key] = std::string(text);
        std::free(text);
        break;
      }
      case PLIST_UINT: {
        uint64_t number = 0;
        plist_get_uint_val(node, &number);
        values[key] = std::int64_t(number);
        break;
      }
      case PLIST_DATA: {
        char* data = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &data, &length);
        // Copies the bytes into the map, since the buffer is freed right after. Text values are
        // handled the same way, so the result does not depend on the tree.
        values[key] = std::vector<std::uint8_t>(data, data + length);
        std::free(data);
        break;
      }
      // This break leaves the switch and not the loop, so the key of a skipped value is still
      // freed below.
      default:
        break;
    }
    std::free(key);
  }
  std::free(iterator);
  plist_free(root);
  return values;
}

// A preset store from presets; the first becomes the leading record.
inline std::vector<std::uint8_t> presetStore(const std::vector<MusicPreset>& presets) {
  std::vector<PresetRecord> records;
  // The list of records is empty on the first pass alone, so three presets give one leading record
  // and two ordinary ones.
  for (const auto& preset : presets)
    records.push_back(records.empty() ? encodeLeadingRecord(preset) : encodePresetRecord(preset));
  return joinPresetStore(records);
}

// The leading record counts too, so a store with two ordinary presets gives three names. Bytes
// that do not split into whole records give an empty list.
inline std::vector<std::string> storedNames(const std::vector<std::uint8_t>& store) {
  std::vector<std::string> names;
  for (const auto& record : splitPresetStore(store))
    names.push_back(decodePresetRecord(record).name);
  return names;
}

}  // namespace vesmiro::transfer::testing
