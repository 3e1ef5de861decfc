// The letter chart in the headless device: the letter table as a sectioned table, the cells'
// texts and log lines, and the letter sound a button tap plays.
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSClass.h"
#include "platform/uikit/UIStoryboard.h"
#include "tests/chart/LetterChartTestSupport.h"

namespace {

using LetterChartTest = LetterChartFixture;

// The exact line a cell configuration logs: section 5 and row 3 give "section:5 row:3".
std::string cellLine(std::int64_t section, std::int64_t row) {
  return "section:" + std::to_string(section) + " row:" + std::to_string(row);
}

TEST_F(LetterChartTest, ShowsEverySectionWithItsHeaderAndEveryLettersThreeTexts) {
  const auto expected = realLetterTable();
  // With an empty table the loops below would check nothing and the test would pass.
  ASSERT_FALSE(expected.empty());
  auto [chart, letters] = openChartWithTable();
  ASSERT_TRUE(chart && letters);

  // Fatal, because the loop goes by the expected sections and would ask the table for ones it does
  // not have. The row count below is guarded for the same reason.
  ASSERT_EQ(letters->numberOfSections(), static_cast<std::int64_t>(expected.size()));
  for (std::size_t s = 0; s < expected.size(); ++s) {
    const auto section = static_cast<std::int64_t>(s);
    SCOPED_TRACE("section " + std::to_string(s));
    EXPECT_EQ(letters->headerTitleForSection(section), expected[s].name);
    ASSERT_EQ(letters->numberOfRowsInSection(section), static_cast<std::int64_t>(expected[s].letters.size()));
    for (std::size_t r = 0; r < expected[s].letters.size(); ++r) {
      SCOPED_TRACE("row " + std::to_string(r));
      auto cell = cellAt(letters, section, static_cast<std::int64_t>(r));
      ASSERT_NE(cell, nullptr);
      EXPECT_EQ(cell->window(), device_.window()) << "the row's cell is not on screen";
      // In the cell's prototype tag 1 is the letter, tag 2 the title and tag 3 the "inf" text,
      // each named after its key in letters.json.
      EXPECT_EQ(labelText(cell, 1), expected[s].letters[r].letter);
      EXPECT_EQ(labelText(cell, 2), expected[s].letters[r].title);
      EXPECT_EQ(labelText(cell, 3), expected[s].letters[r].inf);
    }
  }
}

TEST_F(LetterChartTest, ButtonTapLogsTheItemAndPlaysItsSound) {
  struct Case {
    std::int64_t section, row;
    const char* line;
    // Number of the sound file. Items count from 0 and files from 1, so it is the item plus one.
    std::int64_t sound;
  };
  // With four letters to a section the item is section times 4 plus row: section 1, row 2 gives 6
  // and plays sound 7, while section 5, row 3 gives 23 and plays sound 24.
  const Case cases[] = {{1, 2, "Item:6", 7}, {0, 0, "Item:0", 1}, {5, 3, "Item:23", 24}, {3, 0, "Item:12", 13}};
  auto [chart, letters] = openChartWithTable();
  ASSERT_TRUE(chart && letters);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto button = playButton(cellAt(letters, c.section, c.row));
    ASSERT_NE(button, nullptr);
    // Taken before the tap, this count is also the index of the playback that the tap adds, which
    // the last check in the loop relies on.
    const auto opened = audio_.openCount();
    newLines();
    ASSERT_TRUE(device_.tap(button));

    EXPECT_EQ(newLines(), std::vector<std::string>{c.line});
    auto player = chart->player();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->filePath(), soundPath(resourcesPath(), c.sound));
    EXPECT_TRUE(player->playRequested());
    ASSERT_EQ(audio_.openCount(), opened + 1);
    // Samples reach the output some time after the tap returns, so this is polled and not read
    // once.
    EXPECT_TRUE(pollUntil([&] { return audio_.playbacks()[opened].samples > 0; })) << "no sound reached the output";
  }
}

