// A small random source for the packet generators and test fixtures:
// splitmix64, which gives the same sequence on every compiler and library
// (the standard distributions do not promise that), so a seed always
// stands for the same packets.
#ifndef MIVRA_TOOLS_SEEDED_RANDOM_H_
#define MIVRA_TOOLS_SEEDED_RANDOM_H_

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/text.h"

namespace mivra::tools {

class SeededRandom {
 public:
  explicit SeededRandom(uint64_t seed) : state_(seed) {}

  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // 0 to n - 1; n > 0.
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
  int Between(int low, int high) {
    return low + static_cast<int>(Below(static_cast<uint32_t>(high - low + 1)));
  }
  bool Percent(uint32_t p) { return Below(100) < p; }
  // Permille rather than percent, for the rare cases.
  bool Permille(uint32_t p) { return Below(1000) < p; }
  // Uniform in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  // Spread evenly over the logarithm, as message sizes are.
  size_t LogBetween(size_t low, size_t high) {
    double l = std::log(static_cast<double>(low));
    double h = std::log(static_cast<double>(high));
    return static_cast<size_t>(std::exp(l + (h - l) * Unit()));
  }
  // Eight lower-case hex digits of the next number, as in MSGIDs and
  // packet names.
  std::string HexWord() { return HexText(static_cast<uint32_t>(Next()), 8); }
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[Below(static_cast<uint32_t>(items.size()))];
  }

 private:
  uint64_t state_;
};

}  // namespace mivra::tools

#endif  // MIVRA_TOOLS_SEEDED_RANDOM_H_
