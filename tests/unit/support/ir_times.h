// Timing arrays of the infrared tests, written out by hand: concatenation
// and repetition.
#pragma once
#include <cstdint>
#include <vector>

namespace irtest {

using Times = std::vector<uint16_t>;

inline Times operator+(Times a, const Times& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Times repeat(const Times& t, int n) {
  Times out;
  for (int i = 0; i < n; i++) out = out + t;
  return out;
}

}  // namespace irtest
