#pragma once
// An allocator for the few vectors of many megabytes a start makes (a million rows read from the
// state file): their memory is asked for in large pages where the system gives them, since a
// fresh small page costs a fault each and a hundred thousand of them cost more than the work.
#include <cstddef>
#include <mutex>
#include <new>
#include <type_traits>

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

// Blocks of one size carved from pieces of 2 MB in large pages, for a list of a million rows: a
// deque keeps them in a few hundred thousand blocks, and from the heap each would cost a fault of
// its own on fresh memory. A freed block serves the next one; a piece whose blocks are all free
// goes back to the system (one is kept for the next rows). Safe to use from several threads.
class BlockSlab {
public:
    BlockSlab() = default;
    // The spare piece goes back; a piece whose blocks are still in use cannot.
    ~BlockSlab();
    BlockSlab(const BlockSlab&) = delete;
    BlockSlab& operator=(const BlockSlab&) = delete;
    // A block of the slab's size; the first call fixes the size. Null for any other size, which
    // the caller takes from the heap.
    void* Take(std::size_t bytes);
    // Gives back a block Take gave; false for a size it does not serve (one of the heap's).
    bool Give(void* block, std::size_t bytes) noexcept;

private:
    struct Piece;
    void Unlink(Piece* piece) noexcept;
    // The block back in its piece; the piece when it is emptied and is to be unmapped.
    Piece* GiveLocked(void* block) noexcept;
    std::mutex lock_;
    std::size_t bytes_ = 0;  // of a block as asked for; 0 until the first
    std::size_t stride_ = 0; // from one block to the next
    Piece* withRoom_ = nullptr;
    Piece* spare_ = nullptr; // an empty piece kept for the next rows
};

// An allocator whose blocks of Row come from one BlockSlab for the program; what else the
// container asks for (a deque's map) comes from the heap.
template <class T, class Row = T>
struct BlockPool {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = BlockPool<U, Row>;
    };
    using is_always_equal = std::true_type;

    BlockPool() = default;
    template <class U>
    BlockPool(const BlockPool<U, Row>&) noexcept {}

    T* allocate(std::size_t n)
    {
        if constexpr (std::is_same_v<T, Row>)
            if (void* block = Slab().Take(n * sizeof(T))) return static_cast<T*>(block);
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        if constexpr (std::is_same_v<T, Row>)
            if (Slab().Give(p, n * sizeof(T))) return;
        ::operator delete(p);
    }
    template <class U>
    bool operator==(const BlockPool<U, Row>&) const noexcept { return true; }

private:
    // Never destroyed: rows may outlive the statics at the program's end.
    static BlockSlab& Slab()
    {
        static BlockSlab* slab = new BlockSlab;
        return *slab;
    }
};

} // namespace catalog
