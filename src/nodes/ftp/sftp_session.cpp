// SFTP sessions on libssh, over a socket we dial ourselves so that a cancel can end any wait at once.
#include "nodes/ftp/sftp_session.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <deque>
#include <vector>

#include "platform/dynlib.h"
#include "platform/home.h"
#include "platform/socket.h"

namespace kv::nodes::ftp {
namespace {

// libssh is opened when the first SFTP session starts rather than at every start of the robot.
constexpr char kLib[] = "libssh.so.4";
// Each libssh function that this file calls has its entry in this list, tied to kLib.
KV_LIBRARY_FUNCTION(kLib, sftp_async_read);
KV_LIBRARY_FUNCTION(kLib, sftp_async_read_begin);
KV_LIBRARY_FUNCTION(kLib, sftp_attributes_free);
KV_LIBRARY_FUNCTION(kLib, sftp_close);
KV_LIBRARY_FUNCTION(kLib, sftp_closedir);
KV_LIBRARY_FUNCTION(kLib, sftp_dir_eof);
KV_LIBRARY_FUNCTION(kLib, sftp_free);
KV_LIBRARY_FUNCTION(kLib, sftp_fstat);
KV_LIBRARY_FUNCTION(kLib, sftp_get_error);
KV_LIBRARY_FUNCTION(kLib, sftp_init);
KV_LIBRARY_FUNCTION(kLib, sftp_mkdir);
KV_LIBRARY_FUNCTION(kLib, sftp_new);
KV_LIBRARY_FUNCTION(kLib, sftp_open);
KV_LIBRARY_FUNCTION(kLib, sftp_opendir);
KV_LIBRARY_FUNCTION(kLib, sftp_read);
KV_LIBRARY_FUNCTION(kLib, sftp_readdir);
KV_LIBRARY_FUNCTION(kLib, sftp_rename);
KV_LIBRARY_FUNCTION(kLib, sftp_rmdir);
KV_LIBRARY_FUNCTION(kLib, sftp_seek64);
KV_LIBRARY_FUNCTION(kLib, sftp_stat);
KV_LIBRARY_FUNCTION(kLib, sftp_unlink);
KV_LIBRARY_FUNCTION(kLib, sftp_write);
KV_LIBRARY_FUNCTION(kLib, ssh_connect);
KV_LIBRARY_FUNCTION(kLib, ssh_disconnect);
KV_LIBRARY_FUNCTION(kLib, ssh_free);
KV_LIBRARY_FUNCTION(kLib, ssh_get_error);
KV_LIBRARY_FUNCTION(kLib, ssh_is_connected);
KV_LIBRARY_FUNCTION(kLib, ssh_new);
KV_LIBRARY_FUNCTION(kLib, ssh_options_set);
KV_LIBRARY_FUNCTION(kLib, ssh_session_is_known_server);
KV_LIBRARY_FUNCTION(kLib, ssh_userauth_password);

// Reads in flight at once during a transfer, as OpenSSH's own client keeps them: one at a time would leave
// the link idle for a round trip per piece.
constexpr std::size_t kReadsInFlight = 16;

// Gives nullptr for a code without a text here, SSH_FX_OK among them, which lets Reason fall back
// to the SSH layer's message.
const char* StatusName(int e) {
  switch (e) {
    case SSH_FX_EOF:
      return "EOF (SSH_FX_EOF)";
    case SSH_FX_NO_SUCH_FILE:
      return "file does not exist (SSH_FX_NO_SUCH_FILE)";
    case SSH_FX_PERMISSION_DENIED:
      return "permission denied (SSH_FX_PERMISSION_DENIED)";
    case SSH_FX_FAILURE:
      return "failure (SSH_FX_FAILURE)";
    case SSH_FX_BAD_MESSAGE:
      return "bad message (SSH_FX_BAD_MESSAGE)";
    case SSH_FX_NO_CONNECTION:
      return "no connection (SSH_FX_NO_CONNECTION)";
    case SSH_FX_CONNECTION_LOST:
      return "connection lost (SSH_FX_CONNECTION_LOST)";
    case SSH_FX_OP_UNSUPPORTED:
      return "operation unsupported (SSH_FX_OP_UNSUPPORTED)";
    case SSH_FX_INVALID_HANDLE:
      return "invalid handle (SSH_FX_INVALID_HANDLE)";
    case SSH_FX_NO_SUCH_PATH:
      return "no such path (SSH_FX_NO_SUCH_PATH)";
    case SSH_FX_FILE_ALREADY_EXISTS:
      return "file already exists (SSH_FX_FILE_ALREADY_EXISTS)";
    case SSH_FX_WRITE_PROTECT:
      return "write protect (SSH_FX_WRITE_PROTECT)";
    case SSH_FX_NO_MEDIA:
      return "no media (SSH_FX_NO_MEDIA)";
    default:
      return nullptr;
  }
}

// Whole seconds only, so SFTP dates print without a fraction.
TimePoint FromUnix(std::uint64_t secs) {
  return TimePoint(std::chrono::seconds(static_cast<std::int64_t>(secs)));
}

// Paths go to libssh as C strings, so a NUL would cut them: "a", NUL, "b" would act on "a". Line
// breaks pass, unlike in CheckRemotePath, because SFTP sends a path with its length and not as a
// command line.
Result<void> CheckPath(const std::string& path) {
  if (path.find('\0') != std::string::npos) return Fail("path with NUL can not be sent");
  return {};
}

}  // namespace

// Arms the watchdog for one operation; the deadline moves on with every Touch.
class SFTPSession::Watch {
 public:
  // The caller holds op_mu_, so one Watch exists at a time; a nested one would clear the outer
  // deadline when it ends.
  explicit Watch(SFTPSession& s) : s_(s) {
    std::lock_guard l(s_.wd_mu_);
    s_.deadline_ = std::chrono::steady_clock::now() + s_.io_;
    s_.wd_cv_.notify_all();
  }
  // Disarming keeps an idle session open however long it waits for its next operation.
  ~Watch() {
    std::lock_guard l(s_.wd_mu_);
    s_.deadline_.reset();
    s_.wd_cv_.notify_all();
  }