// Sections after the eighth share the item numbers from 30 on.
TEST_F(LetterChartTest, LaterSectionsPlayTheSharedSounds) {
  // Builds 13 sections of four letters each. Every letter names its place, such as "L8.0" for
  // section 8, row 0, so a cell can be matched to its row by its text alone.
  std::string sections;
  for (int s = 0; s < 13; ++s) {
    sections += std::string(s ? "," : "") + R"({"name": "S)" + std::to_string(s) + R"(", "letters": [)";
    for (int r = 0; r < 4; ++r) {
      sections += std::string(r ? "," : "") + R"({"letter": "L)" + std::to_string(s) + "." + std::to_string(r) +
                  R"(", "title": "t", "inf": "i"})";
    }
    sections += "]}";
  }
  bundle_.write("letters.json", R"({"sections": [)" + sections + "]}");
  // Item 30 plays file 31, so a real recording is put under that name for the player to open.
  std::filesystem::copy_file(bundle_.file("1.caf"), bundle_.file("31.caf"));
  auto [chart, letters] = openChartWithTable(bundle_.path());
  ASSERT_TRUE(chart && letters);
  ASSERT_EQ(letters->numberOfSections(), 13);

  // Section 7, row 2 reaches 30 by the usual rule, 7 times 4 plus 2. Section 8, row 0 would give
  // 32 and section 12, row 0 would give 48 by that rule, but both must give 30 as well.
  const std::pair<std::int64_t, std::int64_t> rows[] = {{7, 2}, {8, 0}, {12, 0}};
  for (const auto& [section, row] : rows) {
    SCOPED_TRACE(cellLine(section, row));
    auto cell = cellAt(letters, section, row);
    ASSERT_NE(cell, nullptr);
    // The log line is the same for the three rows, so the label is what shows that the intended
    // row is being tapped.
    EXPECT_EQ(labelText(cell, 1), "L" + std::to_string(section) + "." + std::to_string(row));
    newLines();
    ASSERT_TRUE(device_.tap(playButton(cell)));
    EXPECT_EQ(newLines(), std::vector<std::string>{"Item:30"});
    ASSERT_NE(chart->player(), nullptr);
    EXPECT_EQ(chart->player()->filePath(), soundPath(bundle_.path(), 31));
  }
  // The last row's line has no space after either colon and one before "row".
  ASSERT_NE(cellAt(letters, 12, 3), nullptr);
  EXPECT_TRUE(log_.contains("section:12 row:3"));
}

TEST_F(LetterChartTest, ReusedCellPlaysTheRowItShowsNow) {
  const auto expected = realLetterTable();
  auto [chart, letters] = openChartWithTable();
  ASSERT_TRUE(chart && letters);

  auto cell = cellAt(letters, 0, 0);
  ASSERT_NE(cell, nullptr);
  // The same button object is tapped again once its cell has moved to another row. The chart must
  // therefore work out the row at the time of the tap and not remember the one the cell was made
  // for.
  auto button = playButton(cell);
  ASSERT_NE(button, nullptr);

  // Scroll down until the first row's cell has come back for another row.
  std::shared_ptr<NSIndexPath> shown;
  // Goes down one row at a time and stops at the end of the content, so a table that never reuses
  // the cell ends the loop instead of running forever.
  while (letters->contentOffset().y + letters->frame().size.height < letters->contentSize().height) {
    ASSERT_TRUE(device_.scrollTable(letters, UITableView::kRowHeight));
    shown = letters->indexPathForCell(cell);
    // The path is null while the cell shows no row. Still being at the first row does not count
    // either, so the loop goes on in both cases.
    if (shown && !(shown->section() == 0 && shown->row() == 0)) break;
  }
  // The loop can also end at the bottom of the table without a reuse. This check and the next tell
  // that apart from the break.
  ASSERT_NE(shown, nullptr) << "the table never reused the cell";
  ASSERT_FALSE(shown->section() == 0 && shown->row() == 0);
  const auto& letter = expected[static_cast<std::size_t>(shown->section())].letters[static_cast<std::size_t>(shown->row())];
  EXPECT_EQ(labelText(cell, 1), letter.letter);

  // The plain rule of four items to a section. It holds for the first eight sections, after which
  // the item numbers are shared.
  const std::int64_t item = shown->section() * 4 + shown->row();
  newLines();
  ASSERT_TRUE(device_.tap(button));
  EXPECT_EQ(newLines(), std::vector<std::string>{"Item:" + std::to_string(item)});
  ASSERT_NE(chart->player(), nullptr);
  EXPECT_EQ(chart->player()->filePath(), soundPath(resourcesPath(), item + 1));

  // Back and forth, so that cells are configured over and over: a tap still sends one action.
  for (int pass = 0; pass < 4; ++pass) {
    // A step as long as the whole content covers the distance between the two ends from wherever
    // the table stands.
    ASSERT_TRUE(device_.scrollTable(letters, -letters->contentSize().height));
    ASSERT_TRUE(device_.scrollTable(letters, letters->contentSize().height));
  }
  ASSERT_TRUE(device_.scrollTable(letters, -letters->contentSize().height));
  auto again = cellAt(letters, 0, 1);
  ASSERT_NE(again, nullptr);
  const auto opened = audio_.openCount();
  newLines();
  ASSERT_TRUE(device_.tap(playButton(again)));
  EXPECT_EQ(newLines(), std::vector<std::string>{"Item:1"});
  // Exactly one more sound opened: a tap action added anew at each configuration would by now have
  // opened several.
  EXPECT_EQ(audio_.openCount(), opened + 1);
}

