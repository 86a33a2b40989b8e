#pragma once

#include <string>
#include <string_view>

// Decompression of the Snappy block format (the raw format, without the framing of streams),
// as LevelDB stores its compressed table blocks.
namespace vesmiro::transfer {

// Decompresses `compressed` into `output`, whose earlier content is replaced (its memory is
// reused, so a caller decompressing many blocks allocates once). False when the stream is
// corrupt: an element runs past the input, a copy reaches before the output's start or has
// offset 0, or the result's length differs from the stated one; `output` is then unspecified.
[[nodiscard]] bool snappyUncompress(std::string_view compressed, std::string& output);

}  // namespace vesmiro::transfer
