// The lesson list screen and its rows in the headless device: the application launched from
// the real bundle, the lesson list opened from the main screen, answered by a real lesson
// server on loopback that the host map puts behind the build's lesson server address.
#include "lessons/ViewController2.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lessons/DetailViewController.h"
#include "lessons/LessonList.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSURLSession.h"
#include "platform/services/Analytics.h"
#include "platform/services/banner/BannerAdView.h"
#include "platform/uikit/UIKit.h"
#include "platform/uikit/UITestDevice.h"
#include "tests/lessons/LessonsTestSupport.h"

using namespace std::chrono_literals;

namespace {

// The paths all lie in section 0, the one section the table reports after its list has arrived.
std::shared_ptr<NSIndexPath> rowAt(std::int64_t row) { return NSIndexPath::indexPathForRowInSection(row, 0); }

// What a row's cell shows.
struct RowView {
  // No value means the label is missing or has no text, which the tests keep apart from an empty
  // text: a JSON title of "" reads as "", while a title of 5 reads as no value.
  std::optional<std::string> title;
  std::optional<std::string> date;
  std::shared_ptr<UIImage> icon;
  UITableViewCellAccessoryType accessory = UITableViewCellAccessoryNone;
};

// Finds the parts of a cell by view tag: 1 is the icon, 2 the title, 3 the date. A null cell gives
// the default RowView, so a row without a cell reads as having no texts, no icon and no accessory.
RowView rowView(const std::shared_ptr<UITableViewCell>& cell) {
  RowView view;
  if (!cell) return view;
  if (auto label = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(2))) view.title = label->text();
  if (auto label = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(3))) view.date = label->text();
  if (auto image = std::dynamic_pointer_cast<UIImageView>(cell->viewWithTag(1))) view.icon = image->image();
  view.accessory = cell->accessoryType();
  return view;
}

// Zero stands for no icon. It cannot be mistaken for a lesson's icon, since icon n is n pixels
// wide and lessons are numbered from 1.
int widthOf(const std::shared_ptr<UIImage>& image) { return image ? image->width() : 0; }

// The address path of lesson n's icon, of this test alone: the shared image loader keeps the
// icons of earlier tests of the process in its cache.
std::string iconPath(int n) {
  // Lesson 3 in a test named T gets "/icons/T/3.png". GoogleTest has a current test only while one
  // is running, so this must not be called from static initialisers.
  return std::string("/icons/") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/" +
         std::to_string(n) + ".png";
}

// The icon of lesson n: a real PNG n pixels wide.
TestResponse icon(int n) { return TestResponse(200, "image/png", pngBytes(static_cast<std::uint32_t>(n), 1)); }

class LessonListScreenTest : public ::testing::Test {
 protected:
  // One test compares the complete sequence of recorded page views, so events left over from an
  // earlier test in the process would make it differ.
  void SetUp() override {
    AnalyticsClient::resetForTesting();
    BannerAdSourceReset();
  }
  // The order matters. The application goes first, then the gate opens so that a server handler
  // still waiting at it can finish, and only then is the server stopped. Draining last runs blocks
  // that were already queued for the main thread while the fixture still exists.
  void TearDown() override {
    device_.terminate();
    gate_.open();
    server_.stop();
    drainMainQueue();
  }

  // Serves lessons numbered first..last (titles "Lesson n", dates "2014-05-n", icons n wide).
  std::string lessonList(int first, int last) {
    // Besides building the JSON text this registers an icon route for each lesson, so it changes
    // the server even when the result is used later. With first greater than last the result is
    // "[]" and no route is added.
    std::string list = "[";
    for (int n = first; n <= last; ++n) {
      if (n > first) list += ",";
      list += lessonJson(std::to_string(n), quoted(LessonServer::address(iconPath(n))), quoted("Lesson " + std::to_string(n)),
                         quoted("2014-05-" + std::to_string(n)));
      // A later route for the same path replaces this one. A test that wants an icon held, cut or
      // missing therefore has to set its own route after calling lessonList.
      server_.route(iconPath(n), icon(n));
    }
    return list + "]";
  }

