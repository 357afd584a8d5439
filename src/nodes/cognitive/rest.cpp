// The libcurl transport of the Google service clients.
#include "nodes/cognitive/rest.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

namespace kv::nodes::cognitive {
namespace {

// Sends one blocking HTTP POST through libcurl and returns the status and body. libcurl hands the
// response over in pieces, and Collect appends each to the answer's body; returning any other
// count than it was given would abort the transfer. A transfer that does not complete becomes a
// failure text without the URL's query.
std::size_t Collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

std::string WithoutQuery(const std::string& url) { return url.substr(0, url.find('?')); }

}  // namespace

Result<RestAnswer> Post(const std::string& url, const std::vector<std::string>& headers,
                        const std::string& body) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Fail("Post " + WithoutQuery(url) + ": cannot start a transfer");
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  // libcurl keeps only the pointer to the list, so the list must live until the transfer is over;
  // this holder then frees it on every return path.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> hold(list, curl_slist_free_all);
  RestAnswer ans;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // The body is not copied either. Its size is given explicitly, so a zero byte inside it does not
  // end it.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ans.body);
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 300L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(c, CURLOPT_CAINFO, ca);
  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) return Fail("Post \"" + WithoutQuery(url) + "\": " + curl_easy_strerror(rc));
  // An error status such as 404 also arrives here as a completed transfer, so callers must look at
  // the status themselves.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &ans.status);
  return ans;
}

}  // namespace kv::nodes::cognitive
