// A session over FTP (RFC 959), on libcurl: one easy handle per session keeps the logged-in control
// connection between operations. Paths are sent as given (no change of folder, no dot-segment removal);
// transfers are binary and passive; the connection is left in binary mode after a listing too.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "nodes/ftp/session.h"

namespace kv::nodes::ftp {

class FTPSession : public FTP {
 public:
  FTPSession(std::string host, std::int32_t port, std::string username, std::string password);
  ~FTPSession() override;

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
  struct Exchange;
  // One libcurl transfer on the session's handle (the caller holds op_mu_).
  Result<void> Perform(Exchange& x);
  Result<std::int64_t> Size(const std::string& path);
  Result<void> Commands(const std::vector<std::string>& cmds);
  Result<std::vector<File>> List(const std::string& path);
  // RETR path into sink, which takes the first size bytes in order.
  Result<void> Retrieve(const std::string& path, std::int64_t size,
                        const std::function<Result<void>(std::string_view)>& sink);
  // STOR path from x's source. Failure "FTP error writing file: %s: %+v".
  Result<void> Store(const std::string& path, Exchange& x);
  Result<void> RemoveTree(const std::string& path, int depth);
  std::string Url(const std::string& path) const;

  std::string host_;
  std::int32_t port_;
  std::string username_;
  std::string password_;
  std::string addr_;  // host:port, as errors name the server

  std::mutex op_mu_;      // one operation at a time
  void* curl_ = nullptr;  // CURL*, absent until Login
  std::atomic<bool> cancelled_{false};
  std::mutex fds_mu_;
  std::set<int> fds_;  // the sockets libcurl opened for this session
};

}  // namespace kv::nodes::ftp
