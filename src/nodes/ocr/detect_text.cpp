// The file-based text-recognition nodes' behaviour.
#include "nodes/ocr/detect_text.h"

#include "platform/files.h"
#include "runtime/value.h"

namespace kv::nodes::ocr {
namespace {

// The annotations of the image file at path. A file that cannot be opened is open_code with the system's
// text, one that cannot be read read_code, a failed detection detect_code.
runtime::Outcome<std::vector<TextAnnotation>> DetectInFile(ServiceClient& client, const std::string& path,
                                                           const char* open_code, const char* read_code,
                                                           const char* detect_code) {
  // Reads an image file, sends its bytes to the text detection service and writes the result into
  // the message. Both nodes check their inputs first and then share DetectInFile, which takes the
  // caller's error codes so that each node reports failures under its own names. DetectTextNode
  // keeps the first annotation's text, while TextExistsNode searches the annotations for a given
  // text.
  auto bytes = platform::ReadWholeFile(path);
  if (!bytes) {
    // The two kinds of failure are told apart only by the error text: one that starts with "open "
    // gets open_code, any other gets read_code. A change to that wording would change the code
    // reported.
    bool opening = bytes.error().text.rfind("open ", 0) == 0;
    return runtime::Failed(opening ? open_code : read_code, bytes.error().text);
  }
  auto found = DetectText(client, *bytes);
  if (!found) return runtime::Failed(detect_code, found.error().text);
  return std::move(*found);
}

}  // namespace

runtime::Outcome<runtime::Reply> DetectTextNode::Work(const runtime::Context&, std::string_view raw,
                                                      nlohmann::json& msg) {
  auto path = runtime::GetStringValue(raw, config_.InImagePath);
  if (!path) return std::unexpected(std::move(path).error());
  // Checked before the file is touched, so an empty path gets its own code rather than an open
  // error.
  if (path->empty()) {
    return runtime::Failed("Core.Ocr.DetectText.ErrinImagePath", "The image path field can not be empty");
  }
  auto found = DetectInFile(client(), *path, "Core.Ocr.DetectText.ErrOpenFile",
                            "Core.Ocr.DetectText.ErrReadFile", "Core.Ocr.DetectText.ErrDetectText");
  if (!found) return std::unexpected(std::move(found).error());
  // front() must not be called on an empty list, so the empty case is handled first. Finding no
  // text is a success with an empty result.
  std::string text = found->empty() ? std::string() : found->front().description;
  if (auto set = runtime::SetStringValue(msg, config_.OutText, std::move(text)); !set) {
    return std::unexpected(std::move(set).error());
  }
  return runtime::Reply::Encode();
}

runtime::Outcome<runtime::Reply> TextExistsNode::Work(const runtime::Context&, std::string_view raw,
                                                      nlohmann::json& msg) {
  auto text = runtime::GetStringValue(raw, config_.InText);
  if (!text) return std::unexpected(std::move(text).error());
  // An empty text would be found in any description, since find returns 0 for it, so it is
  // refused. This comes before the path check, so when both are empty the text error is the one
  // reported.
  if (text->empty())
    return runtime::Failed("Core.Ocr.TextExists.ErrText", "Searched text field can not be empty");
  auto path = runtime::GetStringValue(raw, config_.InImagePath);
  if (!path) return std::unexpected(std::move(path).error());
  if (path->empty()) {
    return runtime::Failed("Core.Ocr.TextExists.ErrFilePath", "Image file path field can not be empty");
  }
  auto found = DetectInFile(client(), *path, "Core.Ocr.TextExists.ErrOpenFile",
                            "Core.Ocr.TextExists.ErrReadFile", "Core.Ocr.TextExists.ErrTextExists");
  if (!found) return std::unexpected(std::move(found).error());
  bool exists = false;
  // Each description is searched by itself, so a phrase counts only if a single annotation holds
  // all of it. One match settles the answer and ends the loop.
  for (const TextAnnotation& a : *found) {
    if (a.description.find(*text) != std::string::npos) {
      exists = true;
      break;
    }
  }
  // The result is written in both cases: a text that was not found gives false, not a failure.
  if (auto set = runtime::SetInterfaceValue(msg, config_.OutResult, exists); !set) {
    return std::unexpected(std::move(set).error());
  }
  return runtime::Reply::Encode();
}

}  // namespace kv::nodes::ocr
