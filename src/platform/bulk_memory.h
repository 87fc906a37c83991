// Memory for a large text the door builds in one go (a bulletin of every ad): taken from the
// system in one piece with its pages put in at once, huge pages where the system offers them,
// rather than faulted in page by page as the text grows.
#pragma once

#include <cstddef>
#include <string>

namespace brtr {

void* AllocateBulk(std::size_t bytes);
void FreeBulk(void* memory, std::size_t bytes);

template <typename T>
struct BulkAllocator {
  using value_type = T;
  BulkAllocator() = default;
  template <typename U>
  BulkAllocator(const BulkAllocator<U>&) {}  // NOLINT: allocators convert implicitly
  T* allocate(std::size_t n) { return static_cast<T*>(AllocateBulk(n * sizeof(T))); }
  void deallocate(T* memory, std::size_t n) { FreeBulk(memory, n * sizeof(T)); }
  bool operator==(const BulkAllocator&) const { return true; }
};

// A text of many megabytes, built by appending.
using BulkText = std::basic_string<char, std::char_traits<char>, BulkAllocator<char>>;

}  // namespace brtr
