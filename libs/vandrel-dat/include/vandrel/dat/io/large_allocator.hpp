#pragma once
// Storage for the large tables built at opening (a directory of a million
// entries is a table of 24 MB). Filling fresh memory page by page costs a
// fault per 4 KiB page, which for such a table costs more than reading the
// directory; tables of at least kLargeAllocation bytes are therefore mapped on
// their own, aligned to and asking the kernel for 2 MiB pages, and smaller
// ones come from the ordinary heap. Where the kernel gives no large pages the
// mapping is filled page by page as any heap block would be.

#include <cstddef>
#include <memory>
#include <new>

namespace vandrel::dat {

inline constexpr std::size_t kLargeAllocation = std::size_t{2} << 20;

// A mapping of at least `bytes` bytes (>= kLargeAllocation), or nullptr.
void* map_large(std::size_t bytes) noexcept;
// Releases a mapping of `bytes` bytes from map_large.
void unmap_large(void* at, std::size_t bytes) noexcept;

template <class T>
class LargeAllocator {
 public:
  using value_type = T;
  LargeAllocator() noexcept = default;
  template <class U>
  LargeAllocator(const LargeAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kLargeAllocation) return std::allocator<T>().allocate(n);
    if (void* at = map_large(bytes)) return static_cast<T*>(at);
    throw std::bad_alloc();
  }
  void deallocate(T* at, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kLargeAllocation) {
      std::allocator<T>().deallocate(at, n);
    } else {
      unmap_large(at, bytes);
    }
  }
  template <class U>
  bool operator==(const LargeAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace vandrel::dat
