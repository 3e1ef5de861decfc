// The committed bundle resources, read the way the application reads them: the letter table
// through the letter table operations, the sounds through libsndfile, the images through a
// PNG decoder, and the lesson page's script run in an ES5 engine under the page contract.
#include <duktape.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <spng.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "chart/LetterTable.h"

namespace {

const std::filesystem::path kResources = LETTERS_RESOURCES;
const std::filesystem::path kLessonIcons = LESSON_SERVER_ICONS;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

// The code points of UTF-8 text; none for text that is not well-formed UTF-8.
std::optional<std::u32string> codePoints(const std::string& text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    int extra = byte < 0x80 ? 0 : (byte >> 5) == 0x6 ? 1 : (byte >> 4) == 0xE ? 2 : (byte >> 3) == 0x1E ? 3 : -1;
    if (extra < 0 || text.size() - i <= static_cast<std::size_t>(extra)) return std::nullopt;
    char32_t c = extra == 0 ? byte : byte & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (next & 0x3F);
    }
    out.push_back(c);
    i += extra + 1;
  }
  return out;
}

constexpr char32_t kCapitalAlpha = 0x391, kCapitalOmega = 0x3A9;
constexpr char32_t kNoCapital = 0x3A2;  // the gap where a capital final sigma would stand

TEST(Resources, LetterTableIsTheGreekAlphabetInSixSectionsOfFour) {
  auto table = jsonFromData(readFile(kResources / "letters.json"));
  ASSERT_EQ(letterSectionCount(table), 6) << "letters.json does not parse or has another shape";
  char32_t next = kCapitalAlpha;
  for (std::int64_t s = 0; s < 6; ++s) {
    SCOPED_TRACE("section " + std::to_string(s));
    ASSERT_EQ(letterRowCount(table, s), 4);
    std::u32string capitals;
    for (std::int64_t r = 0; r < 4; ++r) {
      SCOPED_TRACE("row " + std::to_string(r));
      auto letter = letterRowText(table, s, r, "letter");
      auto title = letterRowText(table, s, r, "title");
      auto inf = letterRowText(table, s, r, "inf");
      ASSERT_TRUE(letter && title && inf);
      // "Α α": the capital, a blank and the small form, in Greek code points (a Latin A or
      // o that looks the same would not be spoken by the Greek voice).
      auto forms = codePoints(*letter);
      ASSERT_TRUE(forms && forms->size() == 3 && (*forms)[1] == U' ') << *letter;
      if (next == kNoCapital) ++next;
      EXPECT_EQ((*forms)[0], next) << *letter << " is out of alphabetical order or not Greek";
      EXPECT_EQ((*forms)[2], (*forms)[0] + 0x20) << *letter << ": the small form is not the capital's";
      capitals.push_back((*forms)[0]);
      next = (*forms)[0] + 1;
      EXPECT_TRUE(!title->empty() && std::all_of(title->begin(), title->end(), [](char c) { return c >= 'a' && c <= 'z'; }))
          << *title;
      EXPECT_GE(inf->size(), 8u) << "'" << *inf << "' is no pronunciation hint";
    }
    // The header names the section's first and last capitals.
    auto header = letterSectionHeader(table, s);
    ASSERT_TRUE(header);
    auto headerCodes = codePoints(*header);
    ASSERT_TRUE(headerCodes);
    EXPECT_EQ(*headerCodes, capitals.substr(0, 1) + U" \u2013 " + capitals.substr(3, 1)) << *header;
  }
  EXPECT_EQ(next, kCapitalOmega + 1) << "the table ends before omega";
}

TEST(Resources, EveryLetterRowHasASpokenSoundOfItsOwn) {
  auto table = jsonFromData(readFile(kResources / "letters.json"));
  ASSERT_GT(letterSectionCount(table), 0);
  std::set<std::string> named;
  for (std::int64_t s = 0; s < letterSectionCount(table); ++s) {
    for (std::int64_t r = 0; r < letterRowCount(table, s); ++r) {
      auto item = itemNumber(s, r);
      ASSERT_TRUE(item);
      auto name = letterSoundName(*item);
      ASSERT_TRUE(name);
      EXPECT_TRUE(named.insert(*name).second) << "two letters share the sound " << *name;

      const auto path = kResources / (*name + "." + kLetterSoundType);
      SCOPED_TRACE(path.string());
      SF_INFO info{};
      SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
      ASSERT_TRUE(file) << sf_strerror(nullptr);
      EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_CAF);
      EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
      EXPECT_EQ(info.channels, 1);
      EXPECT_GT(info.samplerate, 0);
      EXPECT_LE(info.samplerate, 22050);
      std::vector<short> samples(static_cast<std::size_t>(std::max<sf_count_t>(info.frames, 0)));
      EXPECT_EQ(sf_readf_short(file, samples.data(), info.frames), info.frames);
      sf_close(file);
      ASSERT_GT(info.frames, 0);
      // A letter's name takes a fraction of a second to say: far shorter means it was cut
      // off, far longer that the silence around it was kept.
      double seconds = static_cast<double>(info.frames) / info.samplerate;
      EXPECT_GT(seconds, 0.2);
      EXPECT_LT(seconds, 1.5);
      int peak = 0;
      for (short v : samples) peak = std::max(peak, std::abs(static_cast<int>(v)));
      EXPECT_GT(peak, 32768 / 10) << "the sound is silent or nearly so";
      EXPECT_LT(std::filesystem::file_size(path), 64u * 1024u);
    }
  }
  // The names run from 1 with no gap, and the bundle holds no sound that no row plays.
  std::set<std::string> expected, present;
  for (std::size_t n = 1; n <= named.size(); ++n) expected.insert(std::to_string(n));
  EXPECT_EQ(named, expected);
  for (const auto& entry : std::filesystem::directory_iterator(kResources)) {
    if (entry.path().extension() == ".caf") present.insert(entry.path().stem().string());
  }
  EXPECT_EQ(present, named);
}

