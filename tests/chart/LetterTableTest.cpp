// The letter table: sections, rows and texts read from the document, and the item numbering
// that names each row's letter sound.
#include "chart/LetterTable.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

// The ends of the 64-bit range serve both as absurd section and row numbers and as the edges where
// the item arithmetic would overflow.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr const char* kLetterKeys[] = {"letter", "title", "inf"};

JsonValue parse(std::string_view bytes) { return jsonFromData(bytes); }

// Section numbers and row numbers that a caller might ask for, in range or not.
const std::int64_t kProbes[] = {0, 1, 2, 5, -1, kMax, kMin};

// A section that has no rows and no header, and whose rows have no texts.
void expectEmptySection(const JsonValue& document, std::int64_t section) {
  SCOPED_TRACE("section " + std::to_string(section));
  EXPECT_EQ(letterRowCount(document, section), 0);
  EXPECT_EQ(letterSectionHeader(document, section), std::nullopt);
  // Each probed row is asked for all three keys, so an accidental hit under a single key or at a
  // negative or huge row shows up.
  for (std::int64_t row : kProbes) {
    for (const char* key : kLetterKeys) EXPECT_EQ(letterRowText(document, section, row, key), std::nullopt);
  }
}

// Two sections of the shape the bundle's letter table has, with members the table ignores.
constexpr const char* kTwoSections = R"({
  "version": 3,
  "sections": [
    {"name": "Vowels", "color": "red", "letters": [
      {"letter": "A", "title": "apple", "inf": "/a/"},
      {"letter": "E", "title": "egg", "inf": "/e/"},
      {"letter": "I", "title": "ink", "inf": "/i/", "extra": [1, 2]},
      {"letter": "O", "title": "orange", "inf": "/o/"}
    ]},
    {"name": "\u00c4 und \u00d6", "letters": [
      {"letter": "\u00c4", "title": "\u00c4pfel", "inf": ""}
    ]}
  ]
})";

TEST(LetterTable, ReadsSectionsRowsAndTextsOfAWellFormedTable) {
  JsonValue document = parse(kTwoSections);
  // ASSERT stops the test here, because the row checks below mean little if the document did not
  // give both sections.
  ASSERT_EQ(letterSectionCount(document), 2);
  EXPECT_EQ(letterRowCount(document, 0), 4);
  EXPECT_EQ(letterRowCount(document, 1), 1);
  EXPECT_EQ(letterSectionHeader(document, 0), "Vowels");
  EXPECT_EQ(letterSectionHeader(document, 1), "\xc3\x84 und \xc3\x96");

  struct Case {
    std::int64_t section, row;
    const char* letter;
    const char* title;
    const char* inf;
  };
  const Case cases[] = {
      {0, 0, "A", "apple", "/a/"},
      {0, 1, "E", "egg", "/e/"},
      {0, 2, "I", "ink", "/i/"},
      {0, 3, "O", "orange", "/o/"},
      {1, 0, "\xc3\x84", "\xc3\x84pfel", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.section) + "/" + std::to_string(c.row));
    EXPECT_EQ(letterRowText(document, c.section, c.row, "letter"), c.letter);
    EXPECT_EQ(letterRowText(document, c.section, c.row, "title"), c.title);
    // The last case expects an empty inf, which differs from no value: a text that is present but
    // empty is still returned.
    EXPECT_EQ(letterRowText(document, c.section, c.row, "inf"), c.inf);
  }
  // Reading changes nothing: a second pass gives the same answers.
  EXPECT_EQ(letterSectionCount(document), 2);
  EXPECT_EQ(letterRowText(document, 0, 3, "title"), "orange");
}

