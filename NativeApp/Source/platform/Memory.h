#pragma once

// How the allocator treats the large buffers of a print: the decoded pixels,
// the renderer's copy of them, the PDF.

#include <chrono>
#include <cstddef>

namespace qrl::platform {

// The largest block kept for reuse: the buffers of a 4 x 6 inch label at
// 300 dpi fit; those of bigger pages are mapped for each print.
constexpr std::size_t k_kept_block_bytes = std::size_t(16) << 20;

// Printing counts as paused after this long without a print: what was kept
// for the next label goes back to the system then.
constexpr std::chrono::seconds print_pause(30);

// Blocks up to `bytes` come from the heap and stay there when freed, for the
// next label of a batch, instead of being mapped afresh for every label: on
// a virtual machine, touching fresh pages costs more than the drawing.
void keep_freed_blocks(std::size_t bytes);

// Returns the memory freed since to the system.
void release_free_memory();

}  // namespace qrl::platform
