/*
 * Loads the lessons and their icons into memory, checks them, and builds the list text the server
 * answers with. loadLessonData reads the icons first because each lesson is then checked against
 * them; the first fault ends the load with a reason and no data. lessonListBody relies on those
 * checks and takes fields without testing them, so give it only loaded data. normalisedBase yields
 * the slash-free address it expects.
 */
#include "tools/lesson-server/LessonData.h"

#include <fstream>
#include <sstream>

namespace {

std::optional<std::string> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  // An empty file gives an empty text, not none: inserting nothing sets the fail bit on bytes,
  // while only in is tested.
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(bytes).str();
}

bool isWholeNumberText(const std::string& text) {
  // A lone "-" and the empty text both end at start and are refused. "-12" passes, "+12" does not,
  // and length is unlimited.
  std::size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
  if (start == text.size()) return false;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// The reason a lesson is unfit to serve, or the empty text when it is fine.
std::string lessonFault(const nlohmann::ordered_json& lesson, const LessonData& data) {
  if (!lesson.is_object()) return "is not an object";
  auto id = lesson.find("id");
  if (id == lesson.end() ||
      !(id->is_number_integer() || (id->is_string() && isWholeNumberText(id->get<std::string>())))) {
    return "has no \"id\" that is a whole number or a text holding one";
  }
  for (const char* key : {"icon", "title", "date"}) {
    auto value = lesson.find(key);
    if (value == lesson.end() || !value->is_string()) return std::string("has no text \"") + key + "\"";
  }
  const auto& icon = lesson["icon"].get_ref<const std::string&>();
  if (!data.icons.contains(icon)) return "names the icon '" + icon + "', which is not in icons/";
  return {};
}

}  // namespace

std::optional<LessonData> loadLessonData(const std::filesystem::path& dir, std::string& error) {
  LessonData data;

  std::error_code failure;
  // With failure passed, a folder that cannot be opened gives an empty range instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(dir / "icons", failure)) {
    // The match is case-sensitive: "1.PNG" is skipped.
    if (!entry.is_regular_file(failure) || entry.path().extension() != ".png") continue;
    auto bytes = readFile(entry.path());
    if (!bytes) {
      error = "cannot read " + entry.path().string();
      return std::nullopt;
    }
    data.icons.emplace(entry.path().filename().string(), std::move(*bytes));
  }
  if (failure) {
    error = "cannot list " + (dir / "icons").string() + ": " + failure.message();
    return std::nullopt;
  }

  const auto file = dir / "lessons.json";
  auto text = readFile(file);
  if (!text) {
    error = "cannot read " + file.string();
    return std::nullopt;
  }
  data.lessons = nlohmann::ordered_json::parse(*text, nullptr, false);
  if (data.lessons.is_discarded()) {
    error = file.string() + " is not JSON";
    return std::nullopt;
  }
  if (!data.lessons.is_array()) {
    error = file.string() + " is not an array of lessons";
    return std::nullopt;
  }
  for (std::size_t i = 0; i < data.lessons.size(); ++i) {
    auto fault = lessonFault(data.lessons[i], data);
    if (!fault.empty()) {
      error = file.string() + ": lesson " + std::to_string(i) + " " + fault;
      return std::nullopt;
    }
  }
  return data;
}

std::string lessonListBody(const LessonData& data, std::string_view base) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& lesson : data.lessons) {
    // The id keeps its type: 7 stays a number, "7" a text. Other fields are left out.
    list.push_back({
        {"id", lesson["id"]},
        {"icon", std::string(base) + "/icons/" + lesson["icon"].get<std::string>()},
        {"title", lesson["title"]},
        {"date", lesson["date"]},
    });
  }
  return list.dump();
}

std::optional<std::string> normalisedBase(std::string_view text) {
  std::size_t schemeLength = 0;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (text.starts_with(scheme)) schemeLength = scheme.size();
  }
  if (schemeLength == 0) return std::nullopt;
  std::string_view rest = text.substr(schemeLength);
  while (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.empty() || rest.front() == '/' || rest.front() == ':') return std::nullopt;
  for (char c : rest) {
    // Where char is signed, bytes from 0x80 up would be negative and refused as control
    // characters.
    auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte == 0x7f || c == '?' || c == '#') return std::nullopt;
  }
  return std::string(text.substr(0, schemeLength + rest.size()));
}