// Covers text that does not parse, top-level values that are not objects, a "sections" member of
// the wrong kind, and near misses of the key. "Sections" and "section" hold good data yet count as
// absent, so the key must match exactly, case included.
TEST(LetterTable, DocumentsWithoutASectionsArrayHaveNoSections) {
  const char* cases[] = {
      "not json",
      "",
      "5",
      R"("sections")",
      "true",
      "null",
      "[]",
      R"([{"name":"A","letters":[{"letter":"a"}]}])",
      "{}",
      R"({"sections":"A B C"})",
      R"({"sections":5})",
      R"({"sections":null})",
      R"({"sections":true})",
      R"({"sections":[]})",
      R"({"Sections":[{"name":"A","letters":[{"letter":"a"}]}]})",
      R"({"section":[{"name":"A","letters":[{"letter":"a"}]}]})",
  };
  for (const char* bytes : cases) {
    SCOPED_TRACE(bytes);
    JsonValue document = parse(bytes);
    EXPECT_EQ(letterSectionCount(document), 0);
    for (std::int64_t section : kProbes) expectEmptySection(document, section);
  }
  // A null value built directly must behave like the parsed ones above, without any parsing
  // involved.
  EXPECT_EQ(letterSectionCount(jsonNull()), 0);
  for (std::int64_t section : kProbes) expectEmptySection(jsonNull(), section);
}

TEST(LetterTable, SectionsAsAnObjectCountMembersButHoldNothing) {
  // Members named like indices are still not reached by a section number.
  JsonValue document = parse(R"({"sections":{
    "0": {"name": "A", "letters": [{"letter": "a", "title": "t", "inf": "i"}]},
    "1": {"name": "B", "letters": [{"letter": "b"}]},
    "x": {"name": "C"}
  }})");
  // The count takes in all three object members, "x" included, while the loop below finds no rows,
  // header or texts for 0, 1 and 2. A section number indexes arrays only.
  EXPECT_EQ(letterSectionCount(document), 3);
  for (std::int64_t section : {0, 1, 2}) expectEmptySection(document, section);
}

// Probes start at the first number past the end, section 3 of 3 and row 4 of 4, where an
// off-by-one would show, then go on to -1 and both ends of the 64-bit range.
TEST(LetterTable, SectionAndRowNumbersOutOfRangeGiveNothing) {
  JsonValue document = parse(R"({"sections":[
    {"name": "S0", "letters": [{"letter":"a","title":"b","inf":"c"}, {"letter":"d","title":"e","inf":"f"},
                               {"letter":"g","title":"h","inf":"i"}, {"letter":"j","title":"k","inf":"l"}]},
    {"name": "S1", "letters": []},
    {"name": "S2", "letters": [{"letter":"m","title":"n","inf":"o"}]}
  ]})");
  ASSERT_EQ(letterSectionCount(document), 3);
  ASSERT_EQ(letterRowCount(document, 0), 4);
  // The small numbers are written as std::int64_t because a braced list in a range-for needs a
  // single element type, and kMax and kMin already have that one.
  for (std::int64_t section : {std::int64_t{3}, std::int64_t{5}, std::int64_t{-1}, kMax, kMin}) {
    expectEmptySection(document, section);
  }
  for (std::int64_t row : {std::int64_t{4}, std::int64_t{9}, std::int64_t{-1}, kMax, kMin}) {
    SCOPED_TRACE("row " + std::to_string(row));
    for (const char* key : kLetterKeys) EXPECT_EQ(letterRowText(document, 0, row, key), std::nullopt);
  }
  // Section 1 exists but its letters array is empty, so even row 0 is out of range there. The two
  // checks after it read the last valid row and the last valid section.
  EXPECT_EQ(letterRowText(document, 1, 0, "letter"), std::nullopt);
  EXPECT_EQ(letterRowText(document, 0, 3, "letter"), "j");
  EXPECT_EQ(letterRowText(document, 2, 0, "inf"), "o");
}

