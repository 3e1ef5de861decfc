// The JSON reader: parsing bytes into a shared document, lookups, texts and integers.
#include "platform/json/JsonValue.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// Checks the JSON reader from raw bytes to integers. Parsing gives either a shared document or the
// null value, and counts, lookups, texts and integers are then read through handles onto that
// document. Most tests walk a table of inputs, with a trace that names the failing row. Input that
// is malformed, missing or of the wrong kind is expected to come out as the null value, a count or
// integer of 0, or no text. The two bounds here are where integers clamp, and they also serve as
// extreme indices.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// Reaches one further from zero than kMax, so -9223372036854775808 is exact while the same digits
// without the sign already clamp.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Bytes holding the JSON string of text, escaped by the library so tests can use any text.
std::string jsonStringOf(const std::string& text) { return nlohmann::json(text).dump(); }

// Arrays nested depth levels deep, with inner at the centre.
std::string nestedArrays(int depth, const std::string& inner = "") {
  // Depth 3 around "1" gives "[[[1]]]"; without inner, the innermost array is empty and still
  // counts as a level.
  return std::string(static_cast<std::size_t>(depth), '[') + inner + std::string(static_cast<std::size_t>(depth), ']');
}

// Objects nested depth levels deep, each holding the next under "a".
std::string nestedObjects(int depth) {
  std::string text;
  // One wrapper fewer than depth, since the "{}" in the middle is a level itself: depth 3 gives
  // {"a":{"a":{}}}. The depth has to be at least 1, because 0 would turn into a huge count in the
  // cast below.
  for (int i = 0; i < depth - 1; ++i) text += R"({"a":)";
  text += "{}";
  text += std::string(static_cast<std::size_t>(depth - 1), '}');
  return text;
}

// The null value: no node, counts 0, no text, integer 0.
void expectNullValue(const JsonValue& value) {
  // The null value has no node at all, so a JSON null in a document cannot be told from a member
  // that is missing.
  EXPECT_EQ(value.node(), nullptr);
  EXPECT_TRUE(value.isNull());
  EXPECT_EQ(jsonCount(value), 0);
  EXPECT_EQ(jsonText(value), std::nullopt);
  EXPECT_EQ(jsonInteger(value), 0);
}

TEST(JsonFromData, TopLevelFragmentsParseAndCountZero) {
  struct Case {
    const char* bytes;
    std::optional<std::string> text;
    std::int64_t integer;
  };
  // Any JSON value may stand at the top, not just arrays and objects. The empty string gives the
  // text "", which differs from the nullopt of a number or a boolean.
  const Case cases[] = {
      {"5", std::nullopt, 5},
      {"  -12.75 ", std::nullopt, -12},
      {R"("text")", "text", 0},
      {R"("")", "", 0},
      {"true", std::nullopt, 1},
      {"false", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    JsonValue value = jsonFromData(std::string_view(c.bytes));
    ASSERT_NE(value.node(), nullptr) << "a fragment parses";
    EXPECT_FALSE(value.isNull());
    EXPECT_EQ(jsonCount(value), 0);
    EXPECT_EQ(jsonText(value), c.text);
    EXPECT_EQ(jsonInteger(value), c.integer);
  }
}

TEST(JsonFromData, JsonNullIsTheNullValueWhereverItStands) {
  expectNullValue(jsonFromData(std::string_view("null")));
  expectNullValue(jsonFromData(std::string_view(" null\n")));

  JsonValue doc = jsonFromData(std::string_view(R"({"a":null,"b":[null,1]})"));
  // A null member still counts as a member, although looking it up gives the same result as a
  // missing name.
  ASSERT_EQ(jsonCount(doc), 2);
  expectNullValue(jsonLookup(doc, "a"));
  expectNullValue(jsonLookup(jsonLookup(doc, "b"), 0));
  EXPECT_EQ(jsonInteger(jsonLookup(jsonLookup(doc, "b"), 1)), 1);

  // Two ways to hand in nothing: a document whose root is JSON null, and no document at all.
  expectNullValue(jsonFromObject(std::make_shared<const nlohmann::json>(nullptr)));
  expectNullValue(jsonFromObject(nullptr));
  expectNullValue(jsonNull());
  expectNullValue(JsonValue());
}

TEST(JsonFromData, BytesThatDoNotParseGiveTheNullValue) {
  // Kept as std::string so that rows can contain NUL bytes. Those rows give their length, since a
  // plain literal would stop at the NUL: "[1]" plus NUL is 4 bytes, and it is refused although the
  // first 3 alone would parse.
  const std::string cases[] = {
      "",
      "   \n\t",
      "garbage",
      "nul",
      "True",
      "{",
      R"({"a":)",
      R"({"a":1)",
      "[1,2",
      R"("abc)",
      "[1,]",
      R"({"a":1,})",
      "{'a':1}",
      "{a:1}",
      "1 2",
      "[1] [2]",
      "// note\n1",
      "01",
      "NaN",
      "Infinity",
      "0x10",
      "\"\xff\"",              // a byte that never occurs in UTF-8
      "\"\xc3\"",              // a UTF-8 sequence cut short
      "\"a\xc3(\"",            // a lead byte followed by no continuation byte
      "\"\xed\xa0\x80\"",      // an encoded surrogate
      "\"\xc0\xaf\"",          // an over-long encoding
      "\"a\x01\"",             // a raw control character inside a string
      R"("\x41")",             // an escape JSON does not have
      R"("\uD800")",           // a lone surrogate escape
      std::string("[1]\0", 4), // a NUL byte after the document
      std::string("1\0garbage", 9),
      std::string("[\0]", 3),
  };
  for (const std::string& bytes : cases) {
    // Prints the bytes in escaped form, so a row with control or non-UTF-8 bytes stays readable in
    // the failure message.
    SCOPED_TRACE(testing::PrintToString(bytes));
    expectNullValue(jsonFromData(std::string_view(bytes)));
    // The layer below reports the same failure as a null document pointer.
    EXPECT_EQ(jsonParseDocument(std::string_view(bytes)), nullptr);
  }
}

