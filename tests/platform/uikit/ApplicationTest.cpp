// The application main and the headless device: launch order, driving the test storyboard,
// termination, launch failures.
#include <gtest/gtest.h>

#include "platform/dispatch/dispatch.h"
#include "platform/uikit/UIKit.h"
#include "platform/uikit/UITestDevice.h"
#include "tests/platform/uikit/TestScreens.h"

namespace {

using Events = std::vector<std::string>;

// Looks for one event only, so a caller can check it without fixing the order or the number of the
// others.
bool contains(const Events& events, const std::string& event) {
  return std::find(events.begin(), events.end(), event) != events.end();
}

// Searches only what the device shows, so it gives null while another screen covers the table,
// even if the table still exists.
std::shared_ptr<UITableView> tableOnScreen(const UITestDevice& device) {
  return device.firstViewOnScreenOfClass<UITableView>();
}

TEST(UIApplicationLaunch, TheDelegateHearsOfLaunchBeforeTheFirstScreenLoadsAndOfActiveAfterItAppears) {
  lifeEvents().clear();
  UITestDevice device;
  ASSERT_TRUE(device.launch(testBundlePath(), "TestAppDelegate")) << device.launchError();
  // The whole log is compared, so an extra or repeated event fails too. The screen's view loads
  // only once the delegate has finished launching, and the application becomes active only after
  // the screen has been told it will appear.
  EXPECT_EQ(lifeEvents(), (Events{"app.init", "app.setWindow", "app.didFinishLaunching", "Items.viewDidLoad",
                                  "Items.viewWillAppear", "app.didBecomeActive"}));
  auto application = device.application();
  ASSERT_NE(application, nullptr);
  EXPECT_EQ(application->delegate()->window(), device.window());
  EXPECT_EQ(application->applicationState(), UIApplicationStateActive);

  // Only a weak reference is kept, and the strong one to the application is dropped before
  // terminate(). The checks after it are about what the platform still holds, and a reference held
  // by the test could keep the objects alive.
  std::weak_ptr<UIViewController> top = device.topViewController();
  application.reset();
  lifeEvents().clear();
  device.terminate();
  EXPECT_EQ(lifeEvents(), (Events{"app.willResignActive", "app.didEnterBackground", "app.willTerminate"}));
  EXPECT_EQ(UIApplication::sharedApplication(), nullptr);
  EXPECT_TRUE(top.expired());  // the platform let go of the window and its screens
  EXPECT_FALSE(device.isRunning());
}

TEST(UITestDeviceDriving, TableScreenPushedDetailBackAndTabs) {
  lifeEvents().clear();
  UITestDevice device;
  ASSERT_TRUE(device.launch(testBundlePath(), "TestAppDelegate")) << device.launchError();
  auto list = device.topViewControllerAs<TestListScreen>();
  ASSERT_NE(list, nullptr);
  auto table = tableOnScreen(device);
  ASSERT_NE(table, nullptr);
  // The view search and the screen's outlet must lead to the same table object. The outlet is
  // weak, hence the lock().
  EXPECT_EQ(table, list->tableView1.lock());

  // The table shows the rows that fit its 220 points: five.
  EXPECT_NE(device.viewOnScreenWithText("Row 4"), nullptr);
  EXPECT_EQ(device.viewOnScreenWithText("Row 5"), nullptr);
  // Ten rows down from the top, the five visible rows are 10 to 14: Row 0 has gone and Row 14 is
  // the last one shown.
  ASSERT_TRUE(device.scrollTable(table, 10 * UITableView::kRowHeight));
  EXPECT_EQ(device.viewOnScreenWithText("Row 0"), nullptr);
  EXPECT_NE(device.viewOnScreenWithText("Row 14"), nullptr);

  // A cell's button tells the row of the cell at the time of the tap, reused cell or not.
  auto cell = table->cellForRowAtIndexPath(std::make_shared<NSIndexPath>(0, 12));
  // Row 12 is among the rows 10 to 14 now on screen, so the table has a cell for it. The test
  // holds on to this one cell to follow it through the scroll back.
  ASSERT_NE(cell, nullptr);
  auto button = std::dynamic_pointer_cast<UIButton>(cell->viewWithTag(2));
  ASSERT_TRUE(device.tap(button));
  EXPECT_EQ(lifeEvents().back(), "list.buttonTapped 12");
  // Back at the top, rows 0 to 4 are shown. The cell held from row 12 must now stand for one of
  // them.
  ASSERT_TRUE(device.scrollTable(table, -10 * UITableView::kRowHeight));
  // Which row the cell was reused for is the table's choice, so the test asks for it instead of
  // assuming a number. A null answer would mean that the cell is not in use, and the tap would
  // prove nothing.
  auto rowOfCell = table->indexPathForCell(cell);
  ASSERT_NE(rowOfCell, nullptr);
  ASSERT_TRUE(device.tap(button));
  EXPECT_EQ(lifeEvents().back(), "list.buttonTapped " + std::to_string(rowOfCell->row()));

  // A row tap pushes the detail screen for that row.
  lifeEvents().clear();
  ASSERT_TRUE(device.selectRow(table, 0, 17));  // scrolled into view first
  // The row's selection is reported first, and the detail view is loaded before the list hears
  // that it will disappear.
  EXPECT_EQ(lifeEvents(), (Events{"list.didSelect 17", "detail.viewDidLoad", "Items.viewWillDisappear(animated)",
                                  "detail.viewWillAppear(animated)"}));
  auto detail = device.topViewControllerAs<TestDetailScreen>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->item, 17);
  EXPECT_NE(device.viewOnScreenWithText("Item 17"), nullptr);
  // The test's own pointers keep the table and the button alive, but the detail screen covers
  // them. The device must answer false for such views instead of acting on them.
  EXPECT_EQ(tableOnScreen(device), nullptr);
  EXPECT_FALSE(device.selectRow(table, 0, 3));  // the table is off screen
  EXPECT_FALSE(device.tap(button));
  // Drops the test's own reference, or lastDetail could not expire after going back, even when the
  // navigation controller has let go of the screen.
  detail.reset();

