// Plain TCP sockets for clients that drive their own protocol over a socket we hand them (SSH), and a way to
// end every wait on a socket from another thread.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "platform/result.h"

namespace kv::platform {

// Connects to host:port (a name or a numeric address), trying each address in turn, within `timeout` in
// all. Gives up early, with "stopped", once *cancelled turns true (checked at least every 100 ms). The
// socket is blocking once connected. Fails "dial tcp <host>:<port>: <reason>".
Result<int> DialTcp(const std::string& host, int port, std::chrono::milliseconds timeout,
                    const std::atomic<bool>* cancelled = nullptr);
// Sends each write at once rather than holding small segments back until earlier data is acknowledged
// (TCP_NODELAY): a request-and-answer protocol otherwise waits on the peer's delayed acknowledgement.
void SetNoDelay(int fd);
// A new socket (close-on-exec) as socket(2) makes it, for clients that open their own; -1 on failure.
int OpenSocket(int family, int type, int protocol);
// Marks a descriptor close-on-exec, for those a library opens without it (Asio's sockets, acceptors and
// accepted connections; libcurl's sockets). Negative descriptors are ignored.
void SetCloseOnExec(int fd);
// Shuts both directions of the socket down without closing it: every read or write waiting on it, in any
// thread, ends at once with an error or end of file. Negative descriptors are ignored.
void ShutdownSocket(int fd);
// Closes the descriptor; negative descriptors are ignored.
void CloseSocket(int fd);

}  // namespace kv::platform
