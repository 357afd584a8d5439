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
class OpenLinkNode : public runtime::WorkerNode {
 public:
  explicit OpenLinkNode(OpenLinkConfig c);
  const OpenLinkConfig& config() const { return config_; }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;

 private:
  OpenLinkConfig config_;
};

struct HistoryConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InPageId;
  std::optional<runtime::Var> InTimes;
};
KV_JSON_RECORD(HistoryConfig, KV_EMBED(Common), KV_FIELD(InPageId), KV_FIELD(InTimes))

// browser-go-back (forward = false) and browser-go-forward: InTimes steps, stopping at the first failure.
class HistoryNode : public runtime::WorkerNode {
 protected:
  HistoryNode(HistoryConfig c, bool forward);
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;

 private:
  HistoryConfig config_;
  bool forward_;
  std::string prefix_;
};
class GoBackNode : public HistoryNode {
 public:
  explicit GoBackNode(HistoryConfig c) : HistoryNode(std::move(c), false) {}
};
class GoForwardNode : public HistoryNode {
 public:
  explicit GoForwardNode(HistoryConfig c) : HistoryNode(std::move(c), true) {}
};

struct RefreshConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InPageId;
};
KV_JSON_RECORD(RefreshConfig, KV_EMBED(Common), KV_FIELD(InPageId))

class RefreshNode : public runtime::WorkerNode {
 public:
  explicit RefreshNode(RefreshConfig c)
      : WorkerNode(c.Common, "Core.Browser.Refresh.OnMessage", "Core.Browser.Refresh.OnMessage"),
        config_(std::move(c)) {}

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;

 private:
  RefreshConfig config_;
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

class SwitchWindowNode : public runtime::WorkerNode {
 public:
  explicit SwitchWindowNode(SwitchWindowConfig c)
      : WorkerNode(c.Common, "Core.Browser.SwitchWindow.ErrOnMessage",
                   "Core.Browser.SwitchWindow.ErrOnMessage"),
        config_(std::move(c)) {}

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;

 private:
  SwitchWindowConfig config_;
};

class OpenLinkNodeFactory : public runtime::RecordFactory<OpenLinkNode, OpenLinkConfig> {
 public:
  OpenLinkNodeFactory() : RecordFactory("Core.Browser.OpenLink.ErrOnCreate") {}
};
class GoBackNodeFactory : public runtime::RecordFactory<GoBackNode, HistoryConfig> {
 public:
  GoBackNodeFactory() : RecordFactory("Core.Browser.GoBack.ErrOnCreate") {}
};
class GoForwardNodeFactory : public runtime::RecordFactory<GoForwardNode, HistoryConfig> {
 public:
  GoForwardNodeFactory() : RecordFactory("Core.Browser.GoForward.ErrOnCreate") {}
};
class RefreshNodeFactory : public runtime::RecordFactory<RefreshNode, RefreshConfig> {
 public:
  RefreshNodeFactory() : RecordFactory("Core.Browser.Refresh.ErrOnCreate") {}
};
class SwitchWindowNodeFactory : public runtime::RecordFactory<SwitchWindowNode, SwitchWindowConfig> {
 public:
  SwitchWindowNodeFactory() : RecordFactory("Core.Browser.SwitchWindow.ErrOnCreate") {}
};

}  // namespace kv::nodes::browser
