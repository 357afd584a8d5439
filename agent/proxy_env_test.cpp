/*
 * Checks the proxy choice with a table in which each row pairs an endpoint URL with a small set of
 * variables and the expected result. A row's URL goes through ParseEndpoint, and its variables
 * reach ProxyFromEnvironment through a lookup function, so the real process environment has no
 * influence on the outcome. The rows cover the choice of variable by scheme, loopback hosts, the
 * forms of NO_PROXY entries and a proxy value that is refused.
 */
#include "agent/proxy_env.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kv::agent {
namespace {

TEST(ProxyEnvTest, ChoosesTheProxyOfTheEndpoint) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    std::string endpoint;
    // Names left out of the map look unset to the code under test, while a name mapped to "" looks
    // set but empty.
    Env env;
    // False means that an error is expected; want is then not compared.
    bool ok;
    std::string want;  // "host:port" of the proxy, "" for a direct dial
  } cases[] = {
      {"wss://cloud.example.com/proxy/agent", {}, true, ""},
      {"wss://cloud.example.com/proxy/agent", {{"HTTPS_PROXY", "http://px:3128"}}, true, "px:3128"},
      {"wss://cloud.example.com/proxy/agent", {{"https_proxy", "px:8080"}}, true, "px:8080"},
      {"wss://cloud.example.com/a",
       {{"HTTPS_PROXY", "http://up:1"}, {"https_proxy", "http://low:2"}},
       true,
       "up:1"},
      {"wss://cloud.example.com/a", {{"HTTPS_PROXY", ""}, {"https_proxy", "http://low:2"}}, true, "low:2"},
      {"wss://cloud.example.com/a", {{"HTTP_PROXY", "http://px:1"}}, true, ""},
      {"ws://cloud.example.com/a", {{"HTTP_PROXY", "http://px:1"}}, true, "px:1"},
      {"ws://cloud.example.com/a", {{"HTTPS_PROXY", "http://px:1"}}, true, ""},
      {"wss://127.0.0.1:8443/a", {{"HTTPS_PROXY", "http://px:1"}}, true, ""},
      {"wss://localhost/a", {{"HTTPS_PROXY", "http://px:1"}}, true, ""},
      {"wss://[::1]:9/a", {{"HTTPS_PROXY", "http://px:1"}}, true, ""},
      {"wss://a.example.com/a", {{"HTTPS_PROXY", "http://px:1"}, {"NO_PROXY", "example.com"}}, true, ""},
      {"wss://example.com/a", {{"HTTPS_PROXY", "http://px:1"}, {"NO_PROXY", "example.com"}}, true, ""},
      {"wss://example.com/a", {{"HTTPS_PROXY", "http://px:1"}, {"NO_PROXY", ".example.com"}}, true, "px:1"},
      {"wss://a.example.com/a",
       {{"HTTPS_PROXY", "http://px:1"}, {"no_proxy", "x.org, *.EXAMPLE.com"}},
       true,
       ""},
      {"wss://badexample.com/a", {{"HTTPS_PROXY", "http://px:1"}, {"NO_PROXY", "example.com"}}, true, "px:1"},
      {"wss://example.com/a", {{"HTTPS_PROXY", "http://px:1"}, {"NO_PROXY", "example.com:80"}}, true, "px:1"},
      {"wss://example.com/a", {{"HTTPS_PROXY", "http://px:1"}, {"NO_PROXY", "example.com:443"}}, true, ""},
      {"wss://10.1.2.3/a", {{"HTTPS_PROXY", "http://px:1"}, {"NO_PROXY", "10.1.2.3"}}, true, ""},
      {"wss://anything/a", {{"HTTPS_PROXY", "http://px:1"}, {"NO_PROXY", "*"}}, true, ""},
      {"wss://cloud.example.com/a", {{"HTTPS_PROXY", "socks5://px:1"}}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint + " " + testing::PrintToString(c.env));
    auto endpoint = lib::ws::ParseEndpoint(c.endpoint);
    ASSERT_TRUE(endpoint.has_value());
    Env env = c.env;
    // The returned pointer refers to a string inside env, which outlives the call. A null pointer
    // reports an unset name.
    auto got = ProxyFromEnvironment(*endpoint, [&env](const char* name) -> const char* {
      auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    });
    ASSERT_EQ(got.has_value(), c.ok);
    // A failed result holds no value, so the dereference below must not be reached.
    if (!c.ok) continue;
    // There are two layers here: got holds an optional, and an empty optional is the direct dial,
    // written as "" in the table.
    EXPECT_EQ(got->has_value() ? (*got)->host + ":" + (*got)->port : "", c.want);
  }
}

}  // namespace
}  // namespace kv::agent
