// FTP and SFTP sessions: one interface over both protocols, and the process-wide table that the connect
// node fills and every other FTP node looks its session up in, by a random UUID text.
//
// Every session operation is bounded in time (dial 10 s; a server reply, or progress of a transfer,
// within 30 s) and a session can be cancelled from any thread: Cancel ends the operation in progress at
// once and refuses every later one. The table's sessions are cancelled and logged out when a flow stops.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/result.h"

namespace kv::nodes::ftp {

using TimePoint = std::chrono::system_clock::time_point;

// One directory entry. Its JSON form is {"Date", "IsDir", "Name", "Size"}, Date as RFC 3339 text.
struct File {
  std::string Name;
  TimePoint Date{};
  std::int64_t Size = 0;
  bool IsDir = false;
  bool LocalZone = false;  // Date is written in the robot's zone (SFTP) rather than in UTC (FTP)
};
nlohmann::json FileJson(const File& f);
// RFC 3339 with a fraction only when it is not zero; "Z" for UTC, else the zone offset.
std::string FileDateText(const File& f);

// What Stat gives (mode is always 0 over FTP).
struct FileInfo {
  std::string name;
  std::int64_t size = 0;
  std::uint32_t mode = 0;
  TimePoint mtime{};
  bool isdir = false;
};

// The operations of a session, in the order they are listed for both protocols. Each returns the
// protocol's failure text; operations of one session run one at a time.
class FTP {
 public:
  virtual ~FTP() = default;
  virtual Result<void> CreateDir(const std::string& path) = 0;
  virtual Result<void> DeleteDir(const std::string& path) = 0;
  virtual Result<void> DeleteFile(const std::string& path) = 0;
  virtual Result<void> DownloadFile(const std::string& local, const std::string& remote) = 0;
  virtual Result<bool> FileExists(const std::string& path) = 0;
  virtual Result<std::vector<File>> ListDir(const std::string& path) = 0;
  virtual Result<void> Login() = 0;
  virtual Result<void> Logout() = 0;
  virtual Result<void> MoveFile(const std::string& src, const std::string& dest) = 0;
  // The bytes of the remote file (their count is the text's size).
  virtual Result<std::string> ReadFile(const std::string& path) = 0;
  virtual Result<FileInfo> Stat(const std::string& path) = 0;
  virtual Result<void> UploadFile(const std::string& local, const std::string& remote) = 0;
  virtual Result<std::int64_t> WriteFile(const std::string& path, std::string_view data) = 0;
  // Ends the operation in progress and makes every later one fail; safe from any thread, never blocks.
  virtual void Cancel() = 0;
};

// A new unconnected session of type "ftp" or "sftp" for host:port, stored in the table under a fresh id.
// Any other type fails "Unknown ftp type".
Result<std::pair<std::string, std::shared_ptr<FTP>>> NewSession(const std::string& type,
                                                                const std::string& host, std::int32_t port,
                                                                const std::string& username,
                                                                const std::string& password);
// The session stored under id, or "ID not found".
Result<std::shared_ptr<FTP>> GetFTPSession(const std::string& id);
// Forgets id (the session itself is not touched).
void RemoveSession(const std::string& id);
// Empties the table: every session is cancelled, then logged out (the flow-stop hook).
void CloseAllSessions();
// The number of sessions in the table.
std::size_t SessionCount();

// Bounds of every session operation. Tests shorten them; the defaults are 10 s and 30 s.
struct Timeouts {
  std::chrono::milliseconds dial{10000};
  std::chrono::milliseconds io{30000};  // a server's reply, or any progress of a transfer
};
Timeouts GetTimeouts();
void SetTimeouts(Timeouts t);

// Shared by both protocols. The local file of a download: a temporary file beside the local path (a new
// file 0644 less the umask; a folder there is refused), renamed over it only when the whole remote file has
// arrived, so a failed or stopped download leaves the local path as it was. The local file of an upload,
// read piece by piece. Failures "Local path write error: %s" / "Local path read error: %s".
Result<platform::AtomicFileWriter> CreateLocalFile(const std::string& local);
Result<void> WriteLocal(platform::AtomicFileWriter& file, std::string_view data);
Result<void> CommitLocal(platform::AtomicFileWriter& file);
Result<platform::FileReader> OpenLocalFile(const std::string& local);
Result<std::size_t> ReadLocal(platform::FileReader& file, char* buf, std::size_t n);
// The size of the pieces that transfers move between the network and the local file.
inline constexpr std::size_t kTransferChunk = 64 * 1024;
// Refuses a path that the protocols cannot carry: a line break or NUL would end the command early.
Result<void> CheckRemotePath(const std::string& path);
// The folder and the last element of a slash-separated path ("a/b" -> "a", "b"; "b" -> ".", "b"; "/b" -> "/",
// "b").
std::pair<std::string, std::string> SplitPath(const std::string& path);

}  // namespace kv::nodes::ftp
