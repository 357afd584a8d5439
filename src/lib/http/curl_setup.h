// The libcurl handle set-up every transfer of ours shares, HTTP or not (the exchange, mail and FTP): no
// signals, the connect time-out, the stall bound, the trust file and folder from SSL_CERT_FILE and
// SSL_CERT_DIR when set, and the proxy from the environment unless the peer is dialled directly.
#pragma once

#include <curl/curl.h>

#include <chrono>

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
