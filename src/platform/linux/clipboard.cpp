// The clipboard on Linux through `xclip -selection clipboard`: the reading xclip prints the selection, the
// writing xclip stays behind as the selection's owner until something else takes it.
#include "platform/clipboard.h"

#include <chrono>
#include <thread>

#include "platform/linux/subprocess.h"

namespace kv::platform {
namespace {

std::string Reason(const linux_impl::RunResult& r) {
  std::string err = r.err;
  while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
  if (!err.empty()) return "xclip: " + err;
  if (r.signal != 0) return "xclip: killed by signal " + std::to_string(r.signal);
  return "xclip: exit status " + std::to_string(r.exit_status);
}

}  // namespace

Result<std::string> ReadAll() {
  auto r = linux_impl::Run({"xclip", "-selection", "clipboard", "-o"});
  if (!r) return std::unexpected(r.error());
  if (r->exit_status == 0) return std::move(r->out);
  // xclip's words for "nobody owns the clipboard" or "its owner has no text form of it".
  if (r->exit_status == 1 && r->err.starts_with("Error: target ") &&
      r->err.find(" not available") != std::string::npos) {
    return std::string();
  }
  return Fail(Reason(*r));
}

Result<void> WriteAll(std::string_view text) {
  linux_impl::RunOptions options;
  options.input = text;
  auto r = linux_impl::Run({"xclip", "-selection", "clipboard", "-i"}, options);
  if (!r) return std::unexpected(r.error());
  if (r->exit_status != 0) return Fail(Reason(*r));
  // xclip claims the selection just before it splits off its background half, which alone sends the claim
  // to the X server, possibly after the foreground half has ended. Wait (a bounded time) until the
  // clipboard gives the text back, so that a read right after this one sees it.
  using namespace std::chrono;
  auto until = steady_clock::now() + seconds(3);
  for (;;) {
    auto back = ReadAll();
    if (back && *back == text) return {};
    if (steady_clock::now() > until) return {};
    std::this_thread::sleep_for(milliseconds(10));
  }
}

}  // namespace kv::platform
