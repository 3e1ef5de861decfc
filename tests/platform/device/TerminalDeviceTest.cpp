// The terminal device on a small application of its own, launched in the headless device: what
// it draws of tabs, bars, labels, images, buttons, tables, a web page and a banner, and how its
// commands and keys act on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "platform/device/TerminalDevice.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSClass.h"
#include "platform/foundation/NSData.h"
#include "platform/media/UIImage.h"
#include "platform/media/UIWebView.h"
#include "platform/services/banner/BannerAdView.h"
#include "platform/uikit/UIKit.h"
#include "platform/uikit/UITestDevice.h"
#include "tests/platform/media/MediaTestSupport.h"

namespace {

using namespace std::chrono_literals;

// Launches a small application in the headless UITestDevice, attaches a TerminalDevice to it and
// checks the text it draws and what commands and keys do. SetUp writes the storyboard and the page
// to a temporary folder and launches from there; each test then calls start(), which collects the
// device's writing in output. Commands enter through submitLine() and keys through handleKey(),
// and the tests pump or drain the application before they read the result. The class names, tags
// and outlet names in the storyboard have to match the screen classes, which look up their views
// by them.
const char* kStoryboard = R"({
  "initialScene": "tabs",
  "scenes": [
    { "id": "tabs", "type": "tabs",
      "tabs": [ { "scene": "homeNav", "title": "Home" }, { "scene": "otherNav", "title": "Other" } ] },
    { "id": "homeNav", "type": "navigation", "root": "home" },
    { "id": "otherNav", "type": "navigation", "root": "other" },
    { "id": "home", "class": "DeviceHomeScreen", "title": "Home",
      "view": { "kind": "view", "subviews": [
        { "kind": "label", "frame": [20, 80, 280, 30], "tag": 1, "text": "Welcome home" },
        { "kind": "label", "frame": [20, 110, 280, 30], "tag": 7 },
        { "kind": "imageView", "frame": [20, 140, 40, 40], "tag": 2 },
        { "kind": "button", "frame": [20, 190, 200, 44], "title": "Open list",
          "segue": { "kind": "show", "destination": "list" } } ] } },
    { "id": "other", "class": "DeviceHomeScreen", "title": "Other",
      "view": { "kind": "view", "subviews": [
        { "kind": "label", "frame": [20, 80, 280, 30], "text": "The other tab" } ] } },
    { "id": "list", "class": "DeviceListScreen", "title": "List",
      "view": { "kind": "view", "subviews": [
        { "kind": "tableView", "frame": [0, 64, 320, 300], "outlet": "table",
          "prototypes": [ { "reuseIdentifier": "cell", "accessoryType": 1, "subviews": [
            { "kind": "label", "frame": [8, 2, 100, 40], "tag": 1 },
            { "kind": "imageView", "frame": [110, 2, 40, 40], "tag": 2 },
            { "kind": "button", "frame": [260, 2, 50, 40], "tag": 3, "title": "Go" } ] } ] } ] } },
    { "id": "page", "class": "DevicePageScreen", "storyboardIdentifier": "page", "title": "Page",
      "view": { "kind": "view", "subviews": [ { "kind": "webView", "frame": [0, 64, 320, 400], "tag": 5 } ] } }
  ]
})";

const char* kPage =
    "<html><head><title>T</title></head><body><h1>Page heading</h1>"
    "<p>Some words of the page, enough of them to need more than one line of an eighty column terminal.</p>"
    "</body></html>";

// The bundle the application under test reads: the storyboard and the page.
std::string& bundlePath() {
  // The storyboard builds the screens from a coder alone, so the page screen gets the folder from
  // here. SetUp sets it before each launch.
  static std::string path;
  return path;
}

}  // namespace

// The screens and the delegate are registered by their names, so they live outside any
// namespace.
class DeviceHomeScreen : public UIViewController {
 public:
  explicit DeviceHomeScreen(NSCoder& coder) : UIViewController(coder) {}
  void viewDidLoad() override {
    UIViewController::viewDidLoad();
    // Both tabs use this class, and the title check gives the background to Home only. The image
    // takes 2 x 3 pixels x 4 bytes = 24 bytes and is drawn as "[background 2x3]".
    if (title() == "Home") view()->layer()->setContents(std::make_shared<const CGImage>(CGImage{2, 3, std::vector<std::uint8_t>(24)}));
  }
};
NS_REGISTER_CLASS(DeviceHomeScreen);

