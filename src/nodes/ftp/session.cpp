// The session table and what both protocols share.
#include "nodes/ftp/session.h"

#include <cerrno>
#include <ctime>
#include <map>
#include <mutex>

#include "nodes/ftp/ftp_session.h"
#include "nodes/ftp/sftp_session.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "utils/id.h"

namespace kv::nodes::ftp {
namespace {

// Maps random ids to live FTP and SFTP sessions, keeps the time limits they share, and supplies
// the date, path and local file helpers used around them. NewSession stores an unconnected object,
// GetFTPSession hands out shared ownership of it, and CloseAllSessions takes the whole map away
// before it touches a session. Only that map and the limits are shared state; the helpers keep
// none. A download calls CreateLocalFile, then WriteLocal for each piece, and CommitLocal last.
std::mutex mux;  // guards sessions and timeouts; never held during network work
std::map<std::string, std::shared_ptr<FTP>, std::less<>> sessions;
Timeouts timeouts;

}  // namespace

std::string FileDateText(const File& f) {
  using namespace std::chrono;
  // The cast rounds toward zero, so half a second before 1970 becomes 0, which lies after the
  // date. Stepping back to -1 leaves a fraction of +500000000 ns, and the text reads 23:59:59.5.
  auto secs = time_point_cast<seconds>(f.Date);
  if (secs > f.Date) secs -= seconds(1);  // floor for times before 1970
  auto nanos = duration_cast<nanoseconds>(f.Date - secs).count();
  std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  if (f.LocalZone) {
    localtime_r(&t, &tm);
  } else {
    gmtime_r(&t, &tm);
  }
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (nanos) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    // The fraction is not zero here, so the trimming stops at a digit: ".500000000" becomes ".5".
    std::string fs = frac;
    while (fs.back() == '0') fs.pop_back();
    out += fs;
  }
  // A local zone that is level with UTC is written as "Z" too, not as "+00:00".
  long off = f.LocalZone ? tm.tm_gmtoff : 0;
  if (off == 0) return out + "Z";
  char zone[48];
  // The sign is split off first so that hours and minutes both divide as positive numbers: -12600
  // gives 3 and 30, written "-03:30".
  long a = off < 0 ? -off : off;
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, (a / 60) % 60);
  return out + zone;
}

nlohmann::json FileJson(const File& f) {
  return {{"Name", f.Name}, {"Date", FileDateText(f)}, {"Size", f.Size}, {"IsDir", f.IsDir}};
}

Result<std::pair<std::string, std::shared_ptr<FTP>>> NewSession(const std::string& type,
                                                                const std::string& host, std::int32_t port,
                                                                const std::string& username,
                                                                const std::string& password) {
  std::shared_ptr<FTP> s;
  if (type == "ftp") {
    s = std::make_shared<FTPSession>(host, port, username, password);
  } else if (type == "sftp") {
    s = std::make_shared<SFTPSession>(host, port, username, password);
  } else {
    return Fail("Unknown ftp type");
  }
  // The session is built and a wrong type refused before the lock is taken; the lock covers the
  // search for a free id and the insert together, so two callers cannot claim the same one.
  std::lock_guard lock(mux);
  std::string id;
  do {
    id = utils::NewUuid();
  } while (sessions.contains(id));
  sessions.emplace(id, s);
  return std::make_pair(id, s);
}

Result<std::shared_ptr<FTP>> GetFTPSession(const std::string& id) {
  std::lock_guard lock(mux);
  auto it = sessions.find(id);
  if (it == sessions.end()) return Fail("ID not found");
  // The caller shares ownership, so a session in use survives RemoveSession and CloseAllSessions.
  return it->second;
}

void RemoveSession(const std::string& id) {
  std::lock_guard lock(mux);
  sessions.erase(id);
}

void CloseAllSessions() {
  std::map<std::string, std::shared_ptr<FTP>, std::less<>> taken;
  {
    std::lock_guard lock(mux);
    // Swapping empties the table in one step, and the cancels and logouts then run without the
    // lock.
    taken.swap(sessions);
  }
  // All are cancelled before the first logout, so no running operation has to wait for another
  // session's logout before it is told to end.
  for (auto& [id, s] : taken) s->Cancel();
  for (auto& [id, s] : taken) (void)s->Logout();
}

std::size_t SessionCount() {
  std::lock_guard lock(mux);
  return sessions.size();
}

Timeouts GetTimeouts() {
  std::lock_guard lock(mux);
  return timeouts;
}

void SetTimeouts(Timeouts t) {
  // An SFTP session copies the limits at Login, so a change reaches it at its next Login.
  std::lock_guard lock(mux);
  timeouts = t;
}

Result<platform::AtomicFileWriter> CreateLocalFile(const std::string& local) {
  // A folder at the local path is never written into: the path names the file itself.
  if (platform::IsFolderNoFollow(local)) {
    return Fail("Local path write error: " + platform::PathErrorText("open", local, EISDIR));
  }
  auto file = platform::AtomicFileWriter::Create(local, 0644);
  if (!file) return Fail("Local path write error: " + file.error().text);
  return std::move(*file);
}

Result<void> WriteLocal(platform::AtomicFileWriter& file, std::string_view data) {
  if (auto r = file.Write(data); !r) return Fail("Local path write error: " + r.error().text);
  return {};
}

Result<void> CommitLocal(platform::AtomicFileWriter& file) {
  if (auto r = file.Commit(); !r) return Fail("Local path write error: " + r.error().text);
  return {};
}

Result<platform::FileReader> OpenLocalFile(const std::string& local) {
  auto file = platform::FileReader::Open(local);
  if (!file) return Fail("Local path read error: " + file.error().text);
  return std::move(*file);
}

Result<std::size_t> ReadLocal(platform::FileReader& file, char* buf, std::size_t n) {
  auto got = file.Read(buf, n);
  if (!got) return Fail("Local path read error: " + got.error().text);
  // A count of 0 is what ends the read loop of an upload.
  return *got;
}

Result<void> CheckRemotePath(const std::string& path) {
  // The length 3 is given because a plain C string would end at the NUL and leave it out of the
  // search.
  if (path.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return Fail("path " +
                std::string(path.find('\0') != std::string::npos ? "with NUL" : "with a line break") +
                " can not be sent");
  }
  return {};
}

// Trailing slashes are dropped first, so "/a/b//" gives "/a" and "b". The root keeps its one slash
// and gives "/" and an empty name; an empty path gives "." and an empty name.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return {".", p};
  std::string dir = slash == 0 ? "/" : p.substr(0, slash);
  return {dir, p.substr(slash + 1)};
}

}  // namespace kv::nodes::ftp
