// Settings of the programs' allocator, linked into every program that takes it (cmake/allocator.cmake).
//
// mimalloc returns memory that has stayed free for 25 ms to the system by default. A burst of messages
// frees and takes pages again all the time, so at that delay the pages go back and come back over and
// over: the calls, the page faults and the flushes of the other threads' address translations cost a
// chain of function nodes on two cores about 7% of its messages a second. At 100 ms that stops, and
// memory left free still goes back well within a second. A value the user set in the environment wins.
#include <mimalloc.h>

#include <cstdlib>

namespace {

const bool kDecommitDelaySet = [] {
  if (std::getenv("MIMALLOC_DECOMMIT_DELAY") == nullptr) mi_option_set(mi_option_decommit_delay, 100);
  return true;
}();

}  // namespace