// Two sections, "First" of 3 rows and "Second" of 20; a row's button records its row, a
// selected row opens the page.
class DeviceListScreen : public UIViewController, public UITableViewDataSource, public UITableViewDelegate {
 public:
  // Ties the storyboard's outlet "table" to table_, which viewDidLoad() then uses to make this
  // screen the table's data source and delegate.
  explicit DeviceListScreen(NSCoder& coder) : UIViewController(coder) { declareOutlet("table", table_); }

  void viewDidLoad() override {
    UIViewController::viewDidLoad();
    if (auto table = table_.lock()) {
      table->setDataSource(sharedAs<DeviceListScreen>());
      table->setDelegate(sharedAs<DeviceListScreen>());
    }
  }
  std::int64_t numberOfSectionsInTableView(const std::shared_ptr<UITableView>&) override { return 2; }
  std::int64_t tableViewNumberOfRowsInSection(const std::shared_ptr<UITableView>&, std::int64_t section) override {
    // The tests count on these numbers: 3 + 20 = 23 rows in all, with 1.19 as the last.
    return section == 0 ? 3 : 20;
  }
  std::optional<std::string> tableViewTitleForHeaderInSection(const std::shared_ptr<UITableView>&,
                                                              std::int64_t section) override {
    return section == 0 ? "First" : "Second";
  }
  // Cells are reused, so text and image are set on each call, whatever the cell showed before.
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(const std::shared_ptr<UITableView>& tableView,
                                                                  const std::shared_ptr<NSIndexPath>& indexPath) override {
    auto cell = tableView->dequeueReusableCellWithIdentifier("cell");
    std::string name = "Item " + std::to_string(indexPath->section()) + "." + std::to_string(indexPath->row());
    std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(1))->setText(name);
    std::shared_ptr<UIImage> image;
    // Only row 0.0 has an image. For the others the pointer stays null, which also clears the
    // image of a reused cell, and they are drawn with "[no image]".
    if (indexPath->section() == 0 && indexPath->row() == 0) image = UIImage::initWithData(NSData::initWithContentsOfFile(LETTERS_RESOURCES_DIR "/bg.png"));
    std::dynamic_pointer_cast<UIImageView>(cell->viewWithTag(2))->setImage(image);
    // Runs each time a cell is filled, reused cells included; the tests still expect one entry in
    // gone for each tap.
    std::dynamic_pointer_cast<UIButton>(cell->viewWithTag(3))
        ->addTargetActionForControlEvents(sharedAs<DeviceListScreen>(), &DeviceListScreen::go, UIControlEventTouchUpInside);
    return cell;
  }
  // Nothing deselects the row here, so it is still marked as selected when the user comes back
  // from the page.
  void tableViewDidSelectRowAtIndexPath(const std::shared_ptr<UITableView>&, const std::shared_ptr<NSIndexPath>&) override {
    navigationController()->pushViewControllerAnimated(storyboard()->instantiateViewControllerWithIdentifier("page"), true);
  }
  // Climbs from the button to the nearest enclosing cell and asks the table which row that cell
  // shows now. The row is not remembered when the cell is filled, as the same cell may stand for
  // another row later. A cell for which the table gives no index path records nothing.
  void go(const std::shared_ptr<UIButton>& sender) {
    auto table = table_.lock();
    for (auto view = sender->superview(); view && table; view = view->superview()) {
      if (auto cell = std::dynamic_pointer_cast<UITableViewCell>(view)) {
        if (auto indexPath = table->indexPathForCell(cell)) gone.push_back(rowName(*indexPath));
        return;
      }
    }
  }
  // The same "section.row" form that the device draws in brackets, so 1.5 is row 5 of section 1.
  static std::string rowName(const NSIndexPath& indexPath) {
    return std::to_string(indexPath.section()) + "." + std::to_string(indexPath.row());
  }

  std::vector<std::string> gone;  // the rows whose button was tapped, in order

 private:
  // Weak, so this screen does not keep the table alive; each use locks it and checks for null.
  std::weak_ptr<UITableView> table_;
};
NS_REGISTER_CLASS(DeviceListScreen);