TEST_F(LetterChartTest, EachTapMakesANewPlayerAndReleasesTheLast) {
  auto [chart, letters] = openChartWithTable();
  ASSERT_TRUE(chart && letters);
  auto button = playButton(cellAt(letters, 0, 1));
  ASSERT_NE(button, nullptr);

  ASSERT_TRUE(device_.tap(button));
  // Weak, so that the test does not keep the player alive and expiry shows when the chart has let
  // go of it.
  std::weak_ptr<AVAudioPlayer> first = chart->player();
  ASSERT_FALSE(first.expired());
  ASSERT_TRUE(device_.tap(button));
  // Nothing is pumped after the second tap, so the old player must be gone by the time the tap
  // returns.
  EXPECT_TRUE(first.expired()) << "the screen still holds the first player";
  std::weak_ptr<AVAudioPlayer> second = chart->player();
  ASSERT_FALSE(second.expired());
  // The locked pointer lives only for this statement. Storing it would keep the second player
  // alive and make the expiry check below fail.
  EXPECT_EQ(second.lock()->filePath(), soundPath(resourcesPath(), 2));

  // Section 2, row 0 is item 8, which plays sound 9.
  auto other = playButton(cellAt(letters, 2, 0));
  ASSERT_TRUE(device_.tap(other));
  EXPECT_TRUE(second.expired());
  ASSERT_NE(chart->player(), nullptr);
  EXPECT_EQ(chart->player()->filePath(), soundPath(resourcesPath(), 9));
  // Three taps, three sounds opened: the second tap on the same button opens its sound again and
  // does not use the earlier player.
  EXPECT_EQ(audio_.openCount(), 3u);
}

TEST_F(LetterChartTest, EachCellConfigurationLogsOneLine) {
  auto [chart, letters] = openChartWithTable();
  ASSERT_TRUE(chart && letters);

  // Called directly, with another table named: the cell still comes from the chart's own
  // table (it carries the prototype's views), and the line names the index path.
  auto otherTable = std::make_shared<UITableView>(CGRectMake(0, 0, 320, 200));
  const std::pair<std::int64_t, std::int64_t> paths[] = {{0, 0}, {12, 3}, {2, 1}};
  for (const auto& [section, row] : paths) {
    SCOPED_TRACE(cellLine(section, row));
    newLines();
    // The data source method is called by the test itself, so exactly one configuration happens
    // and exactly one line may appear.
    auto cell = chart->tableViewCellForRowAtIndexPath(otherTable, std::make_shared<NSIndexPath>(section, row));
    EXPECT_EQ(newLines(), std::vector<std::string>{cellLine(section, row)});
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->reuseIdentifier(), "letterCell");
    // A plain cell made on the spot could have the right reuse identifier too, but not the
    // prototype's button.
    EXPECT_NE(playButton(cell), nullptr) << "the cell is not of the chart's prototype";
  }

  // Scrolling configures the rows that come into view, one line each, top to bottom.
  auto visible = [&] {
    // Rows are turned into pairs so that they compare by value. The index paths are shared
    // pointers, which std::find would compare by address.
    std::vector<std::pair<std::int64_t, std::int64_t>> rows;
    for (const auto& path : letters->indexPathsForVisibleRows()) rows.emplace_back(path->section(), path->row());
    return rows;
  };
  // Two steps down by different lengths and one back up, so that rows enter at the bottom edge and
  // at the top edge.
  for (double step : {150.0, 300.0, -200.0}) {
    SCOPED_TRACE("scroll by " + std::to_string(step));
    const auto before = visible();
    newLines();
    ASSERT_TRUE(device_.scrollTable(letters, step));
    std::vector<std::string> entering;
    for (const auto& row : visible()) {
      // Keeps the rows that were not visible before the step, in the order the table lists them. A
      // line for a row that merely stayed in view would make the comparison fail.
      if (std::find(before.begin(), before.end(), row) == before.end()) entering.push_back(cellLine(row.first, row.second));
    }
    // A step that brought in no row would make the next check compare two empty lists.
    EXPECT_FALSE(entering.empty());
    EXPECT_EQ(newLines(), entering);
  }
}

