// The terminal device's input: keys decoded from terminal bytes, lines split from a script,
// the commands read from them, the program's options, and drawing without an application.
#include <gtest/gtest.h>

#include "platform/device/DeviceCommands.h"
#include "platform/device/DeviceOptions.h"
#include "platform/device/TerminalInput.h"
#include "platform/device/TerminalScreen.h"

namespace {

using K = DeviceKey::Kind;

// Tests the input and drawing parts of the terminal device one at a time, with no application
// launched. Terminal bytes go through KeyDecoder and become DeviceKey values, while script text
// goes through LineSplitter and parseDeviceCommand and becomes commands for performDeviceCommand.
// KeyDecoder and LineSplitter keep unfinished input between feed() calls, so the order of feeds
// within a test matters. The command and option parsers give an empty optional for wrong input and
// put the reason in error. The drawing tests fill a ScreenSnapshot by hand and compare whole
// lines.
DeviceKey key(K kind, std::string text = "") { return DeviceKey{kind, std::move(text)}; }

TEST(KeyDecoderTest, BytesBecomeKeys) {
  struct Case {
    std::string bytes;
    std::vector<DeviceKey> keys;
  };
  // A line feed right after a carriage return belongs to it, so "\r\n\n" is two Enter keys, not
  // three. An escape byte that ends the feed counts as the Escape key. The literal "\xce" "a" is
  // in two pieces because "a" is a hex digit and would otherwise be read as part of the escape.
  const Case cases[] = {
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {key(K::Up), key(K::Down), key(K::Right), key(K::Left)}},
      {"\x1bOA\x1bOD", {key(K::Up), key(K::Left)}},  // application cursor mode
      {"\x1b[5~\x1b[6~", {key(K::PageUp), key(K::PageDown)}},
      {"\r", {key(K::Enter)}},
      {"\r\n\n", {key(K::Enter), key(K::Enter)}},
      {"\t\x7f\x08", {key(K::Tab), key(K::Backspace), key(K::Backspace)}},
      {"\x03\x04\x0c", {key(K::Interrupt), key(K::EndOfInput), key(K::Redraw)}},
      {"q :", {key(K::Character, "q"), key(K::Character, " "), key(K::Character, ":")}},
      {"\xce\xb1\xe2\x80\xa6", {key(K::Character, "\xce\xb1"), key(K::Character, "\xe2\x80\xa6")}},  // α …
      {"\x1b", {key(K::Escape)}},
      {"\x1bx", {key(K::Escape), key(K::Character, "x")}},
      {"\x1b[1;5A", {key(K::Up)}},        // with a modifier: still up
      {"\x1b[99Z\x1b[2~", {}},             // unknown sequences: dropped whole
      {"\x01\x1f", {}},                    // control bytes of no meaning
      {"\x80\xff\xc0\xaf", {}},            // no characters: stray continuation, invalid leads
      {"\xce" "a", {key(K::Character, "a")}},  // a lead byte cut short by an ASCII byte
  };
  for (const auto& c : cases) {
    // A decoder keeps an unfinished sequence for the next feed, so each case gets a new one.
    KeyDecoder decoder;
    EXPECT_EQ(decoder.feed(c.bytes), c.keys) << testing::PrintToString(c.bytes);
  }
}

// Each pair of feeds cuts one key in two: the first half must give nothing, and the second must
// give the whole key.
TEST(KeyDecoderTest, SequencesAndCharactersSplitOverReadsAreCompleted) {
  KeyDecoder decoder;
  EXPECT_TRUE(decoder.feed("\x1b[").empty());
  EXPECT_EQ(decoder.feed("B"), (std::vector<DeviceKey>{key(K::Down)}));
  EXPECT_TRUE(decoder.feed("\x1b[6").empty());
  EXPECT_EQ(decoder.feed("~x"), (std::vector<DeviceKey>{key(K::PageDown), key(K::Character, "x")}));
  // These are two of the three UTF-8 bytes of "…"; the key comes only with the third.
  EXPECT_TRUE(decoder.feed("\xe2\x80").empty());
  EXPECT_EQ(decoder.feed("\xa6"), (std::vector<DeviceKey>{key(K::Character, "\xe2\x80\xa6")}));
  EXPECT_TRUE(decoder.feed("\x1bO").empty());
  EXPECT_EQ(decoder.feed("C"), (std::vector<DeviceKey>{key(K::Right)}));
}

// Digits and semicolons are parameter bytes, so this sequence never reaches its final byte. The
// decoder has to give up on it without turning the surplus into characters. The closing "a" would
// itself be a valid final byte, so getting it as a character shows that the sequence was already
// dropped.
TEST(KeyDecoderTest, AnEndlessSequenceIsDroppedAndDecodingGoesOn) {
  KeyDecoder decoder;
  EXPECT_TRUE(decoder.feed("\x1b[" + std::string(20, '1')).empty());
  EXPECT_TRUE(decoder.feed(std::string(100, ';')).empty());
  EXPECT_EQ(decoder.feed("a"), (std::vector<DeviceKey>{key(K::Character, "a")}));
}