// A web page from the bundle and a banner with its close control.
class DevicePageScreen : public UIViewController {
 public:
  explicit DevicePageScreen(NSCoder& coder) : UIViewController(coder) {}
  // The banner gets its presenting controller, its close control and its place in the view before
  // loadAdAndShow(), so it is complete when the ad arrives.
  void viewDidLoad() override {
    UIViewController::viewDidLoad();
    auto webView = std::dynamic_pointer_cast<UIWebView>(view()->viewWithTag(5));
    webView->loadRequest(NSURLRequest::requestWithURL(NSURL::initFileURLWithPath(bundlePath() + "/page.html")));
    // 518 + 50 = 568 puts the banner at the bottom edge of the screen size that SetUp sets.
    banner_ = std::make_shared<BannerAdView>(CGRectMake(0, 518, 320, 50), "1234567890", "1234567890123456");
    banner_->setPresentingViewController(sharedAs<UIViewController>());
    banner_->setShowCloseButton(true);
    view()->addSubview(banner_);
    banner_->loadAdAndShow();
  }

 private:
  std::shared_ptr<BannerAdView> banner_;
};
NS_REGISTER_CLASS(DevicePageScreen);

// Does no more than hold the window; the first screen comes from the storyboard's initialScene.
// SetUp launches with this class by its name, so the two must agree.
class DeviceTestDelegate : public UIResponder, public UIApplicationDelegate {
 public:
  std::shared_ptr<UIWindow> window() const override { return window_; }
  void setWindow(std::shared_ptr<UIWindow> window) override { window_ = std::move(window); }

 private:
  std::shared_ptr<UIWindow> window_;
};
NS_REGISTER_CLASS(DeviceTestDelegate);

namespace {

// Ends every line with a newline, the last one too, which is how the device writes a screen out.
// The growing text is moved through the sum instead of being copied for each line.
std::string joined(const std::vector<std::string>& lines) {
  return std::accumulate(lines.begin(), lines.end(), std::string(),
                         [](std::string all, const std::string& line) { return std::move(all) + line + "\n"; });
}

// Compares whole lines with their indentation, while shows() finds a text anywhere on the screen.
bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Owns the bundle folder, the headless application and the device under test. start() is not part
// of SetUp, since the tests choose the mode, the time-out and the height themselves.
class TerminalDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The storyboard has a view of kind "webView", so that kind must be registered before the
    // launch reads it.
    UIWebViewRegisterStoryboardKind();
    BannerAdSourceReset();
    bundlePath() = bundle.path().string();
    // Both files must be in place before the launch, which reads the storyboard from this folder.
    bundle.write("Main.storyboard", kStoryboard);
    bundle.write("page.html", kPage);
    UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, 320, 568));
    ASSERT_TRUE(app.launch(bundlePath(), "DeviceTestDelegate")) << app.launchError();
  }
  // The device is detached while the application still runs, so it does not follow one that is
  // being taken down. terminal is null when SetUp failed, because the test body with its start()
  // is then skipped but TearDown still runs.
  void TearDown() override {
    if (terminal) terminal->detach();
    app.terminate();
  }

  // The width is fixed at 80 so that tests can expect exact lines, and 1000 rows is more than
  // these screens need, so the height cuts nothing unless a test asks for less. The first screen
  // is drawn by the time attach() returns; the tests read it without pumping.
  void start(bool fullScreen = false, std::chrono::milliseconds waitTimeout = 10s, std::size_t rows = 1000) {
    TerminalDevice::Settings settings;
    settings.write = [this](std::string_view text) { output.append(text); };
    settings.columns = [] { return std::size_t{80}; };
    // Captures rows by value, since the device may ask for the height after start() has returned
    // and its parameter is gone.
    settings.rows = [rows] { return rows; };
    settings.fullScreen = fullScreen;
    settings.waitTimeout = waitTimeout;
    // Only counts, so the application goes on and a test can see whether the device quits a second
    // time.
    settings.quit = [this] { ++quits; };
    terminal = TerminalDevice::make(std::move(settings));
    terminal->attach();
  }

  // Runs a command and gives its answer line.
  std::string command(const std::string& line) {
    output.clear();
    terminal->submitLine(line);
    const std::string prefix = "> " + line;
    std::string answer;
    app.pumpUntil([&] {
      auto at = output.find(prefix);
      if (at == std::string::npos) return false;
      auto end = output.find('\n', at);
      answer = output.substr(at, end - at);
      return true;
    });
    // Lets the turns that the command set off finish, so the caller reads the screen as it is
    // afterwards.
    app.drain();
    return answer;
  }

  // Pumps the application until the last screen contains text and gives false when the time-out
  // passes first. Checking that something is absent therefore takes the whole time-out.
  bool shows(const std::string& text, std::chrono::milliseconds timeout = 5s) {
    return app.pumpUntil([&] { return joined(terminal->lastScreen()).find(text) != std::string::npos; }, timeout);
  }

  // For use while the list is the top screen; the tests read gone before they go back.
  std::shared_ptr<DeviceListScreen> list() { return app.topViewControllerAs<DeviceListScreen>(); }

  // Declared before app and so destroyed after it: the folder outlives the application that reads
  // from it.
  TemporaryFolder bundle;
  UITestDevice app;
  // Null until start() is called.
  std::shared_ptr<TerminalDevice> terminal;
  std::string output;
  int quits = 0;
};

