// Who is on the other end of a loopback TCP connection: the OS user owning the peer's socket.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kv::platform {

using UserId = std::uint32_t;

// One end of a TCP connection: a numeric IPv4 ("127.0.0.1") or IPv6 ("::1") address and a port.
struct SocketEndpoint {
  std::string address;
  std::uint16_t port = 0;
};

// The effective user id of this process.
UserId CurrentUserId();

// The user owning the socket whose local end is `remote` and whose remote end is `local`, that is the
// peer of a connection we accepted on `local`. Looks in /proc/net/tcp, then /proc/net/tcp6 (where an
// IPv4 peer of a dual-stack socket shows up as ::ffff:a.b.c.d). Fails when the address text is not
// numeric or no such socket is listed (for example when the peer has already gone).
Result<UserId> PeerUid(const SocketEndpoint& local, const SocketEndpoint& remote);

// The uid column of the line in a /proc/net/tcp or /proc/net/tcp6 listing whose local address is
// `socket_local` and remote address `socket_remote`. Lines that cannot be read are skipped; fails when
// no line matches or an address is not numeric.
Result<UserId> FindSocketOwner(std::string_view listing, const SocketEndpoint& socket_local,
                               const SocketEndpoint& socket_remote);

}  // namespace kv::platform
