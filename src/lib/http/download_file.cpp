// One GET into a cache file on the HTTP exchange: ETag revalidation, a temporary file beside the target
// renamed over it when the body is whole, and the progress line.
#include "lib/http/download_file.h"

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <utility>

#include "lib/codec/codec.h"
#include "lib/http/exchange.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "utils/size.h"

namespace kv::lib::http {
namespace {

void Info(const DownloadLog& log, std::string_view msg, std::string_view status = {}) {
  if (log.info) log.info(msg, status);
}
void Error(const DownloadLog& log, std::string_view msg, std::string_view status = {}) {
  if (log.error) log.error(msg, status);
}

void PlainStdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

bool NameIs(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The first value of the header name in the answer; empty when it has none.
std::string HeaderValue(const ExchangeResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers)
    if (NameIs(k, name)) return v;
  return {};
}

std::string StripQuotes(std::string s) {
  std::erase(s, '"');
  return s;
}

}  // namespace

std::string ProgressLine(std::uint64_t total, std::chrono::system_clock::time_point now) {
  auto t = platform::ToLocal(now);
  int off = t.offset_seconds;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  std::string time = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}{:02}", t.year, t.month, t.day,
                                 t.hour, t.minute, t.second, sign, off / 3600, (off / 60) % 60);
  return "\r" + std::string(100, ' ') + "\r" +
         fmt::format(R"({{"level":"info","msg":"Downloading... {} complete","time":"{}"}})",
                     utils::SISize(total), time);
}

void WriteCounter::Write(std::size_t n) {
  Total += n;
  PrintProgress();
}

void WriteCounter::PrintProgress() const {
  auto line = ProgressLine(Total, std::chrono::system_clock::now());
  if (plain) {
    plain(line);
    return;
  }
  PlainStdout(line);
}

Result<std::string> DownloadFile(const std::string& target, const std::string& url,
                                 const std::optional<Credentials>& credentials, const std::string& token,
                                 const DownloadOptions& options) {
  const DownloadLog& log = options.log;
  Info(log, "Downloading...");
  // The body goes to a new file beside the target (0600, as the cache folder keeps its files), renamed over
  // the target once whole; any failure removes it.
  std::optional<platform::AtomicFileWriter> file;
  WriteCounter counter;
  counter.plain = log.plain ? log.plain : std::function<void(std::string_view)>(PlainStdout);
  std::optional<Failure> sink_failure;  // the body could not be stored

  ExchangeRequest req;
  req.url = url;
  req.user_agent = "kelvardine-vantrel";
  req.max_redirects = 10;
  req.decode_content = false;
  req.connect_timeout = options.connect_timeout;
  req.stall_timeout = options.low_speed_time;
  req.stall_bytes = options.low_speed_bytes;
  req.cancelled = options.cancelled;
  // The exchange sends Authorization only while the redirects stay on the first URL's scheme, host and port.
  if (credentials) {
    req.headers.emplace_back(
        "Authorization", "Basic " + codec::Base64Encode(credentials->Username + ":" + credentials->Password));
  } else if (!token.empty()) {
    req.headers.emplace_back("Authorization", "Bearer " + token);
  }
  req.body_sink = [&](long status, std::string_view chunk) {
    if (status != 200) return true;  // the body of another answer is not kept
    if (!file) {
      auto made = platform::AtomicFileWriter::Create(target, 0600);
      if (!made) {
        sink_failure = made.error();
        return false;
      }
      file = std::move(*made);
    }
    if (auto w = file->Write(chunk); !w) {
      sink_failure = w.error();
      Error(log, sink_failure->text, "failed");
      return false;
    }
    counter.Write(chunk.size());
    return true;
  };

  auto answer = Exchange(req);
  if (counter.Total > 0) counter.plain("\n");  // the progress line is ended before any further console line
  if (sink_failure) return std::unexpected(*sink_failure);
  if (!answer) {
    Error(log, answer.error().text, "failed");
    return std::unexpected(answer.error());
  }
  long status = answer->status;
  std::string etag = HeaderValue(*answer, "ETag");
  if (etag.empty()) etag = HeaderValue(*answer, "Tag");
  etag = StripQuotes(std::move(etag));
  if (status == 304) {
    Info(log, "Already downloaded.");
    return std::string();
  }
  if (status == 404) {
    Error(log, "Subflow can not be downloaded, try again.", "failed");
    return Fail("subflow_download_failed");
  }
  if (status != 200) {
    std::string text = fmt::format("download failed with status {}", status);
    Error(log, text, "failed");
    return Fail(text);
  }
  if (!file) {  // an empty body
    auto made = platform::AtomicFileWriter::Create(target, 0600);
    if (!made) return std::unexpected(made.error());
    file = std::move(*made);
  }
  if (auto r = file->Commit(); !r) {
    Error(log, r.error().text, "failed");
    return std::unexpected(r.error());
  }
  Info(log, "");
  Info(log, "Downloaded.");
  return etag;
}

}  // namespace kv::lib::http
