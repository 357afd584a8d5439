// Terminal prompts over the platform's raw terminal.
#include "input/prompt_ui.h"

#include "input/keys.h"
#include "input/line_editor.h"
#include "input/select_list.h"
#include "platform/terminal.h"

namespace kv::input {
namespace {

// The next complete key, or the failure that ends the prompt.
Result<Key> NextKey(platform::Terminal& term, KeyDecoder& decoder) {
  // One key can take several reads: the up arrow is ESC, [ and A, and Feed gives a key only on the
  // third. The decoder belongs to the caller, so its state lasts for the whole prompt.
  for (;;) {
    auto b = term.ReadByte();
    if (!b) return std::unexpected(b.error());
    if (!*b) return Key{KeyKind::kEndOfInput};
    if (auto key = decoder.Feed(**b)) return *key;
  }
}

}  // namespace

Result<std::string> PromptUI::Prompt(std::string_view label, char32_t mask, const Validator& validate) {
  auto term = platform::Terminal::Open();
  if (!term) return std::unexpected(term.error());
  // t only refers to what term holds, so term must stay in scope until the last write.
  platform::Terminal& t = **term;
  LineEditor editor(label, mask);
  KeyDecoder decoder;
  if (auto w = t.Write(editor.Show()); !w) return std::unexpected(w.error());
  for (;;) {
    auto key = NextKey(t, decoder);
    if (!key) return std::unexpected(key.error());
    std::string echo;
    LineEditor::Outcome outcome = editor.Apply(*key, &echo);
    if (outcome == LineEditor::Outcome::kInterrupted || outcome == LineEditor::Outcome::kEnded) {
      (void)t.Write("\r\n");
      return Fail(outcome == LineEditor::Outcome::kInterrupted ? "interrupt" : "EOF");
    }
    if (outcome == LineEditor::Outcome::kSubmitted) {
      // Without a validator every submitted text is accepted, the empty one included.
      Result<void> verdict = validate ? validate(editor.text()) : Result<void>{};
      if (verdict) {
        (void)t.Write("\r\n");
        return editor.text();
      }
      // The refusal replaces the echo and is written below. The editor keeps its text, so the loop
      // goes on from what was typed.
      echo = editor.Refuse(verdict.error().text);
    }
    // Some keys show nothing, such as an ignored arrow or the second byte of a masked two-byte
    // character.
    if (echo.empty()) continue;
    if (auto w = t.Write(echo); !w) return std::unexpected(w.error());
  }
}

Result<std::string> PromptUI::Select(std::string_view label, const nlohmann::json& items,
                                     const Labels& labels, const Parse& parse) {
  auto term = platform::Terminal::Open();
  if (!term) return std::unexpected(term.error());
  platform::Terminal& t = **term;
  // Without labels the list is empty and the call ends below without reading a key.
  SelectList list(std::string(label), labels ? labels(items) : std::vector<std::string>{});
  // parse maps the shown entry to the returned value, so the screen can say "Beta" while the
  // caller gets "r2". Without it the entry itself is returned.
  auto answer = [&parse](std::string_view picked) { return parse ? parse(picked) : std::string(picked); };
  if (auto w = t.Write(list.Show()); !w) return std::unexpected(w.error());
  if (list.empty()) return answer("");
  KeyDecoder decoder;
  for (;;) {
    auto key = NextKey(t, decoder);
    if (!key) return std::unexpected(key.error());
    switch (list.Apply(*key)) {
      case SelectList::Outcome::kPicked: {
        const std::string& picked = list.entry(list.marked());
        (void)t.Write(list.Erase() + std::string(label) + ": " + picked + "\r\n");
        return answer(picked);
      }
      case SelectList::Outcome::kInterrupted:
        return Fail("interrupt");
      case SelectList::Outcome::kEnded:
        return Fail("EOF");
      case SelectList::Outcome::kChoosing:
        // This leaves the switch, not the loop, and so reaches the redraw.
        break;
    }
    // Erase has to come first, as it moves up over the previous drawing that Show then replaces.
    if (auto w = t.Write(list.Erase() + list.Show()); !w) return std::unexpected(w.error());
  }
}

}  // namespace kv::input
