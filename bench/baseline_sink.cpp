/*
 * Stores each int in a 128-slot array, choosing the slot by its low seven bits.
 */
#include "baseline_sink.h"

namespace {

class array_sink final : public vur_bench::sink {
 public:
  void store(int value) override { slots_[static_cast<unsigned>(value) & 127u] = value; }

 private:
  int slots_[128] = {};
};

}  // namespace

vur_bench::sink* vur_bench::makeArraySink() {
  return new array_sink();
}
