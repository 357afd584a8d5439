// Key decoding: a small state machine over escape sequences.
#include "input/keys.h"

namespace kv::input {

std::optional<Key> KeyDecoder::Feed(unsigned char b) {
  switch (state_) {
    case State::kEscape:
      // Any other byte after ESC is used up by the sequence, so Alt-x gives one kOther and no
      // text.
      state_ = b == '[' ? State::kCsi : b == 'O' ? State::kSs3 : State::kPlain;
      if (state_ == State::kPlain) return Key{KeyKind::kOther};
      return std::nullopt;
    case State::kCsi:
      // A byte from 0x40 to 0x7e ends the sequence. In ESC [ 3 ~ the 3 is dropped here and ~ falls
      // through as the final byte.
      if (b < 0x40 || b > 0x7e) return std::nullopt;  // parameter and intermediate bytes
      [[fallthrough]];
    case State::kSs3:
      // The state is reset before any return below, so the next byte starts a new key.
      state_ = State::kPlain;
      if (b == 'A') return Key{KeyKind::kUp};
      if (b == 'B') return Key{KeyKind::kDown};
      return Key{KeyKind::kOther};
    case State::kPlain:
      break;
  }
  switch (b) {
    case 0x1b:
      state_ = State::kEscape;
      return std::nullopt;
    case '\r':
    case '\n':
      return Key{KeyKind::kEnter};
    case 0x7f:
    case 0x08:
      return Key{KeyKind::kBackspace};
    case 0x15:
      return Key{KeyKind::kClearLine};
    case 0x03:
      return Key{KeyKind::kInterrupt};
    case 0x04:
      return Key{KeyKind::kEndOfInput};
    case 0x10:
      return Key{KeyKind::kUp};
    case 0x0e:
      return Key{KeyKind::kDown};
    default:
      break;
  }
  // This must follow the switch, which has already taken the control bytes with a meaning. Bytes
  // from 0x80 up pass as text.
  if (b < 0x20) return Key{KeyKind::kOther};
  return Key{KeyKind::kText, b};
}

}  // namespace kv::input
