// Fuzz target: the JSON reader, then every letter-table and lesson-list operation on what it
// read. Whatever the bytes, the operations give 0 or none for anything out of range and never
// crash, overflow or read outside the document.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "chart/LetterTable.h"
#include "lessons/LessonList.h"
#include "platform/json/JsonValue.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Numbers the input itself picks: one small (to land on an existing section or row) and one
// from anywhere in the 64-bit range.
struct Picks {
  std::int64_t small = 0;
  std::int64_t wide = 0;
};

Picks picksFrom(std::span<const std::uint8_t> bytes) {
  Picks picks;
  if (!bytes.empty()) picks.small = bytes.front() % 40 - 4;
  if (bytes.size() >= sizeof picks.wide) {
    std::memcpy(&picks.wide, bytes.data() + bytes.size() - sizeof picks.wide, sizeof picks.wide);
  }
  return picks;
}

// The indices to try where count things exist: both sides of the range, its ends, the
// extremes of 64 bits and the input's own picks.
std::vector<std::int64_t> indicesAround(std::int64_t count, const Picks& picks) {
  return {kMin, kMin + 1, -1, 0, 1, count - 1, count, count + 1, kMax - 1, kMax, picks.small, picks.wide};
}

bool inRange(std::int64_t index, std::int64_t count) { return index >= 0 && index < count; }

std::int64_t parsedDecimal(const std::string& text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  fuzzCheck(error == std::errc() && end == text.data() + text.size(), "a decimal text reads back whole");
  return value;
}

void checkItem(std::int64_t item) {
  fuzzCheck(parsedDecimal(decimalText(item)) == item, "the decimal text of an item number reads back as it");
  fuzzCheck(itemLogText(item) == "Item:" + decimalText(item), "the log text is Item: and the number");
  auto sound = letterSoundName(item);
  if (item == kMax) {
    fuzzCheck(!sound, "the last item number names no sound");
  } else {
    fuzzCheck(sound && parsedDecimal(*sound) == item + 1, "the sound of an item is its number plus one");
  }
}

void exerciseLetterTable(const JsonValue& document, const Picks& picks) {
  static constexpr std::string_view kKeys[] = {"letter", "title", "inf", "", "name"};
  const std::int64_t sections = letterSectionCount(document);
  fuzzCheck(sections >= 0, "the section count is not negative");
  for (std::int64_t section : indicesAround(sections, picks)) {
    const std::int64_t rows = letterRowCount(document, section);
    const auto header = letterSectionHeader(document, section);
    fuzzCheck(rows >= 0, "a row count is not negative");
    if (!inRange(section, sections)) {
      fuzzCheck(rows == 0 && !header, "a section out of range has no rows and no header");
    }
    for (std::int64_t row : indicesAround(rows, picks)) {
      for (auto key : kKeys) {
        auto text = letterRowText(document, section, row, key);
        if (!inRange(row, rows)) fuzzCheck(!text, "a row out of range has no texts");
      }
      if (auto item = itemNumber(section, row)) checkItem(*item);
    }
  }
}

void exerciseLessonList(const JsonValue& document, const Picks& picks) {
  const std::int64_t lessons = lessonCount(document);
  fuzzCheck(lessons >= 0, "the lesson count is not negative");
  for (std::int64_t row : indicesAround(lessons, picks)) {
    const std::int64_t number = lessonNumber(document, row);
    const auto icon = lessonIconAddress(document, row);
    const auto title = lessonTitle(document, row);
    const auto date = lessonDate(document, row);
    if (!inRange(row, lessons)) {
      fuzzCheck(number == 0 && !icon && !title && !date, "a lesson row out of range has no number and no texts");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const JsonValue document = jsonFromData(bytes);
  const Picks picks = picksFrom(bytes);
  exerciseLetterTable(document, picks);
  exerciseLessonList(document, picks);
  // The items at the edges of the numbering, whatever the document holds.
  for (std::int64_t item : {kMin, kMin + 1, std::int64_t{-1}, std::int64_t{0}, kMax - 1, kMax, picks.wide}) {
    checkItem(item);
  }
  return 0;
}
