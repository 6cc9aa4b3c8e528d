#pragma once

// Memory for a file's bytes that the read fills: clearing a file-sized buffer first would only
// cost time (and, at a million rows, a page fault per page twice over).

#include <memory>
#include <utility>
#include <vector>

namespace core {

// Leaves new elements of a vector as they are instead of zeroing them, for a vector that is
// written right after it grows.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <typename U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept
    {
    }
    template <typename U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using Bytes = std::vector<char, UninitializedAllocator<char>>;

} // namespace core