TEST(JsonFromData, ByteSpansParseLikeText) {
  // 0xc3 0xa9 is one character in UTF-8; both bytes have to come through unchanged.
  const std::vector<std::uint8_t> array = {'[', '1', ',', '"', 0xc3, 0xa9, '"', ']'};
  JsonValue value = jsonFromData(std::span<const std::uint8_t>(array));
  ASSERT_EQ(jsonCount(value), 2);
  EXPECT_EQ(jsonText(jsonLookup(value, 1)), "\xc3\xa9");

  const std::vector<std::uint8_t> invalidUtf8 = {'"', 'a', 0xfe, '"'};
  expectNullValue(jsonFromData(std::span<const std::uint8_t>(invalidUtf8)));
  // A default span and a default string_view have a null data pointer as well as length 0, so
  // neither may be dereferenced.
  expectNullValue(jsonFromData(std::span<const std::uint8_t>()));
  expectNullValue(jsonFromData(std::string_view()));
}

TEST(JsonLookup, ByIndexGivesTheElementOnlyWithinAnArray) {
  JsonValue array = jsonFromData(std::string_view("[10,20,30]"));
  ASSERT_EQ(jsonCount(array), 3);
  EXPECT_EQ(jsonInteger(jsonLookup(array, 0)), 10);
  EXPECT_EQ(jsonInteger(jsonLookup(array, 1)), 20);
  EXPECT_EQ(jsonInteger(jsonLookup(array, 2)), 30);
  // Besides the near misses -1, 3 and 4, the last two are minus and plus 2^32. Their low 32 bits
  // are zero, so an index narrowed to 32 bits would wrongly find element 0.
  for (std::int64_t index : {std::int64_t{-1}, std::int64_t{3}, std::int64_t{4}, kMin, kMax,
                             std::int64_t{-4294967296}, std::int64_t{4294967296}}) {
    SCOPED_TRACE(index);
    expectNullValue(jsonLookup(array, index));
  }

  // An object is not indexed, not even by a member named like the index.
  const char* notArrays[] = {R"({"0":1,"1":2})", R"("abc")", "5", "true", "null", "{}"};
  for (const char* bytes : notArrays) {
    SCOPED_TRACE(bytes);
    expectNullValue(jsonLookup(jsonFromData(std::string_view(bytes)), 0));
  }
  expectNullValue(jsonLookup(jsonNull(), 0));
}