// The title is centred: (80 - 4) / 2 = 38 spaces before "Home". The label with tag 7 has no text
// and gets no line. No item has the "> " marker, since this mode has no choice moved by keys.
TEST_F(TerminalDeviceTest, DrawsTheScreenWithTitleContentMarkersAndTabs) {
  start();
  const std::vector<std::string> expected = {
      std::string(80, '='),
      std::string(38, ' ') + "Home",
      std::string(80, '-'),
      "  [background 2x3]",
      "  Welcome home",
      "  [no image]",
      "  [Open list]",
      std::string(80, '-'),
      "  [1 Home]   2 Other",
      std::string(80, '='),
  };
  EXPECT_EQ(terminal->lastScreen(), expected) << joined(terminal->lastScreen());
  EXPECT_EQ(output, joined(expected)) << "the first drawing is written out as it is";
}

TEST_F(TerminalDeviceTest, DrawsAgainOnlyAfterATurnThatChangedTheScreen) {
  start();
  output.clear();
  // An empty block still makes a main-queue turn, which gives the device its chance to draw.
  dispatch_async(dispatch_get_main_queue(), [] {});
  app.drain();
  EXPECT_EQ(output, "") << "a turn that changed nothing draws nothing";

  auto label = std::dynamic_pointer_cast<UILabel>(app.viewOnScreenWithTag(7));
  ASSERT_NE(label, nullptr);
  dispatch_async(dispatch_get_main_queue(), [label] { label->setText("Changed text"); });
  app.drain();
  EXPECT_TRUE(hasLine(terminal->lastScreen(), "  Changed text"));
  // The top rule followed by the title occurs once in each drawing, so counting it counts
  // drawings. The rule alone would not do, as it also closes the screen.
  const std::string frameStart = std::string(80, '=') + "\n" + std::string(38, ' ') + "Home\n";
  std::size_t frames = 0;
  for (auto at = output.find(frameStart); at != std::string::npos; at = output.find(frameStart, at + 1)) ++frames;
  EXPECT_EQ(frames, 1u) << output;
}

TEST_F(TerminalDeviceTest, TableShowsSectionHeadersRowsAndWhatIsOutOfView) {
  start();
  EXPECT_EQ(command("tap Open list"), "> tap Open list: tapped \"Open list\"");
  ASSERT_TRUE(shows("-- First --"));
  const auto& screen = terminal->lastScreen();
  // " < Home" takes 7 columns and 31 spaces follow, so "List" starts at column 38, centred as if
  // there were no back title.
  EXPECT_TRUE(hasLine(screen, " < Home" + std::string(31, ' ') + "List")) << joined(screen);
  EXPECT_TRUE(hasLine(screen, "  [0.0]  Item 0.0  [image 320x568]  [Go]  >")) << joined(screen);
  EXPECT_TRUE(hasLine(screen, "  [0.1]  Item 0.1  [no image]  [Go]  >"));
  EXPECT_TRUE(hasLine(screen, "  -- Second --"));
  // 23 - 17 = 6 rows are in view: the three of "First" and the first three of "Second".
  EXPECT_TRUE(hasLine(screen, "  (17 rows below)")) << joined(screen);

  // Wherever the table is scrolled to, the rows above, in view and below add up to all 23.
  for (const char* scroll : {"scroll down 4", "scroll down", "scroll down 100", "scroll up 3"}) {
    SCOPED_TRACE(scroll);
    command(scroll);
    std::int64_t rows = 0;
    // Adds the rows drawn one by one to the numbers in the "(N rows ...)" lines, above and below
    // alike. Before any scrolling that would be 6 + 17 = 23.
    for (const auto& line : terminal->lastScreen()) {
      if (line.starts_with("  [") && line.find("Item") != std::string::npos) ++rows;
      long count = 0;
      if (std::sscanf(line.c_str(), "  (%ld row", &count) == 1) rows += count;
    }
    EXPECT_EQ(rows, 23) << joined(terminal->lastScreen());
  }
}

