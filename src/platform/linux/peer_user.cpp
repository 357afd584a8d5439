// Peer user lookup on Linux through the kernel's TCP socket listings.
#include "platform/peer_user.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace kv::platform {
namespace {

// An address as the listing prints it: the raw network-order bytes, read back as host-order 32-bit
// words printed in hex (8 digits for IPv4, 32 for IPv6), then ":" and the port in 4 hex digits.
struct ListedAddress {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t size = 0;  // 4 or 16
  std::uint16_t port = 0;
  bool operator==(const ListedAddress&) const = default;
};

// Converts an endpoint to the listing's form; with `mapped`, an IPv4 address becomes ::ffff:a.b.c.d.
Result<ListedAddress> ToListed(const SocketEndpoint& e, bool mapped) {
  ListedAddress out;
  out.port = e.port;
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, e.address.c_str(), &v4) == 1) {
    if (!mapped) {
      std::memcpy(out.bytes.data(), &v4, 4);
      out.size = 4;
      return out;
    }
    out.bytes[10] = 0xff;
    out.bytes[11] = 0xff;
    std::memcpy(out.bytes.data() + 12, &v4, 4);
    out.size = 16;
    return out;
  }
  if (inet_pton(AF_INET6, e.address.c_str(), &v6) == 1) {
    std::memcpy(out.bytes.data(), &v6, 16);
    out.size = 16;
    return out;
  }
  return Fail("not a numeric IP address: " + e.address);
}

bool ParseHex32(std::string_view s, std::uint32_t& v) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  return ec == std::errc() && p == s.data() + s.size();
}

// Parses "0100007F:1F90" (or the 32-digit IPv6 form).
bool ParseListed(std::string_view text, ListedAddress& out) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view hex = text.substr(0, colon);
  if (hex.size() != 8 && hex.size() != 32) return false;
  out.size = hex.size() / 2;
  for (std::size_t w = 0; w < hex.size() / 8; ++w) {
    std::uint32_t word = 0;
    if (!ParseHex32(hex.substr(w * 8, 8), word)) return false;
    std::memcpy(out.bytes.data() + w * 4, &word, 4);  // host order, as the kernel printed it
  }
  std::uint32_t port = 0;
  if (!ParseHex32(text.substr(colon + 1), port) || port > 0xffff) return false;
  out.port = static_cast<std::uint16_t>(port);
  return true;
}

// The listing's text for an address: "%08X" per 32-bit word, then ":%04X" for the port.
std::string ListedText(const ListedAddress& a) {
  std::string out;
  char buf[16];
  for (std::size_t w = 0; w < a.size / 4; ++w) {
    std::uint32_t word = 0;
    std::memcpy(&word, a.bytes.data() + w * 4, 4);
    std::snprintf(buf, sizeof buf, "%08X", word);
    out += buf;
  }
  std::snprintf(buf, sizeof buf, ":%04X", a.port);
  out.append(buf);
  return out;
}

// Finds the line by its address pair as text (a listing can hold thousands of sockets, and this runs
// for every accepted connection), then checks it field by field.
Result<UserId> FindIn(std::string_view listing, const ListedAddress& want_local,
                      const ListedAddress& want_remote) {
  std::string needle(1, ' ');
  needle.append(ListedText(want_local)).append(1, ' ').append(ListedText(want_remote)).append(1, ' ');
  for (std::size_t at = listing.find(needle); at != std::string_view::npos;
       at = listing.find(needle, at + 1)) {
    std::size_t begin = listing.rfind('\n', at);
    begin = begin == std::string_view::npos ? 0 : begin + 1;
    std::size_t end = listing.find('\n', at);
    std::istringstream fields{
        std::string(listing.substr(begin, end == std::string_view::npos ? end : end - begin))};
    std::string sl, local, remote, st, queues, timer, retr, uid;
    if (!(fields >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid)) continue;
    ListedAddress l, r;
    if (!ParseListed(local, l) || !ParseListed(remote, r)) continue;
    if (!(l == want_local) || !(r == want_remote)) continue;
    UserId id = 0;
    auto [p, ec] = std::from_chars(uid.data(), uid.data() + uid.size(), id);
    if (ec != std::errc() || p != uid.data() + uid.size()) continue;
    return id;
  }
  return Fail("no socket listed for the connection");
}

