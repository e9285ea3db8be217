// A small deterministic random stream for the demo data: the same seed gives
// the same numbers on every machine and library (the standard distributions
// are not fixed across implementations, so none is used here).
#pragma once

#include <cstdint>

namespace vel::demogen {

class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}

  // SplitMix64.
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  // 0 <= result < n (n > 0).
  uint64_t Below(uint64_t n) { return Next() % n; }

  // lo <= result <= hi.
  int64_t Range(int64_t lo, int64_t hi) { return lo + int64_t(Below(uint64_t(hi - lo) + 1)); }

  // True with the probability percent / 100.
  bool Percent(int percent) { return int(Below(100)) < percent; }

  // An element of a fixed array.
  template <typename T, size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(N)];
  }

 private:
  uint64_t state_;
};

}  // namespace vel::demogen