struct DecodedPng {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// Decodes a PNG file to 8-bit RGBA, checking every chunk's CRC and the compressed stream.
std::optional<DecodedPng> decodePng(const std::filesystem::path& path, std::string& error) {
  auto bytes = readFile(path);
  spng_ctx* ctx = spng_ctx_new(0);
  DecodedPng image;
  spng_ihdr header{};
  std::size_t size = 0;
  int status = spng_set_png_buffer(ctx, bytes.data(), bytes.size());
  if (status == 0) status = spng_get_ihdr(ctx, &header);
  if (status == 0) status = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
  if (status == 0) {
    image.rgba.resize(size);
    status = spng_decode_image(ctx, image.rgba.data(), size, SPNG_FMT_RGBA8, 0);
  }
  spng_ctx_free(ctx);
  if (status != 0) {
    error = spng_strerror(status);
    return std::nullopt;
  }
  image.width = header.width;
  image.height = header.height;
  return image;
}

TEST(Resources, BackgroundImageIsAnOpaquePhoneSizedPng) {
  std::string error;
  auto bg = decodePng(kResources / "bg.png", error);
  ASSERT_TRUE(bg) << error;
  EXPECT_EQ(bg->width, 320u);
  EXPECT_EQ(bg->height, 568u);
  // The image is a layer's whole content: no pixel may let what lies behind show through.
  bool opaque = true;
  for (std::size_t i = 3; i < bg->rgba.size(); i += 4) opaque = opaque && bg->rgba[i] == 255;
  EXPECT_TRUE(opaque);
}

TEST(Resources, LessonIconsAreDistinctSmallPngs) {
  std::map<std::string, std::vector<std::uint8_t>> icons;
  for (const auto& entry : std::filesystem::directory_iterator(kLessonIcons)) {
    SCOPED_TRACE(entry.path().string());
    std::string error;
    auto icon = decodePng(entry.path(), error);
    ASSERT_TRUE(icon) << error;
    EXPECT_EQ(icon->width, 64u);
    EXPECT_EQ(icon->height, 64u);
    EXPECT_LT(std::filesystem::file_size(entry.path()), 16u * 1024u);
    icons[entry.path().filename().string()] = icon->rgba;
  }
  EXPECT_GE(icons.size(), 2u);
  for (auto a = icons.begin(); a != icons.end(); ++a) {
    for (auto b = std::next(a); b != icons.end(); ++b) EXPECT_NE(a->second, b->second) << a->first << " and " << b->first;
  }
}

// Every text that stands between open and close, in document order.
std::vector<std::string> between(const std::string& html, const std::string& open, const std::string& close) {
  std::vector<std::string> found;
  for (auto at = html.find(open); at != std::string::npos; at = html.find(open, at)) {
    auto start = at + open.size();
    auto end = html.find(close, start);
    if (end == std::string::npos) break;
    found.push_back(html.substr(start, end - start));
    at = end + close.size();
  }
  return found;
}

// The elements written <tag ... id="ID" ...>TEXT</tag>: each id with its text.
std::vector<std::pair<std::string, std::string>> elementsWithIds(const std::string& html) {
  std::vector<std::pair<std::string, std::string>> found;
  const std::string marker = " id=\"";
  for (auto at = html.find(marker); at != std::string::npos; at = html.find(marker, at + 1)) {
    auto idStart = at + marker.size();
    auto idEnd = html.find('"', idStart);
    auto tagEnd = idEnd == std::string::npos ? idEnd : html.find('>', idEnd);
    auto textEnd = tagEnd == std::string::npos ? tagEnd : html.find('<', tagEnd);
    if (textEnd == std::string::npos) break;
    found.emplace_back(html.substr(idStart, idEnd - idStart), html.substr(tagEnd + 1, textEnd - tagEnd - 1));
  }
  return found;
}

// The lesson page loaded into an ES5 engine under the page contract of the application's web
// view: its inline scripts run in document order against a `document` that has a read-write
// `title` and `getElementById`, whose elements have a read-write `textContent`, and nothing
// else (both are sealed, so an assignment to anything else is lost and a call of anything
// else fails).
class LessonPage {
 public:
  LessonPage() : ctx_(duk_create_heap_default()) {}
  ~LessonPage() { duk_destroy_heap(ctx_); }
  LessonPage(const LessonPage&) = delete;
  LessonPage& operator=(const LessonPage&) = delete;

