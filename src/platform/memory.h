// Giving memory that the program has freed back to the system.
#pragma once

namespace kv::platform {

// Hands the free memory of the calling thread's allocator (and what the allocator keeps for all threads)
// back to the system now, instead of after the allocator's own delay, which only passes when the thread
// allocates again: a thread that freed much and then idles would hold on to it. Costs a walk over the
// thread's heap; for after a large release, not for every message. Safe from any thread.
void ReturnFreeMemory();

}  // namespace kv::platform
