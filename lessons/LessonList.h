// The lesson list: the lesson server's answer to "/getClass.php", one row per lesson.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/json/JsonValue.h"

// The number of rows (jsonCount of the document).
std::int64_t lessonCount(const JsonValue& document);
// The row's "id" read as an integer (jsonInteger: numbers and numeric texts cut toward zero).
std::int64_t lessonNumber(const JsonValue& document, std::int64_t row);
// The row's "icon", "title" and "date" texts; none when missing or not a text.
std::optional<std::string> lessonIconAddress(const JsonValue& document, std::int64_t row);
std::optional<std::string> lessonTitle(const JsonValue& document, std::int64_t row);
std::optional<std::string> lessonDate(const JsonValue& document, std::int64_t row);
