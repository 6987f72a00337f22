#include "platform/Memory.h"

#include <malloc.h>

namespace qrl::platform {

void keep_freed_blocks(std::size_t bytes) {
  // Fixing the mapping threshold ends glibc's own adjustment of it, which
  // would otherwise send every 4 MB buffer to mmap until the first free.
  mallopt(M_MMAP_THRESHOLD, int(bytes));
  mallopt(M_TRIM_THRESHOLD, int(bytes));
}

void release_free_memory() {
  malloc_trim(0);
}

}  // namespace qrl::platform
