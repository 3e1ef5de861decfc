/*
 * Turns section and row positions into texts, counts and sound names, keeping no state between
 * calls. The readers chain lookups from the document's root, so a failed step simply passes its
 * empty result down the chain. A tapped row goes through itemNumber and then letterSoundName.
 */
#include "chart/LetterTable.h"

namespace {
JsonValue sectionAt(const JsonValue& document, std::int64_t section) {
  return jsonLookup(jsonLookup(document, "sections"), section);
}
}  // namespace

std::int64_t letterSectionCount(const JsonValue& document) { return jsonCount(jsonLookup(document, "sections")); }

std::int64_t letterRowCount(const JsonValue& document, std::int64_t section) {
  return jsonCount(jsonLookup(sectionAt(document, section), "letters"));
}

std::optional<std::string> letterSectionHeader(const JsonValue& document, std::int64_t section) {
  return jsonText(jsonLookup(sectionAt(document, section), "name"));
}

std::optional<std::string> letterRowText(const JsonValue& document, std::int64_t section, std::int64_t row,
                                         std::string_view key) {
  return jsonText(jsonLookup(jsonLookup(jsonLookup(sectionAt(document, section), "letters"), row), key));
}

// Section 2, row 3 gives 2 * 4 + 3 = 11. Section 7 starts at 28 and section 8 at 30, so the
// numbering runs on without a gap only while section 7 has two rows.
std::optional<std::int64_t> itemNumber(std::int64_t section, std::int64_t row) {
  std::int64_t result = 0;
  if (section <= 7) {
    std::int64_t base = 0;
    if (__builtin_mul_overflow(section, std::int64_t{4}, &base) || __builtin_add_overflow(base, row, &result)) {
      return std::nullopt;
    }
  } else if (__builtin_add_overflow(row, std::int64_t{30}, &result)) {
    return std::nullopt;
  }
  return result;
}

std::optional<std::string> letterSoundName(std::int64_t item) {
  std::int64_t next = 0;
  // Sound names count from one while items count from zero: item 11 is named "12".
  if (__builtin_add_overflow(item, std::int64_t{1}, &next)) return std::nullopt;
  return decimalText(next);
}

std::string itemLogText(std::int64_t item) { return "Item:" + decimalText(item); }
