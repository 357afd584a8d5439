// The acting image nodes' pointer, keyboard and clipboard actions.
#include "nodes/image/point_actions.h"

#include <cmath>

#include "platform/clipboard.h"
#include "platform/keyboard.h"
#include "platform/mouse.h"
#include "runtime/runstate.h"

namespace kv::nodes::image {
namespace {

using namespace std::chrono_literals;

// Moves the pointer, clears the clipboard, clicks the left button and waits 50 ms.
runtime::Outcome<> ClickInto(lib::desktopkit::Point at, const std::string& code) {
  if (auto moved = platform::Move(at.x, at.y); !moved) return runtime::Failed(code, moved.error().text);
  (void)platform::WriteAll("");
  if (auto clicked = platform::Click("left", false); !clicked)
    return runtime::Failed(code, clicked.error().text);
  runtime::SleepFor(50ms);
  return {};
}

// KeyTap reports failure as a non-empty string, so this turns that text into an Outcome under the
// caller's code, letting SetTextAt and GetTextAt return early on a failed key.
runtime::Outcome<> Tap(std::string_view key, std::string_view flag, const std::string& code) {
  std::string err = flag.empty() ? platform::KeyTap(key) : platform::KeyTap(key, flag);
  if (!err.empty()) return runtime::Failed(code, err);
  return {};
}

}  // namespace

runtime::Outcome<> ClickAt(lib::desktopkit::Point at, const ClickOptions& options) {
  const std::string code = "Core.Image.Click.ErrInput";
  if (auto moved = platform::Move(at.x, at.y); !moved) return runtime::Failed(code, moved.error().text);
  const bool modifier = options.key_modifier != "none";
  // A modifier that names no key is refused by the keyboard layer and so presses nothing.
  if (modifier) (void)platform::KeyToggle(options.key_modifier, "down");
  Result<> done;
  // An unknown click type is only noted here, not returned at once, because a return inside the
  // chain would leave the modifier held down.
  bool known = true;
  if (options.click_type == "single-click") {
    done = platform::Click(options.button, false);
  } else if (options.click_type == "double-click") {
    done = platform::Click(options.button, true);
  } else if (options.click_type == "down-click") {
    // Only the press is sent, so the button is still down when ClickAt returns; a later
    // "press-release" call with the same button lets it go.
    done = platform::MouseToggle("down", options.button);
  } else if (options.click_type == "press-release") {
    done = platform::MouseToggle("up", options.button);
  } else {
    known = false;
  }
  // Runs before either result is looked at, so a failed click and an unknown type both still
  // release the key.
  if (modifier) (void)platform::KeyToggle(options.key_modifier, "up");
  // Tested before `done`, which no branch has assigned when the type is unknown.
  if (!known) return runtime::Failed("Core.Image.Click.ErrClickType", "Unknown click type");
  if (!done) return runtime::Failed(code, done.error().text);
  return {};
}

runtime::Outcome<> SetTextAt(lib::desktopkit::Point at, const std::string& text, const TypeOptions& options) {
  const std::string code = "Core.Image.ClickType.ErrInput";
  if (auto clicked = ClickInto(at, code); !clicked) return clicked;
  if (options.cpm < 0 || options.cpm > 1000) {
    return runtime::Failed("Core.Image.ClickType.TypeText",
                           "CPM must be a positive number between 0 and 1000");
  }
  if (options.clear) {
    // This only selects the field's content; the text typed next is what replaces it.
    if (auto tapped = Tap("a", "control", code); !tapped) return tapped;
  }
  if (!text.empty()) {
    // The fraction is cut off, not rounded: 250 gives 375, 333 gives 499 (from 499.5), and 0 stays
    // 0.
    const auto rate = static_cast<std::int64_t>(std::trunc(static_cast<float>(options.cpm) * 1.5f));
    bool stopped = false;
    // Passes on whether the pause ran its full length, and records a cut pause in `stopped`, so
    // that the code after the typing can tell a flow stop from text typed to its end.
    auto sleep = [&](std::chrono::nanoseconds d) {
      return runtime::SleepForPrecise(d) || (stopped = true, false);
    };
    if (auto typed = platform::TypeStrDelay(text, rate, sleep); !typed) {
      return runtime::Failed(code, typed.error().text);
    }
    // A flow stop cut the typing short: the rest of the text and Enter are not sent.
    if (stopped) return runtime::Failed("Core.Image.ClickType.TypeText", "Typing stopped");
  }
  if (options.enter) {
    if (auto tapped = Tap("enter", "", code); !tapped) return tapped;
  }
  return {};
}

runtime::Outcome<std::string> GetTextAt(lib::desktopkit::Point at, std::chrono::milliseconds copy_wait) {
  const std::string code = "Core.Image.SelectCopy.ErrInput";
  // The error is moved into a new std::unexpected because Outcome<> and Outcome<std::string> are
  // different types; its code and text stay as they were.
  if (auto clicked = ClickInto(at, code); !clicked) return std::unexpected(std::move(clicked).error());
  if (auto tapped = Tap("a", "control", code); !tapped) return std::unexpected(std::move(tapped).error());
  if (auto tapped = Tap("c", "control", code); !tapped) return std::unexpected(std::move(tapped).error());
  // The wait is counted from after control+c, so the click and its 50 ms pause use up none of it.
  const auto until = std::chrono::steady_clock::now() + copy_wait;
  for (;;) {
    auto text = platform::ReadAll();
    if (!text) return runtime::Failed("Core.Image.SelectCopy.ErrClipboard", text.error().text);
    // ClickInto emptied the clipboard beforehand, so non-empty text is taken to be the new copy.
    // The read comes before the deadline test, so a `copy_wait` of zero still reads once.
    if (!text->empty() || std::chrono::steady_clock::now() >= until) return std::move(*text);
    // The text is empty at this point, so a flow stop gives "" as a success, not an error.
    if (!runtime::SleepFor(20ms)) return std::move(*text);
  }
}

}  // namespace kv::nodes::image
