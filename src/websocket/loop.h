// The robot's reconnecting command loop to the cloud's proxy, and its shutdown.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "robot/robot_service.h"
#include "websocket/signal_queue.h"

namespace kv::websocket {

// Dials <proxy endpoint>/robot and serves the cloud's commands until a "disconnect" command; then puts the
// interrupt signal into sc. A failed dial is retried after 30 wait units, a closed connection redialled
// after one. Console lines: "Connecting to <workspace>" (status "connecting"), "Connected to <workspace>"
// ("connected"), "Connection Closed" ("disconnected"), and at level error "Failed connecting, retrying in
// 30 seconds..." ("failed"). After Stop it returns without signalling. Every connection's client serves the
// "run" and "stop" commands with svc.
void RunLoop(std::string_view workspace, std::string_view robot, std::string_view token, SignalQueue& sc,
             robot::RobotService& svc);

// Closes the current client, when one was ever connected (close frame, then the connection), abandons a
// dial in progress and makes RunLoop end instead of redialling, so the caller can join its task.
void Stop();

// Where the proxy endpoint comes from (the workspace's, set by the login); read at every dial.
void SetProxyURLSource(std::function<std::string()> source);

// The wait unit: one second unless changed.
void SetWaitTime(std::chrono::milliseconds unit);

// Replaces the waits between dials (tests); it receives the duration to wait. Empty: the interruptible
// wait that Stop ends.
void SetWaitHook(std::function<void(std::chrono::milliseconds)> hook);

// Forgets a Stop, the disconnected mark and the current client (tests that run the loop repeatedly).
void ResetForTesting();

}  // namespace kv::websocket
