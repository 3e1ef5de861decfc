// The JSON reader: a parsed document and read-only handles into it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

// A parsed document, shared by every handle into it. Immutable once parsed.
using JsonDocument = std::shared_ptr<const nlohmann::json>;

// Documents nested deeper than this (arrays and objects inside each other) are refused:
// copying or destroying them would recurse past the stack.
inline constexpr int kJsonMaxDepth = 512;

// A handle to one value of a parsed document, or the null value. Copying a handle or
// looking up a member never copies the document: the handle shares the parsed root and
// points at a node of it.
class JsonValue {
 public:
  JsonValue() = default;  // the null value

  // The node this handle points at; nullptr for the null value (also for a JSON null).
  const nlohmann::json* node() const { return node_; }
  bool isNull() const;

 private:
  friend JsonValue jsonFromObject(JsonDocument object);
  friend JsonValue jsonLookup(const JsonValue& value, std::int64_t index);
  friend JsonValue jsonLookup(const JsonValue& value, std::string_view key);
  JsonValue(JsonDocument root, const nlohmann::json* node) : root_(std::move(root)), node_(node) {}

  JsonDocument root_;
  const nlohmann::json* node_ = nullptr;
};

// Parses bytes into a document. Top-level fragments (a bare number, text, boolean or null)
// are accepted. Gives nullptr for bytes that do not parse (invalid syntax, invalid UTF-8,
// truncated input) and for documents nested deeper than kJsonMaxDepth. Never throws.
JsonDocument jsonParseDocument(std::span<const std::uint8_t> bytes);
JsonDocument jsonParseDocument(std::string_view bytes);

// The value of bytes; the null value when they do not parse.
JsonValue jsonFromData(std::span<const std::uint8_t> bytes);
JsonValue jsonFromData(std::string_view bytes);

// Wraps an already parsed document (nullptr gives the null value).
JsonValue jsonFromObject(JsonDocument object);

// The null value.
JsonValue jsonNull();

// Array length, number of object members, 0 for any other kind.
std::int64_t jsonCount(const JsonValue& value);

// The element at index when value is an array and 0 <= index < its length, else null.
JsonValue jsonLookup(const JsonValue& value, std::int64_t index);
// The member named key when value is an object holding it, else null.
JsonValue jsonLookup(const JsonValue& value, std::string_view key);

// The text of a JSON string (the empty text included); none for every other kind.
std::optional<std::string> jsonText(const JsonValue& value);

// A number's integer part (cut toward zero), a boolean as 1 or 0, a text that scans wholly
// (white space around it aside) as one decimal floating-point number as that number's
// integer part; 0 for everything else. Values beyond the signed 64-bit range are clamped to
// INT64_MIN or INT64_MAX.
std::int64_t jsonInteger(const JsonValue& value);

// Decimal text of an integer: a minus sign for negatives, no leading zeros, no grouping.
std::string decimalText(std::int64_t n);