  // The answer is labelled as JSON whatever the body holds. Calling this again replaces the
  // previous list, which is how one test goes through several bodies.
  void serveList(const std::string& body, int status = 200) {
    server_.route(LessonServer::listPath(), TestResponse(status, "application/json", body));
  }

  // Launches the application from the real bundle and opens the lesson list from the main
  // screen, as the user does.
  std::shared_ptr<ViewController2> openLessonList() {
    // An application that is already running is used as it is. A test that needs a fresh launch
    // has to terminate the device first, as the loops over cases do.
    if (!device_.isRunning() && !device_.launch(kResourcesDir, "AppDelegate")) {
      ADD_FAILURE() << device_.launchError();
      return nullptr;
    }
    // GoogleTest's ASSERT macros need a function returning void, so the helpers use EXPECT and may
    // return null. Callers check the result before using it.
    EXPECT_TRUE(device_.tapButtonWithTitle("Online lessons"));
    auto screen = device_.topViewControllerAs<ViewController2>();
    EXPECT_TRUE(screen) << "the lesson list is shown";
    return screen;
  }

  // Opens the lesson list and waits until its list has arrived (the screen has become its
  // table's data source).
  std::shared_ptr<ViewController2> openArrivedLessonList() {
    auto screen = openLessonList();
    if (!screen) return nullptr;
    auto table = screen->tableView2();
    EXPECT_TRUE(table);
    if (!table) return nullptr;
    // The list is fetched asynchronously, and the data source is set only once a body has been
    // parsed, so this wait suits lists that parse. On a time-out the failure is recorded and the
    // screen is still returned.
    EXPECT_TRUE(device_.pumpUntil([&] { return table->dataSource() != nullptr; }, 10s)) << "the list arrives";
    return screen;
  }

  // Waits until every listed row shows its icon (icon n for a row of lesson n).
  bool waitForIcons(const std::shared_ptr<UITableView>& table, const std::vector<std::pair<std::int64_t, int>>& rows) {
    // Cells are looked up again on every turn, so a cell replaced by a reload does not matter. The
    // pair {2, 3} means that row 2 shows the icon of lesson 3. A row scrolled out of view has no
    // cell, reads as width 0 and would keep the wait going until it times out.
    return device_.pumpUntil([&] {
      for (const auto& [row, width] : rows) {
        if (widthOf(rowView(table->cellForRowAtIndexPath(rowAt(row))).icon) != width) return false;
      }
      return true;
    });
  }

  // Members are destroyed in reverse order, so the gate declared first outlives the server whose
  // handlers may wait at it, and the server outlives the device.
  Gate gate_;
  LessonServer server_;
  UITestDevice device_;
};