 private:
  SFTPSession& s_;
};

SFTPSession::SFTPSession(std::string host, std::int32_t port, std::string username, std::string password)
    : host_(std::move(host)), port_(port), username_(std::move(username)), password_(std::move(password)) {}

// Close joins the watchdog thread, which uses the members, before they are destroyed.
SFTPSession::~SFTPSession() { Close(); }

// Takes wd_mu_ but not op_mu_, which the running operation holds until it ends. The flag is set
// before the shutdown so that the woken operation reports "stopped". Nothing sets it back, so a
// later Login does not revive the session.
void SFTPSession::Cancel() {
  cancelled_ = true;
  std::lock_guard l(wd_mu_);
  platform::ShutdownSocket(fd_);
}

void SFTPSession::Touch() {
  std::lock_guard l(wd_mu_);
  // A deadline that has already fired stays cleared. The watchdog is not woken: armed for second
  // 30 and touched at second 20, it wakes at 30, finds 50 and waits on.
  if (deadline_) deadline_ = std::chrono::steady_clock::now() + io_;
}

// Also serves a session that never connected or is already closed. Callers other than the
// destructor hold op_mu_.
void SFTPSession::Close() {
  // The watchdog goes first, and without wd_mu_ held, since it needs that mutex to leave its wait.
  if (wd_.joinable()) {
    wd_.request_stop();
    wd_.join();
  }
  int fd;
  {
    std::lock_guard l(wd_mu_);
    // Taken out under wd_mu_, so a Cancel from another thread cannot shut down a descriptor number
    // that has been closed and given to something else.
    fd = fd_.exchange(-1);
  }
  // The SFTP layer runs on the SSH session and is freed before it; the socket is closed last
  // because the disconnect still uses it.
  if (sftp_) sftp_free(sftp_);
  sftp_ = nullptr;
  if (ssh_) {
    ssh_disconnect(ssh_);
    ssh_free(ssh_);
    ssh_ = nullptr;
  }
  platform::CloseSocket(fd);  // libssh leaves a socket it was given open
}

// The order matters: a cancel and a time-out both work by shutting the socket down, and libssh
// would report either as a lost connection. Call this before the next libssh request, which can
// replace the stored status.
std::string SFTPSession::Reason() const {
  if (cancelled_) return "stopped";
  if (timed_out_) return "i/o timeout";
  if (ssh_ && !ssh_is_connected(ssh_)) return std::string("connection lost: ") + ssh_get_error(ssh_);
  if (sftp_) {
    if (const char* name = StatusName(sftp_get_error(sftp_))) return name;
  }
  if (ssh_) return ssh_get_error(ssh_);
  return "not connected";
}

// Call with op_mu_ held, because Login and Logout replace sftp_.
Result<void> SFTPSession::Ready() const {
  if (cancelled_) return Fail("session closed");
  if (!sftp_) return Fail("not connected");
  return {};
}

Result<void> SFTPSession::Login() {
  std::lock_guard lock(op_mu_);
  // Makes a second Login start afresh. A Login that fails later may leave the socket, the SSH
  // session and the watchdog behind; the next Close releases them.
  Close();
  // Cleared only after Close has joined the old watchdog, which could otherwise set it again.
  timed_out_ = false;
  Timeouts t = GetTimeouts();
  io_ = t.io;
  auto fail = [&](const std::string& why) { return Fail("SSH connection error: " + why); };
  auto home = platform::HomeDir();
  if (!home) return fail(home.error().text);
  std::string known = *home + "/.ssh/known_hosts";
  // During the dial fd_ is still -1 and a Cancel has no socket to shut down, so the dial gets the
  // flag itself.
  auto fd = platform::DialTcp(host_, port_, t.dial, &cancelled_);
  if (!fd) return fail(fd.error().text);
  {
    std::lock_guard l(wd_mu_);
    fd_ = *fd;
  }
  // Each SFTP request waits for its answer: small segments must not wait for an acknowledgement.
  platform::SetNoDelay(*fd);
  // The watchdog sleeps without a time limit while no operation runs and until the deadline while
  // one does. It starts idle, and holds wd_mu_ except while waiting.
  wd_ = std::jthread([this](std::stop_token st) {
    std::unique_lock l(wd_mu_);
    while (!st.stop_requested()) {
      if (!deadline_) {
        wd_cv_.wait(l, st, [&] { return deadline_.has_value(); });
        continue;
      }
      auto d = *deadline_;
      // True means the deadline was moved or cleared, so the loop looks again. False means that it
      // passed or that a stop was requested, which the next line tells apart.
      if (wd_cv_.wait_until(l, st, d, [&] { return !deadline_ || *deadline_ != d; })) continue;
      if (st.stop_requested()) break;
      // Set before the shutdown, so the operation that wakes up finds the cause.
      timed_out_ = true;
      // Clearing it makes the time-out fire once and sends the thread back to its idle wait.
      deadline_.reset();
      platform::ShutdownSocket(fd_);
    }
  });
  // Login never calls Touch, so connecting, the key check, the password and the SFTP start share
  // one io period.
  Watch w(*this);
  ssh_ = ssh_new();
  if (!ssh_) {
    platform::CloseSocket(fd_.exchange(-1));
    return fail("no SSH session");
  }
  socket_t sock = *fd;
  unsigned int port = static_cast<unsigned int>(port_);
  // libssh counts whole seconds here: 10000 ms gives 10, and 250 ms would give 0 but is raised to
  // 1.
  long timeout = std::max<long>(1, static_cast<long>(t.dial.count() / 1000));
  bool no = false;
  // libssh uses this connected socket instead of dialling. It still needs the host and port below
  // to find the key in known_hosts.
  ssh_options_set(ssh_, SSH_OPTIONS_FD, &sock);
  ssh_options_set(ssh_, SSH_OPTIONS_HOST, host_.c_str());
  ssh_options_set(ssh_, SSH_OPTIONS_PORT, &port);
  ssh_options_set(ssh_, SSH_OPTIONS_USER, username_.c_str());
  ssh_options_set(ssh_, SSH_OPTIONS_TIMEOUT, &timeout);
  ssh_options_set(ssh_, SSH_OPTIONS_PROCESS_CONFIG, &no);  // no ~/.ssh/config or /etc/ssh/ssh_config
  ssh_options_set(ssh_, SSH_OPTIONS_KNOWNHOSTS, known.c_str());
  // The global list points at the user's file as well, so a key listed only in the system-wide
  // file does not count.
  ssh_options_set(ssh_, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, known.c_str());
  if (ssh_connect(ssh_) != SSH_OK) return fail(Reason());
  // The host key is checked before any credential leaves the robot.
  switch (ssh_session_is_known_server(ssh_)) {
    case SSH_KNOWN_HOSTS_OK:
      break;
    // CHANGED is a different key for this host; OTHER means the host is listed with a key of
    // another type. Both end the login.
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
      return fail("host key mismatch: the key of " + host_ + ":" + std::to_string(port_) +
                  " differs from the one in " + known + "; the password was not sent");
    // UNKNOWN is a host without an entry, NOT_FOUND a missing file. The key is not added in either
    // case; it has to be in the file beforehand.
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
      return fail("host key is unknown: " + host_ + ":" + std::to_string(port_) + " is not listed in " +
                  known + "; the password was not sent");
    default:
      return fail("host key check failed: " + Reason());
  }
  // The null user name makes libssh use SSH_OPTIONS_USER from above.
  int auth = ssh_userauth_password(ssh_, nullptr, password_.c_str());
  if (auth != SSH_AUTH_SUCCESS) {
    // SSH_AUTH_ERROR is a failure of the exchange itself; other results mean the server did not
    // accept the password as sufficient.
    if (auth == SSH_AUTH_ERROR) return fail(Reason());
    return fail("unable to authenticate, attempted methods [password]");
  }
  sftp_ = sftp_new(ssh_);
  if (!sftp_ || sftp_init(sftp_) != SSH_OK) return Fail("SFTP client error: " + Reason());
  return {};
}

Result<void> SFTPSession::Logout() {
  std::lock_guard lock(op_mu_);
  Close();
  return {};
}

// Asks the server and separates a clear "no" from no usable answer, so each caller can decide what
// doubt means. Needs op_mu_, an armed Watch and a ready session.
SFTPSession::Presence SFTPSession::Exists(const std::string& path) {
  sftp_attributes a = sftp_stat(sftp_, path.c_str());
  if (a) {
    sftp_attributes_free(a);
    return Presence::kPresent;
  }
  // On a broken connection the stored SFTP status may belong to an earlier request, so it is not
  // consulted.
  if (cancelled_ || timed_out_ || !ssh_is_connected(ssh_)) return Presence::kUnknown;
  // Permission denied, for example, gives kUnknown: the file may well be there.
  return sftp_get_error(sftp_) == SSH_FX_NO_SUCH_FILE ? Presence::kAbsent : Presence::kUnknown;
}

// Keeps a queue of requests filled and takes the answers in the order they were asked, which is
// what gives sink the bytes in order. The size is fixed by the caller: bytes added to the file
// later are not read, and a size of 0 sends no request and never calls sink.
Result<void> SFTPSession::Fetch(sftp_file f, std::uint64_t size, const Sink& sink,
                                const std::string& what_read) {
  struct Pending {
    int id;
    std::uint32_t len;
  };
  std::deque<Pending> pending;
  std::vector<char> buf(kTransferChunk);
  std::uint64_t next = 0;  // where the next request reads
  std::uint64_t done = 0;  // bytes handed to sink
  // Answers still due are taken and dropped, so that none waits in the session for the rest of its life; on a
  // broken connection there is nothing to take.
  auto drain = [&] {
    if (!cancelled_ && !timed_out_ && ssh_is_connected(ssh_)) {
      for (const Pending& p : pending) {
        // This overwrites buf, so drain may run only when sink is finished with its piece.
        if (sftp_async_read(f, buf.data(), p.len, static_cast<std::uint32_t>(p.id)) < 0) break;
      }
    }
    pending.clear();
  };
  // The reason arrives as an argument, so it is read before drain makes further libssh calls.
  auto fail = [&](const std::string& why) {
    drain();
    return Fail(what_read + why);
  };
  while (done < size) {
    while (pending.size() < kReadsInFlight && next < size) {
      // A file of 150000 bytes is asked for as 65536, 65536 and 18928.
      auto len = static_cast<std::uint32_t>(std::min<std::uint64_t>(kTransferChunk, size - next));
      // The position is set for each request because next can move back after a short answer.
      sftp_seek64(f, next);
      int id = sftp_async_read_begin(f, len);
      if (id < 0) return fail(Reason());
      pending.push_back({id, len});
      next += len;
    }
    Pending p = pending.front();
    pending.pop_front();
    int n = sftp_async_read(f, buf.data(), p.len, static_cast<std::uint32_t>(p.id));
    if (n < 0) return fail(Reason());
    // The file ended before the size it had when opened, so the transfer fails rather than pass as
    // whole.
    if (n == 0) return fail("unexpected EOF");
    Touch();
    if (auto r = sink(std::string_view(buf.data(), static_cast<std::size_t>(n))); !r) {
      drain();
      return r;
    }
    done += static_cast<std::uint64_t>(n);
    // A short answer: the requests behind it read past a gap, so they are dropped and asked again.
    if (static_cast<std::uint32_t>(n) < p.len) {
      drain();
      // With 100000 bytes, if the first answer brings 40000 of 65536, next falls from 100000 to
      // 40000 and the following request asks for 60000.
      next = done;
    }
  }
  return {};
}

// Opens, sizes and fetches the whole file into memory; the three prefixes tell which step failed.
// The remote file is closed on each path after a successful open.
Result<std::string> SFTPSession::Read(const std::string& path, const char* what_open, const char* what_stat,
                                      const char* what_read) {
  sftp_file f = sftp_open(sftp_, path.c_str(), O_RDONLY, 0);
  if (!f) return Fail(what_open + Reason());
  auto fail = [&](const char* what, const std::string& why) {
    sftp_close(f);
    return Fail(what + why);
  };
  // Asks about the open handle, not the path, so the size belongs to the file being read even if
  // the path is renamed meanwhile.
  sftp_attributes a = sftp_fstat(f);
  if (!a) return fail(what_stat, Reason());
  std::uint64_t size = a->size;
  sftp_attributes_free(a);
  std::string data;
  data.reserve(static_cast<std::size_t>(size));
  auto got = Fetch(
      f, size,
      [&](std::string_view piece) -> Result<void> {
        data.append(piece);
        return {};
      },
      what_read);
  sftp_close(f);
  if (!got) return std::unexpected(got.error());
  return data;
}

// Opening empties an existing file at once, so a failure later leaves a partial one behind. Empty
// data creates or empties the file and returns 0.
Result<std::int64_t> SFTPSession::Write(const std::string& path, std::string_view data,
                                        const std::string& create_fail, const std::string& write_fail) {
  std::size_t sent = 0;
  sftp_file f = sftp_open(sftp_, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!f) return Fail(create_fail + Reason());
  while (sent < data.size()) {
    // The server side may take less than was offered; the loop goes on from the first unsent byte.
    ssize_t n = sftp_write(f, data.data() + sent, std::min(kTransferChunk, data.size() - sent));
    if (n <= 0) {
      // Saved first, because closing sends a request of its own and can replace the status.
      std::string why = Reason();
      sftp_close(f);
      return Fail(write_fail + why);
    }
    sent += static_cast<std::size_t>(n);
    Touch();
  }
  // Checked because a server can report a failed write as late as the close.
  if (sftp_close(f) != SSH_NO_ERROR) return Fail(write_fail + Reason());
  return static_cast<std::int64_t>(sent);
}

// The lock comes first because Login and Logout change what Ready looks at; the deadline is armed
// last, once a request will really follow. Leaving the method undoes this in reverse, so the
// deadline is cleared before the next operation can get the lock and set its own.
#define KV_SFTP_BEGIN(path)                                            \
  std::lock_guard lock(op_mu_);                                        \
  if (auto r = Ready(); !r) return std::unexpected(r.error());         \
  if (auto r = CheckPath(path); !r) return std::unexpected(r.error()); \
  Watch watch(*this)

Result<void> SFTPSession::CreateDir(const std::string& path) {
  KV_SFTP_BEGIN(path);
  if (sftp_mkdir(sftp_, path.c_str(), 0755) != SSH_OK)
    return Fail("sFTP error mkdir: " + path + ": " + Reason());
  return {};
}

Result<void> SFTPSession::DeleteDir(const std::string& path) {
  KV_SFTP_BEGIN(path);
  if (sftp_rmdir(sftp_, path.c_str()) != SSH_OK) {
    return Fail("sFTP error remove directory: " + path + ": " + Reason());
  }
  return {};
}

Result<void> SFTPSession::DeleteFile(const std::string& path) {
  KV_SFTP_BEGIN(path);
  if (sftp_unlink(sftp_, path.c_str()) != SSH_OK)
    return Fail("sFTP error remove file: " + path + ": " + Reason());
  return {};
}

// Only a clear "no such file" gives false. A session that is not ready, a path with NUL, a
// time-out or a refused request gives true, and this method returns no failure.
Result<bool> SFTPSession::FileExists(const std::string& path) {
  std::lock_guard lock(op_mu_);
  if (!Ready() || !CheckPath(path)) return true;
  Watch watch(*this);
  return Exists(path) != Presence::kAbsent;
}

// Does the steps of KV_SFTP_BEGIN by hand so that their failures carry the readdir prefix too.
Result<std::vector<File>> SFTPSession::ListDir(const std::string& path) {
  std::lock_guard lock(op_mu_);
  auto fail = [](const std::string& why) { return Fail("sFTP readdir error: " + why); };
  if (auto r = Ready(); !r) return fail(r.error().text);
  if (auto r = CheckPath(path); !r) return fail(r.error().text);
  Watch watch(*this);
  sftp_dir dir = sftp_opendir(sftp_, path.c_str());
  if (!dir) return fail(Reason());
  std::vector<File> out;
  // Null stands for the end of the folder as well as for a failure; sftp_dir_eof below tells
  // which.
  while (sftp_attributes a = sftp_readdir(sftp_, dir)) {
    Touch();
    std::string name = a->name ? a->name : "";
    if (name != "." && name != "..") {
      File f;
      f.Name = name;
      f.IsDir = a->type == SSH_FILEXFER_TYPE_DIRECTORY;
      f.Size = static_cast<std::int64_t>(a->size);
      // The 64-bit time is 0 when the server sent only the 32-bit one.
      f.Date = FromUnix(a->mtime64 ? a->mtime64 : a->mtime);
      f.LocalZone = true;
      out.push_back(std::move(f));
    }
    sftp_attributes_free(a);
  }
  bool eof = sftp_dir_eof(dir);
  // Read before sftp_closedir, whose own request can replace the status.
  std::string why = eof ? "" : Reason();
  sftp_closedir(dir);
  // Entries collected before a failure are dropped, so a partial list never passes as complete.
  if (!eof) return fail(why);
  return out;
}

Result<void> SFTPSession::MoveFile(const std::string& src, const std::string& dest) {
  // The two paths are joined only so that one check finds a NUL in either.
  KV_SFTP_BEGIN(src + dest);
  // Doubt counts as present: if the server will not say whether dest exists, nothing is moved and
  // the text is the same.
  if (Exists(dest) != Presence::kAbsent) return Fail("Destination file " + dest + " already exists");
  if (sftp_rename(sftp_, src.c_str(), dest.c_str()) != SSH_OK) {
    return Fail("sFTP error moving file: " + src + " to: " + dest + ": " + Reason());
  }
  return {};
}

Result<std::string> SFTPSession::ReadFile(const std::string& path) {
  KV_SFTP_BEGIN(path);
  // Named strings keep the prefixes alive while Read uses their pointers.
  std::string open = "sFTP error opening file: " + path + ": ";
  std::string stat = "sFTP error stat file: " + path + ": ";
  std::string read = "sFTP error reading file: " + path + ": ";
  return Read(path, open.c_str(), stat.c_str(), read.c_str());
}

Result<FileInfo> SFTPSession::Stat(const std::string& path) {
  KV_SFTP_BEGIN(path);
  sftp_attributes a = sftp_stat(sftp_, path.c_str());
  // Returns the bare reason, with no operation or path in front.
  if (!a) return Fail(Reason());
  FileInfo info;
  // The name comes from the path asked for, not from the server: "/a/b/" gives "b".
  info.name = SplitPath(path).second;
  info.size = static_cast<std::int64_t>(a->size);
  info.mode = a->permissions;
  info.mtime = FromUnix(a->mtime64 ? a->mtime64 : a->mtime);
  info.isdir = a->type == SSH_FILEXFER_TYPE_DIRECTORY;
  sftp_attributes_free(a);
  return info;
}

Result<std::int64_t> SFTPSession::WriteFile(const std::string& path, std::string_view data) {
  KV_SFTP_BEGIN(path);
  return Write(path, data, "sFTP error creating file: " + path + ": ",
               "sFTP error writing file: " + path + ": ");
}

// The remote file is opened and sized before the local one is created, so a missing or unreadable
// remote file fails without touching the local side.
Result<void> SFTPSession::DownloadFile(const std::string& local, const std::string& remote) {
  KV_SFTP_BEGIN(remote);
  // When the answer is unknown the open below is still tried, and its error says more.
  if (Exists(remote) == Presence::kAbsent) return Fail("FTP path does not exist");
  sftp_file f = sftp_open(sftp_, remote.c_str(), O_RDONLY, 0);
  if (!f) return Fail("FTP path file open error: " + Reason());
  // The remote file is closed on every way out; the local file is only renamed into place when whole.
  auto done = [&](Result<void> r) {
    sftp_close(f);
    return r;
  };
  sftp_attributes a = sftp_fstat(f);
  if (!a) return done(Fail("FTP path file stat error: " + Reason()));
  std::uint64_t size = a->size;
  sftp_attributes_free(a);
  auto out = CreateLocalFile(local);
  if (!out) return done(std::unexpected(out.error()));
  // A local write failure comes back through Fetch with its own text; the prefix given here is for
  // remote reads only.
  auto got = Fetch(
      f, size, [&](std::string_view piece) { return WriteLocal(*out, piece); }, "FTP path file read error: ");
  if (!got) return done(got);
  sftp_close(f);
  // Reached only after Fetch has delivered the full size; the earlier returns leave the local path
  // as it was.
  return CommitLocal(*out);
}

Result<void> SFTPSession::UploadFile(const std::string& local, const std::string& remote) {
  // Opened before the remote file is, since that open would empty an existing remote file even
  // when there is nothing to send. It also needs no session lock.
  auto in = OpenLocalFile(local);
  if (!in) return std::unexpected(in.error());
  KV_SFTP_BEGIN(remote);
  sftp_file f = sftp_open(sftp_, remote.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!f) return Fail(Reason());
  auto fail = [&](Result<void> r) {
    sftp_close(f);
    return r;
  };
  std::vector<char> buf(kTransferChunk);
  for (;;) {
    auto n = ReadLocal(*in, buf.data(), buf.size());
    if (!n) return fail(std::unexpected(n.error()));
    if (*n == 0) break;
    // One local piece may take several writes: if 32768 of 65536 bytes are accepted, the second
    // turn sends the rest from there. Each accepted part renews the deadline.
    for (std::size_t sent = 0; sent < *n;) {
      ssize_t w = sftp_write(f, buf.data() + sent, *n - sent);
      if (w <= 0) return fail(Fail("FTP path write error: " + Reason()));
      sent += static_cast<std::size_t>(w);
      Touch();
    }
  }
  // The upload counts as done only when the server confirms the close.
  if (sftp_close(f) != SSH_NO_ERROR) return Fail("FTP path write error: " + Reason());
  return {};
}

#undef KV_SFTP_BEGIN

}  // namespace kv::nodes::ftp
