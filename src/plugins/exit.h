// Ending the robot from the plug-in installer: a failed git login or clone ends the whole process with
// exit status 1, after the plug-in processes it started were ended.
#pragma once

#include <functional>

namespace kv::plugins {

// Ends the started plug-in processes, flushes the file log and standard output and ends the process with
// status, without running static destructors (other tasks still run). With a replacement installed
// (tests), only the replacement runs and the call returns.
void ExitProcess(int status);

// Installs a replacement for the process end; an empty function restores it.
void SetExitForTesting(std::function<void(int status)> fn);

}  // namespace kv::plugins
