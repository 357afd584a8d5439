// The libcurl handle set-up every transfer of ours shares, HTTP or not (the exchange, mail and FTP): no
// signals, the connect time-out, the stall bound, the trust file and folder from SSL_CERT_FILE and
// SSL_CERT_DIR when set, and the proxy from the environment unless the peer is dialled directly.
#pragma once

#include <curl/curl.h>

#include <chrono>

#include "platform/dynlib.h"

// libcurl and the two dozen libraries it brings (Kerberos, LDAP, GnuTLS, ...) are opened at the first
// transfer, after the broker listens, rather than before main at every start of a program. Declared in
// namespace kv, these are found before libcurl's own declarations by every caller of ours, and by libcurl's
// macros.
namespace kv {
inline constexpr char kCurlLibrary[] = "libcurl.so.4";
inline KV_LIBRARY_FUNCTION(kCurlLibrary, curl_easy_cleanup);
inline KV_LIBRARY_FUNCTION(kCurlLibrary, curl_easy_getinfo);
inline KV_LIBRARY_FUNCTION(kCurlLibrary, curl_easy_init);
inline KV_LIBRARY_FUNCTION(kCurlLibrary, curl_easy_perform);
inline KV_LIBRARY_FUNCTION(kCurlLibrary, curl_easy_reset);
inline KV_LIBRARY_FUNCTION(kCurlLibrary, curl_easy_setopt);
inline KV_LIBRARY_FUNCTION(kCurlLibrary, curl_easy_strerror);
inline KV_LIBRARY_FUNCTION(kCurlLibrary, curl_free);
inline KV_LIBRARY_FUNCTION(kCurlLibrary, curl_global_init);
inline KV_LIBRARY_FUNCTION(kCurlLibrary, curl_mime_addpart);
inline KV_LIBRARY_FUNCTION(kCurlLibrary, curl_mime_data);
inline KV_LIBRARY_FUNCTION(kCurlLibrary, curl_mime_filename);
inline KV_LIBRARY_FUNCTION(kCurlLibrary, curl_mime_free);
inline KV_LIBRARY_FUNCTION(kCurlLibrary, curl_mime_init);
inline KV_LIBRARY_FUNCTION(kCurlLibrary, curl_mime_name);
inline KV_LIBRARY_FUNCTION(kCurlLibrary, curl_multi_add_handle);
inline KV_LIBRARY_FUNCTION(kCurlLibrary, curl_multi_cleanup);
inline KV_LIBRARY_FUNCTION(kCurlLibrary, curl_multi_info_read);
inline KV_LIBRARY_FUNCTION(kCurlLibrary, curl_multi_init);
inline KV_LIBRARY_FUNCTION(kCurlLibrary, curl_multi_perform);
inline KV_LIBRARY_FUNCTION(kCurlLibrary, curl_multi_poll);
inline KV_LIBRARY_FUNCTION(kCurlLibrary, curl_multi_remove_handle);
inline KV_LIBRARY_FUNCTION(kCurlLibrary, curl_slist_append);
inline KV_LIBRARY_FUNCTION(kCurlLibrary, curl_slist_free_all);
inline KV_LIBRARY_FUNCTION(kCurlLibrary, curl_url);
inline KV_LIBRARY_FUNCTION(kCurlLibrary, curl_url_cleanup);
inline KV_LIBRARY_FUNCTION(kCurlLibrary, curl_url_get);
inline KV_LIBRARY_FUNCTION(kCurlLibrary, curl_url_set);
inline KV_LIBRARY_FUNCTION(kCurlLibrary, curl_url_strerror);
}  // namespace kv

namespace kv::lib::http {

struct HandleSetup {
  std::chrono::milliseconds connect_timeout{30000};
  // Ends a transfer slower than stall_bytes a second for this long; 0: no bound.
  std::chrono::seconds stall_timeout{0};
  long stall_bytes = 1;
  bool direct = false;  // no proxy, whatever the environment says
};

// curl_global_init, once per process; safe from any thread.
void InitCurl();

// Applies the set-up to a handle (after curl_easy_init or curl_easy_reset).
void SetUpHandle(CURL* h, const HandleSetup& setup);

}  // namespace kv::lib::http