TEST_F(TerminalDeviceTest, CommandsAnswerWhatTheyDidOrWhyNot) {
  start();
  command("tap Open list");
  ASSERT_TRUE(shows("[0.0]"));
  struct Case {
    const char* line;
    const char* answer;
  };
  // The cases run in order on one screen and build on each other. "button 1.19" leaves the table
  // scrolled down, so "BUTTON 2" has to find row 0.2 from there, and "scroll down" finds the
  // bottom only because "scroll down 100" came before it. Section 0 ends at row 2, so "button 5"
  // has no row to tap.
  const Case cases[] = {
      {"button 0 1", "tapped the button of row 0.1"},
      {"button 1.19", "tapped the button of row 1.19"},  // scrolled into view first
      {"BUTTON 2", "tapped the button of row 0.2"},
      {"select 9 9", "no row 9.9 on screen"},
      {"button 5", "no row 0.5 on screen"},
      {"tap Nothing", "no button \"Nothing\" on screen"},
      {"tap Go", "no button \"Go\" on screen"},  // row buttons are reached by their row
      {"tab 3", "no tab 3"},
      {"tab Elsewhere", "no tab \"Elsewhere\""},
      {"ad", "no banner on screen"},
      {"close", "no banner on screen"},
      {"scroll down 100", "scrolled down"},
      {"scroll down", "already at the bottom"},
      {"frobnicate", "unknown command \"frobnicate\" (help lists the commands)"},
      {"select", "select wants a row: S R, S.R or R (numbers from 0)"},
      {"select -1 2", "select wants a row: S R, S.R or R (numbers from 0)"},
      {"scroll sideways", "scroll wants down or up, and a number of rows from 1 if any"},
      {"back now", "back takes no arguments"},
  };
  // The echo repeats the line as it was typed, capitals included; only the answer after the colon
  // is the device's own.
  for (const auto& c : cases) EXPECT_EQ(command(c.line), std::string("> ") + c.line + ": " + c.answer);
  EXPECT_EQ(list()->gone, (std::vector<std::string>{"0.1", "1.19", "0.2"}));

  EXPECT_EQ(command("back"), "> back: back to \"Home\"");
  // Home is the root of its navigation, so a second "back" has nowhere to go and is answered, not
  // ignored.
  EXPECT_EQ(command("back"), "> back: nothing to go back to");
  EXPECT_EQ(command("tab Other"), "> tab Other: switched to tab \"Other\"");
  EXPECT_TRUE(shows("The other tab"));
  EXPECT_TRUE(hasLine(terminal->lastScreen(), "   1 Home   [2 Other]"));
  // Tabs are numbered from 1, as they are drawn, while sections and rows count from 0.
  EXPECT_EQ(command("tab 1"), "> tab 1: switched to tab \"Home\"");
  EXPECT_EQ(quits, 0);
}

TEST_F(TerminalDeviceTest, PageShowsItsTextAndTheBannerWithItsCloseControl) {
  start();
  command("tap Open list");
  ASSERT_TRUE(shows("[1.2]"));
  EXPECT_EQ(command("select 1 2"), "> select 1 2: selected row 1.2");
  ASSERT_TRUE(shows("Page heading"));
  // The page's text and the banner are waited for separately, as either may reach the screen
  // first.
  ASSERT_TRUE(shows("[x close]"));
  const auto& screen = terminal->lastScreen();
  EXPECT_TRUE(hasLine(screen, " < List" + std::string(31, ' ') + "Page")) << joined(screen);
  EXPECT_TRUE(hasLine(screen, "  Page heading"));
  // The page's paragraph, wrapped to the terminal's width.
  EXPECT_TRUE(hasLine(screen, "  Some words of the page, enough of them to need more than one line of an eighty")) << joined(screen);
  // The line before is full: 2 columns of indent and 78 characters make exactly 80, so "column"
  // begins the next one.
  EXPECT_TRUE(hasLine(screen, "  column terminal."));
  EXPECT_TRUE(hasLine(screen, "  [ad] " + BannerAdHouseAd().title + "  [x close]"));

  EXPECT_EQ(command("ad"), "> ad: tapped the ad");
  EXPECT_EQ(command("close"), "> close: closed the ad");
  // The text is expected to stay away, so the whole time is spent here; 50 ms keeps the test
  // short.
  EXPECT_FALSE(shows("[ad]", 50ms)) << "a closed banner leaves the screen";
  EXPECT_EQ(command("close"), "> close: no banner on screen");

  EXPECT_EQ(command("back"), "> back: back to \"List\"");
  EXPECT_TRUE(shows("[1.2]*  Item 1.2")) << "the row stays selected";
}