TEST_F(LessonListScreenTest, TheListArrivesWithItsIconsAndOneLogLineOfItsRowCount) {
  // Guards the request copied by the handler on the server's thread and read by the test on the
  // main thread.
  std::mutex mutex;
  std::optional<httplib::Request> seen;  // written by the server's thread
  const std::string list = lessonList(1, 3);
  server_.route(LessonServer::listPath(), [&](const httplib::Request& request, httplib::Response& response) {
    {
      // The lock covers the copy alone. Kept across the wait at the gate, it would stay taken for
      // as long as the answer is held back.
      std::lock_guard lock(mutex);
      seen = request;
    }
    // The handler waits here until the test opens the gate, which gives the test time to look at
    // the screen while the request is pending.
    gate_.pass();
    response.set_content(list, "application/json");
  });
  NSLogCapture log;
  auto screen = openLessonList();
  ASSERT_TRUE(screen);
  auto table = screen->tableView2();
  ASSERT_TRUE(table);

  // The request is out; until the answer is in, the table has nothing to show.
  ASSERT_TRUE(device_.pumpUntil([&] { return server_.requestCount(LessonServer::listPath()) == 1; }));
  // Runs what is already queued, so that the empty table below is a settled state and not an
  // update still on its way.
  device_.drain();
  EXPECT_EQ(table->dataSource(), nullptr);
  EXPECT_EQ(table->delegate(), nullptr);
  EXPECT_EQ(table->numberOfSections(), 0);
  EXPECT_TRUE(screen->json().isNull());
  // Asked directly, the screen counts the rows of its JSON, which is still null and so gives 0.
  EXPECT_EQ(screen->tableViewNumberOfRowsInSection(table, 0), 0);

  gate_.open();
  ASSERT_TRUE(device_.pumpUntil([&] { return table->dataSource() != nullptr; }));
  EXPECT_EQ(table->dataSource(), std::static_pointer_cast<UITableViewDataSource>(screen));
  EXPECT_EQ(table->delegate(), std::static_pointer_cast<UITableViewDelegate>(screen));
  EXPECT_EQ(log.count("3"), 1u) << "the row count, as a bare decimal line, once";
  EXPECT_EQ(table->numberOfSections(), 1);
  EXPECT_EQ(table->numberOfRowsInSection(0), 3);
  // The section is not looked at: even -1 and 99 get the count of the whole list.
  for (std::int64_t section : {0, 1, -1, 99}) EXPECT_EQ(screen->tableViewNumberOfRowsInSection(table, section), 3);

  ASSERT_TRUE(waitForIcons(table, {{0, 1}, {1, 2}, {2, 3}}));
  for (std::int64_t row = 0; row < 3; ++row) {
    RowView view = rowView(table->cellForRowAtIndexPath(rowAt(row)));
    EXPECT_EQ(view.title, "Lesson " + std::to_string(row + 1));
    EXPECT_EQ(view.date, "2014-05-" + std::to_string(row + 1));
    EXPECT_EQ(view.accessory, UITableViewCellAccessoryDisclosureIndicator);
  }
  // One plain GET of the list's path: no query, nothing of the application's own added.
  std::lock_guard lock(mutex);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->method, "GET");
  EXPECT_EQ(seen->path, LessonServer::listPath());
  EXPECT_TRUE(seen->params.empty());
  // The host map changes where the connection goes, not what is sent, so the request still names
  // the lesson server and not the loopback address.
  EXPECT_EQ(seen->get_header_value("Host"), LessonServer::host());
  EXPECT_EQ(server_.requestCount(LessonServer::listPath()), 1);
}