// Text after the last newline is held back: "but" waits for "ton 1 2" and comes out as "button 1
// 2". finish() hands over a last line that has no newline, and a second call finds nothing left.
TEST(LineSplitterTest, SplitsLinesDropsCarriageReturnsAndCutsOverlongLines) {
  LineSplitter lines;
  EXPECT_EQ(lines.feed("tap Letter chart\r\nbut"), (std::vector<std::string>{"tap Letter chart"}));
  EXPECT_EQ(lines.feed("ton 1 2\n\n"), (std::vector<std::string>{"button 1 2", ""}));
  EXPECT_EQ(lines.feed("quit"), std::vector<std::string>{});
  EXPECT_EQ(lines.finish(), (std::vector<std::string>{"quit"}));
  EXPECT_TRUE(lines.finish().empty());

  // The 1000 characters past the limit are dropped up to the newline and do not become a line of
  // their own, so exactly two lines come out.
  auto cut = lines.feed(std::string(LineSplitter::kMaxLine + 1000, 'x') + "\nback\n");
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0], std::string(LineSplitter::kMaxLine, 'x'));
  EXPECT_EQ(cut[1], "back");
}

TEST(DeviceCommandTest, LinesReadAsCommands) {
  using C = DeviceCommand::Kind;
  // A line that does not parse is recorded as a failure and gives a default command, so the
  // remaining comparisons still run.
  auto parsed = [](const std::string& line) {
    std::string error;
    auto command = parseDeviceCommand(line, error);
    EXPECT_TRUE(command.has_value()) << line << ": " << error;
    return command.value_or(DeviceCommand{});
  };
  // The expected commands are compared whole, so a field that is not set here must have kept its
  // default in the parsed command too.
  auto row = [](C kind, std::int64_t section, std::int64_t r) {
    DeviceCommand c;
    c.kind = kind;
    c.section = section;
    c.row = r;
    return c;
  };
  auto with = [](C kind, std::string text, std::optional<std::int64_t> count = std::nullopt) {
    DeviceCommand c;
    c.kind = kind;
    c.text = std::move(text);
    c.count = count;
    return c;
  };
  EXPECT_EQ(parsed("  select 1 2  "), row(C::Select, 1, 2));
  EXPECT_EQ(parsed("select 1.2"), row(C::Select, 1, 2));
  // A single number is a row of section 0.
  EXPECT_EQ(parsed("select 7"), row(C::Select, 0, 7));
  EXPECT_EQ(parsed("Button 3 0"), row(C::Button, 3, 0));
  EXPECT_EQ(parsed("tap Online lessons"), with(C::Tap, "Online lessons"));
  // The rest of the line is the text, so the 3 stays in it and is not read as a count.
  EXPECT_EQ(parsed("wait  Lesson 3"), with(C::Wait, "Lesson 3"));
  // A number after "tab" fills count and leaves text empty; anything else is a title and leaves
  // count empty.
  EXPECT_EQ(parsed("tab 2"), with(C::Tab, "", 2));
  EXPECT_EQ(parsed("tab More"), with(C::Tab, "More"));
  EXPECT_EQ(parsed("scroll down"), with(C::Scroll, "down"));
  EXPECT_EQ(parsed("scroll up 3"), with(C::Scroll, "up", 3));
  for (auto [line, kind] : std::vector<std::pair<std::string, C>>{
           {"help", C::Help}, {"show", C::Show}, {"back", C::Back}, {"ad", C::Ad}, {"close", C::Close}, {"QUIT", C::Quit}})
    EXPECT_EQ(parsed(line).kind, kind) << line;

  // 99999999999 would fit the 64-bit row field, so the parser's own limit is lower. A scroll count
  // starts from 1, which is why 0 is refused.
  for (const char* bad : {"", "   ", "jump", "select", "select a b", "select 1 2 3", "select 1.", "select .2",
                          "select 99999999999", "scroll", "scroll left", "scroll down 0", "scroll down two",
                          "scroll down 1 2", "tab", "tap", "wait", "quit now", "help me"}) {
    // Declared inside the loop, so a reason left by an earlier line cannot satisfy the check
    // below.
    std::string error;
    EXPECT_FALSE(parseDeviceCommand(bad, error).has_value()) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

// Each line parses first, so the refusal comes from performing the command on a null application
// and not from reading it.
TEST(DeviceCommandTest, WithoutAnApplicationNothingIsTouched) {
  std::string error;
  for (const char* line : {"tap Letter chart", "select 0 0", "button 1 2", "scroll down", "back", "tab 1", "ad", "close"}) {
    auto command = parseDeviceCommand(line, error);
    ASSERT_TRUE(command.has_value()) << line;
    EXPECT_EQ(performDeviceCommand(*command, nullptr), "the application is not running") << line;
  }
  auto lines = drawScreen(readScreen(nullptr), 40);
  EXPECT_EQ(lines, (std::vector<std::string>{std::string(40, '='), "  (the application is not running)", std::string(40, '=')}));
}

// The chosen index counts only the items that can be chosen. The button is 0, the text is passed
// over and the row is 1, so the marker stands at the row. The title would start at column (26 -
// 12) / 2 = 7, but the back title reaches column 10, so it is moved to the right. "one two three
// four five" takes 2 + 23 = 25 columns, and " six" no longer fits in 26.
TEST(TerminalScreenTest, DrawsBarBannersTabsAndTheChosenItemWithinTheWidth) {
  ScreenSnapshot snapshot;
  snapshot.running = true;
  snapshot.hasNavigationBar = true;
  snapshot.title = "Letter chart";
  snapshot.backTitle = "Letters";
  snapshot.tabTitles = {"Letters", "More"};
  snapshot.selectedTab = 1;
  ScreenItem button;
  button.kind = ScreenItem::Kind::Button;
  button.text = "[Go]";
  button.buttonTitle = "Go";
  ScreenItem text;
  text.text = "one two three four five six seven";
  ScreenItem row;
  row.kind = ScreenItem::Kind::Row;
  row.text = "[0.1]  Β β";
  snapshot.items = {button, text, row};
  snapshot.banners = {"[ad] Learn more  [x close]"};

  const std::vector<std::string> expected = {
      std::string(26, '='),
      " < Letters   Letter chart",
      std::string(26, '-'),
      "  [Go]",
      "  one two three four five",
      "  six seven",
      "> [0.1]  Β β",
      std::string(26, '-'),
      "  [ad] Learn more  [x",
      "  close]",
      std::string(26, '-'),
      "   1 Letters   [2 More]",
      std::string(26, '='),
  };
  EXPECT_EQ(drawScreen(snapshot, 26, 1), expected);
  // Too narrow to bear: drawn 24 wide all the same.
  EXPECT_EQ(drawScreen(snapshot, 3).front(), std::string(24, '='));
}

// The width counts characters, not bytes: "αβγ δεζ" is 7 characters in 13 bytes and still fits on
// one line. Empty text gives one empty line, not none.
TEST(TerminalScreenTest, WrapsAtSpacesAndCutsWordsLongerThanTheWidth) {
  EXPECT_EQ(wrapText("αβγ δεζ ηθι", 7), (std::vector<std::string>{"αβγ δεζ", "ηθι"}));
  EXPECT_EQ(wrapText("abcdefghij", 4), (std::vector<std::string>{"abcd", "efgh", "ij"}));
  EXPECT_EQ(wrapText("", 10), (std::vector<std::string>{""}));
}

TEST(DeviceOptionsTest, ArgumentsBecomeOptions) {
  std::string error;
  auto options = parseTerminalDeviceOptions({"--bundle", "/tmp/b", "--screen", "375x667", "--connect",
                                             "lessons.example:80=127.0.0.1:4567", "--connect", "a-b.c:8080=localhost:1",
                                             "--log", "/tmp/l.log"},
                                            error);
  ASSERT_TRUE(options.has_value()) << error;
  EXPECT_EQ(options->bundlePath, "/tmp/b");
  ASSERT_TRUE(options->screenSize.has_value());
  EXPECT_EQ(*options->screenSize, (CGSize{375, 667}));
  // --connect may be given more than once; the mappings keep the order of the arguments.
  EXPECT_EQ(options->hostMappings, (std::vector<DeviceHostMapping>{{"lessons.example", 80, "127.0.0.1", 4567},
                                                                   {"a-b.c", 8080, "localhost", 1}}));
  EXPECT_EQ(options->logPath, "/tmp/l.log");
  EXPECT_FALSE(options->help);

  auto none = parseTerminalDeviceOptions({}, error);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->bundlePath || none->screenSize || none->logPath || !none->hostMappings.empty() || none->help);
  EXPECT_TRUE(parseTerminalDeviceOptions({"--help"}, error)->help);
}

// Several cases stand just outside a limit: port 0, and port 65536, one past the largest. Others
// leave out a value, a port or a host, or give an empty path.
TEST(DeviceOptionsTest, WrongArgumentsAreRefusedWithTheReason) {
  const std::vector<std::vector<std::string>> cases = {
      {"--screen"}, {"--screen", "320"}, {"--screen", "320x"}, {"--screen", "99x568"}, {"--screen", "320x5000"},
      {"--screen", "-320x568"}, {"--connect", "lessons.example:80"}, {"--connect", "lessons.example=127.0.0.1:1"},
      {"--connect", "lessons.example:0=127.0.0.1:1"}, {"--connect", "lessons.example:80=127.0.0.1:65536"},
      {"--connect", ":80=127.0.0.1:1"}, {"--connect", "bad host:80=127.0.0.1:1"}, {"--bundle", ""}, {"--log", ""},
      {"--log"}, {"extra"}, {"-x"},
  };
  for (const auto& arguments : cases) {
    std::string error;
    EXPECT_FALSE(parseTerminalDeviceOptions(arguments, error).has_value()) << testing::PrintToString(arguments);
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
