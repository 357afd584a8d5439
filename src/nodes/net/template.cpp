// Rendering with the kainjow Mustache renderer: the message becomes its data tree, and partial tags found in
// the template (and in the partials read) are bound to the files they name before rendering.
#include "nodes/net/template.h"

#include <cstdlib>
#include <filesystem>
#include <kainjow/mustache.hpp>
#include <set>

#include "platform/environment.h"
#include "platform/files.h"
#include "runtime/value.h"
#include "utils/text_form.h"

namespace kv::nodes::net {
namespace {

namespace mst = kainjow::mustache;

// Turns a JSON message into the renderer's data tree and renders a Mustache template against it.
// RenderTemplate parses the template first, converts the message, binds the partials and only then
// renders. HttpTemplateNode::Work calls it with the configured template and stores the text in the
// message. Objects and arrays are converted recursively, so dotted names and sections can reach
// nested values.
mst::data ToData(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      mst::data obj{mst::data::type::object};
      for (auto it = v.begin(); it != v.end(); ++it) obj.set(it.key(), ToData(*it));
      return obj;
    }
    case nlohmann::json::value_t::array: {
      mst::data list{mst::data::type::list};
      for (const auto& e : v) list.push_back(ToData(e));
      return list;
    }
    case nlohmann::json::value_t::string:
      return mst::data(v.get<std::string>());
    case nlohmann::json::value_t::boolean:
      return v.get<bool>() ? mst::data(mst::data::type::bool_true) : mst::data(mst::data::type::bool_false);
    // Integers and floats share one text form, so 42 prints as "42" but 1000000 as "1e+06".
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return mst::data(utils::ShortestFloatText(v.get<double>()));
    default:
      return mst::data(mst::data::type::bool_false);  // null: nothing to show, a section over it is skipped
  }
}

std::string PartialSource(const std::string& name) {
  namespace fs = std::filesystem;
  auto cwd = platform::EnvironmentValue("CWD");
  std::error_code ec;
  // With an error code argument, current_path returns an empty path on failure instead of
  // throwing.
  fs::path base = cwd ? fs::path(*cwd) : fs::current_path(ec);
  for (const fs::path& dir : {base, fs::current_path(ec) / " "}) {
    for (const char* ext : {"", ".mustache", ".stache"}) {
      auto p = dir / (name + ext);
      if (!fs::is_regular_file(p, ec)) continue;
      // A file that exists but cannot be read does not end the search; the next candidate is
      // tried.
      if (auto text = platform::ReadWholeFile(p.string())) return *text;
    }
  }
  return "";
}

// Binds every partial named in the text (and, through them, in the partials read) at the top of the data.
void BindPartials(const std::string& text, mst::data& data, std::set<std::string>& seen) {
  // For "{{> head}}" at 0, the closing braces are at 8, so 5 characters from index 3 are taken and
  // trimmed to "head". The search then resumes just past the opening mark.
  for (std::size_t at = text.find("{{>"); at != std::string::npos; at = text.find("{{>", at + 3)) {
    auto close = text.find("}}", at + 3);
    if (close == std::string::npos) return;
    std::string name = mst::trim(text.substr(at + 3, close - at - 3));
    // The set is shared by the whole recursion. A name already in it is skipped, which ends
    // partials that include each other, and no more than 64 names are bound.
    if (name.empty() || seen.size() >= 64 || !seen.insert(name).second) continue;
    std::string source = PartialSource(name);
    // The lambda holds its own copy of the text, because the renderer calls it after this function
    // has returned.
    data.set(name, mst::partial([source] { return source; }));
    BindPartials(source, data, seen);
  }
}

}  // namespace

std::optional<std::string> RenderTemplate(const std::string& tmpl, const nlohmann::json& context,
                                          std::string* error) {
  mst::mustache renderer(tmpl);
  if (!renderer.is_valid()) {
    if (error) *error = renderer.error_message();
    return std::nullopt;
  }
  // A context that is not an object renders as if it had no members.
  mst::data data = context.is_object() ? ToData(context) : mst::data(mst::data::type::object);
  std::set<std::string> seen;
  BindPartials(tmpl, data, seen);
  std::string out = renderer.render(data);
  // Rendering can fail too, so validity is checked a second time.
  if (!renderer.is_valid()) {
    if (error) *error = renderer.error_message();
    return std::nullopt;
  }
  return out;
}

runtime::Outcome<runtime::Reply> HttpTemplateNode::Work(const runtime::Context&, std::string_view,
                                                        nlohmann::json& msg) {
  std::string error;
  auto text = RenderTemplate(config_.Function, msg, &error);
  if (!text) return runtime::Failed("", error);
  if (auto r = runtime::SetInterfaceValue(msg, config_.OutRendered, std::move(*text)); !r) {
    return std::unexpected(std::move(r).error());
  }
  return runtime::Reply::Encode();
}

}  // namespace kv::nodes::net
