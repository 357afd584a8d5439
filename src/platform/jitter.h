// The input layer's random generator: a small xorshift-style pair of 32-bit words that the smooth mouse
// walk and the typing pauses draw from. It is deliberately not seeded, so every process draws the same
// sequence; it is not for anything that needs unpredictability (use RandomBytes for that).
#pragma once

#include <cstdint>
#include <mutex>

namespace kv::platform {

// One generator state. Draws are not synchronised; the process-wide one below is.
class DeadbeefGenerator {
 public:
  // seed = (seed << 7) ^ ((seed >> 25) + beef) with beef's value before the draw, then
  // beef = (beef << 7) ^ ((beef >> 25) + 0xDEADBEEF); returns the new seed.
  std::uint32_t Next();
  // a + r / ((2^32 - 1) / (b - a) + 1) for a fresh draw r: a real number in [a, b). b == a gives a.
  double Uniform(double a, double b);

 private:
  std::uint32_t seed_ = 0;
  std::uint32_t beef_ = 0xDEADBEEF;
};

// The process-wide generator: starts from seed 0 and 0xDEADBEEF and is never reseeded. Each draw is one
// step under a lock, so concurrent callers never see half an update.
std::uint32_t DeadbeefRand();
double DeadbeefUniform(double a, double b);

}  // namespace kv::platform
