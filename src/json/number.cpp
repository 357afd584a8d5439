// The number-keeping parser: nlohmann's own parser driven through a SAX handler that decides each number.
// nlohmann refuses a number whose double is infinite before any handler sees it; such a text is parsed a
// second time with those numbers replaced by 0, and their texts put back in their places.
#include "json/number.h"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "json/parse.h"

namespace kv::json {
namespace {

constexpr int kNumberOverflow = 406;  // nlohmann's out_of_range id for a number beyond a double

bool IsNumberChar(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Whether s is exactly one JSON number.
bool IsNumberToken(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

bool HasNonZeroMantissa(std::string_view s) {
  for (char c : s) {
    if (c == 'e' || c == 'E') return false;
    if (c >= '1' && c <= '9') return true;
  }
  return false;
}

class Sax {
 public:
  using Json = nlohmann::json;

  // kept: the texts of the numbers replaced by 0, by their place among all numbers of the text (replay).
  Sax(Json& root, Numbers numbers, const std::vector<std::pair<size_t, std::string_view>>* kept)
      : dom_(root, false), numbers_(numbers), kept_(kept) {}

  bool null() { return dom_.null(); }
  bool boolean(bool b) { return dom_.boolean(b); }
  bool number_integer(Json::number_integer_t v) {
    if (Replayed()) return true;
    if (numbers_ == Numbers::kFloats) return dom_.number_float(static_cast<double>(v), {});
    return dom_.number_integer(v);
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    if (Replayed()) return true;
    if (numbers_ == Numbers::kFloats) return dom_.number_float(static_cast<double>(v), {});
    return dom_.number_unsigned(v);
  }
  bool number_float(Json::number_float_t v, const std::string& s) {
    if (Replayed()) return true;
    // Reached for fractions and exponents, and for whole numbers that did not fit 64 bits.
    bool whole = s.find_first_not_of("-0123456789") == std::string::npos;
    if (whole || (v == 0 && HasNonZeroMantissa(s))) {
      Json n = NumberText(s);
      return dom_.binary(n.get_binary());
    }
    return dom_.number_float(v, s);
  }
  bool string(std::string& s) { return dom_.string(s); }
  bool binary(Json::binary_t& b) { return dom_.binary(b); }
  bool start_object(std::size_t n) { return ++depth_ <= kMaxDepth && dom_.start_object(n); }
  bool key(std::string& k) { return dom_.key(k); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return ++depth_ <= kMaxDepth && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class E>
  bool parse_error(std::size_t, const std::string&, const E& e) {
    overflow_ = e.id == kNumberOverflow;
    return false;
  }

  bool overflow() const { return overflow_; }

 private:
  // In the replay, whether this number is one that was replaced; it is then added as its text.
  bool Replayed() {
    if (!kept_) return false;
    size_t at = count_++;
    if (next_ >= kept_->size() || (*kept_)[next_].first != at) return false;
    Json n = NumberText((*kept_)[next_++].second);
    dom_.binary(n.get_binary());
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  Numbers numbers_;
  const std::vector<std::pair<size_t, std::string_view>>* kept_;
  size_t count_ = 0;  // numbers seen (replay)
  size_t next_ = 0;   // the next entry of kept_
  int depth_ = 0;
  bool overflow_ = false;
};

nlohmann::json Parse(std::string_view text, Numbers numbers,
                     const std::vector<std::pair<size_t, std::string_view>>* kept, bool* overflow) {
  nlohmann::json out;
  Sax sax(out, numbers, kept);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text, &sax);
  } catch (const nlohmann::json::exception&) {
    ok = false;
  }
  if (overflow) *overflow = sax.overflow();
  if (!ok) return nlohmann::json(nlohmann::json::value_t::discarded);
  return out;
}

}  // namespace

nlohmann::json NumberText(std::string_view text) {
  nlohmann::json::binary_t::container_type bytes(text.begin(), text.end());
  // nlohmann writes its locale's decimal point into a number's text; the text keeps JSON's.
  for (auto& b : bytes) {
    if (!IsNumberChar(static_cast<char>(b))) b = '.';
  }
  return nlohmann::json::binary(std::move(bytes), kNumberTextSubtype);
}

bool KeepsText(std::string_view s) {
  if (s.find_first_not_of("-0123456789") == std::string_view::npos) {
    const char* end = s.data() + s.size();
    if (!s.empty() && s[0] == '-') {
      std::int64_t n = 0;
      auto r = std::from_chars(s.data(), end, n);
      return r.ec != std::errc() || r.ptr != end;
    }
    std::uint64_t n = 0;
    auto r = std::from_chars(s.data(), end, n);
    return r.ec != std::errc() || r.ptr != end;
  }
  std::string text(s);
  double d = std::strtod(text.c_str(), nullptr);
  return std::isinf(d) || (d == 0 && HasNonZeroMantissa(s));
}

nlohmann::json ParseKeepingNumbers(std::string_view text, Numbers numbers) {
  bool overflow = false;
  nlohmann::json out = Parse(text, numbers, nullptr, &overflow);
  if (!overflow) return out;
  // Numbers outside strings, in document order; in a valid text each run of number characters that
  // begins with a digit or '-' is one number.
  std::vector<std::pair<size_t, std::string_view>> kept;
  std::string copy;
  copy.reserve(text.size());
  size_t count = 0;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '"') {
      size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      j = std::min(j + 1, text.size());
      copy.append(text.substr(i, j - i));
      i = j;
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      size_t j = i;
      while (j < text.size() && IsNumberChar(text[j])) ++j;
      std::string_view run = text.substr(i, j - i);
      if (IsNumberToken(run) && KeepsText(run)) {
        kept.emplace_back(count, run);
        copy += '0';
      } else {
        copy.append(run);
      }
      ++count;
      i = j;
      continue;
    }
    copy += c;
    ++i;
  }
  return Parse(copy, numbers, &kept, nullptr);
}

}  // namespace kv::json