// The row count is the number of children of the parsed value. An object with two members gives 2
// and an array of five mixed values gives 5, while a bare string or null has no children and gives
// 0.
TEST_F(LessonListScreenTest, AnyParsedBodyBecomesTheListWhateverTheStatus) {
  struct Case {
    int status;
    std::string body;
    // The row count as the screen logs it, the same number as in rows.
    const char* logLine;
    std::int64_t rows;
  };
  const std::vector<Case> cases = {
      {200, "[]", "0", 0},
      {200, R"({"first": {"id": 1, "title": "One"}, "second": [2]})", "2", 2},
      {500, "[" + lessonJson("4", std::nullopt, quoted("Server trouble"), quoted("today")) + "]", "1", 1},
      {404, R"("no lessons")", "0", 0},
      {200, "null", "0", 0},
      {200, "[1, \"two\", null, [], {}]", "5", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    serveList(c.body, c.status);
    // A new capture for each case, so that the count of one log line is not mixed with the lines
    // of earlier cases.
    NSLogCapture log;
    auto screen = openArrivedLessonList();
    ASSERT_TRUE(screen);
    auto table = screen->tableView2();
    EXPECT_EQ(log.count(c.logLine), 1u);
    EXPECT_EQ(table->delegate(), std::static_pointer_cast<UITableViewDelegate>(screen));
    EXPECT_EQ(table->numberOfRowsInSection(0), c.rows);
    // Ends the application so that the next case launches it anew and requests the list again.
    device_.terminate();
  }
}

// The arguments of lessonJson are number, icon address, title and date. The first title is the
// bare number 5 and the second date the bare value true, so both labels have no text. The second
// icon address is the bare number 12, which is no text either and brings no icon.
TEST_F(LessonListScreenTest, RowsShowWhatTheirLessonHolds) {
  // Titles and dates as texts only; a row without an icon address has no icon.
  serveList("[" + lessonJson("1", std::nullopt, "5", quoted("")) + "," +
            lessonJson("2", "12", quoted(""), "true") + "," + lessonJson(std::nullopt, std::nullopt, std::nullopt, std::nullopt) +
            "," + lessonJson("4", quoted(LessonServer::address(iconPath(4))), quoted("  Mu \u03bc  "), quoted("5 May")) +
            "]");
  server_.route(iconPath(4), icon(4));
  auto screen = openArrivedLessonList();
  ASSERT_TRUE(screen);
  auto table = screen->tableView2();
  // Row 3 is the one row with a usable address. Waiting for its icon first gives the other rows
  // the same time to show one before they are checked for having none.
  ASSERT_TRUE(waitForIcons(table, {{3, 4}}));
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> expected = {
      {std::nullopt, ""}, {"", std::nullopt}, {std::nullopt, std::nullopt}, {"  Mu \u03bc  ", "5 May"}};
  for (std::int64_t row = 0; row < 4; ++row) {
    SCOPED_TRACE(row);
    RowView view = rowView(table->cellForRowAtIndexPath(rowAt(row)));
    EXPECT_EQ(view.title, expected[row].first);
    EXPECT_EQ(view.date, expected[row].second);
    EXPECT_EQ(view.accessory, UITableViewCellAccessoryDisclosureIndicator);
    if (row < 3) {
      EXPECT_EQ(view.icon, nullptr);
    }
  }
}

TEST_F(LessonListScreenTest, WithoutAParsedBodyTheScreenStaysAsItWas) {
  // The screen is left before the answer, so that its going shows when the completion has run
  // (the completion holds it until then). The table, kept here, shows what was done to it.
  struct Case {
    const char* name;
    std::optional<TestResponse> answer;  // none: the connection is refused
  };
  const std::vector<Case> cases = {
      {"a page that is not JSON", TestResponse(200, "text/html", "<html><body>Maintenance</body></html>")},
      {"an empty body", TestResponse(200, "application/json", "")},
      {"a list cut short", TestResponse(500, "application/json", "[{\"id\": 1,")},
      {"a refused connection", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a closed gate of its own, since the one before has been opened. It holds
    // back the answers of the server and plays no part when the connection is refused.
    Gate gate;
    if (c.answer) {
      server_.route(LessonServer::listPath(), gate.answer(*c.answer));
    } else {
      // Points the lesson host at a port where nothing listens, so that the connection attempt
      // fails.
      NSURLSession::setHostMap(LessonServer::host(), 80, "127.0.0.1", unusedLoopbackPort());
    }
    NSLogCapture log;
    // A weak pointer, because a strong one held by the test would keep the screen alive and the
    // wait for its going would never end.
    std::weak_ptr<ViewController2> left = openLessonList();
    ASSERT_FALSE(left.expired());
    // The table is held strongly so that it can still be examined after the screen has gone.
    std::shared_ptr<UITableView> table = left.lock()->tableView2();
    ASSERT_TRUE(device_.goBack());
    gate.open();
    ASSERT_TRUE(device_.pumpUntil([&] { return left.expired(); }, 10s)) << "the completion ran and let the screen go";
    EXPECT_EQ(table->numberOfSections(), 0) << "no data source was set and nothing reloaded";
    // An arrived list logs its row count as a line of digits, so a line starting with a digit
    // would mean that the list had been taken over. The test for an empty line comes first because
    // line[0] is then no character of the text.
    for (const auto& line : log.lines()) EXPECT_TRUE(line.empty() || !std::isdigit(line[0])) << line;
    device_.terminate();
    // Leads the lesson host back to the test server after the case that sent it to the unused
    // port.
    NSURLSession::setHostMap(LessonServer::host(), 80, "127.0.0.1", server_.port());
  }
}

TEST_F(LessonListScreenTest, AScreenLeftBeforeTheAnswerStillHandlesItAndGoesOnlyAfterwards) {
  // The arguments are evaluated before the route is set, so the icon routes exist by the time the
  // list can be asked for.
  server_.route(LessonServer::listPath(), gate_.answer(TestResponse(200, "application/json", lessonList(1, 3))));
  NSLogCapture log;
  std::weak_ptr<ViewController2> left = openLessonList();
  std::shared_ptr<UITableView> table = left.lock()->tableView2();
  // The request has to be out before the screen is left, otherwise the test would not show an
  // answer arriving for a screen that has gone.
  ASSERT_TRUE(device_.pumpUntil([&] { return server_.requestCount(LessonServer::listPath()) == 1; }));
  ASSERT_TRUE(device_.goBack());
  // Gives the device the chance to let go of the popped screen, so that its being alive afterwards
  // is due to the pending completion.
  device_.drain();
  EXPECT_FALSE(left.expired()) << "the pending completion holds the screen";
  EXPECT_FALSE(std::dynamic_pointer_cast<ViewController2>(device_.topViewController()));

  gate_.open();
  ASSERT_TRUE(device_.pumpUntil([&] { return left.expired(); }, 10s));
  EXPECT_EQ(log.count("3"), 1u) << "the completion ran on the screen that was left";
  // The data source has gone with the screen, yet the table still answers with the count it took
  // at its reload.
  EXPECT_EQ(table->numberOfRowsInSection(0), 3) << "and reloaded its table";
}

// The lesson number is read leniently: texts are cut towards zero, so "12.9" gives 12 and "-3.5"
// gives -3. A missing number or "abc" gives 0, and true gives 1. The largest 64-bit value must
// come through exactly, which it would not by way of a double, as that rounds it up to 2 to the
// power of 63.
TEST_F(LessonListScreenTest, ChoosingALessonOpensItsPageWithItsNumber) {
  struct Case {
    std::optional<std::string> id;
    std::int64_t classId;
  };
  const std::vector<Case> cases = {{"12", 12}, {quoted("12.9"), 12}, {std::nullopt, 0}, {quoted("-3.5"), -3},
                                   {quoted("abc"), 0}, {"true", 1}, {"9223372036854775807", INT64_MAX}};
  std::string list = "[";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (i) list += ",";
    // All rows share the icon of lesson 1, since this test looks at the numbers alone.
    list += lessonJson(cases[i].id, quoted(LessonServer::address(iconPath(1))), quoted("L" + std::to_string(i)), quoted("d"));
  }
  serveList(list + "]");
  server_.route(iconPath(1), icon(1));
  auto screen = openArrivedLessonList();
  ASSERT_TRUE(screen);
  auto table = screen->tableView2();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const auto row = static_cast<std::int64_t>(i);
    ASSERT_TRUE(device_.selectRow(table, 0, row));
    auto page = device_.topViewControllerAs<DetailViewController>();
    ASSERT_TRUE(page) << "the lesson page is pushed";
    EXPECT_EQ(page->classId(), cases[i].classId);
    EXPECT_EQ(page->storyboard(), screen->storyboard()) << "made from the list's own storyboard";
    EXPECT_EQ(page->navigationController(), screen->navigationController());
    // Going back leads to the same screen object, so the table fetched before the loop stays valid
    // for the next row.
    ASSERT_TRUE(device_.goBack());
    ASSERT_EQ(device_.topViewController(), screen);
    ASSERT_TRUE(table->indexPathForSelectedRow());
    EXPECT_EQ(*table->indexPathForSelectedRow(), *rowAt(row)) << "the row stays selected";
  }
}

