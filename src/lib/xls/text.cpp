// Character set decoding for legacy workbook texts.
#include "lib/xls/text.h"

#include <iconv.h>

#include <cerrno>

#include "json/utf8.h"

namespace kv::lib::xls {

void AppendLatin1(std::string& out, std::string_view bytes) {
  for (unsigned char b : bytes) json::utf8::Append(out, b);
}

void AppendUtf16(std::string& out, std::string_view bytes) {
  auto unit = [&](std::size_t i) -> char32_t {
    return static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
  };
  std::size_t n = bytes.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    char32_t u = unit(2 * i);
    // The test for a following unit keeps the look-ahead inside the bytes; a high surrogate in
    // last place counts as unpaired.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      char32_t lo = unit(2 * i + 2);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
        // extra step of i then passes over the low half.
        json::utf8::Append(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    json::utf8::Append(out, u);  // unpaired surrogates become U+FFFD there
  }
}

namespace {

std::string CharsetOf(std::uint16_t cp) {
  switch (cp) {
    case 367:
      return "ASCII";
    case 1200:
      return "UTF-16LE";
    case 10000:
    case 32768:
      return "MACINTOSH";
    case 10006:
      return "MACGREEK";
    case 10007:
      return "MACCYRILLIC";
    case 10029:
      return "MACCENTRALEUROPE";
    case 10079:
      return "MACICELAND";
    case 10081:
      return "MACTURKISH";
    case 32769:
      return "CP1252";
    case 437:
    case 737:
    case 775:
    case 850:
    case 852:
    case 855:
    case 857:
    case 860:
    case 861:
    case 862:
    case 863:
    case 864:
    case 865:
    case 866:
    case 869:
    case 874:
    case 932:
    case 936:
    case 949:
    case 950:
    case 1250:
    case 1251:
    case 1252:
    case 1253:
    case 1254:
    case 1255:
    case 1256:
    case 1257:
    case 1258:
    case 1361:
      return "CP" + std::to_string(cp);
    default:
      return "CP1251";
  }
}

}  // namespace

CodepageDecoder::CodepageDecoder(std::uint16_t codepage) : charset_(CharsetOf(codepage)) {
  iconv_t cd = iconv_open("UTF-8", charset_.c_str());
  // iconv_open reports failure as -1, not as null. The name changes along with the retry so that
  // Charset() tells the fallback; if that fails too, cd_ stays null and Decode reads the bytes as
  // Latin-1.
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    charset_ = "CP1251";
    cd = iconv_open("UTF-8", charset_.c_str());
  }
  cd_ = cd == reinterpret_cast<iconv_t>(-1) ? nullptr : cd;
}

CodepageDecoder::~CodepageDecoder() {
  if (cd_) iconv_close(static_cast<iconv_t>(cd_));
}

// The conversion state lives in the shared descriptor, so two calls on one decoder must not
// overlap.
std::string CodepageDecoder::Decode(std::string_view bytes) {
  std::string out;
  if (!cd_) {
    AppendLatin1(out, bytes);
    return out;
  }
  auto cd = static_cast<iconv_t>(cd_);
  // Puts the descriptor back in its initial state, so nothing left from an earlier text affects
  // this one.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char buf[1024];
  while (in_left > 0) {
    char* o = buf;
    std::size_t o_left = sizeof buf;
    std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    // What was converted is stored before the result is examined, so text ahead of a bad byte
    // stays ahead of its U+FFFD.
    out.append(buf, o - buf);
    if (r != static_cast<std::size_t>(-1)) continue;
    // E2BIG only means that buf is full: in and in_left have already advanced, and the next round
    // goes on with an empty buffer.
    if (errno == E2BIG) continue;
    // An invalid or cut-off sequence: one byte becomes U+FFFD and decoding goes on after it.
    json::utf8::Append(out, 0xFFFD);
    ++in;
    --in_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // A call without input writes out whatever the converter still holds back for a stateful
  // character set.
  char* o = buf;
  std::size_t o_left = sizeof buf;
  iconv(cd, nullptr, nullptr, &o, &o_left);
  out.append(buf, o - buf);
  return out;
}

}  // namespace kv::lib::xls
