// How the input layer sleeps: its fixed pauses (10 ms after a click, a toggle, a tap) are plain sleeps;
// the long ones (the steps of a smooth walk, the pause after each typed character) go through a Sleeper
// that the caller may give, so that a flow stop can end them.
#pragma once

#include <chrono>
#include <functional>

namespace kv::platform {

// Sleeps d; returns false when the wait was cut short and the caller should stop what it is doing.
using Sleeper = std::function<bool(std::chrono::nanoseconds d)>;

// d milliseconds as trunc(d / 1000) seconds plus trunc((d - 1000 * seconds) * 1e6) nanoseconds; zero,
// negative and NaN give zero; values beyond a day are held to a day.
std::chrono::nanoseconds MillisToSleep(double d);

// Sleeps d milliseconds through `sleep`, or with a plain system sleep when it is empty. A zero duration
// does not call the sleeper and returns true.
bool SleepMillis(double d, const Sleeper& sleep = {});

}  // namespace kv::platform
