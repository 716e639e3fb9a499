/*
 * Replaces the program's global operator new and delete, and with glibc also malloc, calloc and
 * realloc, so that calls which allocate raise one atomic counter that the benchmarks read before
 * and after their work. Where the counting happens depends on the platform: with glibc, operator
 * new leaves it to malloc, elsewhere it counts for itself. Freeing memory leaves the counter
 * alone, so callers compare two readings.
 */
#include "allocation_counter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {
// Constant initialisation makes this usable by allocations that run before main.
std::atomic<std::uint64_t> g_allocations{0};
void count() {
  // Relaxed order is enough, since the counter guards no other data.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

std::uint64_t vur_bench::allocations() {
  return g_allocations.load(std::memory_order_relaxed);
}

#if defined(__GLIBC__)
// Every malloc of the process, the C++ library's included, comes through here; operator new
// below allocates with malloc and so is counted once.
extern "C" {
// NOLINTBEGIN(bugprone-reserved-identifier): glibc's own allocator, which these forward to
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
// NOLINTEND(bugprone-reserved-identifier)

void* malloc(std::size_t size) noexcept {
  count();
  return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) noexcept {
  count();
  return __libc_calloc(n, size);
}
void* realloc(void* block, std::size_t size) noexcept {
  count();
  return __libc_realloc(block, size);
}
}
#define VUR_COUNT_NEW()
#else
#define VUR_COUNT_NEW() count()
#endif

namespace {
void* allocate(std::size_t size) {
  VUR_COUNT_NEW();
  // malloc(0) may return null, which would look like failure here, so a zero size asks for one
  // byte.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}
}  // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  VUR_COUNT_NEW();
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  VUR_COUNT_NEW();
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete[](void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
