// Downloads into the local cache on the HTTP exchange: one GET into a file, revalidated by ETag, with a
// progress line on standard output. Used for flow files, images and subflows, and for plug-in archives.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "utils/cache_folder.h"

namespace kv::lib::http {

using utils::Credentials;

// Where a download writes its lines. Empty functions write nothing (plain defaults to standard output).
struct DownloadLog {
  std::function<void(std::string_view msg, std::string_view status)> info;
  std::function<void(std::string_view msg, std::string_view status)> error;
  std::function<void(std::string_view text)> plain;  // the progress line, as it is
};

struct DownloadOptions {
  DownloadLog log;
  // Bound on setting up the connection (TCP and TLS).
  std::chrono::milliseconds connect_timeout{30000};
  // The transfer is abandoned when fewer than low_speed_bytes arrive per second for low_speed_time.
  std::chrono::seconds low_speed_time{60};
  long low_speed_bytes = 1;
  // Polled while the download runs (a flow stop); true ends it, failing "request cancelled" with an error
  // line, the target left as it was.
  std::function<bool()> cancelled;
};

// The byte count of a body so far and its progress line.
struct WriteCounter {
  std::uint64_t Total = 0;
  std::function<void(std::string_view)> plain;

  // Adds n to Total and prints the progress line.
  void Write(std::size_t n);
  // "\r", 100 blanks, "\r", then {"level":"info","msg":"Downloading... <Total in SI> complete","time":"..."}
  // with the local time as 2006-01-02T15:04:05-0700, no line end.
  void PrintProgress() const;
};

// The progress text PrintProgress writes for total bytes at the given local time parts (tests).
std::string ProgressLine(std::uint64_t total, std::chrono::system_clock::time_point now);

// GETs url into target and returns the answer's ETag (header ETag, else Tag, double quotes removed).
//   - With credentials the request carries basic authorization; otherwise a non-empty token is sent as a
//     bearer token. Redirects are followed (at most 10, http and https only); credentials are never sent to
//     another scheme, host or port than the first URL's.
//   - 304: "Already downloaded.", an empty ETag, target untouched.
//   - 404: "Subflow can not be downloaded, try again." (status "failed"), error "subflow_download_failed".
//   - 200: the body goes into a new file beside target (created exclusively, mode 0600) that replaces
//     target once the whole body has arrived; on any failure the new file is removed and target stays as it
//     was. The progress line is ended with a line feed before the next console line.
//   - another status: error line naming it (status "failed"); a transport failure: error line with its text.
Result<std::string> DownloadFile(const std::string& target, const std::string& url,
                                 const std::optional<Credentials>& credentials, const std::string& token,
                                 const DownloadOptions& options = {});

}  // namespace kv::lib::http
