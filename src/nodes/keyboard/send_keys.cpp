// The send-keys node's behaviour.
#include "nodes/keyboard/send_keys.h"

#include <array>
#include <vector>

#include "platform/keyboard.h"
#include "runtime/value.h"

namespace kv::nodes::keyboard {

namespace {

// Turns a configured key and up to three modifier choices into at most one KeyTap call. Work
// checks the slots in order, gathers the used names in the layer's spelling and then resolves the
// key from the raw message, so nothing is pressed until both steps have succeeded. KeyTap reports
// a refusal as non-empty text, which fails the node under the same code as a bad slot.
constexpr std::string_view kSendKeysCode = "Core.Keyboard.SendKeys.ErrKeyModifier";

constexpr std::array<std::string_view, 33> kChoices = {
    "alt",         "backspace", "command", "control", "ctrl", "delete", "down", "end",       "enter",
    "escape",      "f1",        "f2",      "f3",      "f4",   "f5",     "f6",   "f7",        "f8",
    "f9",          "f10",       "f11",     "f12",     "home", "insert", "left", "page down", "page up",
    "printscreen", "right",     "shift",   "space",   "tab",  "up"};

// The layer's name for a choice: the page keys are one word there.
std::string LayerName(const std::string& choice) {
  if (choice == "page up") return "pageup";
  if (choice == "page down") return "pagedown";
  return choice;
}

}  // namespace

bool IsModifierChoice(std::string_view name) {
  for (std::string_view c : kChoices) {
    if (c == name) return true;
  }
  return false;
}

// Only the creation code departs from the common prefix: it has no leading "Core.".
runtime::NodeCodes SendKeysNode::Codes() {
  auto codes = runtime::NodeCodes::Of("Core.Keyboard.SendKeys");
  codes.create = "Keyboard.SendKeys.ErrOnCreate";
  return codes;
}

runtime::Outcome<runtime::Reply> SendKeysNode::Work(const runtime::Context&, std::string_view raw,
                                                    nlohmann::json&) {
  std::vector<std::string> chosen;
  std::string* slots[] = {&config_.OptMod1, &config_.OptMod2, &config_.OptMod3};
  for (int i = 0; i < 3; ++i) {
    std::string& choice = *slots[i];
    // Must come before the check, because "win" is not an accepted name. The reference writes into
    // config_ itself.
    if (choice == "win") choice = "command";
    if (choice.empty() || choice == "_") continue;
    if (!IsModifierChoice(choice))
      return runtime::Failed(std::string(kSendKeysCode), "Invalid key modifier " + std::to_string(i + 1));
    // Unused slots leave no gap: "_", "enter" and "" give one entry, so the switches below count
    // names, not slots.
    chosen.push_back(LayerName(choice));
  }
  auto key = runtime::GetStringValue(raw, config_.InKey);
  if (!key) return std::unexpected(std::move(key).error());

  std::string refused;
  if (!key->empty()) {
    switch (chosen.size()) {
      case 0:
        refused = platform::KeyTap(*key);
        break;
      case 1:
        refused = platform::KeyTap(*key, chosen[0]);
        break;
      case 2:
        refused = platform::KeyTap(*key, chosen[0], chosen[1]);
        break;
      default:
        refused = platform::KeyTap(*key, chosen);
        break;
    }
  } else {
    // The last chosen name is the key, the ones before it its flags.
    switch (chosen.size()) {
      case 0:
        break;
      case 1:
        refused = platform::KeyTap(chosen[0]);
        break;
      case 2:
        refused = platform::KeyTap(chosen[1], chosen[0]);
        break;
      default:
        // "control", "alt", "delete" taps delete with the flags alt and control; the tests see
        // control go down first.
        refused = platform::KeyTap(chosen[2], chosen[1], chosen[0]);
        break;
    }
  }
  if (!refused.empty()) return runtime::Failed(std::string(kSendKeysCode), refused);
  return runtime::Reply::PassOn();
}

}  // namespace kv::nodes::keyboard
