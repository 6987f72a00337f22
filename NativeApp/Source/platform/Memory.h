#pragma once

// How the allocator treats the large buffers of a print: the decoded pixels,
// the renderer's copy of them, the PDF.

#include <cstddef>

namespace qrl::platform {

// Blocks up to `bytes` come from the heap and stay there when freed, for the
// next label of a batch, instead of being mapped afresh for every label: on
// a virtual machine, touching fresh pages costs more than the drawing.
void keep_freed_blocks(std::size_t bytes);

// Returns the memory freed since to the system.
void release_free_memory();

}  // namespace qrl::platform
