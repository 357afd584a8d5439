// The agent's login: the password prompt and the robot's SRP-6a exchange (kv::session::login), repeated
// until the cloud accepts the password.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "session/login.h"

namespace kv::agent {

// What one exchange means for the login loop.
struct Attempt {
  enum Kind { kToken, kRetry, kFatal } kind = kRetry;
  // kToken: the session token; kRetry: the reason shown after "Error: "; kFatal: the message the process
  // ends with, empty when it has already been written (an unreachable server).
  std::string text;
};

// A token is kToken. An unreachable server (the challenge got no usable answer) and a cloud whose values
// cannot be used (salt, B, the second answer) are kFatal; a refusal ("ok" false, a proof that does not
// check) is kRetry with its reason, which may be empty.
Attempt Classify(const std::expected<session::LoginTokens, session::LoginError>& result);

// The pause before asking again after `failures` refused attempts in a row: none for the first three, then
// one second doubling up to 30 seconds, so an answering party that repeats a wrong password does not
// hammer the cloud.
std::chrono::milliseconds RetryPause(int failures);

// Asks for "Password" (mask "*", the password rule) through the prompt style in use and logs in; after a
// refusal writes "Error: <reason>\n" on standard output and asks again, without limit. Returns only with
// the session token. A failed prompt ends the process with "Login failed", a fatal attempt with its
// message: on standard error after the local date and time, exit status 1.
std::string Login(const std::string& workspace, const std::string& id);

}  // namespace kv::agent
