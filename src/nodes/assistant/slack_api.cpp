// The Slack Web API transport.
#include "nodes/assistant/slack_api.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "lib/http/body.h"
#include "lib/http/http_error.h"

namespace kv::nodes::assistant {
namespace {

std::mutex mu;
std::string base;

std::size_t Collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

struct Answer {
  long status = 0;
  std::string body;
};

using Curl = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

int Progress(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}

Result<Answer> Perform(CURL* c, const std::string& url, const std::atomic<bool>* cancel = nullptr,
                       const char* verb = "Post") {
  Answer ans;
  if (cancel) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ans.body);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(c, CURLOPT_CAINFO, ca);
  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_ABORTED_BY_CALLBACK) return Fail("cancelled");
  if (rc != CURLE_OK) return Fail(std::string(verb) + " \"" + url + "\": " + curl_easy_strerror(rc));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &ans.status);
  return ans;
}

Result<nlohmann::json> Object(const std::string& body) {
  auto doc = lib::http::ReadFirstJsonValue(body);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return Fail("the answer is not a JSON object");
  return *doc;
}

}  // namespace

std::string SlackApiUrl() {
  std::lock_guard lock(mu);
  return base.empty() ? "https://slack.com/api" : base;
}

void SetSlackApiUrl(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  std::lock_guard lock(mu);
  base = std::move(url);
}

Result<nlohmann::json> PostJson(const std::string& method, const std::string& token,
                                const lib::http::Body& body) {
  Curl curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Fail("503: [0] ");
  auto text = lib::http::EncodeJson(body);
  if (!text) return std::unexpected(text.error());
  curl_slist* list = nullptr;
  list = curl_slist_append(list, "Content-Type: application/json");
  std::string auth = "Authorization: Bearer " + token;
  list = curl_slist_append(list, auth.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> hold(list, curl_slist_free_all);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, text->data());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text->size()));
  auto ans = Perform(curl.get(), SlackApiUrl() + "/" + method);
  if (!ans) return Fail(lib::http::HttpError{}.Error());
  if (ans->status != 200) {
    lib::http::HttpError e;
    e.Status = static_cast<int>(ans->status);
    lib::http::DecodeErrorBody(ans->body, e);
    return Fail(e.Error());
  }
  return Object(ans->body);
}

Result<nlohmann::json> PostForm(const std::string& method, const Fields& fields, const FilePart* file) {
  Curl curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Fail("cannot start a transfer");
  std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(nullptr, curl_mime_free);
  std::string form;
  if (file) {
    mime.reset(curl_mime_init(curl.get()));
    for (const auto& [k, v] : fields) {
      curl_mimepart* p = curl_mime_addpart(mime.get());
      curl_mime_name(p, k.c_str());
      curl_mime_data(p, v.data(), v.size());
    }
    curl_mimepart* p = curl_mime_addpart(mime.get());
    curl_mime_name(p, file->field.c_str());
    curl_mime_filename(p, file->filename.c_str());
    curl_mime_data(p, file->content.data(), file->content.size());
    curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, mime.get());
  } else {
    for (const auto& [k, v] : fields) {
      char* ek = curl_easy_escape(curl.get(), k.data(), static_cast<int>(k.size()));
      char* ev = curl_easy_escape(curl.get(), v.data(), static_cast<int>(v.size()));
      if (!form.empty()) form += '&';
      form += std::string(ek ? ek : "") + "=" + (ev ? ev : "");
      curl_free(ek);
      curl_free(ev);
    }
    curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, form.c_str());
  }
  auto ans = Perform(curl.get(), SlackApiUrl() + "/" + method);
  if (!ans) return std::unexpected(ans.error());
  if (ans->status != 200) return Fail("slack server error: " + std::to_string(ans->status));
  return Object(ans->body);
}

Result<nlohmann::json> GetMethod(const std::string& method, const std::string& token,
                                 const std::atomic<bool>* cancel) {
  Curl curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Fail("cannot start a transfer");
  std::string auth = "Authorization: Bearer " + token;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(curl_slist_append(nullptr, auth.c_str()),
                                                                    curl_slist_free_all);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
  auto ans = Perform(curl.get(), SlackApiUrl() + "/" + method, cancel, "Get");
  if (!ans) return std::unexpected(ans.error());
  if (ans->status != 200) return Fail("slack server error: " + std::to_string(ans->status));
  return Object(ans->body);
}

}  // namespace kv::nodes::assistant
