// The lesson list: the row count and each row's lesson number, icon address, title and date.
#include "lessons/LessonList.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace {

// The ends of the 64-bit range serve twice: as row indices far outside a list, and as the values
// that lesson numbers too large to hold are clamped to.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// No parse error comes back from here; the first test relies on bytes such as "<html>" still
// giving a value that holds no rows.
JsonValue parse(std::string_view bytes) { return jsonFromData(bytes); }

// Everything one row shows, read through the lesson list operations.
struct Row {
  // The number has no absent state, so a missing one reads as 0, whereas the texts below keep
  // absent (nullopt) apart from empty.
  std::int64_t number;
  std::optional<std::string> icon, title, date;
  bool operator==(const Row&) const = default;
};

// The row index goes to the four readers unchecked, so tests can pass negative and huge values and
// see how each reader handles them.
Row readRow(const JsonValue& document, std::int64_t row) {
  return {lessonNumber(document, row), lessonIconAddress(document, row), lessonTitle(document, row),
          lessonDate(document, row)};
}

// An object with no members would compare equal to this as well, so tests that expect it also
// check the row count.
const Row kNoLesson = {0, std::nullopt, std::nullopt, std::nullopt};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Row; failed comparisons then print the fields instead of raw bytes.
void PrintTo(const Row& row, std::ostream* out) {
  *out << "{" << row.number << ", " << testing::PrintToString(row.icon) << ", " << testing::PrintToString(row.title)
       << ", " << testing::PrintToString(row.date) << "}";
}

TEST(LessonList, DocumentsThatAreNotListsHaveNoRows) {
  const char* cases[] = {"[]", R"("lessons")", R"("")", "12", "0", "true", "false", "null", "<html>", ""};
  for (const char* bytes : cases) {
    SCOPED_TRACE(bytes);
    JsonValue document = parse(bytes);
    EXPECT_EQ(lessonCount(document), 0);
    // Row 0 would be the first of any real list, so it must be refused here just like the indices
    // on either side of it.
    for (std::int64_t row : {std::int64_t{0}, std::int64_t{1}, std::int64_t{-1}}) {
      EXPECT_EQ(readRow(document, row), kNoLesson);
    }
  }
  EXPECT_EQ(lessonCount(jsonNull()), 0);
  EXPECT_EQ(readRow(jsonNull(), 0), kNoLesson);
}

TEST(LessonList, OneLessonReadsExactlyAsItStands) {
  JsonValue document = parse(R"([{
    "id": 7,
    "icon": "http:\/\/127.0.0.1:8080\/icons\/7.png?size=2",
    "title": "  Lesson \"seven\" \u2013 \u00e4 ",
    "date": "2014-03-05 10:00:00",
    "teacher": "not read"
  }])");
  ASSERT_EQ(lessonCount(document), 1);
  const Row expected = {7, "http://127.0.0.1:8080/icons/7.png?size=2", "  Lesson \"seven\" \xe2\x80\x93 \xc3\xa4 ",
                        "2014-03-05 10:00:00"};
  EXPECT_EQ(readRow(document, 0), expected);
  // Row 1 equals the count and is the first index out of range; the two extremes would expose an
  // index that is narrowed or added to before its range check.
  for (std::int64_t row : {std::int64_t{1}, std::int64_t{-1}, std::int64_t{2}, kMax, kMin}) {
    SCOPED_TRACE(row);
    EXPECT_EQ(readRow(document, row), kNoLesson);
  }
}

TEST(LessonList, AnObjectDocumentCountsMembersButHoldsNoLessons) {
  JsonValue document = parse(R"({
    "0": {"id": 1, "icon": "http://h/1.png", "title": "One", "date": "d1"},
    "1": {"id": 2, "icon": "http://h/2.png", "title": "Two", "date": "d2"}
  })");
  // The count alone does not promise readable rows: both members are counted, yet rows are looked
  // up by array position, so even the names "0" and "1" match nothing.
  EXPECT_EQ(lessonCount(document), 2);
  EXPECT_EQ(readRow(document, 0), kNoLesson);
  EXPECT_EQ(readRow(document, 1), kNoLesson);
}

TEST(LessonList, ElementsThatAreNotObjectsHoldNoLesson) {
  // The fifth element is an array around a lesson object; its row must stay empty because the
  // readers do not look inside nested arrays.
  JsonValue document = parse(R"(["a text", 5, null, true, [{"id": 3, "title": "nested"}], {"id": 9, "title": "ok"}])");
  ASSERT_EQ(lessonCount(document), 6);
  for (std::int64_t row = 0; row < 5; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(readRow(document, row), kNoLesson);
  }
  // Unusable elements keep their positions, so the one real lesson is at row 5 and not at row 0.
  const Row last = {9, std::nullopt, "ok", std::nullopt};
  EXPECT_EQ(readRow(document, 5), last);
}