TEST_F(TerminalDeviceTest, WaitHoldsTheCommandsAfterItUntilTheScreenShowsItsText) {
  start();
  command("tap Open list");
  ASSERT_TRUE(shows("[1.2]"));
  output.clear();
  // All three lines are handed over before the application is pumped, so only the device's own
  // queue can keep "back" from running before the page is shown.
  for (const char* line : {"select 1 2", "wait Page heading", "back"}) terminal->submitLine(line);
  ASSERT_TRUE(app.pumpUntil([&] { return output.find("> back:") != std::string::npos; }));
  auto selected = output.find("> select 1 2: selected row 1.2");
  // The indent and the newline make this match the drawn line and not the echo of the wait
  // command, which holds the same words.
  auto page = output.find("  Page heading\n");
  auto waited = output.find("> wait Page heading: shown");
  auto back = output.find("> back: back to \"List\"");
  ASSERT_NE(selected, std::string::npos) << output;
  EXPECT_LT(selected, page) << output;
  EXPECT_LT(page, waited) << output;
  EXPECT_LT(waited, back) << output;
}

TEST_F(TerminalDeviceTest, WaitGivesUpAfterItsTimeOutAndTheCommandsGoOn) {
  // A time-out of 150 ms in place of 10 s keeps the test short; the number comes back in the
  // answer.
  start(false, 150ms);
  output.clear();
  terminal->submitLine("wait Never on screen");
  terminal->submitLine("tab 2");
  ASSERT_TRUE(app.pumpUntil([&] { return output.find("> tab 2:") != std::string::npos; }));
  auto gaveUp = output.find("> wait Never on screen: not shown within 150 ms");
  ASSERT_NE(gaveUp, std::string::npos) << output;
  EXPECT_LT(gaveUp, output.find("> tab 2: switched to tab \"Other\""));
}

TEST_F(TerminalDeviceTest, EndOfInputQuitsOnceAfterTheCommandsBeforeIt) {
  start();
  terminal->submitLine("tab 2");
  terminal->submitEndOfInput();
  // Queued behind the end of input before anything has run, so the device must drop it even though
  // it was already submitted.
  terminal->submitLine("tab 1");
  ASSERT_TRUE(app.pumpUntil([&] { return terminal->hasQuit(); }));
  app.drain();
  EXPECT_EQ(quits, 1);
  EXPECT_NE(output.find("> tab 2: switched to tab \"Other\""), std::string::npos);
  EXPECT_NE(output.find("> (end of input): quitting"), std::string::npos);
  EXPECT_EQ(output.find("> tab 1"), std::string::npos) << "nothing runs after the end of input";
  // Both ways of quitting are tried on a device that has already quit; the count must not move.
  terminal->submitLine("quit");
  terminal->handleKey(DeviceKey{DeviceKey::Kind::Character, "q"});
  app.drain();
  EXPECT_EQ(quits, 1) << "the device quits once";
}

