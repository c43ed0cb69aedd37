#pragma once
// An allocator for the few vectors of many megabytes a start makes (a million rows read from the
// state file): their memory is asked for in large pages where the system gives them, since a
// fresh small page costs a fault each and a hundred thousand of them cost more than the work.
#include <cstddef>
#include <new>

#include <sys/mman.h>

namespace catalog {

template <class T>
struct LargePageAllocator {
    using value_type = T;
    // Below this a block comes from the usual heap.
    static constexpr std::size_t kLarge = std::size_t(4) << 20;

    LargePageAllocator() = default;
    template <class U>
    LargePageAllocator(const LargePageAllocator<U>&) noexcept {}

    T* allocate(std::size_t n)
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kLarge) return static_cast<T*>(::operator new(bytes));
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        ::madvise(p, bytes, MADV_HUGEPAGE); // a hint: without large pages the small ones serve
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kLarge) ::operator delete(p);
        else ::munmap(p, bytes);
    }
    template <class U>
    bool operator==(const LargePageAllocator<U>&) const noexcept { return true; }
};

} // namespace catalog