TEST_F(LessonListScreenTest, ComingBackFromTheLessonPageReloadsNothingAndSendsNoRequest) {
  serveList(lessonList(1, 4));
  NSLogCapture log;
  auto screen = openArrivedLessonList();
  ASSERT_TRUE(screen);
  auto table = screen->tableView2();
  ASSERT_TRUE(waitForIcons(table, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}));
  // Kept to be compared by identity later: a reload could put another cell in this row or clear
  // its selection.
  const auto cellOfRow2 = table->cellForRowAtIndexPath(rowAt(2));

  ASSERT_TRUE(device_.selectRow(table, 0, 2));
  auto page = device_.topViewControllerAs<DetailViewController>();
  ASSERT_TRUE(page);
  // Waits until the page has set its flag, so that it is not left while still starting up.
  ASSERT_TRUE(device_.pumpUntil([&] { return page->flag(); }));
  ASSERT_TRUE(device_.goBack());
  device_.drain();

  EXPECT_EQ(device_.topViewController(), screen);
  EXPECT_EQ(server_.requestCount(LessonServer::listPath()), 1);
  EXPECT_EQ(log.count("4"), 1u);
  ASSERT_TRUE(table->indexPathForSelectedRow()) << "a reload would have cleared the selection";
  EXPECT_EQ(*table->indexPathForSelectedRow(), *rowAt(2));
  EXPECT_EQ(table->cellForRowAtIndexPath(rowAt(2)), cellOfRow2);
  EXPECT_TRUE(cellOfRow2->isSelected());

  // Memory running short changes nothing of the list either.
  device_.postMemoryWarning();
  device_.drain();
  // Both the parsed list and the rows made from it must survive the warning, and no second request
  // may be sent to get them back.
  EXPECT_EQ(lessonCount(screen->json()), 4);
  EXPECT_EQ(table->numberOfRowsInSection(0), 4);
  ASSERT_TRUE(table->indexPathForSelectedRow());
  EXPECT_EQ(*table->indexPathForSelectedRow(), *rowAt(2));
  EXPECT_EQ(server_.requestCount(LessonServer::listPath()), 1);

  // Other kinds of events may be recorded in between, so only the begin and end of page views are
  // compared.
  std::vector<AnalyticsEvent> pageViews;
  for (const auto& event : AnalyticsClient::events()) {
    if (event.kind == AnalyticsEventKind::BeginPageView || event.kind == AnalyticsEventKind::EndPageView) {
      pageViews.push_back(event);
    }
  }
  // The list's page view ends before the lesson page's begins, and the other way round on the way
  // back. The last entry has no matching end because the list is still on screen.
  const std::vector<AnalyticsEvent> expected = {
      {AnalyticsEventKind::BeginPageView, {"PageClasses"}}, {AnalyticsEventKind::EndPageView, {"PageClasses"}},
      {AnalyticsEventKind::BeginPageView, {"PageDetail"}},  {AnalyticsEventKind::EndPageView, {"PageDetail"}},
      {AnalyticsEventKind::BeginPageView, {"PageClasses"}},
  };
  EXPECT_EQ(pageViews, expected);
}

