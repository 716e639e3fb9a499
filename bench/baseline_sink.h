// The yardstick of the benchmarks: one virtual call that stores into an array. Defined in
// its own file so that the compiler cannot see through the call.
#pragma once

namespace vur_bench {

class sink {
 public:
  virtual ~sink() = default;
  virtual void store(int value) = 0;
};

// A sink that keeps the last 128 values; owned by the caller.
sink* makeArraySink();

}  // namespace vur_bench
