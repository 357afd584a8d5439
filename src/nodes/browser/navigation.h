// Turning a browser into a page (browser-open-url) and moving a page around: history steps, reload, and
// switching the current window of its session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/decode.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"

namespace kv::nodes::browser {

struct OpenLinkConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InBrowserId;
  std::optional<runtime::Var> InPageId;
  std::optional<runtime::Var> InUrl;
  std::optional<runtime::Var> OutPageId;
  bool OptSameTab = false;
  std::int64_t OptTimeout = 0;  // seconds; 0 becomes 60
};
KV_JSON_RECORD(OpenLinkConfig, KV_EMBED(Common), KV_FIELD(InBrowserId), KV_FIELD(InPageId), KV_FIELD(InUrl),
               KV_FIELD(OutPageId), KV_FIELD(OptSameTab), KV_FIELD(OptTimeout))

// "http://" in front of a URL that does not begin with "http://" or "https://" (exact, lower case).
std::string WithScheme(const std::string& url);

// Opens a session on the browser (or reuses the page's with OptSameTab), stores it under a new page id,
// and loads the URL. The load is waited for at most OptTimeout seconds; a load still running then goes
// on by itself and its outcome is dropped.
class OpenLinkNode : public runtime::Worker<OpenLinkNode, OpenLinkConfig> {
 public:
  // An OptTimeout of 0 is 60 seconds.
  explicit OpenLinkNode(OpenLinkConfig c);
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("Core.Browser.OpenLink.ErrOnCreate",
                                     "Core.Browser.OpenLink.ErrOnMessage");
  }
  const OpenLinkConfig& config() const { return config_; }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};

struct HistoryConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InPageId;
  std::optional<runtime::Var> InTimes;
};
KV_JSON_RECORD(HistoryConfig, KV_EMBED(Common), KV_FIELD(InPageId), KV_FIELD(InTimes))

// browser-go-back (Forward = false) and browser-go-forward: InTimes steps, stopping at the first failure.
template <bool Forward>
class HistoryNode : public runtime::Worker<HistoryNode<Forward>, HistoryConfig> {
 public:
  using runtime::Worker<HistoryNode, HistoryConfig>::Worker;
  static runtime::NodeCodes Codes() {
    return Forward ? runtime::NodeCodes::Named("Core.Browser.GoForward.ErrOnCreate",
                                               "Core.Browser.GoForward.ErrOnMessage")
                   : runtime::NodeCodes::Named("Core.Browser.GoBack.ErrOnCreate",
                                               "Core.Browser.GoBack.ErrOnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};
using GoBackNode = HistoryNode<false>;
using GoForwardNode = HistoryNode<true>;

struct RefreshConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InPageId;
};
KV_JSON_RECORD(RefreshConfig, KV_EMBED(Common), KV_FIELD(InPageId))

class RefreshNode : public runtime::Worker<RefreshNode, RefreshConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("Core.Browser.Refresh.ErrOnCreate", "Core.Browser.Refresh.OnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};

struct SwitchWindowConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InPageId;
  std::optional<runtime::Var> InWindowName;
  bool OptNextWindow = false;
};
KV_JSON_RECORD(SwitchWindowConfig, KV_EMBED(Common), KV_FIELD(InPageId), KV_FIELD(InWindowName),
               KV_FIELD(OptNextWindow))

// The handle after `current` in ascending text order, wrapping round; `current` itself when it is not
// in the list.
std::string NextWindow(std::vector<std::string> handles, const std::string& current);

class SwitchWindowNode : public runtime::Worker<SwitchWindowNode, SwitchWindowConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("Core.Browser.SwitchWindow.ErrOnCreate",
                                     "Core.Browser.SwitchWindow.ErrOnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::browser