  // Back: the detail screen goes, the row stays selected.
  lifeEvents().clear();
  ASSERT_TRUE(device.goBack());
  // No viewDidLoad for the list: its view stayed loaded while it was covered.
  EXPECT_EQ(lifeEvents(), (Events{"detail.viewWillDisappear(animated)", "Items.viewWillAppear(animated)"}));
  EXPECT_TRUE(list->lastDetail.expired());
  ASSERT_NE(table->indexPathForSelectedRow(), nullptr);
  EXPECT_EQ(table->indexPathForSelectedRow()->row(), 17);
  EXPECT_FALSE(device.goBack());  // at the root

  // Tabs.
  lifeEvents().clear();
  ASSERT_TRUE(device.switchTab(1));
  // The second tab's view loads on its first showing. Unlike a push or a pop, a tab switch carries
  // no animated mark.
  EXPECT_EQ(lifeEvents(), (Events{"Plain.viewDidLoad", "Items.viewWillDisappear", "Plain.viewWillAppear"}));
  EXPECT_EQ(device.topViewController()->title(), "Plain");
  EXPECT_NE(device.viewOnScreenWithText("Hello"), nullptr);
  EXPECT_EQ(device.viewOnScreenWithTag(9), device.viewOnScreenWithText("Hello"));
  // There are two tabs, 0 and 1, so index 2 is refused.
  EXPECT_FALSE(device.switchTab(2));
  lifeEvents().clear();
  ASSERT_TRUE(device.switchTab(0));
  EXPECT_EQ(lifeEvents(), (Events{"Plain.viewWillDisappear", "Items.viewWillAppear"}));

  // The storyboard's segue pushes its destination onto the screen's navigation controller.
  lifeEvents().clear();
  ASSERT_TRUE(device.tapButtonWithTitle("About"));
  EXPECT_EQ(device.topViewController()->title(), "About");
  EXPECT_TRUE(contains(lifeEvents(), "About.viewWillAppear(animated)"));
  // The list at the root and About on top of it.
  EXPECT_EQ(device.topNavigationController()->viewControllers().size(), 2u);
  ASSERT_TRUE(device.goBack());
  EXPECT_FALSE(device.tapButtonWithTitle("No such button"));
}

TEST(UITestDeviceDriving, AMemoryWarningReachesTheScreensShownAndHidden) {
  UITestDevice device;
  ASSERT_TRUE(device.launch(testBundlePath(), "TestAppDelegate")) << device.launchError();
  auto list = device.topViewControllerAs<TestListScreen>();
  ASSERT_NE(list, nullptr);
  // This tab has not been shown, so its screen is reached through the containers and not as the
  // device's top screen.
  auto plainNav = std::dynamic_pointer_cast<UINavigationController>(device.tabBarController()->viewControllers()[1]);
  auto plain = std::dynamic_pointer_cast<RecordingScreen>(plainNav->topViewController());
  ASSERT_NE(plain, nullptr);
  device.postMemoryWarning();
  EXPECT_EQ(list->memoryWarnings, 1);
  EXPECT_EQ(plain->memoryWarnings, 1);
  // view() loads a view on first use, so handling the warning must not call it on a screen that
  // has none yet.
  EXPECT_FALSE(plain->isViewLoaded());
}

