// The libcurl transport of the Google service clients, cancelled by a flow stop.
#include "nodes/common/google/rest.h"

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "runtime/runstate.h"

namespace kv::nodes::common::google {
namespace {

// Counts flow stops, so that a call can tell whether one came while it ran.
std::atomic<std::uint64_t> g_stops{0};

void WatchStops() {
  static std::once_flag once;
  std::call_once(once, [] { runtime::AddStopHook([] { ++g_stops; }); });
}

struct Transfer {
  std::string body;
  std::uint64_t stops = 0;  // g_stops when the call began
  bool running = false;     // whether a flow ran when the call began
  bool stopped = false;
};

std::size_t Collect(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<Transfer*>(user)->body.append(data, size * n);
  return size * n;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  t->stopped = g_stops.load() != t->stops || (t->running && !runtime::IsRunning());
  return t->stopped ? 1 : 0;
}

std::string WithoutQuery(const std::string& url) { return url.substr(0, url.find('?')); }

}  // namespace

std::string PercentEncode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
      continue;
    }
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

Result<RestAnswer> Post(const std::string& url, const std::vector<std::string>& headers,
                        const std::string& body) {
  WatchStops();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Fail("Post " + WithoutQuery(url) + ": cannot start a transfer");
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> hold(list, curl_slist_free_all);
  Transfer t;
  t.stops = g_stops.load();
  t.running = runtime::IsRunning();
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 300L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(c, CURLOPT_CAINFO, ca);
  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_ABORTED_BY_CALLBACK && t.stopped) {
    return Fail("Post \"" + WithoutQuery(url) + "\": the flow was stopped");
  }
  if (rc != CURLE_OK) return Fail("Post \"" + WithoutQuery(url) + "\": " + curl_easy_strerror(rc));
  RestAnswer ans;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &ans.status);
  ans.body = std::move(t.body);
  return ans;
}

}  // namespace kv::nodes::common::google
