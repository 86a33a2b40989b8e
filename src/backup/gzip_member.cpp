#include "backup/gzip_member.h"

#include "backup/crc32.h"

#include <libdeflate.h>

#include <cstdint>
#include <memory>

namespace vesmiro::backup {

namespace {

// libdeflate's level 6 compresses at least as tightly as zlib's default level 6 (what `gzip`
// uses) in well under half its time; a higher level costs much more time for little gain.
constexpr int kCompressionLevel = 6;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};

void appendLittleEndian(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

}  // namespace

support::Expected<std::string> gzipMember(std::string_view data) {
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(kCompressionLevel));
  if (!compressor) return support::fail("the DEFLATE compressor could not be allocated");

  std::size_t bound = libdeflate_deflate_compress_bound(compressor.get(), data.size());
  std::string out;
  out.resize_and_overwrite(kGzipHeader.size() + bound + 8, [&](char* buffer, std::size_t) {
    kGzipHeader.copy(buffer, kGzipHeader.size());
    return kGzipHeader.size() + libdeflate_deflate_compress(compressor.get(), data.data(),
                                                            data.size(),
                                                            buffer + kGzipHeader.size(), bound);
  });
  // With room for the bound, only a broken compressor returns 0 bytes.
  if (out.size() == kGzipHeader.size())
    return support::fail("the DEFLATE compressor produced no output");
  appendLittleEndian(out, crc32(data));
  appendLittleEndian(out, static_cast<std::uint32_t>(data.size()));
  return out;
}

}  // namespace vesmiro::backup
