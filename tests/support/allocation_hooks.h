// Every operator new and delete of a test program goes through malloc and free, with a hook
// on each, so that a test can watch what the code under test allocates and frees. Add
// allocation_hooks.cpp to the program's own sources (not to a library), so that its
// definitions replace the C++ library's.
#pragma once

#include <cstddef>

namespace vurtest {

struct allocation_hooks {
  // After `size` bytes were allocated at `block` (`array`: by new[]). Must not allocate.
  void (*allocated)(void* block, std::size_t size, bool array) = nullptr;
  // Before `block` (`array`: by delete[]) goes back to free; it is still readable then. Must
  // not allocate.
  void (*releasing)(void* block, bool array) = nullptr;
};

// Installs `hooks` (empty: none) and returns the ones they replace.
allocation_hooks setAllocationHooks(allocation_hooks hooks);

}  // namespace vurtest