// Row count and header are read independently. A name of 5 gives no header yet its one letter is
// counted, and letters of 4 give no rows yet the name is still returned. An empty name is an empty
// header, not a missing one.
TEST(LetterTable, SectionMembersOfTheWrongKind) {
  struct Case {
    const char* section;  // the JSON of one section element
    std::int64_t rows;
    std::optional<std::string> header;
  };
  const Case cases[] = {
      {R"({"name":"No letters"})", 0, "No letters"},
      {R"({"name":"Text letters","letters":"ABC"})", 0, "Text letters"},
      {R"({"name":"Number letters","letters":4})", 0, "Number letters"},
      {R"({"name":"Null letters","letters":null})", 0, "Null letters"},
      {R"({"name":"Object letters","letters":{"a":{"letter":"a"},"b":{"letter":"b"}}})", 2, "Object letters"},
      {R"({"name":5,"letters":[{"letter":"a"}]})", 1, std::nullopt},
      {R"({"name":"","letters":[]})", 0, ""},
      {R"({"name":true})", 0, std::nullopt},
      {R"({"name":null})", 0, std::nullopt},
      {R"({"name":["A"]})", 0, std::nullopt},
      {R"({"name":{"text":"A"}})", 0, std::nullopt},
      {R"({"letters":[{"letter":"a"},{"letter":"b"}]})", 2, std::nullopt},
      {R"("a bare text")", 0, std::nullopt},
      {"7", 0, std::nullopt},
      {"null", 0, std::nullopt},
      {R"([{"letter":"a"}])", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    // The section stands second, after a good one, so its index is 1.
    JsonValue document = parse(std::string(R"({"sections":[{"name":"First","letters":[]},)") + c.section + "]}");
    // An element counts as a section whatever its kind: "First" plus a bare null still makes 2.
    ASSERT_EQ(letterSectionCount(document), 2);
    EXPECT_EQ(letterRowCount(document, 1), c.rows);
    EXPECT_EQ(letterSectionHeader(document, 1), c.header);
    // The damaged neighbour must not disturb the section before it.
    EXPECT_EQ(letterSectionHeader(document, 0), "First");
  }
  // Letters held in an object are counted but never reached by a row number.
  JsonValue document = parse(R"({"sections":[{"letters":{"0":{"letter":"a"}}}]})");
  EXPECT_EQ(letterRowCount(document, 0), 1);
  EXPECT_EQ(letterRowText(document, 0, 0, "letter"), std::nullopt);
}

// Each text stands or falls alone: with a title of 5, letter and inf are still returned and only
// title is missing. Numbers and booleans are not turned into text, and keys must match to the
// character, so "inf " with a trailing space is not inf.
TEST(LetterTable, LetterElementsOfTheWrongKindOrWithMissingTexts) {
  struct Case {
    const char* letter;  // the JSON of one letter element
    std::optional<std::string> letterText, title, inf;
  };
  const Case cases[] = {
      {R"("A")", std::nullopt, std::nullopt, std::nullopt},
      {"65", std::nullopt, std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt, std::nullopt},
      {R"(["A","apple","/a/"])", std::nullopt, std::nullopt, std::nullopt},
      {"{}", std::nullopt, std::nullopt, std::nullopt},
      {R"({"letter":"A","inf":"/a/"})", "A", std::nullopt, "/a/"},
      {R"({"letter":"A","title":5,"inf":"/a/"})", "A", std::nullopt, "/a/"},
      {R"({"letter":"","title":"","inf":""})", "", "", ""},
      {R"({"letter":1,"title":false,"inf":null})", std::nullopt, std::nullopt, std::nullopt},
      {R"({"letter":["A"],"title":{"t":"apple"},"inf":"x"})", std::nullopt, std::nullopt, "x"},
      {R"({"Letter":"A","TITLE":"apple","inf ":"/a/"})", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letter);
    JsonValue document = parse(std::string(R"({"sections":[{"name":"S","letters":[)") + c.letter +
                               R"(,{"letter":"Z","title":"zebra","inf":"/z/"}]}]})");
    // The odd element keeps its place as row 0 and is not dropped, which is why "zebra" is
    // expected in row 1.
    ASSERT_EQ(letterRowCount(document, 0), 2);
    EXPECT_EQ(letterRowText(document, 0, 0, "letter"), c.letterText);
    EXPECT_EQ(letterRowText(document, 0, 0, "title"), c.title);
    EXPECT_EQ(letterRowText(document, 0, 0, "inf"), c.inf);
    // The row after it reads as usual.
    EXPECT_EQ(letterRowText(document, 0, 1, "title"), "zebra");
  }
}

// Up to section 7 the item is section * 4 + row, so section 1, row 2 gives 4 + 2 = 6. From section
// 8 on the start is fixed at 30, not 32, so section 8, row 0 and section 7, row 2 (28 + 2) both
// give 30. Rows are not limited to 0 to 3, and negative numbers go through the same sum: section
// -1, row 0 gives -4.
TEST(ItemNumbering, ItemNumbersSoundNamesAndLogTexts) {
  struct Case {
    std::int64_t section, row, item;
    const char* sound;
    const char* log;
  };
  const Case cases[] = {
      {0, 0, 0, "1", "Item:0"},
      {0, 3, 3, "4", "Item:3"},
      {1, 2, 6, "7", "Item:6"},
      {7, 0, 28, "29", "Item:28"},
      {7, 3, 31, "32", "Item:31"},
      // Sections 8 and later all begin at 30, sharing numbers with section 7.
      {7, 2, 30, "31", "Item:30"},
      {8, 0, 30, "31", "Item:30"},
      {8, 1, 31, "32", "Item:31"},
      {12, 0, 30, "31", "Item:30"},
      {100, 2, 32, "33", "Item:32"},
      // A row beyond row 3 runs into the next section's numbers.
      {3, 5, 17, "18", "Item:17"},
      {4, 1, 17, "18", "Item:17"},
      {0, 4, 4, "5", "Item:4"},
      {1, 0, 4, "5", "Item:4"},
      // Numbers below the table follow the same rule.
      {0, -1, -1, "0", "Item:-1"},
      {-1, 0, -4, "-3", "Item:-4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.section) + "/" + std::to_string(c.row));
    std::optional<std::int64_t> item = itemNumber(c.section, c.row);
    // Must be an ASSERT: the lines below dereference item, which would be undefined if it held no
    // value.
    ASSERT_EQ(item, c.item);
    // The sound name is the item number plus one, so item 6 plays "7" and item -4 gives "-3"; the
    // log text keeps the item number as it is.
    EXPECT_EQ(letterSoundName(*item), c.sound);
    EXPECT_EQ(itemLogText(*item), c.log);
  }
}

// Pairs of cases sit on either side of each limit. In section 7, row kMax - 28 gives 28 + kMax -
// 28 = kMax, the largest result, and one row more gives none. At the low end kMin / 4 is exact, so
// that section starts at kMin itself; row 0 fits and row -1 does not. For section kMin / 4 - 1 the
// start alone is out of range, and none is expected even with row kMax, although the complete sum
// would be -5.
TEST(ItemNumbering, ResultsBeyondSixtyFourBitsGiveNoneAndNeverWrap) {
  struct Case {
    std::int64_t section, row;
    std::optional<std::int64_t> item;
  };
  const Case cases[] = {
      // Any section from 8 on begins at 30, however large its number.
      {kMax, 0, 30},
      {kMax, 1, 31},
      {7, kMax - 28, kMax},
      {7, kMax - 27, std::nullopt},
      {7, kMax, std::nullopt},
      {8, kMax - 30, kMax},
      {8, kMax - 29, std::nullopt},
      {8, kMax, std::nullopt},
      {kMax, kMax, std::nullopt},
      {8, kMin, kMin + 30},
      {0, kMin, kMin},
      {7, kMin, kMin + 28},
      {-1, kMin, std::nullopt},
      {kMin / 4, 0, kMin},
      {kMin / 4, -1, std::nullopt},
      {kMin / 4 - 1, 0, std::nullopt},
      {kMin / 4 - 1, kMax, std::nullopt},
      {kMin, 0, std::nullopt},
      {kMin, kMax, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.section) + "/" + std::to_string(c.row));
    // Compares the optionals whole, since here no value is often the right answer and must not be
    // dereferenced.
    EXPECT_EQ(itemNumber(c.section, c.row), c.item);
  }

  // Adding one to kMax would overflow, so there is no name for it. kMax - 1 is the last item with
  // a name, and kMin gives kMin + 1, hence the final 7 where the log text for kMin ends in 8.
  EXPECT_EQ(letterSoundName(kMax), std::nullopt);
  EXPECT_EQ(letterSoundName(kMax - 1), "9223372036854775807");
  EXPECT_EQ(letterSoundName(kMin), "-9223372036854775807");
  // The log text does no arithmetic, so it has an answer at both ends of the range, including
  // kMax, which has no sound name.
  EXPECT_EQ(itemLogText(kMax), "Item:9223372036854775807");
  EXPECT_EQ(itemLogText(kMin), "Item:-9223372036854775808");
}

}  // namespace
