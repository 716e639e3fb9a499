/*
 * Replaces the program's global operator new and delete, plain, array, nothrow and sized, with
 * versions built on malloc and free. They all end in allocate or release, which call the hooks
 * held in g_hooks and pass on whether the array form was used.
 */
#include "allocation_hooks.h"

#include <cstdlib>
#include <new>

namespace {

// Starts with null pointers before any constructor runs, so allocations made during static
// initialization find no hook.
vurtest::allocation_hooks g_hooks;

void* allocate(std::size_t size, bool array) {
  // malloc(0) may return null, which would look like a failure; the hook still gets the requested
  // size 0.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  if (g_hooks.allocated != nullptr) {
    g_hooks.allocated(block, size, array);
  }
  return block;
}

void* allocateOrNull(std::size_t size, bool array) noexcept {
  // An exception leaving a noexcept function would end the program, so failure becomes null.
  try {
    return allocate(size, array);
  } catch (...) {
    return nullptr;
  }
}

void release(void* block, bool array) {
  if (block != nullptr && g_hooks.releasing != nullptr) {
    g_hooks.releasing(block, array);
  }
  std::free(block);
}

}  // namespace

namespace vurtest {

// Passing the returned hooks back in restores the earlier state.
allocation_hooks setAllocationHooks(allocation_hooks hooks) {
  const allocation_hooks before = g_hooks;
  g_hooks = hooks;
  return before;
}

}  // namespace vurtest

void* operator new(std::size_t size) {
  return allocate(size, false);
}
void* operator new[](std::size_t size) {
  return allocate(size, true);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocateOrNull(size, false);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocateOrNull(size, true);
}
void operator delete(void* block) noexcept {
  release(block, false);
}
void operator delete[](void* block) noexcept {
  release(block, true);
}
void operator delete(void* block, std::size_t) noexcept {
  release(block, false);
}
void operator delete[](void* block, std::size_t) noexcept {
  release(block, true);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  release(block, false);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  release(block, true);
}