TEST(JsonLookup, ByKeyGivesTheMemberOnlyOfAnObject) {
  JsonValue object = jsonFromData(std::string_view(R"({"a":1,"":2,"A":3,"a\u0000b":4,"\u00e9":5})"));
  ASSERT_EQ(jsonCount(object), 5);
  EXPECT_EQ(jsonInteger(jsonLookup(object, "a")), 1);
  EXPECT_EQ(jsonInteger(jsonLookup(object, "")), 2);
  EXPECT_EQ(jsonInteger(jsonLookup(object, "A")), 3);
  // The explicit length is needed, or the key would end at the NUL and find member "a" with 1
  // instead of 4.
  EXPECT_EQ(jsonInteger(jsonLookup(object, std::string_view("a\0b", 3))), 4);
  EXPECT_EQ(jsonInteger(jsonLookup(object, "\xc3\xa9")), 5);
  expectNullValue(jsonLookup(object, "b"));
  // Keys match exactly: a trailing space is not trimmed, and in the next check the bytes after a
  // NUL still count.
  expectNullValue(jsonLookup(object, "a "));
  expectNullValue(jsonLookup(object, std::string_view("a\0c", 3)));

  // The first two rows hold an "a" inside an array; a lookup by key neither searches elements nor
  // reaches into them.
  const char* notObjects[] = {R"(["a"])", R"([{"a":1}])", R"("a")", "1", "false", "null", "[]"};
  for (const char* bytes : notObjects) {
    SCOPED_TRACE(bytes);
    expectNullValue(jsonLookup(jsonFromData(std::string_view(bytes)), "a"));
  }
  // Every step after a missing one gives the null value too.
  expectNullValue(jsonLookup(jsonLookup(jsonLookup(object, "missing"), 0), "a"));
  expectNullValue(jsonLookup(jsonNull(), "a"));
}

