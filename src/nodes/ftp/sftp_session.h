// A session over the SSH File Transfer Protocol, on libssh. The server's host key must be listed, and
// unchanged, in ~/.ssh/known_hosts before the password is sent; only password authentication is tried.
// Every operation is watched: a server that neither answers nor moves data for the io time-out, or a
// Cancel, shuts the connection's socket down, which ends whatever libssh waits for.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "nodes/ftp/session.h"

struct ssh_session_struct;
struct sftp_session_struct;
struct sftp_file_struct;

namespace kv::nodes::ftp {

class SFTPSession : public FTP {
 public:
  SFTPSession(std::string host, std::int32_t port, std::string username, std::string password);
  ~SFTPSession() override;

  Result<void> CreateDir(const std::string& path) override;
  Result<void> DeleteDir(const std::string& path) override;
  Result<void> DeleteFile(const std::string& path) override;
  Result<void> DownloadFile(const std::string& local, const std::string& remote) override;
  Result<bool> FileExists(const std::string& path) override;
  Result<std::vector<File>> ListDir(const std::string& path) override;
  Result<void> Login() override;
  Result<void> Logout() override;
  Result<void> MoveFile(const std::string& src, const std::string& dest) override;
  Result<std::string> ReadFile(const std::string& path) override;
  Result<FileInfo> Stat(const std::string& path) override;
  Result<void> UploadFile(const std::string& local, const std::string& remote) override;
  Result<std::int64_t> WriteFile(const std::string& path, std::string_view data) override;
  void Cancel() override;

 private:
  class Watch;
  enum class Presence { kAbsent, kPresent, kUnknown };
  // The text of the last failure: a cancel, a time-out, the SFTP status or the SSH error.
  std::string Reason() const;
  Result<void> Ready() const;
  Presence Exists(const std::string& path);
  using Sink = std::function<Result<void>(std::string_view)>;
  // Reads size bytes of the open file f with several requests in flight and hands them to sink in order.
  // Failures: sink's own, or what_read and the reason.
  Result<void> Fetch(sftp_file_struct* f, std::uint64_t size, const Sink& sink, const std::string& what_read);
  Result<std::string> Read(const std::string& path, const char* what_open, const char* what_stat,
                           const char* what_read);
  Result<std::int64_t> Write(const std::string& path, std::string_view data, const std::string& create_fail,
                             const std::string& write_fail);
  void Close();
  void Touch();

  std::string host_;
  std::int32_t port_;
  std::string username_;
  std::string password_;

  std::mutex op_mu_;  // one operation at a time
  ssh_session_struct* ssh_ = nullptr;
  sftp_session_struct* sftp_ = nullptr;
  std::atomic<int> fd_{-1};
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> timed_out_{false};

  // The watchdog: while an operation runs, deadline_ is set; when it passes, the socket is shut down.
  std::mutex wd_mu_;
  std::condition_variable_any wd_cv_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::chrono::milliseconds io_{30000};
  std::jthread wd_;
};

}  // namespace kv::nodes::ftp