// Letters without some texts, scrolled through so that cells of full letters are reused for
// them: a missing text, or one that is not a string, leaves its label empty.
TEST_F(LetterChartTest, MissingTextsClearTheirLabelsAlsoInReusedCells) {
  constexpr std::int64_t kRows = 24;
  struct Texts {
    // No value stands for a label without any text, which is not the same as an empty string.
    std::optional<std::string> letter, title, inf;
  };
  // What each kind of row must show, matching the JSON built below. Row 3 shows "L3", "t3" and
  // "i3", row 4 only "L4", since its title is the number 4, and row 5 nothing, since it is a bare
  // string and no object.
  auto expectedTexts = [](std::int64_t r) -> Texts {
    const auto n = std::to_string(r);
    switch (r % 3) {
      case 0: return {"L" + n, "t" + n, "i" + n};    // a full letter
      case 1: return {"L" + n, std::nullopt, std::nullopt};  // a number as title, no "inf"
      default: return {};                                     // not a letter object
    }
  };
  std::string rows;
  for (std::int64_t r = 0; r < kRows; ++r) {
    const auto n = std::to_string(r);
    rows += r ? "," : "";
    switch (r % 3) {
      case 0: rows += R"({"letter": "L)" + n + R"(", "title": "t)" + n + R"(", "inf": "i)" + n + R"("})"; break;
      case 1: rows += R"({"letter": "L)" + n + R"(", "title": )" + n + "}"; break;
      default: rows += R"("L)" + n + R"(")"; break;
    }
  }
  bundle_.write("letters.json", R"({"sections": [{"name": "Odd", "letters": [)" + rows + "]}]}");
  auto [chart, letters] = openChartWithTable(bundle_.path());
  ASSERT_TRUE(chart && letters);
  ASSERT_EQ(letters->numberOfRowsInSection(0), kRows);

  // The row each cell showed when last seen. The addresses serve only to tell cells apart and are
  // not followed.
  std::map<const UITableViewCell*, std::int64_t> lastRow;
  // Counts the cells that went from a full letter to one lacking texts, the case in which old text
  // could stay behind.
  int fullToPartial = 0;
  // A failed ASSERT in here leaves only the lambda, so the scrolling below goes on with its next
  // step.
  auto checkVisible = [&] {
    for (const auto& path : letters->indexPathsForVisibleRows()) {
      auto cell = letters->cellForRowAtIndexPath(path);
      ASSERT_NE(cell, nullptr);
      const auto r = path->row();
      SCOPED_TRACE("row " + std::to_string(r));
      const auto want = expectedTexts(r);
      EXPECT_EQ(labelText(cell, 1), want.letter);
      EXPECT_EQ(labelText(cell, 2), want.title);
      EXPECT_EQ(labelText(cell, 3), want.inf);
      // For a cell seen before, emplace changes nothing and gives back the existing entry, so its
      // earlier row can still be compared with the present one.
      auto [it, fresh] = lastRow.emplace(cell.get(), r);
      if (!fresh && it->second != r) {
        if (it->second % 3 == 0 && r % 3 != 0) ++fullToPartial;
        it->second = r;
      }
    }
  };
  checkVisible();
  // Twice 24 steps of one row: the first 24 go down and the rest come back up, so cells are reused
  // in both directions.
  for (int step = 0; step < 2 * kRows; ++step) {
    ASSERT_TRUE(device_.scrollTable(letters, step < kRows ? UITableView::kRowHeight : -UITableView::kRowHeight));
    checkVisible();
  }
  // Without such a reuse the label checks would prove nothing about old texts being cleared.
  EXPECT_GT(fullToPartial, 0) << "no cell of a full letter was reused for another";

  // The log line and the button come with every row, whatever its texts.
  for (std::int64_t r = 0; r < 3; ++r) {
    SCOPED_TRACE("row " + std::to_string(r));
    EXPECT_TRUE(log_.contains(cellLine(0, r)));
    newLines();
    ASSERT_TRUE(device_.tap(playButton(cellAt(letters, 0, r))));
    // In section 0 the item is the row itself, so rows 0 to 2 give one tap for each of the three
    // kinds of letter.
    EXPECT_EQ(newLines(), std::vector<std::string>{"Item:" + std::to_string(r)});
  }
}

