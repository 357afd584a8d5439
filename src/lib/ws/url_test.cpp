// The endpoint and proxy addresses the WebSocket transport dials.
#include "lib/ws/url.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kv::lib::ws {
namespace {

TEST(UrlTest, ParsesEndpointsAndProxies) {
  struct Case {
    std::string_view text;
    bool proxy;
    bool ok;
    std::string host, port, target, host_header, userinfo;
  } cases[] = {
      {"ws://127.0.0.1:8080/robot", false, true, "127.0.0.1", "8080", "/robot", "127.0.0.1:8080", ""},
      {"wss://proxy.example.com/robot?x=1#frag", false, true, "proxy.example.com", "443", "/robot?x=1",
       "proxy.example.com", ""},
      {"WSS://[::1]:9/robot", false, true, "::1", "9", "/robot", "[::1]:9", ""},
      {"ws://h", false, true, "h", "80", "/", "h", ""},
      {"http://127.0.0.1:3128", true, true, "127.0.0.1", "3128", "/", "127.0.0.1:3128", ""},
      {"http://us%40r:p%3Ass@proxy:8080/", true, true, "proxy", "8080", "/", "proxy:8080", "us%40r:p%3Ass"},
      {"http://proxy", true, true, "proxy", "80", "/", "proxy", ""},
      {"https://example.com/robot", false, false},
      {"/robot", false, false},
      {"ws:///robot", false, false},
      {"ws://h:99999/robot", false, false},
      {"ws://h:x/robot", false, false},
      {"ws://h b/robot", false, false},
      {"not a url", true, false},
      {"socks5://127.0.0.1:1080", true, false},
      {"http://", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = c.proxy ? ParseProxy(c.text) : ParseEndpoint(c.text);
    ASSERT_EQ(u.has_value(), c.ok) << (u ? "" : u.error().text);
    if (!c.ok) continue;
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->target, c.target);
    EXPECT_EQ(u->HostHeader(), c.host_header);
    EXPECT_EQ(u->userinfo, c.userinfo);
  }
  EXPECT_EQ(PercentDecode("us%40r%3a%zz"), "us@r:%zz");
}

TEST(UrlTest, ErrorsNeverShowAProxyPassword) {
  auto u = ParseProxy("http://user:secret@host:bad");
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().text.find("secret"), std::string::npos) << u.error().text;
  EXPECT_EQ(u.error().text, R"(parse "http://***@host:bad": invalid port ":bad" after host)");
  EXPECT_EQ(ParseProxy("::nonsense").error().text, R"(parse "::nonsense": missing protocol scheme)");
}

}  // namespace
}  // namespace kv::lib::ws