TEST_F(LessonListScreenTest, WithoutANavigationControllerChoosingALessonShowsNothing) {
  serveList(lessonList(1, 2));
  ASSERT_TRUE(device_.launch(kResourcesDir, "AppDelegate")) << device_.launchError();
  auto storyboard = UIStoryboard::storyboardWithNameBundle("Main", nullptr);
  ASSERT_TRUE(storyboard);
  // The screen is made straight from its storyboard scene and not reached from the main screen, so
  // that no navigation controller surrounds it.
  auto screen = std::dynamic_pointer_cast<ViewController2>(storyboard->instantiateViewControllerWithSceneId("classes"));
  ASSERT_TRUE(screen);
  device_.window()->setRootViewController(screen);
  auto table = screen->tableView2();
  ASSERT_TRUE(table);
  ASSERT_TRUE(device_.pumpUntil([&] { return table->dataSource() != nullptr; }));

  ASSERT_TRUE(device_.selectRow(table, 0, 1));
  device_.drain();
  EXPECT_EQ(device_.topViewController(), screen);
  // The lesson page shows a web view, so finding none on screen confirms that no such page was
  // opened in another way.
  EXPECT_EQ(device_.firstViewOnScreenOfClass<UIWebView>(), nullptr);
  ASSERT_TRUE(table->indexPathForSelectedRow());
  EXPECT_EQ(*table->indexPathForSelectedRow(), *rowAt(1));
}

