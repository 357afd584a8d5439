// The pointer, keyboard and clipboard actions the acting image nodes perform at a screen point: a click
// with an optional modifier held, a click into a field followed by typing, and a click, select-all and copy
// that returns the copied text. image-click, image-click-type, image-select-copy and the steps of
// image-actions share them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "lib/desktopkit/anchor.h"
#include "runtime/error.h"

namespace kv::nodes::image {

struct ClickOptions {
  std::string button = "left";              // "left", "right", "center"; any other text is the left button
  std::string click_type = "single-click";  // "single-click", "double-click", "down-click", "press-release"
  std::string key_modifier = "none";        // a key name held during the click, or "none"
};

// Moves the pointer to the point at once, holds the modifier down (unless "none"; a text that names no key
// presses nothing), then clicks, double-clicks, presses or releases the button, and releases the modifier.
// An unknown click type touches no button and fails with "Core.Image.Click.ErrClickType" "Unknown click
// type" after the modifier is released. A desktop that cannot be reached is "Core.Image.Click.ErrInput".
runtime::Outcome<> ClickAt(lib::desktopkit::Point at, const ClickOptions& options);

struct TypeOptions {
  std::int64_t cpm = 0;  // characters per minute, 0 to 1000; 0 types without pauses
  bool clear = false;    // select all (control+a) before typing
  bool enter = false;    // press Enter after typing
};

// Moves the pointer to the point, empties the clipboard (a failure there is ignored), clicks the left
// button and waits 50 ms. A rate outside 0 to 1000 then fails with "Core.Image.ClickType.TypeText" "CPM must
// be a positive number between 0 and 1000", the click done and nothing typed. Otherwise selects all when
// asked, types the text (nothing for the empty text) at 1.5 times the rate and taps Enter when asked. A flow
// stop that cuts a pause between characters short ends the typing without Enter, as
// "Core.Image.ClickType.TypeText" "Typing stopped". A desktop that cannot be reached is
// "Core.Image.ClickType.ErrInput".
runtime::Outcome<> SetTextAt(lib::desktopkit::Point at, const std::string& text, const TypeOptions& options);

// How long GetTextAt gives the clicked application to put its copy on the clipboard. Copying is
// asynchronous: the application handles control+c after the robot has sent it.
inline constexpr std::chrono::milliseconds kCopyWait{2000};

// Moves the pointer to the point, empties the clipboard (a failure there is ignored), clicks the left button,
// waits 50 ms, taps control+a and control+c and reads the clipboard: the first non-empty text within
// `copy_wait` (a flow stop ends the wait), else "" (nothing was copied). A clipboard that cannot be read is
// "Core.Image.SelectCopy.ErrClipboard" with the reason; a desktop that cannot be reached is
// "Core.Image.SelectCopy.ErrInput".
runtime::Outcome<std::string> GetTextAt(lib::desktopkit::Point at,
                                        std::chrono::milliseconds copy_wait = kCopyWait);

}  // namespace kv::nodes::image
