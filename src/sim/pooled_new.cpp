// zelvo-sim's operator new and delete: every C++ allocation of the run goes to the per-thread
// block pool (sim/block_pool.h). Only the zelvo-sim program links this file; sanitizer builds
// leave it out, so that their allocator sees every block.
#include <cstddef>
#include <new>

#include "sim/block_pool.h"

void* operator new(std::size_t bytes) { return zelvo::sim::poolAllocate(bytes); }
void* operator new[](std::size_t bytes) { return zelvo::sim::poolAllocate(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    try {
        return zelvo::sim::poolAllocate(bytes);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
    try {
        return zelvo::sim::poolAllocate(bytes);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* block) noexcept { zelvo::sim::poolFree(block); }
void operator delete[](void* block) noexcept { zelvo::sim::poolFree(block); }
void operator delete(void* block, std::size_t) noexcept { zelvo::sim::poolFree(block); }
void operator delete[](void* block, std::size_t) noexcept { zelvo::sim::poolFree(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { zelvo::sim::poolFree(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { zelvo::sim::poolFree(block); }
