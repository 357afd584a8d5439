// browser-run-script, Core.Browser.Alert, browser-screenshot and Core.Browser.SaveImage.
#include "nodes/browser/page_tools.h"

#include <cstdlib>
#include <filesystem>

#include "json/writer.h"
#include "lib/codec/codec.h"
#include "lib/http/exchange.h"
#include "nodes/browser/selector.h"
#include "nodes/browser/tables.h"
#include "platform/home.h"
#include "platform/screen_files.h"
#include "runtime/runstate.h"
#include "runtime/value.h"

namespace kv::nodes::browser {
namespace {

using runtime::Failed;
using runtime::Outcome;
using runtime::Reply;

// Nodes that act on a page already in the page table: each resolves the page id from the raw
// message, asks the session to do the work, then writes a result into the parsed message and
// encodes it. Bad input is mostly refused before the driver is asked for anything, and a failed
// step returns at once with its own error code, leaving the output variable unset. Saving an image
// joins most of the helpers: it finds one element, reads its src, and either downloads that URL or
// decodes the data inside it. The constant caps a download at 256 * 2^20 = 268,435,456 bytes.
constexpr std::size_t kMaxImage = 256u << 20;

}  // namespace

// The message's JSON is pasted in as a JavaScript expression, so it must be valid JSON text. The
// inner function gives the body a place to return from, and the outer return hands that value to
// the driver: with {"a":41} and "return msg.a + 1" the result is 42. apply passes on the this and
// arguments of the driver's own call.
std::string WrapScript(const std::string& message_json, const std::string& function_body) {
  std::string script = "var msg = " + message_json + ";" + function_body;
  return "return (function() { " + script + "; }).apply(this, arguments);";
}

Result<std::string> DecodeDataUrl(const std::string& source) {
  auto at = source.find(";base64,");
  // No marker means the source is not base64 data, for example an SVG written as plain text or a
  // relative path.
  if (at == std::string::npos) return Fail("Invalid Image");
  std::string clean;
  // The 8 skips ";base64," itself. Line breaks are dropped before decoding, so "aGVs\nbG8=" is
  // decoded as "aGVsbG8=" and gives "hello".
  for (char c : source.substr(at + 8))
    if (c != '\n' && c != '\r') clean.push_back(c);
  auto bytes = lib::codec::Base64Decode(clean);
  if (!bytes) return Fail("illegal base64 data in the image source");
  return std::move(*bytes);
}

Result<void> DownloadToFile(const std::string& url, const std::string& path,
                            std::chrono::milliseconds timeout) {
  lib::http::ExchangeRequest req;
  req.url = url;
  req.max_redirects = 10;
  req.decode_content = false;
  req.curl_reasons = true;
  req.timeout = timeout;
  req.max_body = kMaxImage;
  // Lets a flow stop end the transfer early instead of waiting for the timeout.
  req.cancelled = runtime::StopCheck();
  auto answer = lib::http::Exchange(req);
  if (!answer) return Fail("Get \"" + url + "\": " + answer.error().text);
  // The file is written only after the whole body has arrived in memory, so a failed transfer
  // leaves an existing file at path as it was.
  return platform::WriteFileWithMode(path, answer->body, 0666);
}

Outcome<Reply> RunScriptNode::Work(const runtime::Context&, std::string_view raw, nlohmann::json& msg) {
  auto page = LookupPage(raw, config_.InPageId, "Core.Browser.RunScript");
  if (!page) return std::unexpected(page.error());
  // The page works on a serialized copy: changes the script makes to msg stay in the browser, and
  // only its return value comes back.
  auto encoded = json::Write(msg);
  if (!encoded) return Failed("Core.Browser.RunScript.ErrForward", encoded.error().text);
  auto result = (*page)->ExecuteScript(WrapScript(*encoded, config_.InFunction));
  if (!result) return Failed("Core.Browser.RunScript.ErrForward", result.error().text);
  if (auto w = runtime::SetInterfaceValue(msg, config_.OutResult, *result); !w)
    return std::unexpected(w.error());
  return Reply::Encode();
}

Outcome<Reply> AlertNode::Work(const runtime::Context&, std::string_view raw, nlohmann::json& msg) {
  auto id = runtime::GetStringValue(raw, config_.InPageId);
  if (!id) return std::unexpected(id.error());
  // GetPage is called directly, without the empty-id check of LookupPage, so an empty id is
  // reported as ErrSession with "ID not found".
  auto page = GetPage(*id);
  if (!page) return Failed("Core.Browser.Alert.ErrSession", page.error().text);
  // Stays empty for "cancel" and "confirm", so those actions overwrite the output variable with an
  // empty text.
  std::string text;
  if (config_.OptAction == "cancel") {
    if (auto r = (*page)->DismissAlert(); !r) return Failed("Core.Browser.Alert.ErrCancel", r.error().text);
  } else if (config_.OptAction == "confirm") {
    if (auto r = (*page)->AcceptAlert(); !r) return Failed("Core.Browser.Alert.ErrConfirm", r.error().text);
  } else if (config_.OptAction == "getText") {
    auto t = (*page)->AlertText();
    if (!t) return Failed("Core.Browser.Alert.GetText", t.error().text);
    text = *t;
  } else {
    return Failed("Core.Browser.Alert.ErrType", "Unknown selector type");
  }
  if (auto w = runtime::SetStringValue(msg, config_.OutText, text); !w) return std::unexpected(w.error());
  return Reply::Encode();
}

Outcome<Reply> ScreenshotNode::Work(const runtime::Context&, std::string_view raw, nlohmann::json& msg) {
  constexpr const char* kFailed = "Core.Browser.Screenshot.ErrFailed";
  auto page = LookupPage(raw, config_.InPageId, "Core.Browser.Screenshot");
  if (!page) return std::unexpected(page.error());
  auto path = runtime::GetStringValue(raw, config_.InSaveFilePath);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  // Resolved against the working directory before the screenshot is taken, so a path that cannot
  // be resolved costs no driver call. The output variable gets the path as it was given, not this
  // absolute form.
  auto absolute = std::filesystem::absolute(*path, ec);
  if (ec) return Failed(kFailed, "absolute path of \"" + *path + "\": " + ec.message());
  auto png = (*page)->Screenshot();
  if (!png) return Failed(kFailed, "take screenshot: " + png.error().text);
  if (auto w = platform::WriteFileWithMode(absolute.string(), *png, 0666); !w)
    return Failed(kFailed, "save screenshot: " + w.error().text);
  if (auto w = runtime::SetStringValue(msg, config_.OutPath, *path); !w) return std::unexpected(w.error());
  return Reply::Encode();
}

Outcome<Reply> SaveImageNode::Work(const runtime::Context&, std::string_view raw, nlohmann::json& msg) {
  constexpr const char* kSource = "Core.Browser.SaveImage.GetSource";
  constexpr const char* kSave = "Core.Browser.SaveImage.SaveToDisk";
  auto page = LookupPage(raw, config_.InPageId, "Core.Browser.SaveImage");
  if (!page) return std::unexpected(page.error());
  auto selector = runtime::GetStringValue(raw, config_.InSelector);
  if (!selector) return std::unexpected(selector.error());
  // An empty selector would otherwise become a broken locator, such as a bare "#" for the type
  // "id".
  if (selector->empty()) return Failed("Core.Browser.SaveImage.ErrSelector", "Selector can not be empty");
  auto path = runtime::GetStringValue(raw, config_.InSaveFilePath);
  if (!path) return std::unexpected(path.error());
  // Without a save path the picture goes under a generated name in the temporary folder, ending in
  // .png whatever its real format. The flow learns that name from OutPath.
  if (path->empty()) {
    auto reserved = platform::CreateTempFile(platform::TempDir(), "saveImage");
    if (!reserved) return Failed("Core.Browser.SaveImage.ErrTempFile", reserved.error().text);
    *path = *reserved + ".png";
  }
  // The true argument admits the "label" selector type.
  auto locator = ToLocator(config_.InSelectorType, *selector, true);
  if (!locator) return Failed("Core.Browser.SaveImage.ErrSelectorType", "Unknown selector type");
  auto element = FindOne(**page, *locator);
  if (!element) return Failed("Core.Browser.SaveImage.ErrElements", element.error().text);
  auto src = (*page)->Attribute(*element, "src");
  if (!src) return Failed(kSource, src.error().text);
  if (src->empty())
    return Failed(kSource, "The specified element is not an image element. It does not have src atrtibute");
  // The prefix covers both http and https and is compared in lower case. Any other source must be
  // a base64 data URL, or it fails with "Invalid Image".
  if (src->starts_with("http")) {
    if (auto r = DownloadToFile(*src, *path); !r) return Failed(kSave, r.error().text);
  } else {
    auto bytes = DecodeDataUrl(*src);
    if (!bytes) return Failed(kSave, bytes.error().text);
    if (auto r = platform::WriteFileWithMode(*path, *bytes, 0644); !r) return Failed(kSave, r.error().text);
  }
  if (auto w = runtime::SetStringValue(msg, config_.OutPath, *path); !w) return std::unexpected(w.error());
  return Reply::Encode();
}

}  // namespace kv::nodes::browser