TEST_F(LetterChartTest, LetterTableThatIsNoJsonGivesNoSectionsAndTheBannerStillComes) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // none: the file is missing
  };
  // The cases fall into two groups: four files that give no document, being broken, empty, absent
  // or wrongly encoded, and two that are valid JSON of the wrong shape, a bare number and a
  // "sections" that is a string.
  const Case cases[] = {{"broken JSON", R"({"sections": [{"name": "A", "letters": [)"},
                        {"empty file", ""},
                        {"missing file", std::nullopt},
                        {"not UTF-8", "{\"sections\": [{\"name\": \"\xff\xfe\"}]}"},
                        {"a bare number", "42"},
                        {"sections of another kind", R"({"sections": "abc"})"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChartBundle bundle;
    // Passing no value takes the file away, whereas an empty string leaves a file of no bytes, so
    // the two cases differ.
    bundle.replace("letters.json", c.bytes);
    auto [chart, letters] = openChartWithTable(bundle.path());
    ASSERT_TRUE(chart && letters);
    EXPECT_EQ(letters->numberOfSections(), 0);
    // Asks the chart directly as well, so the zero comes from its own answer and not just from a
    // table that was never filled.
    EXPECT_EQ(chart->numberOfSectionsInTableView(letters), 0);
    EXPECT_TRUE(letters->visibleCells().empty());
    auto banner = chart->_bannerView();
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->superview(), chart->view());
    EXPECT_TRUE(waitForLine("didReceived"));
    // The device is stopped while the bundle still exists, as the bundle goes out of scope at the
    // end of this pass.
    device_.terminate();
  }
}

TEST_F(LetterChartTest, MissingOrBrokenSoundLogsTheItemAndPlaysNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // none: the file is missing
  };
  const Case cases[] = {{"missing sound", std::nullopt}, {"not a sound", "these bytes are no recording"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChartBundle bundle;
    // Sound 7 belongs to item 6, which is section 1, row 2. The other sounds stay whole, so the
    // first tap below can succeed.
    bundle.replace("7.caf", c.bytes);
    auto [chart, letters] = openChartWithTable(bundle.path());
    ASSERT_TRUE(chart && letters);

    // Plays a good sound first, so that there is a player to clear. Without this tap the null
    // check after the failing one would hold from the start.
    ASSERT_TRUE(device_.tap(playButton(cellAt(letters, 0, 0))));
    ASSERT_NE(chart->player(), nullptr);
    const auto opened = audio_.openCount();
    newLines();
    ASSERT_TRUE(device_.tap(playButton(cellAt(letters, 1, 2))));
    EXPECT_EQ(newLines(), std::vector<std::string>{"Item:6"});
    // The failed tap must leave no player at all, and not the one from the tap before it.
    EXPECT_EQ(chart->player(), nullptr);
    EXPECT_EQ(audio_.openCount(), opened);
    device_.terminate();
  }
}