  // Builds the document from the page's markup and runs its scripts; false, with the
  // reason in error, when a script fails.
  bool load(const std::string& html, std::string& error) {
    auto titles = between(html, "<title>", "</title>");
    std::string title = titles.empty() ? "" : titles[0];
    if (!run("var document = (function () {"
             "  var elements = {};"
             "  return {"
             "    title: '',"
             "    getElementById: function (id) {"
             "      return Object.prototype.hasOwnProperty.call(elements, id) ? elements[id] : null;"
             "    },"
             "    add: function (id, text) { elements[id] = Object.seal({textContent: text}); }"
             "  };"
             "})();",
             error)) {
      return false;
    }
    setTitle(title);
    for (const auto& [id, text] : elementsWithIds(html)) {
      duk_get_global_string(ctx_, "document");
      duk_push_string(ctx_, "add");
      duk_push_string(ctx_, id.c_str());
      duk_push_string(ctx_, text.c_str());
      duk_call_prop(ctx_, -4, 2);
      duk_pop_2(ctx_);
    }
    if (!run("delete document.add; Object.seal(document);", error)) return false;
    for (const auto& script : between(html, "<script>", "</script>")) {
      if (!run(script, error)) return false;
    }
    return true;
  }

  // Evaluates script text as the web view does; false, with the reason in error, on failure.
  bool run(const std::string& code, std::string& error) {
    bool ok = duk_peval_lstring(ctx_, code.data(), code.size()) == 0;
    if (!ok) error = duk_safe_to_string(ctx_, -1);
    duk_pop(ctx_);
    return ok;
  }

  std::string title() { return text("document.title"); }
  // The element's textContent; none when getElementById gives null.
  std::optional<std::string> elementText(const std::string& id) {
    auto kind = text("typeof document.getElementById('" + id + "')");
    if (kind != "object" || text("document.getElementById('" + id + "') === null") == "true") return std::nullopt;
    return text("document.getElementById('" + id + "').textContent");
  }

 private:
  void setTitle(const std::string& title) {
    duk_get_global_string(ctx_, "document");
    duk_push_string(ctx_, title.c_str());
    duk_put_prop_string(ctx_, -2, "title");
    duk_pop(ctx_);
  }
  std::string text(const std::string& expression) {
    std::string out = "<failed>";
    if (duk_peval_string(ctx_, expression.c_str()) == 0) out = duk_safe_to_string(ctx_, -1);
    duk_pop(ctx_);
    return out;
  }

  duk_context* ctx_;
};

TEST(Resources, LessonPageShowsTheLessonNumberItIsGiven) {
  const auto html = readFile(kResources / "lesson.html");
  ASSERT_FALSE(html.empty());
  const std::int64_t lessons[] = {1, 2, 6, 7, 8, 9, 0, -3, 1000000};
  std::set<std::string> lessonTexts;
  for (auto lesson : lessons) {
    SCOPED_TRACE("lesson " + std::to_string(lesson));
    LessonPage page;
    std::string error;
    ASSERT_TRUE(page.load(html, error)) << error;

    // Before the call the page reads as a lesson on its way.
    const auto before = page.elementText("body");
    ASSERT_TRUE(before && page.elementText("heading"));
    EXPECT_NE(before->find("Loading"), std::string::npos) << *before;
    EXPECT_FALSE(page.title().empty());

    // The call exactly as the lesson screen makes it.
    ASSERT_TRUE(page.run("loadClass(" + decimalText(lesson) + ")", error)) << error;
    const std::string name = "Lesson " + decimalText(lesson);
    EXPECT_EQ(page.title(), name);
    EXPECT_EQ(page.elementText("heading"), name);
    auto body = page.elementText("body");
    ASSERT_TRUE(body);
    EXPECT_GT(body->size(), 20u) << *body;
    EXPECT_EQ(body->find("Loading"), std::string::npos) << "the body still says it is loading";
    if (lesson >= 1 && lesson <= 8) {
      EXPECT_TRUE(lessonTexts.insert(*body).second) << "two lessons read the same: " << *body;
    }
  }
}

}  // namespace
