#pragma once

#include "support/failure.h"

#include <string_view>

// Reading LevelDB's sorted table files (".ldb", formerly ".sst"): the footer, the index block
// and every data block it names, stored or Snappy-compressed. Checksums are not verified and
// the metaindex and filter blocks are not read: only the entries matter here.
namespace vesmiro::transfer::leveldb {

// Receives the entries a scan finds, in file order. The views last until the call returns.
class EntrySink {
 public:
  virtual ~EntrySink() = default;
  virtual void entry(std::string_view key, std::string_view value) = 0;
};

// Passes every entry of every data block to `sink` (keys are internal keys: the user key and
// the 8-byte sequence-and-kind trailer). Files shorter than a footer hold nothing. The failure
// is one of the local-storage texts: a damaged footer, handle or block, or an unknown
// compression.
[[nodiscard]] support::Expected<void> scanTable(std::string_view file, EntrySink& sink);

// The entries of one uncompressed block, prefix-compressed against the entry before; parsing
// stops quietly at the first entry that does not fit.
void scanBlockEntries(std::string_view block, EntrySink& sink);

}  // namespace vesmiro::transfer::leveldb
