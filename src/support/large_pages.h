#pragma once

#include <cstddef>

namespace vesmiro::support {

// Asks the kernel to back the whole 2 MiB stretches of a large buffer that has not been written
// yet with huge pages, so filling it takes one page fault per 2 MiB instead of one per 4 KiB.
// Only a wish: where the kernel or the system does not grant it, nothing changes.
void preferLargePages(void* data, std::size_t size);

}  // namespace vesmiro::support
