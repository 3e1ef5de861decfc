// The letter table: the sectioned letters of the chart, read from the bundle's "letters.json",
// and the item numbering that names each row's letter sound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/JsonValue.h"

// The bundle resource holding the letter table, and the type of the letter sounds.
inline constexpr const char* kLetterTableName = "letters";
inline constexpr const char* kLetterTableType = "json";
inline constexpr const char* kLetterSoundType = "caf";

// Every operation walks the document afresh from its root with one-element lookups; a
// missing member, a value of another kind or an index out of range gives 0 or none.

// The number of sections ("sections" counted).
std::int64_t letterSectionCount(const JsonValue& document);
// The number of letters of section s.
std::int64_t letterRowCount(const JsonValue& document, std::int64_t section);
// The header text of section s ("name"), none when it is not a text.
std::optional<std::string> letterSectionHeader(const JsonValue& document, std::int64_t section);
// One text of a letter: key is "letter", "title" or "inf".
std::optional<std::string> letterRowText(const JsonValue& document, std::int64_t section, std::int64_t row,
                                         std::string_view key);

// The item number of a row: section * 4 + row for sections 0 to 7, row + 30 for every later
// section. Checked arithmetic: none when the result does not fit in 64 bits, in which case
// no sound is named and none is played.
std::optional<std::int64_t> itemNumber(std::int64_t section, std::int64_t row);
// The name of an item's letter sound: the decimal text of the item number plus one; none when
// that does not fit in 64 bits.
std::optional<std::string> letterSoundName(std::int64_t item);
// The log text of a played item: "Item:" followed directly by the item number.
std::string itemLogText(std::int64_t item);
