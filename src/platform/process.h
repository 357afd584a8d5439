// The process table and program start-up: list processes and their executables, probe and kill a process,
// start a program that runs on by itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/result.h"

namespace kv::platform {

// The ids of all processes, ascending. Fails only when the table cannot be read at all.
Result<std::vector<std::int32_t>> ListProcesses();

// The full path of the process's executable file. Fails when it cannot be told (the process has ended,
// belongs to another user, or is a kernel thread).
Result<std::string> ExecutablePath(std::int32_t pid);

// Succeeds when pid names a running process: pid above 0, a probe signal (0) reaches it or is refused only
// for lack of permission, and it has not already ended (a zombie waiting to be reaped does not run).
Result<void> CheckRunning(std::int32_t pid);

// Sends SIGKILL to pid. Fails with the system's reason ("No such process", "Operation not permitted").
Result<void> KillProcess(std::int32_t pid);

// This process's id.
std::int32_t SelfPid();

// Starts `program` with `args` and returns its id at once, without waiting for it: no shell; a program
// without a slash is looked up in PATH; the robot's environment and working folder; standard input, output
// and error on the null device; a clean signal mask; a session of its own, so it outlives the robot. The
// robot never keeps a zombie of it: it is started through an intermediate child that ends at once.
// Fails with the system's reason when the program cannot be found or started.
Result<std::int32_t> StartDetached(const std::string& program, const std::vector<std::string>& args);

}  // namespace kv::platform
