// One GET into a cache file with libcurl: ETag revalidation, a temporary file beside the target renamed over
// it when the body is whole, and the progress line.
#include "utils/download.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/clock.h"
#include "platform/home.h"
#include "utils/size.h"

namespace kv::utils {
namespace {

// Fetches one URL into a target file with libcurl and prints progress. DownloadFile keeps a
// Transfer on its stack and hands it to both callbacks: OnHeader collects the tag of the latest
// answer, and OnBody writes a 200 body to a temporary file and feeds the counter. When the
// transfer ends, the status decides whether that file is renamed over the target. On the other
// ways out, the TempFile destructor removes it, so a failed download leaves the old target in
// place.
void CurlInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The log functions are optional; calling an empty std::function would throw.
void Info(const DownloadLog& log, std::string_view msg, std::string_view status = {}) {
  if (log.info) log.info(msg, status);
}
void Error(const DownloadLog& log, std::string_view msg, std::string_view status = {}) {
  if (log.error) log.error(msg, status);
}

void PlainStdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // The progress text has no newline at its end, so without the flush it could stay in the buffer.
  std::fflush(stdout);
}

// The new file that becomes the target; removed unless committed.
class TempFile {
 public:
  explicit TempFile(std::string target) : target_(std::move(target)) {}
  ~TempFile() { Discard(); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // For "/c/flow.json" the pattern is "/c/.flow.json.XXXXXX", and mkstemp writes the real name
  // into it. Sharing the target's folder keeps both names on one file system, which the rename in
  // Commit needs.
  Result<void> Open() {
    std::filesystem::path t(target_);
    std::string name = fmt::format(".{}.XXXXXX", t.filename().string());
    std::string pattern = (t.parent_path() / name).string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) return Fail(fmt::format("open {}: {}", pattern, std::generic_category().message(errno)));
    // Set only once the file exists, so Discard cannot remove a file that this object did not
    // create.
    path_ = pattern;
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
      int err = errno;
      std::error_code ec;
      std::filesystem::remove(path_, ec);
      path_.clear();
      return Fail(fmt::format("open {}: {}", pattern, std::generic_category().message(err)));
    }
    return {};
  }
  bool is_open() const { return file_ != nullptr; }
  bool Write(const char* data, std::size_t n) { return std::fwrite(data, 1, n, file_) == n; }

  // Closes the file and renames it over the target.
  Result<void> Commit() {
    FILE* f = file_;
    // Cleared before fclose, because the stream is gone even when closing fails and Discard must
    // not close it again. path_ stays set until the rename succeeds, so a failure leaves the
    // temporary file to the destructor.
    file_ = nullptr;
    // fwrite may only have filled a buffer, so a full disk can show up as late as here.
    if (std::fclose(f) != 0)
      return Fail(fmt::format("write {}: {}", path_, std::generic_category().message(errno)));
    std::error_code ec;
    std::filesystem::rename(path_, target_, ec);
    if (ec) return Fail(fmt::format("rename {}: {}", target_, ec.message()));
    path_.clear();
    return {};
  }

  void Discard() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    path_.clear();
  }

 private:
  std::string target_;
  std::string path_;
  FILE* file_ = nullptr;
};

// DownloadFile fills the first three fields by position, so their order matters. The pointers are
// borrowed from its locals.
struct Transfer {
  CURL* curl = nullptr;
  TempFile* file = nullptr;
  WriteCounter* counter = nullptr;
  std::string etag;
  std::string tag;
  // Holds the error of Open, which the callback cannot return through libcurl; DownloadFile
  // returns it in place of the general abort error.
  std::optional<Failure> create_failure;
  bool write_failed = false;
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Header names ignore letter case, and HTTP/2 sends them in lower case.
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

// libcurl passes one header line at a time, without a terminating null. Returning anything but the
// full size would abort the transfer.
std::size_t OnHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  // A new status line (a redirect or an interim answer) starts a new header set.
  if (line.starts_with("HTTP/")) {
    // Otherwise the tag of a redirect could be returned as that of the file.
    t->etag.clear();
    t->tag.clear();
    return size * n;
  }
  auto colon = line.find(':');
  // The blank line that ends the headers comes through here.
  if (colon == std::string_view::npos) return size * n;
  auto name = Trim(line.substr(0, colon));
  auto value = Trim(line.substr(colon + 1));
  if (NameIs(name, "ETag") && t->etag.empty()) t->etag = value;
  if (NameIs(name, "Tag") && t->tag.empty()) t->tag = value;
  return size * n;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  std::size_t len = size * n;
  // Claiming the full length lets the transfer run to its end, so DownloadFile can judge the
  // status. No temporary file is made for such an answer.
  if (status != 200) return len;  // the body of another answer is not kept
  if (!t->file->is_open()) {
    if (auto r = t->file->Open(); !r) {
      t->create_failure = r.error();
      return 0;  // aborts the transfer
    }
  }
  if (!t->file->Write(data, len)) {
    t->write_failed = true;
    return 0;
  }
  t->counter->Write(len);
  return len;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

std::string StripQuotes(std::string s) {
  // Drops every double quote, so W/"abc" becomes W/abc.
  std::erase(s, '"');
  return s;
}

}  // namespace