std::string ReadAll(const char* path) {
  std::string out;
  FILE* f = std::fopen(path, "re");
  if (!f) return out;
  char buf[65536];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  std::fclose(f);
  return out;
}

}  // namespace

UserId CurrentUserId() { return static_cast<UserId>(geteuid()); }

Result<UserId> FindSocketOwner(std::string_view listing, const SocketEndpoint& socket_local,
                               const SocketEndpoint& socket_remote) {
  bool v6 = listing.find("remote_address") != std::string_view::npos;
  auto l = ToListed(socket_local, v6);
  if (!l) return std::unexpected(l.error());
  auto r = ToListed(socket_remote, v6);
  if (!r) return std::unexpected(r.error());
  return FindIn(listing, *l, *r);
}

namespace {

// Asks the kernel for the one socket with this local and remote end (sock_diag over netlink): exact
// and cheap however many sockets exist. Fails when netlink is unavailable or there is no such socket.
Result<UserId> AskKernel(const SocketEndpoint& socket_local, const SocketEndpoint& socket_remote) {
  auto l = ToListed(socket_local, false);
  auto r = ToListed(socket_remote, false);
  if (!l || !r) return Fail("not a numeric IP address");
  if (l->size != r->size) return Fail("mixed address families");
  int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return Fail("no sock_diag netlink socket");
  timeval tv{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } msg{};
  msg.nlh.nlmsg_len = sizeof msg;
  msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nlh.nlmsg_flags = NLM_F_REQUEST;
  msg.req.sdiag_family = l->size == 4 ? AF_INET : AF_INET6;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  msg.req.id.idiag_sport = htons(l->port);
  msg.req.id.idiag_dport = htons(r->port);
  std::memcpy(msg.req.id.idiag_src, l->bytes.data(), l->size);
  std::memcpy(msg.req.id.idiag_dst, r->bytes.data(), r->size);
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    close(fd);
    return Fail("sock_diag request failed");
  }
  alignas(nlmsghdr) char buf[8192];
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  close(fd);
  if (n < 0) return Fail("sock_diag reply failed");
  for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, static_cast<unsigned>(n));
       h = NLMSG_NEXT(h, n)) {
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) return Fail("no such socket");
    auto* d = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
    // The lookup can fall back to a listener on the same port; only the connection itself counts.
    if (d->id.idiag_sport != msg.req.id.idiag_sport || d->id.idiag_dport != msg.req.id.idiag_dport ||
        std::memcmp(d->id.idiag_src, l->bytes.data(), l->size) != 0 ||
        std::memcmp(d->id.idiag_dst, r->bytes.data(), r->size) != 0) {
      continue;
    }
    return static_cast<UserId>(d->idiag_uid);
  }
  return Fail("no such socket");
}

// "::ffff:a.b.c.d" as "a.b.c.d"; anything else unchanged.
SocketEndpoint Unmapped(const SocketEndpoint& e) {
  constexpr std::string_view kPrefix = "::ffff:";
  if (e.address.size() > kPrefix.size() && e.address.starts_with(kPrefix) &&
      e.address.find('.') != std::string::npos) {
    return {e.address.substr(kPrefix.size()), e.port};
  }
  return e;
}

}  // namespace

Result<UserId> PeerUid(const SocketEndpoint& local_in, const SocketEndpoint& remote_in) {
  // The peer's socket has our remote end as its local address and our local end as its remote one.
  const SocketEndpoint local = Unmapped(local_in), remote = Unmapped(remote_in);
  if (auto uid = AskKernel(remote, local)) return uid;
  // Without sock_diag, read the listings. The kernel builds them in pieces while sockets come and go,
  // so a line can be missed in one reading; a second reading makes that rare.
  bool is_v4 = local.address.find(':') == std::string::npos;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (is_v4) {
      if (auto found = FindSocketOwner(ReadAll("/proc/net/tcp"), remote, local)) return found;
    }
    if (auto found = FindSocketOwner(ReadAll("/proc/net/tcp6"), remote, local)) return found;
  }
  return Fail("no socket owner found for peer " + remote.address + ":" + std::to_string(remote.port));
}

}  // namespace kv::platform
