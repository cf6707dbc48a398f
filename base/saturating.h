// Sums and roundings of sizes a package records: those may be anything, so
// a result that would wrap stays at the most instead.
#pragma once

#include <cstdint>

inline uint64_t saturated_sum(uint64_t a, uint64_t b) {
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

// Whole units, at most the largest whole number of them; unit need not be a
// power of two.
inline uint64_t rounded_up(uint64_t value, uint64_t unit) {
  uint64_t units = value / unit + (value % unit != 0 ? 1 : 0);
  return units <= UINT64_MAX / unit ? units * unit : UINT64_MAX / unit * unit;
}