TEST_F(LessonListScreenTest, AReusedCellKeepsItsIconUntilTheNewOneArrives) {
  // Forty lessons; those from 21 on have icons held at the server.
  Gate held;
  serveList(lessonList(1, 40));
  // Comes after lessonList, which has already given these icons plain routes that would answer at
  // once.
  for (int n = 21; n <= 40; ++n) server_.route(iconPath(n), held.answer(icon(n)));
  auto screen = openArrivedLessonList();
  ASSERT_TRUE(screen);
  auto table = screen->tableView2();
  const auto firstRows = table->indexPathsForVisibleRows();
  ASSERT_FALSE(firstRows.empty());
  // Row 20 is lesson 21, the first one held. If it were visible now, the wait for the first icons
  // could not succeed.
  ASSERT_LT(firstRows.back()->row(), 20) << "the held rows start out of view";
  std::vector<std::pair<std::int64_t, int>> shown;
  for (const auto& indexPath : firstRows) shown.emplace_back(indexPath->row(), static_cast<int>(indexPath->row()) + 1);
  ASSERT_TRUE(waitForIcons(table, shown));
  // Remembers which icon each cell showed before scrolling. The pointers serve as keys for finding
  // a cell again and are not dereferenced.
  std::map<UITableViewCell*, int> iconOfCell;
  for (const auto& [row, width] : shown) iconOfCell[table->cellForRowAtIndexPath(rowAt(row)).get()] = width;

  // Scrolled to rows from 21 on: their cells come from the reuse pool and still show the
  // icons of the rows they showed before.
  table->scrollToRowAtIndexPathAtScrollPositionAnimated(rowAt(20), UITableViewScrollPositionTop, false);
  const auto laterRows = table->indexPathsForVisibleRows();
  ASSERT_EQ(laterRows.front()->row(), 20);
  device_.drain();
  int reused = 0;
  for (const auto& indexPath : laterRows) {
    auto cell = table->cellForRowAtIndexPath(indexPath);
    RowView view = rowView(cell);
    EXPECT_EQ(view.title, "Lesson " + std::to_string(indexPath->row() + 1)) << "the texts do not wait";
    // A cell found in the map was used before: if it showed lesson 3, its icon must still be 3
    // wide although its title names the new lesson. Cells not found are new and have no earlier
    // icon to compare.
    if (auto it = iconOfCell.find(cell.get()); it != iconOfCell.end()) {
      ++reused;
      EXPECT_EQ(widthOf(view.icon), it->second) << "row " << indexPath->row();
    }
  }
  // Without at least one reused cell the loop would have checked no icon at all and the test would
  // pass for nothing.
  EXPECT_GT(reused, 0);

  held.open();
  std::vector<std::pair<std::int64_t, int>> later;
  for (const auto& indexPath : laterRows) later.emplace_back(indexPath->row(), static_cast<int>(indexPath->row()) + 1);
  EXPECT_TRUE(waitForIcons(table, later));
}

TEST_F(LessonListScreenTest, OfTwoIconsAskedForOneCellTheOneThatArrivesLastStays) {
  // Lesson 1's icon is held; its cell is reused for a lesson whose icon comes at once, then
  // lesson 1's icon arrives and takes the image view over.
  Gate held;
  serveList(lessonList(1, 40));
  server_.route(iconPath(1), held.answer(icon(1)));
  auto screen = openArrivedLessonList();
  ASSERT_TRUE(screen);
  auto table = screen->tableView2();
  // The icon must have been asked for while the cell still showed lesson 1, so that the pending
  // hand-over belongs to this cell's image view.
  ASSERT_TRUE(device_.pumpUntil([&] { return server_.requestCount(iconPath(1)) >= 1; }));
  const auto cellOfLesson1 = table->cellForRowAtIndexPath(rowAt(0));
  ASSERT_TRUE(cellOfLesson1);

  table->scrollToRowAtIndexPathAtScrollPositionAnimated(rowAt(39), UITableViewScrollPositionBottom, false);
  // Which row takes over the cell depends on the order of reuse, so it is asked for and not
  // assumed. Row 37, for example, would mean lesson 38.
  const auto indexPath = table->indexPathForCell(cellOfLesson1);
  ASSERT_TRUE(indexPath) << "the cell shows another lesson now";
  const int newLesson = static_cast<int>(indexPath->row()) + 1;
  // Waiting for the new lesson's icon before the gate opens fixes the order of arrival: lesson 1's
  // icon is certain to come last.
  ASSERT_TRUE(waitForIcons(table, {{indexPath->row(), newLesson}}));

  held.open();
  EXPECT_TRUE(device_.pumpUntil([&] { return widthOf(rowView(cellOfLesson1).icon) == 1; }))
      << "the late icon of lesson 1 is set on the image view it was asked for";
  // Only the icon is out of step: the cell still belongs to the new lesson and keeps its title.
  EXPECT_EQ(table->indexPathForCell(cellOfLesson1)->row(), newLesson - 1);
  EXPECT_EQ(rowView(cellOfLesson1).title, "Lesson " + std::to_string(newLesson));
}

