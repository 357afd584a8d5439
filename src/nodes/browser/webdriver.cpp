// The WebDriver client: calls on the HTTP exchange, the service's start and stop, the session commands.
#include "nodes/browser/webdriver.h"

#include <filesystem>
#include <thread>

#include "json/parse.h"
#include "lib/codec/codec.h"
#include "lib/http/exchange.h"
#include "nodes/browser/driver_process.h"
#include "platform/home.h"
#include "runtime/runstate.h"

namespace kv::nodes::browser {
namespace {

constexpr std::size_t kMaxAnswer = 256u << 20;  // screenshots of large pages stay well below

// Goes on searching behind the inserted text, so a replacement that itself contains the pattern is
// not expanded again. The pattern must not be empty: it would match at every position without end.
std::string Replace(std::string text, std::string_view from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string Fill(const std::string& text, int port) {
  std::string p = std::to_string(port);
  return Replace(Replace(text, "{{.Port}}", p), "{{.Address}}", "127.0.0.1:" + p);
}

std::string ElementPath(const std::string& element) { return "element/" + element; }

// Names the element under both the current key and the older "ELEMENT" one, so that a driver of
// either protocol finds the key it reads. FindElements accepts the same two.
nlohmann::json ElementRef(const std::string& element) {
  return nlohmann::json{{std::string(kElementKey), element}, {"ELEMENT", element}};
}

// Strings come without JSON quotes, null becomes the empty text, and other values their JSON form,
// so true gives "true". A caller cannot tell a null answer from an empty string.
Result<std::string> AsText(Result<nlohmann::json> v) {
  if (!v) return std::unexpected(v.error());
  if (v->is_string()) return v->get<std::string>();
  if (v->is_null()) return std::string();
  return v->dump();
}

// Keeps only success or failure, for commands whose answer carries nothing of use.
Result<void> Done(Result<nlohmann::json> v) {
  if (!v) return std::unexpected(v.error());
  return {};
}

}  // namespace

// Returns the inner "value" of the driver's answer, so callers never see the envelope:
// {"value":{"sessionId":"ab"}} yields {"sessionId":"ab"}. Transport failures, statuses outside 200
// to 299 and answers that are not JSON become error texts.
Result<nlohmann::json> WebDriverCall(const std::string& method, const std::string& url,
                                     const nlohmann::json& body, std::chrono::milliseconds timeout) {
  lib::http::ExchangeRequest req;
  req.method = method;
  req.url = url;
  req.headers = {{"Content-Type", "application/json; charset=utf-8"}, {"Accept", "application/json"}};
  // Null means no body at all, as for GET and DELETE. An empty object is sent as "{}", which
  // WebDriver expects from a POST without parameters.
  if (!body.is_null()) req.body = body.dump();
  req.direct = true;
  req.max_redirects = 0;
  req.decode_content = false;
  req.curl_reasons = true;
  req.connect_timeout = std::chrono::seconds(5);
  req.timeout = timeout;
  req.max_body = kMaxAnswer;
  req.cancelled = runtime::StopCheck();
  auto got = lib::http::Exchange(req);
  if (!got) return Fail(method + " " + url + ": " + got.error().text);
  long status = got->status;
  const std::string& answer = got->body;
  // A parse failure is only marked here, not returned, because a failed status comes first and may
  // carry plain text worth reporting.
  nlohmann::json doc = json::Parse(answer).value_or(nlohmann::json(nlohmann::json::value_t::discarded));
  if (status < 200 || status > 299) {
    // WebDriver puts its error text in value.message. Each level's type is tested before it is
    // read, as the answer may have any shape.
    if (doc.is_object() && doc.contains("value") && doc["value"].is_object() &&
        doc["value"].contains("message") && doc["value"]["message"].is_string())
      return Fail("request unsuccessful: " + doc["value"]["message"].get<std::string>());
    return Fail("request unsuccessful: " + answer);
  }
  if (doc.is_discarded()) return Fail("invalid answer from WebDriver: " + answer.substr(0, 200));
  // A null "value" is a normal success and is returned as null; a document without the key is
  // returned whole.
  if (doc.is_object() && doc.contains("value")) return doc["value"];
  return doc;
}

// ---- Session ----

Result<nlohmann::json> Session::Command(const std::string& method, const std::string& path,
                                        const nlohmann::json& body, std::chrono::milliseconds timeout) {
  // An empty path addresses the session itself, without a trailing slash; Quit relies on this.
  return WebDriverCall(method, path.empty() ? url_ : url_ + "/" + path, body, timeout);
}

Result<void> Session::SetPageLoadTimeout(std::chrono::milliseconds ms) {
  return Done(Command("POST", "timeouts", {{"pageLoad", ms.count()}}));
}

// Loads the page, then asks the browser what it is showing. The time-out given covers the load
// only; the check has its own ten seconds.
Result<void> Session::Navigate(const std::string& url, std::chrono::milliseconds timeout) {
  if (auto r = Command("POST", "url", {{"url", url}}, timeout); !r) return std::unexpected(r.error());
  // A page that could not be reached (connection refused, reset, no answer) is loaded as the browser's
  // own error page, which the driver reports as a success. A failed check (an alert is open) says nothing.
  auto where =
      Command("POST", "execute/sync",
              {{"script",
                "var m = ((document.body && document.body.innerText) || '').match(/(?:net::)?ERR_[A-Z_]+/);"
                "return [document.URL, m ? m[0] : ''];"},
               {"args", nlohmann::json::array()}},
              std::chrono::seconds(10));
  if (!where || !where->is_array() || where->size() != 2 || !(*where)[0].is_string()) return {};
  std::string shown = (*where)[0].get<std::string>();
  // Only the browser's own error pages count. An ordinary page that happens to print an ERR_ code
  // is still a success.
  if (!shown.starts_with("chrome-error:") && !shown.starts_with("about:neterror")) return {};
  std::string code = (*where)[1].is_string() ? (*where)[1].get<std::string>() : "";
  // An error page without a readable code is reported by the URL asked for.
  if (code.empty()) return Fail("unknown error: the page could not be loaded: " + url);
  // The page may show the code with or without its prefix; both "ERR_NAME_NOT_RESOLVED" and
  // "net::ERR_NAME_NOT_RESOLVED" end as the latter.
  if (!code.starts_with("net::")) code = "net::" + code;
  return Fail("unknown error: " + code);
}

Result<void> Session::Back() { return Done(Command("POST", "back", nlohmann::json::object())); }
Result<void> Session::Forward() { return Done(Command("POST", "forward", nlohmann::json::object())); }
Result<void> Session::Refresh() { return Done(Command("POST", "refresh", nlohmann::json::object())); }

Result<std::vector<std::string>> Session::WindowHandles() {
  auto v = Command("GET", "window/handles");
  if (!v) return std::unexpected(v.error());
  if (!v->is_array()) return Fail("unexpected window list: " + v->dump());
  std::vector<std::string> out;
  for (const auto& h : *v)
    if (h.is_string()) out.push_back(h.get<std::string>());
  return out;
}

Result<std::string> Session::WindowHandle() { return AsText(Command("GET", "window")); }

// Sends the value under both keys: "handle" is read by current drivers, "name" by those of the
// older protocol.
Result<void> Session::SwitchWindow(const std::string& name_or_handle) {
  return Done(Command("POST", "window", {{"handle", name_or_handle}, {"name", name_or_handle}}));
}

Result<void> Session::SwitchFrame(const std::optional<std::string>& element) {
  // A null id takes the session back to the top-level document; otherwise the frame element is
  // passed by reference.
  nlohmann::json body = {{"id", element ? ElementRef(*element) : nlohmann::json(nullptr)}};
  return Done(Command("POST", "frame", body));
}

// With a parent the search covers only its descendants. An empty list from the driver is a success
// with no ids, so callers must test for emptiness themselves.
Result<std::vector<std::string>> Session::FindElements(const std::string& strategy, const std::string& value,
                                                       const std::optional<std::string>& parent) {
  auto v = Command("POST", parent ? ElementPath(*parent) + "/elements" : "elements",
                   {{"using", strategy}, {"value", value}});
  if (!v) return std::unexpected(v.error());
  if (!v->is_array()) return Fail("unexpected element list: " + v->dump());
  std::vector<std::string> out;
  for (const auto& e : *v) {
    // Entries that are not element references are skipped, so the result can be shorter than the
    // driver's list; the order is kept.
    if (!e.is_object()) continue;
    auto it = e.find(std::string(kElementKey));
    if (it == e.end()) it = e.find("ELEMENT");
    if (it != e.end() && it->is_string()) out.push_back(it->get<std::string>());
  }
  return out;
}

Result<void> Session::Click(const std::string& element) {
  return Done(Command("POST", ElementPath(element) + "/click", nlohmann::json::object()));
}

Result<void> Session::DoubleClick(const std::string& element) {
  nlohmann::json origin = ElementRef(element);
  // The outer "actions" lists input devices, here a single mouse, and the inner one its steps in
  // order: move to the element, then press and release twice with no pause, so that the browser
  // sees a double click.
  nlohmann::json actions = {
      {"actions",
       {{{"type", "pointer"},
         {"id", "mouse"},
         {"parameters", {{"pointerType", "mouse"}}},
         {"actions",
          {{{"type", "pointerMove"}, {"duration", 0}, {"origin", origin}, {"x", 0}, {"y", 0}},
           {{"type", "pointerDown"}, {"button", 0}},
           {{"type", "pointerUp"}, {"button", 0}},
           {{"type", "pointerDown"}, {"button", 0}},
           {{"type", "pointerUp"}, {"button", 0}}}}}}}};
  auto r = Command("POST", "actions", actions);
  (void)Command("DELETE", "actions");  // releases the pointer state; its failure changes nothing
  // Reports the click's own result, kept from before the release.
  return Done(std::move(r));
}

Result<void> Session::Clear(const std::string& element) {
  return Done(Command("POST", ElementPath(element) + "/clear", nlohmann::json::object()));
}

Result<void> Session::SendKeys(const std::string& element, const std::string& text) {
  return Done(Command("POST", ElementPath(element) + "/value", {{"text", text}}));
}

Result<std::string> Session::TagName(const std::string& element) {
  return AsText(Command("GET", ElementPath(element) + "/name"));
}

Result<std::string> Session::Attribute(const std::string& element, const std::string& name) {
  // As the markup is shown to users: the live value, and links and sources resolved against the page.
  if (name == "value" || name == "src" || name == "href") {
    auto p = Command("GET", ElementPath(element) + "/property/" + name);
    if (!p || !p->is_null()) return AsText(std::move(p));
  }
  return AsText(Command("GET", ElementPath(element) + "/attribute/" + name));
}

Result<std::string> Session::CssValue(const std::string& element, const std::string& property) {
  return AsText(Command("GET", ElementPath(element) + "/css/" + property));
}

Result<std::string> Session::Text(const std::string& element) {
  return AsText(Command("GET", ElementPath(element) + "/text"));
}

// Gives the script's result as raw JSON, so the script needs a return statement to yield anything
// but null. No arguments are passed.
Result<nlohmann::json> Session::ExecuteScript(const std::string& script) {
  return Command("POST", "execute/sync", {{"script", script}, {"args", nlohmann::json::array()}});
}

Result<std::string> Session::Screenshot() {
  auto text = AsText(Command("GET", "screenshot"));
  if (!text) return text;
  // Drops line breaks first, so that base64 wrapped over several lines is decoded as one text. The
  // result is the image's raw bytes, held in a string.
  std::string clean;
  clean.reserve(text->size());
  for (char c : *text)
    if (c != '\n' && c != '\r') clean.push_back(c);
  auto png = lib::codec::Base64Decode(clean);
  if (!png) return Fail("screenshot: the driver's image is not base64");
  return std::move(*png);
}

Result<std::string> Session::AlertText() { return AsText(Command("GET", "alert/text")); }
Result<void> Session::AcceptAlert() {
  return Done(Command("POST", "alert/accept", nlohmann::json::object()));
}
Result<void> Session::DismissAlert() {
  return Done(Command("POST", "alert/dismiss", nlohmann::json::object()));
}

Result<void> Session::Quit(std::chrono::milliseconds timeout) {
  return Done(Command("DELETE", "", nullptr, timeout));
}

// ---- Service ----

Service::~Service() { (void)Stop(); }

Result<std::shared_ptr<Service>> Service::Start(const ServiceSetup& setup, std::chrono::milliseconds ready) {
  auto port = FreeLocalPort();
  if (!port) return std::unexpected(port.error());
  std::vector<std::string> argv;
  for (const auto& item : setup.command) argv.push_back(Fill(item, *port));
  // Guards argv[0] and the range from begin() + 1 below.
  if (argv.empty()) return Fail("exec: no command");
  std::shared_ptr<Service> s(new Service());
  s->url_ = Fill(setup.url_template, *port);
  s->capabilities_ = setup.capabilities;
  s->fresh_profile_ = setup.fresh_profile;
  s->log_file_ = Fill(setup.log_file, *port);
  platform::Command cmd{argv[0], {argv.begin() + 1, argv.end()}, ""};
  auto child = platform::Child::Start(cmd, platform::ChildOptions{.log_file = s->log_file_});
  if (!child) return std::unexpected(child.error());
  s->process_ = std::move(*child);

  auto deadline = std::chrono::steady_clock::now() + ready;
  auto stopped = runtime::StopCheck();
  while (true) {
    auto status = WebDriverCall("GET", s->url_ + "/status", nullptr, std::chrono::seconds(2));
    // Any successful answer counts as ready; its content is not examined.
    if (status) return s;
    // Tested after the poll, so at least one poll is made even with a zero wait. In return the
    // call can outlast the deadline by a poll in progress.
    if (std::chrono::steady_clock::now() >= deadline || stopped()) break;
    // Serves as the pause between polls and also ends the loop early when the driver process has
    // exited, instead of polling a dead port until the deadline.
    if (s->process_->Ended(std::chrono::milliseconds(500))) break;
  }
  (void)s->Stop();
  // The same text covers all three ways out of the loop: deadline, stop and an ended process.
  return Fail("failed to start before timeout");
}

Result<std::shared_ptr<Session>> Service::NewSession() {
  // Works on a copy, so that one session's profile directory does not pile up in the capabilities
  // of the next.
  nlohmann::json caps = capabilities_;
  std::string profile;
  auto failed = [&](const std::string& reason) -> Result<std::shared_ptr<Session>> {
    std::string text = "failed to connect to WebDriver: " + reason;
    if (!log_file_.empty()) text += " (the driver's log: " + log_file_ + ")";
    return Fail(text);
  };
  if (fresh_profile_) {
    auto dir = NewProfileDir(platform::TempDir());
    if (!dir) return failed(dir.error().text);
    profile = *dir;
    // Indexing creates the options object and the argument list when the setup had none; existing
    // arguments are kept.
    caps["goog:chromeOptions"]["args"].push_back("user-data-dir=" + profile);
    // Recorded before the request, so Stop also removes the directory of a session that failed to
    // open. The lock ends with this block and is not held during the request, which can take a
    // minute.
    std::lock_guard lock(mu_);
    profiles_.push_back(profile);
  }
  nlohmann::json body = {{"capabilities", {{"alwaysMatch", caps}}}};
  auto v = WebDriverCall("POST", url_ + "/session", body, std::chrono::seconds(60));
  if (!v) return failed(v.error().text);
  std::string id;
  if (v->is_object() && v->contains("sessionId") && (*v)["sessionId"].is_string())
    id = (*v)["sessionId"].get<std::string>();
  if (id.empty()) return failed("no session id in the answer");
  auto session = std::make_shared<Session>(url_ + "/session/" + id);
  std::lock_guard lock(mu_);
  // From here on Stop quits the session. The caller shares ownership, so the object outlives the
  // list if a page still holds it.
  sessions_.push_back(session);
  return session;
}

// The order matters: sessions quit while the driver can still answer, then the process stops, and
// only then are the profile directories removed, when the driver no longer uses them. A repeated
// call, as from the destructor, finds no sessions or profiles left.
Result<void> Service::Stop() {
  std::lock_guard lock(mu_);
  {
    // The threads are joined when this block ends, so all quits are finished before the driver is
    // stopped. They run side by side: the wait is that of the slowest, not the sum.
    std::vector<std::jthread> quits;
    for (const auto& s : sessions_) quits.emplace_back([s] { (void)s->Quit(); });
  }
  sessions_.clear();
  // Null when the process never started: Start then drops the object and the destructor still
  // comes here.
  if (process_) process_->Stop(std::chrono::seconds(2));
  for (const auto& dir : profiles_) {
    std::error_code ec;
    // The error_code form does not throw; a directory that cannot be removed is left behind and
    // the rest are still tried.
    std::filesystem::remove_all(dir, ec);
  }
  profiles_.clear();
  return {};
}

void Service::StopAll(const std::vector<std::shared_ptr<Service>>& services) {
  // Joined on return, so the call ends only when every service has stopped, in about the time of
  // the slowest. Null entries are skipped.
  std::vector<std::jthread> stops;
  for (const auto& s : services)
    if (s) stops.emplace_back([s] { (void)s->Stop(); });
}

}  // namespace kv::nodes::browser