Result<std::string> UserHomeDir() { return platform::HomeDir(); }

Result<std::string> CacheDir() {
  auto home = UserHomeDir();
  if (!home) return std::unexpected(home.error());
  return *home + "/.config/kelvardine/.cache";
}

bool FileExists(const std::string& folder, const std::string& name) {
  std::error_code ec;
  auto st = std::filesystem::status(std::filesystem::path(folder) / name, ec);
  if (ec) return false;
  return std::filesystem::exists(st) && !std::filesystem::is_directory(st);
}

std::string ProgressLine(std::uint64_t total, std::chrono::system_clock::time_point now) {
  auto t = platform::ToLocal(now);
  int off = t.offset_seconds;
  char sign = off < 0 ? '-' : '+';
  // The sign is taken first, so the divisions work on a positive number: -12600 seconds gives '-',
  // 12600 / 3600 = 3 and 210 % 60 = 30, printed as "-0330".
  if (off < 0) off = -off;
  std::string time = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}{:02}", t.year, t.month, t.day,
                                 t.hour, t.minute, t.second, sign, off / 3600, (off / 60) % 60);
  // Returns to the line start, blanks 100 columns and returns again, so a shorter text leaves no
  // remains of the one before.
  return "\r" + std::string(100, ' ') + "\r" +
         fmt::format(R"({{"level":"info","msg":"Downloading... {} complete","time":"{}"}})", SISize(total),
                     time);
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
  CurlInit();
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) {
    Error(log, "cannot create a transfer", "failed");
    return Fail("cannot create a transfer");
  }
  CURL* h = curl.get();
  TempFile file(target);
  WriteCounter counter;
  // Always given a function, because the line break after the transfer calls it without a test.
  counter.plain = log.plain ? log.plain : std::function<void(std::string_view)>(PlainStdout);
  Transfer t{h, &file, &counter};
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  // Keeps libcurl from using signals for timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Without this limit on schemes, a redirect could choose a protocol other than HTTP or HTTPS.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  // There is no limit on the total time: a large file may take long, and the transfer is dropped
  // only when it stays below this speed for the time set next.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed_time.count()));
  curl_easy_setopt(h, CURLOPT_USERAGENT, "kelvardine-vantrel");
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // The library does not read this variable by itself in every build; an empty value counts as
  // unset.
  if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f) curl_easy_setopt(h, CURLOPT_CAINFO, f);
  if (const char* d = std::getenv("SSL_CERT_DIR"); d && *d) curl_easy_setopt(h, CURLOPT_CAPATH, d);
  // libcurl's own authentication (not a raw header) stays with the first URL's scheme, host and port
  // when a redirect leads elsewhere.
  if (credentials) {
    // The pair wins over the token when both are given.
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(h, CURLOPT_USERNAME, credentials->Username.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, credentials->Password.c_str());
  } else if (!token.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BEARER));
    curl_easy_setopt(h, CURLOPT_XOAUTH2_BEARER, token.c_str());
  }

  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  bool progressed = counter.Total > 0;
  if (progressed) counter.plain("\n");  // the progress line is ended before any further console line
  // Tested before rc, since the refused write also makes rc an error, with a less exact text.
  if (t.create_failure) return std::unexpected(*t.create_failure);
  if (rc != CURLE_OK) {
    std::string text = t.write_failed
                           ? fmt::format("write {}: {}", target, std::generic_category().message(errno))
                       : *error_buffer ? std::string(error_buffer)
                                       : std::string(curl_easy_strerror(rc));
    Error(log, text, "failed");
    return Fail(text);
  }

  // "Tag" is used only when the final answer has no "ETag".
  std::string etag = StripQuotes(t.etag.empty() ? t.tag : t.etag);
  if (status == 304) {
    Info(log, "Already downloaded.");
    // An empty string means success with the target left untouched.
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
  // OnBody opens the file when data arrives, so a 200 without data gets here with none; opening it
  // now makes the target an empty file.
  if (!file.is_open()) {  // an empty body
    if (auto r = file.Open(); !r) return std::unexpected(r.error());
  }
  if (auto r = file.Commit(); !r) {
    Error(log, r.error().text, "failed");
    return std::unexpected(r.error());
  }
  Info(log, "");
  Info(log, "Downloaded.");
  // Also empty when a 200 answer carried neither tag header.
  return etag;
}

}  // namespace kv::utils