TEST_F(LessonListScreenTest, AnIconThatCannotBeHadEmptiesTheImageView) {
  // The cells of lessons 1 to 20 are reused for lessons 21 on, whose icons fail in various
  // ways: each image view ends empty, while titles and dates are set all the same.
  serveList(lessonList(1, 40));
  for (int n = 21; n <= 40; ++n) {
    // The failures take turns: 21 gets an error page that is no image, 22 a transfer broken off
    // after 20 bytes, and 23 an empty body. Several neighbouring rows in view therefore cover all
    // three.
    if (n % 3 == 0) {
      server_.route(iconPath(n), TestResponse(404, "text/html", "<p>no icon</p>"));
    } else if (n % 3 == 1) {
      server_.route(iconPath(n), TestResponse(200, "image/png", pngBytes(9, 9)).cutAfterBytes(20));
    } else {
      server_.route(iconPath(n), TestResponse(200, "image/png", ""));
    }
  }
  auto screen = openArrivedLessonList();
  ASSERT_TRUE(screen);
  auto table = screen->tableView2();
  std::vector<std::pair<std::int64_t, int>> shown;
  for (const auto& indexPath : table->indexPathsForVisibleRows()) shown.emplace_back(indexPath->row(), static_cast<int>(indexPath->row()) + 1);
  // The image views must be filled first, otherwise finding them empty after the scroll would
  // prove nothing.
  ASSERT_TRUE(waitForIcons(table, shown));

  table->scrollToRowAtIndexPathAtScrollPositionAnimated(rowAt(20), UITableViewScrollPositionTop, false);
  const auto laterRows = table->indexPathsForVisibleRows();
  // The old icons stay until each failed download is handed over as no image, so this has to be
  // waited for and cannot be checked right after scrolling.
  ASSERT_TRUE(device_.pumpUntil([&] {
    for (const auto& indexPath : laterRows) {
      if (rowView(table->cellForRowAtIndexPath(indexPath)).icon) return false;
    }
    return true;
  })) << "every failed icon empties its image view";
  for (const auto& indexPath : laterRows) {
    RowView view = rowView(table->cellForRowAtIndexPath(indexPath));
    EXPECT_EQ(view.title, "Lesson " + std::to_string(indexPath->row() + 1));
    EXPECT_EQ(view.date, "2014-05-" + std::to_string(indexPath->row() + 1));
  }
}

TEST_F(LessonListScreenTest, AChosenLessonOpensThePageWhoseScriptReceivedItsNumber) {
  serveList("[" + lessonJson("3", quoted(LessonServer::address(iconPath(3))), quoted("Gamma"), quoted("2014-05-03")) +
            "," + lessonJson(quoted("12"), quoted(LessonServer::address(iconPath(12))), quoted("Review"), quoted("2014-06-01")) +
            "]");
  server_.route(iconPath(3), icon(3));
  server_.route(iconPath(12), icon(12));
  auto screen = openArrivedLessonList();
  ASSERT_TRUE(screen);
  auto table = screen->tableView2();
  ASSERT_TRUE(waitForIcons(table, {{0, 3}, {1, 12}}));
  ASSERT_TRUE(device_.viewOnScreenWithText("Review"));

  // Row 1 is the second lesson, whose number is given as the text "12", so the conversion from
  // text is followed all the way into the page.
  ASSERT_TRUE(device_.selectRow(table, 0, 1));
  auto page = device_.topViewControllerAs<DetailViewController>();
  ASSERT_TRUE(page);
  auto webView = page->webView1();
  ASSERT_TRUE(webView);
  // The title is filled in by the page's script some time after the page has been pushed, so it is
  // waited for before the text is read.
  ASSERT_TRUE(device_.pumpUntil([&] { return webView->pageTitle() == "Lesson 12"; }));
  ASSERT_TRUE(webView->pageText());
  // Searching backwards from position 0 can match only at the very start, so this checks that the
  // text begins with the heading and its line break.
  EXPECT_EQ(webView->pageText()->rfind("Lesson 12\n", 0), 0u) << *webView->pageText();
  EXPECT_TRUE(page->flag());
  ASSERT_TRUE(page->_bannerView());
  // A view belongs to a window only while it is part of that window's view tree, so existing alone
  // would not satisfy this check.
  EXPECT_EQ(page->_bannerView()->window(), device_.window()) << "the banner is on screen with the page";
}

}  // namespace
