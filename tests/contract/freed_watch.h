// Watches what the module was given as the host's copies are freed: each watched range must
// have been overwritten (every byte '#') before its block went back to the allocator. The
// test program's operator new and delete go through allocation_hooks for this.
#pragma once

#include <cstddef>
#include <string>

namespace contracttest {

class freed_watch {
 public:
  freed_watch();
  ~freed_watch();
  freed_watch(const freed_watch&) = delete;
  freed_watch& operator=(const freed_watch&) = delete;

  // A range the module saw, valid until its block is freed.
  void watch(const void* start, std::size_t length);
  // Watched ranges whose block was freed, and how many of them were all '#' then.
  int freed() const;
  int trashed() const;
  // The ranges, in the order watched, as "F" (freed trashed), "f" (freed, not trashed) or
  // "-" (not freed).
  std::string states() const;
};

}  // namespace contracttest
