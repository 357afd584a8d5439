// The character sets of legacy workbooks, turned into UTF-8: BIFF8 texts are Latin-1 ("compressed") or
// UTF-16LE; BIFF5 texts are bytes of the workbook's code page. Bytes that do not decode become U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv::lib::xls {

// Latin-1 bytes: each byte is the code point of the same value.
void AppendLatin1(std::string& out, std::string_view bytes);
// UTF-16LE units (an odd last byte is dropped); an unpaired surrogate becomes U+FFFD.
void AppendUtf16(std::string& out, std::string_view bytes);

// Decodes the bytes of one BIFF5 code page (the CODEPAGE record's number: 1251, 1252, 437, 932, 10000,
// ...). Code page 0 and numbers this system has no table for read as Windows-1251.
class CodepageDecoder {
 public:
  explicit CodepageDecoder(std::uint16_t codepage = 0);
  ~CodepageDecoder();
  CodepageDecoder(const CodepageDecoder&) = delete;
  CodepageDecoder& operator=(const CodepageDecoder&) = delete;

  std::string Decode(std::string_view bytes);
  // The character set in use ("CP1251", "UTF-16LE", ...).
  const std::string& Charset() const { return charset_; }

 private:
  std::string charset_;
  void* cd_ = nullptr;  // iconv descriptor
};

}  // namespace kv::lib::xls
