#include "sim/block_pool.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace zelvo::sim {

namespace {

constexpr std::size_t kHeader = 16;
constexpr std::size_t kStep = 16;
constexpr std::size_t kClasses = kPoolLargest / kStep + 1;  // class 0 stays unused
constexpr std::uint32_t kLarge = 0xffffffffu;                  // a block of the system allocator
constexpr std::size_t kSlabBytes = 256 * 1024;

struct FreeBlock {
    FreeBlock* next;
};

struct alignas(16) Header {
    std::uint32_t sizeClass;
};
static_assert(sizeof(Header) <= kHeader);

// Plain data only, so a thread's pool needs no destructor: a block freed while a thread ends,
// or after, lands on a list that stays valid (slabs are never given back).
struct ThreadPool {
    FreeBlock* free[kClasses];
    char* next;
    char* end;
};

thread_local ThreadPool pool{};

void* fromSystem(std::size_t bytes) {
    void* p = std::malloc(bytes);
    if (!p) throw std::bad_alloc();
    return p;
}

char* carve(std::size_t blockBytes) {
    ThreadPool& t = pool;
    if (static_cast<std::size_t>(t.end - t.next) < blockBytes) {
        // What is left of the old slab stays unused: at most one block's worth.
        t.next = static_cast<char*>(fromSystem(kSlabBytes));
        t.end = t.next + kSlabBytes;
    }
    char* block = t.next;
    t.next += blockBytes;
    return block;
}

}  // namespace

void* poolAllocate(std::size_t bytes) {
    if (bytes > kPoolLargest) {
        if (bytes > SIZE_MAX - kHeader) throw std::bad_alloc();
        auto* raw = static_cast<char*>(fromSystem(bytes + kHeader));
        reinterpret_cast<Header*>(raw)->sizeClass = kLarge;
        return raw + kHeader;
    }
    const std::size_t sizeClass = bytes == 0 ? 1 : (bytes + kStep - 1) / kStep;
    ThreadPool& t = pool;
    char* raw;
    if (FreeBlock* f = t.free[sizeClass]) {
        t.free[sizeClass] = f->next;
        raw = reinterpret_cast<char*>(f) - kHeader;
    } else {
        raw = carve(kHeader + sizeClass * kStep);
    }
    reinterpret_cast<Header*>(raw)->sizeClass = static_cast<std::uint32_t>(sizeClass);
    return raw + kHeader;
}

void poolFree(void* block) noexcept {
    if (!block) return;
    char* raw = static_cast<char*>(block) - kHeader;
    const std::uint32_t sizeClass = reinterpret_cast<Header*>(raw)->sizeClass;
    if (sizeClass == kLarge) {
        std::free(raw);
        return;
    }
    ThreadPool& t = pool;
    auto* f = static_cast<FreeBlock*>(block);
    f->next = t.free[sizeClass];
    t.free[sizeClass] = f;
}

}  // namespace zelvo::sim
