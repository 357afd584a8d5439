/*
 * Feeds raw terminal bytes through the key decoder, line editor, select list and length rules, and
 * compares the results with exact expected values. Decode turns a byte string into keys, and the
 * editor and list tests apply those keys one at a time, so they depend on the decoder as well as
 * on the class they test. Expected output is spelled out to the byte, escape sequences included,
 * so a change in how a prompt is drawn must be matched here. No terminal is opened: the classes
 * return or append the text to show.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/keys.h"
#include "input/line_editor.h"
#include "input/rules.h"
#include "input/select_list.h"

namespace kv::input {
namespace {

// Each call starts with a fresh decoder, so an escape sequence can't continue from one call into
// the next. One still open at the end of bytes adds no key.
std::vector<Key> Decode(std::string_view bytes) {
  KeyDecoder d;
  std::vector<Key> out;
  for (char c : bytes) {
    if (auto k = d.Feed(static_cast<unsigned char>(c))) out.push_back(*k);
  }
  return out;
}

// Only the kinds are compared, not the byte a kText key carries. The two bytes of "\xc3\xa9"
// therefore count as two kText keys, though they form one character.
TEST(KeyDecoderTest, BytesBecomeKeys) {
  using K = KeyKind;
  struct Case {
    std::string_view bytes;
    std::vector<KeyKind> want;
  } cases[] = {
      {"ab", {K::kText, K::kText}},
      {"\r", {K::kEnter}},
      {"\n", {K::kEnter}},
      {"\x7f\x08", {K::kBackspace, K::kBackspace}},
      {"\x03", {K::kInterrupt}},
      {"\x04", {K::kEndOfInput}},
      {"\x15", {K::kClearLine}},
      {"\x1b[A\x1b[B", {K::kUp, K::kDown}},
      {"\x1bOA\x1bOB", {K::kUp, K::kDown}},
      {"\x10\x0e", {K::kUp, K::kDown}},
      {"\x1b[1;5C", {K::kOther}},           // Ctrl-Right: parameters, then one key
      {"\x1b[3~x", {K::kOther, K::kText}},  // Delete, then text
      {"\x1bx", {K::kOther}},               // Alt-x
      {"\t", {K::kOther}},
      {"\xc3\xa9", {K::kText, K::kText}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    std::vector<KeyKind> got;
    for (const Key& k : Decode(c.bytes)) got.push_back(k.kind);
    EXPECT_EQ(got, c.want);
  }
}

// In the case "a\xc3\xa9\x7f" the three text bytes echo two masks, since the continuation byte
// adds none. Backspace then removes both bytes of the last character and echoes "\b \b" once,
// which leaves "a".
TEST(LineEditorTest, EditsAndEchoes) {
  using O = LineEditor::Outcome;
  struct Case {
    const char* name;
    char32_t mask;
    std::string_view bytes;
    std::string text;
    std::string echo;
    O last;
  } cases[] = {
      {"masked", U'*', "secret", "secret", "******", O::kEditing},
      {"one mask per character", U'*', "\xc3\xa9t\xe2\x82\xac", "\xc3\xa9t\xe2\x82\xac", "***", O::kEditing},
      {"a mask outside ASCII", U'\u25cf', "ab", "ab", "\xe2\x97\x8f\xe2\x97\x8f", O::kEditing},
      {"unmasked echoes the text", 0, "git", "git", "git", O::kEditing},
      {"backspace takes a whole character", U'*', "a\xc3\xa9\x7f", "a", "**\b \b", O::kEditing},
      {"backspace on empty does nothing", U'*', "\x7f", "", "", O::kEditing},
      {"enter submits", U'*', "pw\r", "pw", "**", O::kSubmitted},
      {"ctrl-c interrupts", U'*', "pw\x03", "pw", "**", O::kInterrupted},
      {"ctrl-d ends an empty line", U'*', "\x04", "", "", O::kEnded},
      {"ctrl-d is ignored on a non-empty line", U'*', "p\x04", "p", "*", O::kEditing},
      {"arrows are ignored", U'*', "a\x1b[Ab", "ab", "**", O::kEditing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineEditor ed("Password", c.mask);
    std::string echo;
    O last = O::kEditing;
    // last is overwritten by every key, so a case checks the outcome of its final key only, while
    // echo gathers the output of them all.
    for (const Key& k : Decode(c.bytes)) last = ed.Apply(k, &echo);
    EXPECT_EQ(ed.text(), c.text);
    EXPECT_EQ(echo, c.echo);
    EXPECT_EQ(last, c.last);
  }
}

TEST(LineEditorTest, ARefusalKeepsTheTextAndShowsTheReason) {
  LineEditor ed("Password", U'*');
  std::string echo;
  for (const Key& k : Decode("short")) ed.Apply(k, &echo);
  std::string shown = ed.Refuse("Password must have more than 8 characters");
  EXPECT_NE(shown.find("Password must have more than 8 characters"), std::string::npos);
  // The five typed characters come back as five masks at the very end, which leaves the cursor
  // where typing goes on.
  EXPECT_TRUE(shown.ends_with("Password: *****")) << shown;
  EXPECT_EQ(shown.find("short"), std::string::npos);  // the secret never shows
  for (const Key& k : Decode("\x15")) ed.Apply(k, &echo);
  EXPECT_EQ(ed.text(), "");
}

TEST(SelectListTest, MarkMovesWithinTheListAndTheViewScrolls) {
  // Four entries with a view of two: the drawing is the label line plus two entry lines, which is
  // why Erase goes up three lines.
  SelectList list("Select Your Robot", {"a", "b", "c", "d"}, 2);
  EXPECT_EQ(list.Show(), "Select Your Robot:\r\n> a\x1b[K\r\n  b\x1b[K\r\n");
  EXPECT_EQ(list.Erase(), "\x1b[3A\r\x1b[J");
  for (const Key& k : Decode("\x1b[A")) list.Apply(k);
  EXPECT_EQ(list.marked(), 0u);
  // Two downs from entry 0 mark entry 2, which is outside the first view of a and b, so the view
  // moves on to b and c.
  for (const Key& k : Decode("\x1b[B\x1b[B")) list.Apply(k);
  EXPECT_EQ(list.marked(), 2u);
  EXPECT_EQ(list.Show(), "Select Your Robot:\r\n  b\x1b[K\r\n> c\x1b[K\r\n");
  // Three more downs from entry 2 stop at 3, the last index. The mark doesn't wrap round.
  for (const Key& k : Decode("\x0e\x0e\x0e")) list.Apply(k);
  EXPECT_EQ(list.marked(), 3u);
  EXPECT_EQ(list.Apply(Key{KeyKind::kEnter}), SelectList::Outcome::kPicked);
  EXPECT_EQ(list.Apply(Key{KeyKind::kInterrupt}), SelectList::Outcome::kInterrupted);
  EXPECT_EQ(list.Apply(Key{KeyKind::kEndOfInput}), SelectList::Outcome::kEnded);
  SelectList none("Select Your Robot", {});
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.Show(), "Select Your Robot:\r\n  (nothing to select)\r\n");
}

// The bound is inclusive: 7 bytes are refused and 8 accepted. Four two-byte characters make 8
// bytes and pass.
TEST(RulesTest, LengthRules) {
  struct Case {
    Validator rule;
    std::string answer;
    std::string error;  // empty: accepted
  } cases[] = {
      {PasswordRule(), "1234567", "Password must have more than 8 characters"},
      {PasswordRule(), "12345678", ""},
      {PasswordRule(), "", "Password must have more than 8 characters"},
      {PasswordRule(), "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", ""},  // bytes, not characters
      {MinLength("Username", 3), "ab", "Username must have more than 3 characters"},
      {MinLength("Username", 3), "abc", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Result<void> r = c.rule(c.answer);
    EXPECT_EQ(r ? "" : r.error().text, c.error);
  }
}

}  // namespace
}  // namespace kv::input