// Buttons that are not in a letter cell of the chart's table: nothing is logged or played.
TEST_F(LetterChartTest, ButtonOutsideTheChartsCellsDoesNothing) {
  auto [chart, letters] = openChartWithTable();
  ASSERT_TRUE(chart && letters);
  // One real tap gives a player and one opened sound, against which each sender below is checked.
  ASSERT_TRUE(device_.tap(playButton(cellAt(letters, 0, 0))));
  const auto player = chart->player();
  ASSERT_NE(player, nullptr);

  auto alone = std::make_shared<UIButton>();
  auto inPlainView = std::make_shared<UIButton>();
  auto plainView = std::make_shared<UIView>();
  plainView->addSubview(inPlainView);
  auto straightInCell = std::make_shared<UIButton>();
  auto visibleCell = letters->visibleCells().front();
  visibleCell->addSubview(straightInCell);  // one level too high: its parent's parent is the table
  auto inLooseCell = std::make_shared<UIButton>();
  auto looseCell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, "letterCell");
  looseCell->contentView()->addSubview(inLooseCell);
  auto inOtherTable = std::make_shared<UIButton>();
  // Asking the chart for the cell directly makes one of the right kind, but the table has not
  // placed it in a row, so there is no index path from which an item could be worked out.
  auto otherCell = chart->tableViewCellForRowAtIndexPath(letters, std::make_shared<NSIndexPath>(0, 1));
  otherCell->contentView()->addSubview(inOtherTable);  // a fresh cell the table does not show

  // The senders get steadily closer to a real one: each passes a step of the way from button to
  // row that the one before it fails, from no button at all to a proper letter cell that simply is
  // not shown.
  const std::pair<const char*, std::shared_ptr<UIButton>> senders[] = {{"no sender", nullptr},
                                                                        {"no parent", alone},
                                                                        {"parent's parent none", inPlainView},
                                                                        {"parent's parent no cell", straightInCell},
                                                                        {"cell of no table", inLooseCell},
                                                                        {"cell the table does not show", inOtherTable}};
  for (const auto& [name, sender] : senders) {
    SCOPED_TRACE(name);
    newLines();
    // The handler is called directly, as several of these buttons are in no window where a tap
    // could reach them.
    chart->buttonClicked(sender);
    EXPECT_TRUE(newLines().empty());
    EXPECT_EQ(chart->player(), player);
  }
  // Still the single sound of the first tap.
  EXPECT_EQ(audio_.openCount(), 1u);
}

// A screen that the storyboard did not make has no table: it still loads, reads the letter
// table and sets up its banner, and its cells are plain ones.
TEST_F(LetterChartTest, ScreenWithoutItsTableStillLoads) {
  // Adds nothing to the base coder, so a screen made from it gets no scene and no table from a
  // storyboard.
  struct PlainCoder : NSCoder {};
  PlainCoder coder;
  auto storyboard = UIStoryboard::storyboardWithNameBundle("Main", NSBundle::mainBundle());
  ASSERT_NE(storyboard, nullptr);

  const std::pair<const char*, std::shared_ptr<ViewController>> screens[] = {
      {"nib initialiser", std::make_shared<ViewController>(std::nullopt, nullptr)},
      {"plain coder", std::make_shared<ViewController>(coder)},
      {"storyboard", std::dynamic_pointer_cast<ViewController>(storyboard->instantiateViewControllerWithSceneId("letters"))}};
  for (const auto& [name, chart] : screens) {
    SCOPED_TRACE(name);
    ASSERT_NE(chart, nullptr);
    // Before its view loads a screen has read nothing and set up nothing, however it was made. The
    // section count must be 0 then and not fail on the missing letter table.
    EXPECT_TRUE(chart->json().isNull());
    EXPECT_EQ(chart->numberOfSectionsInTableView(nullptr), 0);
    EXPECT_EQ(chart->_bannerView(), nullptr);
    EXPECT_EQ(chart->player(), nullptr);
    EXPECT_EQ(chart->tableView1(), nullptr);
  }

  for (const auto& [name, chart] : screens) {
    // The storyboard's screen would get its table when its view loads, so only the other two are
    // taken further.
    if (chart->storyboard()) continue;
    SCOPED_TRACE(name);
    ASSERT_NE(chart->view(), nullptr);
    EXPECT_EQ(chart->numberOfSectionsInTableView(nullptr), static_cast<std::int64_t>(realLetterTable().size()));
    ASSERT_NE(chart->_bannerView(), nullptr);
    EXPECT_EQ(chart->_bannerView()->superview(), chart->view());
    newLines();
    // Neither the argument nor the screen offers a table to take a cell from, so the chart has to
    // make one itself, and still logs its line.
    auto cell = chart->tableViewCellForRowAtIndexPath(nullptr, std::make_shared<NSIndexPath>(1, 2));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->reuseIdentifier(), "letterCell");
    EXPECT_EQ(cell->style(), UITableViewCellStyleDefault);
    // No view has the first label's tag, so the chart must get through filling in the texts with
    // no labels there.
    EXPECT_EQ(cell->viewWithTag(1), nullptr);
    EXPECT_EQ(newLines(), std::vector<std::string>{cellLine(1, 2)});
  }
}

}  // namespace
