#include "JsonValue.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

// A SAX pass that only checks the nesting depth; it stops at the first level too deep.
class DepthCheck : public nlohmann::json_sax<json> {
 public:
  bool tooDeep = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return enter(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool enter() {
    if (++depth_ > kJsonMaxDepth) {
      tooDeep = true;
      return false;
    }
    return true;
  }
  bool leave() {
    --depth_;
    return true;
  }
  int depth_ = 0;
};

std::int64_t clampToInt64(double d) {
  if (std::isnan(d)) return 0;
  d = std::trunc(d);
  // 2^63 is exactly representable; anything at or above it does not fit.
  if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether s is one decimal floating-point number: optional sign, digits with an optional
// fraction (at least one digit in all), optional exponent.
bool scansAsDecimal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == s.size();
}

std::int64_t integerOfText(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  if (!scansAsDecimal(s)) return 0;
  // Whole numbers that fit are read exactly; everything else goes through a double.
  std::int64_t exact = 0;
  std::string_view digits = s.front() == '+' ? s.substr(1) : s;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), exact);
  if (ec == std::errc() && end == digits.data() + digits.size()) return exact;
  // from_chars reads the C form whatever the program's locale says.
  double d = 0;
  auto [dend, dec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
  if (dec == std::errc::result_out_of_range) {
    // Too small to represent is 0; too large clamps by its sign.
    auto e = digits.find_first_of("eE");
    if (e != std::string_view::npos && e + 1 < digits.size() && digits[e + 1] == '-') return 0;
    return s.front() == '-' ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  if (dec != std::errc() || dend != digits.data() + digits.size()) return 0;
  return clampToInt64(d);
}

}  // namespace

bool JsonValue::isNull() const { return node_ == nullptr || node_->is_null(); }

JsonDocument jsonParseDocument(std::span<const std::uint8_t> bytes) {
  const auto* begin = bytes.data();
  const auto* end = bytes.data() + bytes.size();
  // A raw NUL byte is never valid JSON, but the parser takes one as the end of input and
  // would accept "[1]\0" and whatever follows it.
  if (std::find(begin, end, std::uint8_t{0}) != end) return nullptr;
  DepthCheck check;
  if (!json::sax_parse(begin, end, &check, nlohmann::detail::input_format_t::json, true, false) ||
      check.tooDeep) {
    return nullptr;
  }
  json parsed = json::parse(begin, end, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return nullptr;
  return std::make_shared<const json>(std::move(parsed));
}

JsonDocument jsonParseDocument(std::string_view bytes) {
  return jsonParseDocument(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

JsonValue jsonFromData(std::span<const std::uint8_t> bytes) { return jsonFromObject(jsonParseDocument(bytes)); }
JsonValue jsonFromData(std::string_view bytes) { return jsonFromObject(jsonParseDocument(bytes)); }

// A JSON null, at the top or inside a document, is handed out as the null value, so that the
// null value never has a node.
JsonValue jsonFromObject(JsonDocument object) {
  if (!object || object->is_null()) return JsonValue();
  const json* node = object.get();
  return JsonValue(std::move(object), node);
}

JsonValue jsonNull() { return JsonValue(); }

std::int64_t jsonCount(const JsonValue& value) {
  const json* n = value.node();
  if (n == nullptr) return 0;
  if (n->is_array() || n->is_object()) return static_cast<std::int64_t>(n->size());
  return 0;
}

JsonValue jsonLookup(const JsonValue& value, std::int64_t index) {
  const json* n = value.node_;
  if (n == nullptr || !n->is_array() || index < 0 || static_cast<std::uint64_t>(index) >= n->size()) {
    return JsonValue();
  }
  const json* element = &(*n)[static_cast<std::size_t>(index)];
  if (element->is_null()) return JsonValue();
  return JsonValue(value.root_, element);
}

JsonValue jsonLookup(const JsonValue& value, std::string_view key) {
  const json* n = value.node_;
  if (n == nullptr || !n->is_object()) return JsonValue();
  auto it = n->find(key);
  if (it == n->end()) return JsonValue();
  if (it->is_null()) return JsonValue();
  return JsonValue(value.root_, &*it);
}

std::optional<std::string> jsonText(const JsonValue& value) {
  const json* n = value.node();
  if (n == nullptr || !n->is_string()) return std::nullopt;
  return n->get_ref<const std::string&>();
}

std::int64_t jsonInteger(const JsonValue& value) {
  const json* n = value.node();
  if (n == nullptr) return 0;
  switch (n->type()) {
    case json::value_t::number_integer:
      return n->get<std::int64_t>();
    case json::value_t::number_unsigned: {
      auto u = n->get<std::uint64_t>();
      return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? std::numeric_limits<std::int64_t>::max()
                 : static_cast<std::int64_t>(u);
    }
    case json::value_t::number_float:
      return clampToInt64(n->get<double>());
    case json::value_t::boolean:
      return n->get<bool>() ? 1 : 0;
    case json::value_t::string:
      return integerOfText(n->get_ref<const std::string&>());
    default:
      return 0;
  }
}

std::string decimalText(std::int64_t n) { return std::to_string(n); }
