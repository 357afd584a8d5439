// The port probe on Asio; profile folders on std::filesystem.
#include "nodes/browser/driver_process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <asio.hpp>
#include <charconv>
#include <filesystem>

#include "lib/codec/codec.h"
#include "platform/process.h"
#include "platform/random.h"

namespace kv::nodes::browser {
namespace {

// NewProfileDir writes this prefix and RemoveStaleProfileDirs matches on it, so folders made under
// a different value are never swept.
constexpr std::string_view kProfilePrefix = "kelvardine-browser-";

}  // namespace

Result<int> FreeLocalPort() {
  try {
    asio::io_context io;
    // Port 0 makes the kernel pick an unused port, which local_endpoint() then reports.
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    int port = acceptor.local_endpoint().port();
    // Closing frees the port for another process to bind, so the returned number is not a
    // reservation.
    acceptor.close();
    return port;
  } catch (const std::exception& e) {
    return Fail(std::string("listen tcp 127.0.0.1:0: ") + e.what());
  }
}

// lstat judges a symlink by its own owner, not its target's. A failed lookup counts as not owned,
// so the sweep leaves that entry alone.
bool OwnedByCurrentUser(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return st.st_uid == ::geteuid();
}

Result<std::string> NewProfileDir(const std::string& parent) {
  auto bytes = platform::RandomBytes(8);
  // The pid must come first and end with "-", because the sweep parses it back out of the name.
  std::string name =
      std::string(kProfilePrefix) + std::to_string(platform::SelfPid()) + "-" +
      lib::codec::HexEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  std::filesystem::path dir = std::filesystem::path(parent) / name;
  std::error_code ec;
  // create_directory returns false without an error when the folder already exists, so an existing
  // profile is refused, not reused.
  if (!std::filesystem::create_directory(dir, ec) || ec)
    return Fail("create profile folder " + dir.string() + ": " + (ec ? ec.message() : "exists"));
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  return dir.string();
}

void RemoveStaleProfileDirs(const std::string& parent) {
  std::error_code ec;
  std::filesystem::directory_iterator it(parent, ec);
  if (ec) return;
  const std::int32_t self = platform::SelfPid();
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::string name = it->path().filename().string();
    if (!name.starts_with(kProfilePrefix)) continue;
    std::string_view rest = std::string_view(name).substr(kProfilePrefix.size());
    std::int32_t pid = 0;
    auto [end, err] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    // After the prefix, "4312-ab" gives pid 4312 and stops at "-"; "4312", "x-ab" or a number too
    // big for 32 bits is skipped.
    if (err != std::errc() || end == rest.data() || end == rest.data() + rest.size() || *end != '-') continue;
    // Folders carrying this process's own pid are removed too, which clears leftovers from an
    // earlier process with the same pid. Run the sweep before NewProfileDir, or it deletes the
    // profile in use.
    if (pid != self && platform::CheckRunning(pid)) continue;
    if (!OwnedByCurrentUser(it->path().string())) continue;
    std::error_code rm;
    // A failed removal is ignored and the sweep moves on to the next entry.
    std::filesystem::remove_all(it->path(), rm);
  }
}

}  // namespace kv::nodes::browser