TEST(LessonList, LessonNumberFromNumbersAndTexts) {
  struct Case {
    const char* id;  // the JSON of the "id" member, nullptr for no "id"
    std::int64_t number;
  };
  // Fractions are cut toward zero, so -7.9 gives -7 where rounding down would give -8. A text may
  // have white space around its number but nothing else, so "8a" gives 0 and not 8. Values outside
  // the range clamp: 18446744073709551615 gives 9223372036854775807 instead of wrapping to -1.
  const Case cases[] = {
      {"7", 7},
      {"12.9", 12},
      {"-7.9", -7},
      {"0", 0},
      {R"("12")", 12},
      {R"("12.9")", 12},
      {R"("-3.5")", -3},
      {R"(" 8 ")", 8},
      {R"("\t8\n")", 8},
      {R"("8a")", 0},
      {R"("abc")", 0},
      {R"("")", 0},
      {R"("1e2")", 100},
      {"true", 1},
      {"false", 0},
      {"null", 0},
      {"[]", 0},
      {"[7]", 0},
      {"{}", 0},
      {R"({"id":7})", 0},
      {"1e300", kMax},
      {"-1e300", kMin},
      {"18446744073709551615", kMax},
      {R"("99999999999999999999")", kMax},
      {nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id ? c.id : "no id");
    // For the id text 12.9 this builds {"title":"t","id":12.9}; the title is there in every case,
    // to show that an odd id leaves the other members readable.
    std::string lesson = c.id ? std::string(R"({"title":"t","id":)") + c.id + "}" : R"({"title":"t"})";
    JsonValue document = parse("[" + lesson + "]");
    // Without this check the cases expecting 0 would also pass on a document that failed to parse,
    // since a missing row reads as 0 too.
    ASSERT_EQ(lessonCount(document), 1);
    EXPECT_EQ(lessonNumber(document, 0), c.number);
    EXPECT_EQ(lessonTitle(document, 0), "t");
  }
}

TEST(LessonList, IconTitleAndDateAreTextsOnly) {
  using Reader = std::optional<std::string> (*)(const JsonValue&, std::int64_t);
  struct Field {
    const char* key;
    Reader read;
  };
  const Field fields[] = {{"icon", lessonIconAddress}, {"title", lessonTitle}, {"date", lessonDate}};
  struct Case {
    const char* value;  // the JSON of the member, nullptr for no member
    std::optional<std::string> text;
  };
  // Unlike the lesson number, these members are not converted: "5" in quotes is a text, while a
  // bare 5 counts as missing.
  const Case cases[] = {
      {R"("x")", "x"},
      {R"("")", ""},
      {R"("5")", "5"},
      {"5", std::nullopt},
      {"0", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {R"(["x"])", std::nullopt},
      {R"({"text":"x"})", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const Field& field : fields) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(field.key) + " = " + (c.value ? c.value : "missing"));
      // The id always comes first, so a further member can be added with a leading comma, as in
      // {"id":4,"icon":"x"}.
      std::string lesson = R"({"id":4)";
      if (c.value) lesson += std::string(R"(,")") + field.key + R"(":)" + c.value;
      lesson += "}";
      JsonValue document = parse("[" + lesson + "]");
      ASSERT_EQ(lessonCount(document), 1);
      EXPECT_EQ(field.read(document, 0), c.text);
      EXPECT_EQ(lessonNumber(document, 0), 4);
      // The other two texts are missing whatever this one holds.
      for (const Field& other : fields) {
        // The readers are plain function pointers, so comparing them tells whether this is the
        // field under test.
        if (other.read != field.read) {
          EXPECT_EQ(other.read(document, 0), std::nullopt) << other.key;
        }
      }
    }
  }
}

TEST(LessonList, ReadingRowsTwiceGivesTheSameAnswers) {
  JsonDocument body = jsonParseDocument(std::string_view(R"([
    {"id": "1", "icon": "http://h/1.png", "title": "One", "date": "2014-01-01"},
    {"id": 2.5, "title": "Two"},
    "broken",
    {"id": 3, "icon": "http://h/3.png", "title": "Three", "date": "2014-01-03"}
  ])"));
  // A failed parse must stop the test here, because the next step moves the document away and body
  // cannot be used afterwards.
  ASSERT_NE(body, nullptr);
  // The screen wraps the parsed body and keeps only the value.
  JsonValue document = jsonFromObject(std::move(body));

  const Row expected[] = {
      {1, "http://h/1.png", "One", "2014-01-01"},
      {2, std::nullopt, "Two", std::nullopt},
      kNoLesson,
      {3, "http://h/3.png", "Three", "2014-01-03"},
  };
  // The second pass would differ if reading a row consumed or altered the document; the count is
  // taken once more after the last read for the same reason.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    ASSERT_EQ(lessonCount(document), 4);
    for (std::int64_t row = 0; row < 4; ++row) EXPECT_EQ(readRow(document, row), expected[row]) << "row " << row;
  }
  EXPECT_EQ(lessonCount(document), 4);
}

}  // namespace
