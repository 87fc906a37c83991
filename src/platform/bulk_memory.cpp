// Large one-shot text buffers mapped from the system in one piece, huge pages where offered.
#include "platform/bulk_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace brtr {
namespace {

// Below this, the ordinary heap is as good.
constexpr std::size_t kBulkFrom = std::size_t{1} << 20;
// The size of a huge page on x86-64 and most other systems.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t Rounded(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* AllocateBulk(std::size_t bytes) {
  if (bytes < kBulkFrom) return ::operator new(bytes);
  const std::size_t size = Rounded(bytes);
  // One huge page more than needed, so that a start on a huge-page boundary lies inside.
  void* mapped = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto at = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t start = (at + kHugePage - 1) / kHugePage * kHugePage;
  if (start > at) ::munmap(mapped, start - at);
  if (start + size < at + size + kHugePage) ::munmap(reinterpret_cast<void*>(start + size), at + kHugePage - start);
  void* memory = reinterpret_cast<void*>(start);
  (void)::madvise(memory, size, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  // All pages at once; a kernel that cannot do this faults them in as they are written.
  (void)::madvise(memory, size, MADV_POPULATE_WRITE);
#endif
  return memory;
}

void FreeBulk(void* memory, std::size_t bytes) {
  if (bytes < kBulkFrom) {
    ::operator delete(memory);
    return;
  }
  ::munmap(memory, Rounded(bytes));
}

}  // namespace brtr
