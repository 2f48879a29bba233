// A per-thread pool of small blocks for zelvo-sim's allocations.
//
// A headless match builds and tears down whole scenes (thousands of objects, components,
// strings and callbacks) and makes many short-lived values every frame; with the system
// allocator, finding and returning blocks cost about a fifth of the run. Here each thread keeps
// a free list per size class (16-byte steps up to `kPoolLargest`) and carves new blocks from
// slabs it never gives back: taking or returning a block is a few instructions, and a freed block
// serves the next request of its size, on whichever thread freed it. Larger requests go to the
// system allocator.
//
// Each block carries a 16-byte header naming its class, so any thread can free it without being
// told the size, and blocks keep the 16-byte alignment operator new promises.
#pragma once

#include <cstddef>

namespace zelvo::sim {

inline constexpr std::size_t kPoolLargest = 1024;

// Never nullptr: throws std::bad_alloc when the system has no memory left.
void* poolAllocate(std::size_t bytes);
// Takes nullptr, and any block poolAllocate gave, from any thread.
void poolFree(void* block) noexcept;

}  // namespace zelvo::sim
