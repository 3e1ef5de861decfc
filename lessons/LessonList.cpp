/*
 * Reads single fields out of the parsed lesson list by row number and key, with a fresh lookup on
 * each call.
 */
#include "lessons/LessonList.h"

namespace {
// The row number goes through unchecked, -1 included, which the list screen passes when it has no
// index path.
JsonValue member(const JsonValue& document, std::int64_t row, const char* key) {
  return jsonLookup(jsonLookup(document, row), key);
}
}  // namespace

std::int64_t lessonCount(const JsonValue& document) { return jsonCount(document); }
std::int64_t lessonNumber(const JsonValue& document, std::int64_t row) { return jsonInteger(member(document, row, "id")); }
std::optional<std::string> lessonIconAddress(const JsonValue& document, std::int64_t row) {
  return jsonText(member(document, row, "icon"));
}
std::optional<std::string> lessonTitle(const JsonValue& document, std::int64_t row) {
  return jsonText(member(document, row, "title"));
}
std::optional<std::string> lessonDate(const JsonValue& document, std::int64_t row) {
  return jsonText(member(document, row, "date"));
}