TEST(UITestDeviceDriving, TheWindowTakesTheScreenSizeSetBeforeLaunch) {
  UITestDevice device;
  device.setScreenSize(375, 667);
  ASSERT_TRUE(device.launch(testBundlePath(), "TestAppDelegate")) << device.launchError();
  EXPECT_EQ(device.window()->frame(), CGRectMake(0, 0, 375, 667));
  EXPECT_EQ(device.window()->rootViewController()->view()->frame(), CGRectMake(0, 0, 375, 667));
  device.terminate();
  // No application runs at this point, yet the new size must still reach the main screen.
  device.setScreenSize(320, 568);
  EXPECT_EQ(UIScreen::mainScreen()->bounds(), CGRectMake(0, 0, 320, 568));
}

TEST(UIApplicationLaunch, ALaunchThatCannotStartSaysWhy) {
  TempBundle empty;
  struct Case {
    std::string bundle;
    std::string delegate;
    std::vector<std::string> expected;
  };
  // Three different causes: a bundle without a storyboard file, a class name that is not
  // registered, and a class that is registered as a screen but cannot be made with an init, as a
  // delegate must be.
  const std::vector<Case> cases = {
      {empty.path(), "TestAppDelegate", {empty.path() + "/Main.storyboard", "no such file"}},
      {testBundlePath(), "NoSuchDelegate", {"\"NoSuchDelegate\"", "registered"}},
      {testBundlePath(), "TestPlainScreen", {"\"TestPlainScreen\"", "with an init"}},
  };
  for (const auto& c : cases) {
    UITestDevice device;
    EXPECT_FALSE(device.launch(c.bundle, c.delegate)) << c.delegate;
    for (const auto& part : c.expected) {
      EXPECT_NE(device.launchError().find(part), std::string::npos) << part << " not in: " << device.launchError();
    }
    // A failed launch must leave no application behind, or the next one would be refused as
    // already running.
    EXPECT_EQ(UIApplication::sharedApplication(), nullptr);
  }

  // Both devices are alive at once, and the first one's application is still running when the
  // second tries to launch.
  UITestDevice first, second;
  ASSERT_TRUE(first.launch(testBundlePath(), "TestAppDelegate")) << first.launchError();
  EXPECT_FALSE(second.launch(testBundlePath(), "TestAppDelegate"));
  EXPECT_NE(second.launchError().find("already running"), std::string::npos) << second.launchError();
}

TEST(UIApplicationMainRun, RunsTheLoopUntilTheDeviceQuitsThenTerminates) {
  // UIApplicationMain is given no bundle, so the main bundle's path has to be set before the call.
  NSBundle::setMainBundlePath(testBundlePath());
  lifeEvents().clear();
  // The device quits once the application is up: a block queued now runs inside the loop.
  dispatch_async(dispatch_get_main_queue(), [] {
    lifeEvents().push_back("device.quit");
    // Without this the loop would go on and UIApplicationMain would not return.
    stopMainRunLoop();
  });
  const int status = UIApplicationMain(0, nullptr, std::nullopt, NSStringFromClass<TestAppDelegate>());
  EXPECT_EQ(status, 0);
  // The place of device.quit shows that the queued block waited for the launch to finish, and that
  // the termination events come only after the loop was stopped.
  EXPECT_EQ(lifeEvents(), (Events{"app.init", "app.setWindow", "app.didFinishLaunching", "Items.viewDidLoad",
                                  "Items.viewWillAppear", "app.didBecomeActive", "device.quit",
                                  "app.willResignActive", "app.didEnterBackground", "app.willTerminate"}));
  EXPECT_EQ(UIApplication::sharedApplication(), nullptr);
}

TEST(UIApplicationMainRun, AStoryboardThatFailsGivesAStartUpErrorOnStandardError) {
  TempBundle folder;
  // The JSON is well formed and only the class is unknown. Nothing is queued to stop the loop, so
  // the call returns only because the start fails before the loop runs.
  folder.write("Main.storyboard", R"({"initialScene": "a", "scenes": [{"id": "a", "class": "Nope"}]})");
  NSBundle::setMainBundlePath(folder.path());
  testing::internal::CaptureStderr();
  const int status = UIApplicationMain(0, nullptr, std::nullopt, std::string("TestAppDelegate"));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("UIApplicationMain: cannot start: " + folder.path() + "/Main.storyboard: "), std::string::npos) << err;
  EXPECT_NE(err.find("class \"Nope\" is not registered"), std::string::npos) << err;
  EXPECT_EQ(UIApplication::sharedApplication(), nullptr);
}

}  // namespace
