// The shared input generator.
#include "platform/jitter.h"

namespace kv::platform {

// Advances a pair of 32-bit words by shifts, sums and XORs that wrap, scales a draw into a range,
// and steps one shared instance under a mutex.
std::uint32_t DeadbeefGenerator::Next() {
  seed_ = (seed_ << 7) ^ ((seed_ >> 25) + beef_);
  beef_ = (beef_ << 7) ^ ((beef_ >> 25) + 0xDEADBEEFu);
  return seed_;
}

double DeadbeefGenerator::Uniform(double a, double b) {
  const std::uint32_t r = Next();
  // The draw is already taken, so an empty range still advances the sequence.
  if (b == a) return a;
  return a + r / (4294967295.0 / (b - a) + 1.0);
}

namespace {
std::mutex g_mu;
DeadbeefGenerator g_generator;
}  // namespace

std::uint32_t DeadbeefRand() {
  std::lock_guard lock(g_mu);
  return g_generator.Next();
}

double DeadbeefUniform(double a, double b) {
  std::lock_guard lock(g_mu);
  return g_generator.Uniform(a, b);
}

}  // namespace kv::platform