TEST_F(TerminalDeviceTest, KeysMoveTheChoiceAndActOnIt) {
  start(true);
  // Each key arrives in a main-queue turn of its own, as the terminal's reader hands it over.
  auto press = [&](DeviceKey::Kind kind, std::string text = "") {
    // Cleared on each press, so the checks that follow see only what this key caused to be
    // written.
    output.clear();
    dispatch_async(dispatch_get_main_queue(), [device = terminal, key = DeviceKey{kind, std::move(text)}] {
      device->handleKey(key);
    });
    app.drain();
  };
  // Gives the first line with the "> " marker, or an empty string when nothing is chosen.
  auto chosenLine = [&] {
    for (const auto& line : terminal->lastScreen())
      if (line.starts_with("> ")) return line;
    return std::string();
  };
  EXPECT_EQ(chosenLine(), "> [Open list]") << "the first button is chosen";
  // With a start position of 0, rfind matches only at the very beginning: the first thing written
  // is the sequence that moves the cursor to the top left.
  EXPECT_EQ(output.rfind("\x1b[H", 0), 0u) << "full screen draws in place";

  press(DeviceKey::Kind::Enter);
  ASSERT_TRUE(shows("[0.0]"));
  app.drain();
  EXPECT_TRUE(chosenLine().starts_with("> [0.0]")) << joined(terminal->lastScreen());
  // Down past the last row in view scrolls the table to the next row.
  for (int i = 0; i < 8; ++i) press(DeviceKey::Kind::Down);
  // The choice starts at row 0.0. Two of the eight presses reach 0.2 and the other six go from 1.0
  // to 1.5. Only the rows up to 1.2 were in view, so the last three presses had to scroll.
  EXPECT_TRUE(chosenLine().starts_with("> [1.5]  Item 1.5")) << joined(terminal->lastScreen());
  // Space taps the button in the chosen row and does not open the page, so the list is still there
  // for the next key.
  press(DeviceKey::Kind::Character, " ");
  EXPECT_EQ(list()->gone, (std::vector<std::string>{"1.5"}));
  press(DeviceKey::Kind::Up);
  EXPECT_TRUE(chosenLine().starts_with("> [1.4]"));

  // A typed command after ':'.
  press(DeviceKey::Kind::Character, ":");
  // Types "bacxk"; the two Backspaces leave "bac" and the last "k" makes it "back".
  for (const char* c : {"b", "a", "c", "x", "k"}) press(DeviceKey::Kind::Character, c);
  press(DeviceKey::Kind::Backspace);
  press(DeviceKey::Kind::Backspace);
  press(DeviceKey::Kind::Character, "k");
  // output holds only what the last "k" wrote, so the line being typed must be drawn again with
  // each key.
  EXPECT_NE(output.find(": back"), std::string::npos) << output;
  press(DeviceKey::Kind::Enter);
  EXPECT_TRUE(shows("Welcome home"));
  EXPECT_NE(output.find("back to \"Home\""), std::string::npos) << "the answer shows under the screen";

  press(DeviceKey::Kind::Character, "2");
  EXPECT_TRUE(shows("The other tab"));
  // Goes on to the next tab; from the second of two that is the first again.
  press(DeviceKey::Kind::Tab);
  EXPECT_TRUE(shows("Welcome home"));
  EXPECT_EQ(quits, 0);
  press(DeviceKey::Kind::Interrupt);
  EXPECT_EQ(quits, 1);
}

TEST_F(TerminalDeviceTest, FullScreenKeepsWithinTheTerminalsHeight) {
  // The home screen takes 10 lines, which leaves 6 of the 16 for the answer and the key help.
  start(true, 10s, 16);
  // Gives the lines of the newest full-screen drawing, or none when output holds no complete one.
  // A drawing lies between the cursor-home sequence, 3 bytes long, and the one that clears the
  // rest of the screen. Each line in it ends with a 4-byte mark of clear-to-end-of-line and
  // newline, hence the steps of 3 and 4.
  auto lastFrame = [&] {
    auto begin = output.rfind("\x1b[H");
    auto end = output.rfind("\x1b[J");
    std::vector<std::string> lines;
    if (begin == std::string::npos || end == std::string::npos || end < begin) return lines;
    std::string frame = output.substr(begin + 3, end - begin - 3);
    for (std::size_t at = 0, next; (next = frame.find("\x1b[K\n", at)) != std::string::npos; at = next + 4)
      lines.push_back(frame.substr(at, next - at));
    return lines;
  };
  output.clear();
  dispatch_async(dispatch_get_main_queue(), [device = terminal] { device->handleKey(DeviceKey{DeviceKey::Kind::Character, "?"}); });
  app.drain();
  auto frame = lastFrame();
  ASSERT_FALSE(frame.empty()) << output;
  EXPECT_LE(frame.size(), 16u);
  // The screen comes first and unshortened; the lack of room is borne by the answer below it.
  EXPECT_EQ(std::vector<std::string>(frame.begin(), frame.begin() + 10), terminal->lastScreen()) << "the screen is whole";
  EXPECT_EQ(frame[10], "the commands (type : first):") << "the answer, cut short";
  EXPECT_TRUE(frame.back().starts_with("tabs  pgup/pgdn scroll")) << "the key help stays at the bottom";
}

}  // namespace
