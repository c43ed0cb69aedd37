#include "catalog/large_pages.h"

#include <cstdint>

namespace catalog {

namespace {

constexpr std::size_t kPiece = std::size_t(2) << 20; // one large page
constexpr std::size_t kHead = 64;                    // the piece's own bookkeeping, first in it
constexpr std::size_t kLargestBlock = 64 << 10;

} // namespace

struct BlockSlab::Piece {
    Piece* next = nullptr;
    Piece* prev = nullptr;
    void* free = nullptr;      // freed blocks, each holding the next's address
    std::size_t live = 0;      // blocks given out
    std::size_t bumped = kHead; // where the never-used blocks begin
    bool listed = false;        // in withRoom_
};

BlockSlab::~BlockSlab()
{
    if (spare_) ::munmap(spare_, kPiece);
}

void BlockSlab::Unlink(Piece* piece) noexcept
{
    if (!piece->listed) return;
    if (piece->prev) piece->prev->next = piece->next;
    else withRoom_ = piece->next;
    if (piece->next) piece->next->prev = piece->prev;
    piece->next = piece->prev = nullptr;
    piece->listed = false;
}

void* BlockSlab::Take(std::size_t bytes)
{
    static_assert(sizeof(Piece) <= kHead);
    std::lock_guard<std::mutex> hold(lock_);
    if (bytes_ == 0 && bytes > 0 && bytes <= kLargestBlock) {
        bytes_ = bytes;
        stride_ = (bytes + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
    }
    if (bytes == 0 || bytes != bytes_) return nullptr;
    Piece* piece = withRoom_;
    if (!piece) {
        // Twice a piece, so that an aligned one lies within; the rest goes back.
        void* area = ::mmap(nullptr, 2 * kPiece, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED) throw std::bad_alloc();
        const auto start = reinterpret_cast<std::uintptr_t>(area);
        const std::uintptr_t aligned = (start + kPiece - 1) & ~(kPiece - 1);
        if (aligned > start) ::munmap(area, aligned - start);
        if (const std::uintptr_t end = start + 2 * kPiece; end > aligned + kPiece)
            ::munmap(reinterpret_cast<void*>(aligned + kPiece), end - aligned - kPiece);
        ::madvise(reinterpret_cast<void*>(aligned), kPiece, MADV_HUGEPAGE); // a hint: small pages serve too
        piece = new (reinterpret_cast<void*>(aligned)) Piece;
        piece->listed = true;
        withRoom_ = piece;
    }
    if (piece == spare_) spare_ = nullptr;
    void* block;
    if (piece->free) {
        block = piece->free;
        piece->free = *static_cast<void**>(block);
    } else {
        block = reinterpret_cast<char*>(piece) + piece->bumped;
        piece->bumped += stride_;
    }
    ++piece->live;
    if (!piece->free && piece->bumped + stride_ > kPiece) Unlink(piece);
    return block;
}

bool BlockSlab::Give(void* block, std::size_t bytes) noexcept
{
    if (!block) return true;
    // An emptied piece goes back to the system once the lock is let go: a thread taking blocks
    // meanwhile (the window's) does not wait on the unmapping.
    Piece* emptied = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (bytes == 0 || bytes != bytes_) return false;
        emptied = GiveLocked(block);
    }
    if (emptied) ::munmap(emptied, kPiece);
    return true;
}

BlockSlab::Piece* BlockSlab::GiveLocked(void* block) noexcept
{
    auto* piece = reinterpret_cast<Piece*>(reinterpret_cast<std::uintptr_t>(block) & ~(kPiece - 1));
    *static_cast<void**>(block) = piece->free;
    piece->free = block;
    --piece->live;
    if (!piece->listed) {
        piece->next = withRoom_;
        if (withRoom_) withRoom_->prev = piece;
        withRoom_ = piece;
        piece->listed = true;
    }
    if (piece->live == 0) {
        if (!spare_) {
            // Kept, as new: its blocks are carved again in order.
            piece->free = nullptr;
            piece->bumped = kHead;
            spare_ = piece;
        } else {
            Unlink(piece);
            return piece;
        }
    }
    return nullptr;
}

} // namespace catalog
