#include "vandrel/dat/io/large_allocator.hpp"

#include <cstdint>

#include <sys/mman.h>

namespace vandrel::dat {
namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;

std::size_t rounded(std::size_t bytes) { return (bytes + kLargePage - 1) / kLargePage * kLargePage; }

}  // namespace

void* map_large(std::size_t bytes) noexcept {
  const std::size_t size = rounded(bytes);
  if (size < bytes || size + kLargePage < size) return nullptr;
  // One large page more than needed, so that an aligned range lies inside;
  // the slack on either side is handed back.
  void* mapped = mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto base = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (base + kLargePage - 1) / kLargePage * kLargePage;
  if (aligned > base) munmap(mapped, aligned - base);
  if (const std::uintptr_t tail = base + kLargePage - aligned; tail > 0) {
    munmap(reinterpret_cast<void*>(aligned + size), tail);
  }
  void* at = reinterpret_cast<void*>(aligned);
  // Advice only: without large pages the mapping works as it is.
  madvise(at, size, MADV_HUGEPAGE);
  return at;
}

void unmap_large(void* at, std::size_t bytes) noexcept { munmap(at, rounded(bytes)); }

}  // namespace vandrel::dat
