// The shared libcurl handle set-up.
#include "lib/http/curl_setup.h"

#include <cstdlib>
#include <mutex>

#include "platform/environment.h"
#include "platform/socket.h"

namespace kv::lib::http {

// Prepares libcurl for transfers: InitCurl runs the global initialisation behind a once flag, so
// concurrent first callers wait until it has finished, and SetUpHandle then puts the shared
// options on one easy handle.
void InitCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void SetUpHandle(CURL* h, const HandleSetup& setup) {
  // Without this, libcurl may use SIGALRM to time out name lookups, which does not work in a
  // multi-threaded program.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // libcurl's sockets are not close-on-exec by themselves.
  curl_easy_setopt(
      h, CURLOPT_SOCKOPTFUNCTION, +[](void*, curl_socket_t fd, curlsocktype) -> int {
        platform::SetCloseOnExec(fd);
        return CURL_SOCKOPT_OK;
      });
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(setup.connect_timeout.count()));
  // At zero neither option is set, so a fresh or reset handle keeps libcurl's default of no lower
  // speed bound.
  if (setup.stall_timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, setup.stall_bytes);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(setup.stall_timeout.count()));
  }
  // libcurl keeps its own copies of the strings it is given.
  if (auto file = platform::NonEmptyEnvironmentValue("SSL_CERT_FILE"); !file.empty())
    curl_easy_setopt(h, CURLOPT_CAINFO, file.c_str());
  if (auto dir = platform::NonEmptyEnvironmentValue("SSL_CERT_DIR"); !dir.empty())
    curl_easy_setopt(h, CURLOPT_CAPATH, dir.c_str());
  if (setup.direct) {
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  }
}

}  // namespace kv::lib::http
