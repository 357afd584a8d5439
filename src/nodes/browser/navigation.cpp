// browser-open-url, browser-go-back, browser-go-forward, browser-refresh and browser-switch-window.
#include "nodes/browser/navigation.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "nodes/browser/tables.h"
#include "runtime/value.h"

namespace kv::nodes::browser {

std::string WithScheme(const std::string& url) {
  if (url.starts_with("http://") || url.starts_with("https://")) return url;
  return "http://" + url;
}

OpenLinkNode::OpenLinkNode(OpenLinkConfig c) : Worker(std::move(c)) {
  if (config_.OptTimeout == 0) config_.OptTimeout = 60;
}

runtime::Outcome<runtime::Reply> OpenLinkNode::Work(const runtime::Context&, std::string_view raw,
                                                    nlohmann::json& msg) {
  auto browser_id = runtime::GetStringValue(raw, config_.InBrowserId);
  if (!browser_id) return std::unexpected(browser_id.error());
  if (browser_id->empty())
    return runtime::Failed("Core.Browser.OpenLink.ErrBrowserId", "Browser id can not be empty");
  auto driver = GetWebDriver(*browser_id);
  if (!driver) return runtime::Failed("Core.Browser.OpenLink.ErrSession", driver.error().text);

  auto url = runtime::GetStringValue(raw, config_.InUrl);
  if (!url) return std::unexpected(url.error());
  if (url->empty()) return runtime::Failed("Core.Browser.OpenLink.ErrEmptyURL", "URL can not be empty");
  std::string target = WithScheme(*url);

  std::string page_id = runtime::GetStringValue(raw, config_.InPageId).value_or("");
  std::shared_ptr<Session> page;
  if (config_.OptSameTab && !page_id.empty()) {
    auto known = GetPage(page_id);
    if (!known) return runtime::Failed("Core.Browser.OpenLink.ErrSession", known.error().text);
    page = *known;
  } else {
    auto opened = (*driver)->NewSession();
    if (!opened) return runtime::Failed("Core.Browser.OpenLink.ErrNewPage", opened.error().text);
    page = *opened;
  }
  std::string new_id = AddPage(*browser_id, page);

  // Timeouts beyond a year are held to one, so that no duration overflows.
  std::int64_t seconds = std::min<std::int64_t>(config_.OptTimeout, 366LL * 24 * 3600);
  auto limit = std::chrono::seconds(seconds);
  // The navigation runs on its own task; the promise is its one-slot hand-over, which it fills without
  // waiting for anyone.
  auto handover = std::make_shared<std::promise<Result<void>>>();
  auto outcome = handover->get_future();
  std::thread([page, target, limit, handover] {
    if (limit.count() > 0)
      (void)page->SetPageLoadTimeout(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    auto wait =
        std::max<std::chrono::milliseconds>(limit + std::chrono::seconds(30), std::chrono::seconds(30));
    handover->set_value(page->Navigate(target, wait));
  }).detach();
  if (outcome.wait_for(limit) != std::future_status::ready)
    return runtime::Failed("Core.Browser.OpenLink.ErrTimeout", "The specified URL could not be opened");
  auto done = outcome.get();
  if (!done) return runtime::Failed("Core.Browser.OpenLink.ErrPageNavigate", done.error().text);
  if (auto w = runtime::SetStringValue(msg, config_.OutPageId, new_id); !w) return std::unexpected(w.error());
  return runtime::Reply::Encode();
}

template <bool Forward>
runtime::Outcome<runtime::Reply> HistoryNode<Forward>::Work(const runtime::Context&, std::string_view raw,
                                                            nlohmann::json&) {
  const std::string prefix = Forward ? "Core.Browser.GoForward" : "Core.Browser.GoBack";
  auto page = LookupPage(raw, this->config_.InPageId, prefix);
  if (!page) return std::unexpected(page.error());
  std::int64_t times = runtime::GetIntValue(raw, this->config_.InTimes).value_or(0);
  if (times < 1) return runtime::Failed(prefix + ".ErrTimes", "Times should not be below or equal to zero");
  for (std::int64_t i = 0; i < times; ++i) {
    auto step = Forward ? (*page)->Forward() : (*page)->Back();
    if (!step) return runtime::Failed(prefix + (Forward ? ".ErrForward" : ".ErrBack"), step.error().text);
  }
  return runtime::Reply::PassOn();
}

template class HistoryNode<false>;
template class HistoryNode<true>;

runtime::Outcome<runtime::Reply> RefreshNode::Work(const runtime::Context&, std::string_view raw,
                                                   nlohmann::json&) {
  auto page = LookupPage(raw, config_.InPageId, "Core.Browser.Refresh");
  if (!page) return std::unexpected(page.error());
  if (auto r = (*page)->Refresh(); !r)
    return runtime::Failed("Core.Browser.Refresh.ErrFailed", r.error().text);
  return runtime::Reply::PassOn();
}

std::string NextWindow(std::vector<std::string> handles, const std::string& current) {
  std::sort(handles.begin(), handles.end());
  auto it = std::find(handles.begin(), handles.end(), current);
  if (it == handles.end()) return current;
  ++it;
  return it == handles.end() ? handles.front() : *it;
}

runtime::Outcome<runtime::Reply> SwitchWindowNode::Work(const runtime::Context&, std::string_view raw,
                                                        nlohmann::json&) {
  constexpr const char* kCount = "Core.Browser.SwitchWindow.ErrWindowCount";
  auto page = LookupPage(raw, config_.InPageId, "Core.Browser.SwitchWindow");
  if (!page) return std::unexpected(page.error());
  auto name = runtime::GetStringValue(raw, config_.InWindowName);
  if (!name) return std::unexpected(name.error());
  if (name->empty() && !config_.OptNextWindow)
    return runtime::Failed("Core.Browser.SwitchWindow.ErrNoWindow",
                           "Either window name should be provided or next window option should be selected");
  auto handles = (*page)->WindowHandles();
  if (!handles) return runtime::Failed(kCount, "Error getting window count");
  if (handles->size() == 1) return runtime::Failed(kCount, "No other window found to switch");
  if (!name->empty()) {
    if (auto r = (*page)->SwitchWindow(*name); !r)
      return runtime::Failed("Core.Browser.SwitchWindow.ErrWindowName", r.error().text);
  }
  if (config_.OptNextWindow) {
    auto fail = [] {
      return runtime::Failed("Core.Browser.SwitchWindow.ErrNextWindow", "Could not switch to next window");
    };
    auto all = (*page)->WindowHandles();
    if (!all) return fail();
    auto current = (*page)->WindowHandle();
    if (!current) return fail();
    if (!(*page)->SwitchWindow(NextWindow(*all, *current))) return fail();
  }
  return runtime::Reply::PassOn();
}

}  // namespace kv::nodes::browser