TEST(JsonCount, CountsElementsAndMembersOnly) {
  struct Case {
    const char* bytes;
    std::int64_t count;
  };
  // A repeated name is one member, so {"a":1,"a":2} counts 1. Nested contents do not add to the
  // count, and a string has none, whatever its length.
  const Case cases[] = {
      {"[]", 0}, {"[1]", 1}, {"[[],[],[]]", 3}, {"{}", 0}, {R"({"a":[1,2,3,4],"b":{}})", 2},
      {R"({"a":1,"a":2})", 1}, {R"("four")", 0}, {"4", 0}, {"true", 0}, {"null", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(jsonCount(jsonFromData(std::string_view(c.bytes))), c.count);
  }
}

TEST(JsonText, GivesTextsOfStringsOnly) {
  struct Case {
    const char* bytes;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {R"("")", ""},
      {R"("abc")", "abc"},
      {R"(" padded ")", " padded "},
      {R"("12")", "12"},
      {R"("line\nbreak \"quoted\" back\\slash \/")", "line\nbreak \"quoted\" back\\slash /"},
      {R"("\u00e9\u4e2d\ud83d\ude00")", "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"},
      {"\"\xc3\xa9\"", "\xc3\xa9"},
      {"5", std::nullopt},
      {"0", std::nullopt},
      {"5.5", std::nullopt},
      {"true", std::nullopt},
      {"false", std::nullopt},
      {"null", std::nullopt},
      {"[]", std::nullopt},
      {R"(["a"])", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(jsonText(jsonFromData(std::string_view(c.bytes))), c.text);
  }
  // An escaped NUL stays inside the text.
  EXPECT_EQ(jsonText(jsonFromData(std::string_view(R"("a\u0000b")"))), std::string("a\0b", 3));
}

TEST(JsonInteger, TextsThatScanWhollyAsADecimalNumber) {
  struct Case {
    std::string text;
    std::int64_t integer;
  };
  // Surrounding whitespace is skipped, then the rest has to be a number to its end: " 8 " gives 8,
  // but "8a" gives 0, not 8. The form is looser than a JSON number, taking "+7", ".5", "1." and
  // "007", yet hexadecimal, inf and nan are refused. The fraction is cut after the exponent is
  // applied, so "25e-1" is 2.5 and gives 2.
  const Case cases[] = {
      {"12", 12},
      {"12.9", 12},
      {"-3.5", -3},
      {"-12", -12},
      {"-0.9", 0},
      {"-0", 0},
      {"007", 7},
      {" 8 ", 8},
      {"\n8\t", 8},
      {"\r\n 42 \r\n", 42},
      {"1e2", 100},
      {"1.5E1", 15},
      {"25e-1", 2},
      {"1e-2", 0},
      {"+7", 7},
      {"+7.9", 7},
      {".5", 0},
      {"-.5", 0},
      {"1.", 1},
      {"5.", 5},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"8a", 0},
      {"abc", 0},
      {"", 0},
      {"   ", 0},
      {"1 2", 0},
      {"8 a", 0},
      {"1e", 0},
      {"1e+", 0},
      {"e5", 0},
      {"--1", 0},
      {"+-1", 0},
      {"-", 0},
      {"+", 0},
      {".", 0},
      {"1..2", 0},
      {"1,5", 0},
      {"0x10", 0},
      {"0x1p3", 0},
      {"inf", 0},
      {"nan", 0},
      {"Infinity", 0},
      {"true", 0},
      {std::string("8\0", 2), 0},
      {std::string("\0" "8", 2), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    JsonValue value = jsonFromData(jsonStringOf(c.text));
    // Makes sure the text survived escaping and parsing, so that a wrong integer below points at
    // the scan and not at the input.
    ASSERT_EQ(jsonText(value), c.text);
    EXPECT_EQ(jsonInteger(value), c.integer);
  }
}

TEST(JsonInteger, NumbersAreCutTowardZeroAndOtherKindsGiveZeroOrOne) {
  struct Case {
    const char* bytes;
    std::int64_t integer;
  };
  // Cutting differs from rounding down for negatives: -7.9 gives -7, where a floor would give -8.
  // Containers give 0 and are not unwrapped, even when they hold a single number.
  const Case cases[] = {
      {"7", 7},
      {"7.9", 7},
      {"-7.9", -7},
      {"-7", -7},
      {"0", 0},
      {"-0.5", 0},
      {"0.999999", 0},
      {"1e2", 100},
      {"4.2e1", 42},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"true", 1},
      {"false", 0},
      {"null", 0},
      {"[]", 0},
      {"[5]", 0},
      {"{}", 0},
      {R"({"id":5})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(jsonInteger(jsonFromData(std::string_view(c.bytes))), c.integer);
  }
}

TEST(JsonInteger, ValuesBeyondSixtyFourBitsClamp) {
  struct Case {
    std::string bytes;
    std::int64_t integer;
  };
  // 18446744073709551615 still fits an unsigned 64-bit integer, and a plain cast to signed would
  // make it -1; it has to clamp instead. In the texts the exponent itself can be too long for an
  // integer: a zero mantissa still gives 0, and a hugely negative exponent gives 0 as well. The
  // last row has 401 digits, beyond the range of a double.
  const Case cases[] = {
      {"1e300", kMax},
      {"-1e300", kMin},
      {"9223372036854775808", kMax},
      {"18446744073709551615", kMax},
      {"18446744073709551616", kMax},
      {"-9223372036854775809", kMin},
      {"9.3e18", kMax},
      {"-9.3e18", kMin},
      {jsonStringOf("99999999999999999999"), kMax},
      {jsonStringOf("-99999999999999999999"), kMin},
      {jsonStringOf("9223372036854775808"), kMax},
      {jsonStringOf("-9223372036854775809"), kMin},
      {jsonStringOf("1e300"), kMax},
      {jsonStringOf("-1e300"), kMin},
      {jsonStringOf("1e99999999999999999999"), kMax},
      {jsonStringOf("0e99999999999999999999"), 0},
      {jsonStringOf("1e-99999999999999999999"), 0},
      {jsonStringOf("1" + std::string(400, '0')), kMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(jsonInteger(jsonFromData(std::string_view(c.bytes))), c.integer);
  }
}

TEST(JsonValueHandles, CopiesAndLookupsShareTheParsedDocument) {
  JsonDocument document = jsonParseDocument(std::string_view(R"({"a":{"b":[1,2,3]},"c":"x"})"));
  ASSERT_NE(document, nullptr);
  JsonValue root = jsonFromObject(document);
  // The same address, not an equal value: wrapping a document in a handle copies nothing.
  EXPECT_EQ(root.node(), document.get());

  // Taken from the document itself, so the comparisons below prove that lookups point into it
  // rather than at copies.
  const nlohmann::json* a = &document->at("a");
  EXPECT_EQ(jsonLookup(root, "a").node(), a);
  EXPECT_EQ(jsonLookup(root, "a").node(), jsonLookup(root, "a").node());
  EXPECT_EQ(jsonLookup(jsonLookup(jsonLookup(root, "a"), "b"), 2).node(), &document->at("a").at("b").at(2));

  JsonValue copy = root;
  EXPECT_EQ(copy.node(), root.node());
  EXPECT_EQ(jsonLookup(copy, "c").node(), jsonLookup(root, "c").node());
}

TEST(JsonValueHandles, AHandleKeepsItsDocumentAliveUntilTheLastHandleGoes) {
  // Sees the document without owning it, so expired() tells exactly when the last handle has let
  // go.
  std::weak_ptr<const nlohmann::json> watch;
  JsonValue member;
  {
    JsonDocument document = jsonParseDocument(std::string_view(R"({"a":{"b":[1,2,3]}})"));
    ASSERT_NE(document, nullptr);
    watch = document;
    // The move gives up the local reference, so from here root is what holds the document.
    JsonValue root = jsonFromObject(std::move(document));
    // Points at the inner array but has to share ownership of the whole document, because the node
    // lives inside it.
    member = jsonLookup(jsonLookup(root, "a"), "b");
  }
  // The document and the value it came from are gone from scope; the member still reads.
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(jsonCount(member), 3);
  EXPECT_EQ(jsonInteger(jsonLookup(member, 2)), 3);

  JsonValue element = jsonLookup(member, 0);
  // Dropping the array's handle leaves element as the only owner; a handle onto one number is
  // enough to keep the entire tree.
  member = jsonNull();
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(jsonInteger(element), 1);
  // Overwriting the last handle frees the document at once, which the next line observes.
  element = JsonValue();
  EXPECT_TRUE(watch.expired());
}

TEST(JsonFromData, DeepNestingIsRefusedWithoutCrashing) {
  expectNullValue(jsonFromData(std::string(1'000'000, '[')));
  // The row that tests depth alone: its brackets are balanced, so nothing but the nesting can
  // refuse it, while the one before is also unfinished. A parser that recursed once per level
  // without a limit could exhaust the stack here.
  expectNullValue(jsonFromData(nestedArrays(1'000'000)));
  expectNullValue(jsonFromData(std::string(1'000'000, '{')));
  std::string deepObjects;
  // Objects need a key at every level to nest at all; a run of "{" is already malformed at its
  // second character. 200,000 pieces of 5 bytes make a million bytes.
  for (int i = 0; i < 200'000; ++i) deepObjects += R"({"a":)";
  expectNullValue(jsonFromData(deepObjects));
}

TEST(JsonFromData, NestingUpToTheLimitParses) {
  struct Case {
    std::string bytes;
    bool parses;
  };
  // Each shape is tried exactly at the limit and one past it. The last row holds more containers
  // than the limit, 1 + 2 * (kJsonMaxDepth - 1), but its deepest point is exactly kJsonMaxDepth.
  const Case cases[] = {
      {nestedArrays(kJsonMaxDepth), true},
      {nestedArrays(kJsonMaxDepth, "1"), true},
      {nestedArrays(kJsonMaxDepth + 1), false},
      {nestedArrays(kJsonMaxDepth + 1, "1"), false},
      {nestedObjects(kJsonMaxDepth), true},
      {nestedObjects(kJsonMaxDepth + 1), false},
      // Depth is the deepest point, not the number of containers.
      {"[" + nestedArrays(kJsonMaxDepth - 1) + "," + nestedArrays(kJsonMaxDepth - 1) + "]", true},
  };
  for (const Case& c : cases) {
    // Shows the first 16 bytes and the size, since the whole text would swamp the message.
    SCOPED_TRACE(c.bytes.substr(0, 16) + "... " + std::to_string(c.bytes.size()) + " bytes");
    JsonValue value = jsonFromData(c.bytes);
    EXPECT_EQ(value.node() != nullptr, c.parses);
  }

  // The innermost level of the deepest accepted document is reachable.
  JsonValue value = jsonFromData(nestedArrays(kJsonMaxDepth, R"("core")"));
  // Goes down kJsonMaxDepth - 1 times, which ends at the innermost array; the lookup after the
  // loop takes the string out of it. With a limit of 3, "[[["core"]]]" needs two steps and then
  // that last one.
  for (int level = 1; level < kJsonMaxDepth; ++level) {
    ASSERT_EQ(jsonCount(value), 1) << "level " << level;
    value = jsonLookup(value, 0);
  }
  EXPECT_EQ(jsonText(jsonLookup(value, 0)), "core");
}

TEST(DecimalText, PlainDecimalIntegers) {
  struct Case {
    std::int64_t n;
    const char* text;
  };
  // kMin is the delicate row: its positive counterpart does not fit in 64 signed bits, so negating
  // first and then writing the digits would overflow.
  const Case cases[] = {
      {0, "0"},
      {-1, "-1"},
      {7, "7"},
      {10, "10"},
      {-1000000, "-1000000"},
      {kMin, "-9223372036854775808"},
      {kMax, "9223372036854775807"},
  };
  for (const Case& c : cases) EXPECT_EQ(decimalText(c.n), c.text);
}

}  // namespace
