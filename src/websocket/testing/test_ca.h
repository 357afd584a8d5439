// A throw-away certificate authority for the WebSocket tests, made with the openssl command.
#pragma once

#include <string>

namespace kv::websocket::testing {

struct TestCa {
  std::string dir;
  std::string ca_pem;     // the authority's certificate (for SSL_CERT_FILE)
  std::string good_cert;  // server certificate for IP 127.0.0.1 and DNS localhost
  std::string good_key;
  std::string wrong_cert;  // server certificate for DNS other.example only
  std::string wrong_key;
};

// Makes the files under $TMPDIR; fails the calling test (and returns empty paths) when openssl fails.
TestCa MakeTestCa();

}  // namespace kv::websocket::testing
