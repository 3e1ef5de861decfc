// The sample lesson server's content: the lessons of its data file and the icon files beside it.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

struct LessonData {
  // The lessons as the data file lists them: "id" (a whole number or a text holding one),
  // "icon" (a file name in icons/), "title" and "date" (texts).
  nlohmann::ordered_json lessons;
  // The bytes of every .png file in icons/, by plain file name ("1.png").
  std::map<std::string, std::string> icons;
};

// Reads DIR/lessons.json and the .png files of DIR/icons/. Gives none, with the reason in
// error, when the data file is missing, does not parse, is not an array of lessons of the
// shape above, or names an icon that is not there.
std::optional<LessonData> loadLessonData(const std::filesystem::path& dir, std::string& error);

// The answer to the lesson list request: a JSON array of {"id", "icon", "title", "date"}
// in the data file's order, each icon address being base + "/icons/" + the file name.
std::string lessonListBody(const LessonData& data, std::string_view base);

// An http:// or https:// address with a host, its trailing slashes removed; none for text
// that is not one.
std::optional<std::string> normalisedBase(std::string_view text);
