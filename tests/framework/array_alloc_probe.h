// Watches the array allocations (new[] and delete[]) made while a probe lives. The parsers
// and the query answer use new[] for their one buffer; texts and lists do not, so a probe
// around one call sees exactly the buffers that call made and freed.
#pragma once

#include <cstddef>
#include <vector>

namespace fwtest {

class array_alloc_probe {
 public:
  array_alloc_probe();
  ~array_alloc_probe();
  array_alloc_probe(const array_alloc_probe&) = delete;
  array_alloc_probe& operator=(const array_alloc_probe&) = delete;

  // Sizes of the new[] calls so far, in order.
  std::vector<std::size_t> sizes() const;
  // Whether delete[] freed `buffer` while the probe lived.
  bool freed(const void* buffer) const;
};

}  // namespace fwtest
