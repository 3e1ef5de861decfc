// The application's own storyboard, loaded from the real bundle: every scene it declares is
// made, its outlets are connected to views of the right kind, its cell prototypes give cells
// with the tagged views the screens look for, and the identifiers the code uses find their
// scenes. A broken storyboard fails here rather than when the program starts.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/mainViewController.h"
#include "app/moreViewController.h"
#include "chart/ViewController.h"
#include "lessons/DetailViewController.h"
#include "lessons/ViewController2.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSClass.h"
#include "platform/foundation/NSURLSession.h"
#include "platform/media/UIWebView.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIStoryboard.h"
#include "platform/uikit/UITabBarController.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UITableViewCell.h"
#include "tests/platform/support/TestServer.h"

using namespace std::chrono_literals;

namespace {

// What the application's code expects of each screen scene.
struct ExpectedScreen {
  // Scene id as given to instantiateViewControllerWithSceneId. It is not the storyboard
  // identifier: the lesson page has scene id "detail" but is found by the identifier "detailView".
  const char* sceneId;
  const char* className;
  // Compared as whole vectors, so names must stand in the order the storyboard declares them, and
  // an empty list means that the scene must have none.
  std::vector<std::string> outlets;
  std::vector<std::string> prototypes;
};

// Both table-driven tests below walk this list. A screen added to the storyboard needs a row here
// too, because the number of screens is compared with the number of rows.
const std::vector<ExpectedScreen> kScreens = {
    {"main", "mainViewController", {}, {}},
    {"more", "moreViewController", {}, {}},
    {"letters", "ViewController", {"tableView1"}, {"letterCell"}},
    {"classes", "ViewController2", {"tableView2"}, {"classCell"}},
    {"detail", "DetailViewController", {"webView1"}, {}},
};

// Gives null both when no view has the tag and when the view that has it is of another kind, so
// one check for null covers the two mistakes.
template <class View>
std::shared_ptr<View> tagged(const std::shared_ptr<UITableViewCell>& cell, std::int64_t tag) {
  return std::dynamic_pointer_cast<View>(cell->viewWithTag(tag));
}

class ApplicationStoryboard : public ::testing::Test {
 protected:
  // The ASSERT at the end is fatal inside SetUp, and GoogleTest then skips the test body. That is
  // why the tests use the storyboard without checking it again.
  void SetUp() override {
    // The lesson list asks for its list when its view loads: send it to a closed local port.
    NSURLSession::setHostMap("lessons.example", 80, "127.0.0.1", unusedLoopbackPort());
    std::string error;
    storyboard = UIStoryboard::storyboardWithNameBundle("Main", std::make_shared<NSBundle>(LETTERS_RESOURCES_DIR),
                                                        &error);
    ASSERT_NE(storyboard, nullptr) << error;
  }
  // The order matters: the host map may go only after the lesson list has been released, since
  // until then its request can still be under way. In tests that never set the weak pointer it
  // counts as expired from the start, so the wait ends at once.
  void TearDown() override {
    // Screens whose requests are still out are held by them until the answer comes.
    EXPECT_TRUE(runMainQueueUntil([&] { return lessonList.expired(); }, 10s));
    NSURLSession::clearHostMap();
  }

  std::shared_ptr<UIStoryboard> storyboard;
  // Weak on purpose: a strong pointer here would itself keep the screen alive, and the wait in
  // TearDown could never succeed. A test that loads the lesson list has to store it here.
  std::weak_ptr<ViewController2> lessonList;
};

TEST_F(ApplicationStoryboard, DeclaresExactlyTheScreensTheApplicationHas) {
  std::map<std::string, UIStoryboardSceneInfo> screens;
  std::set<std::string> containers;
  for (const auto& scene : storyboard->scenes()) {
    if (scene.type == "screen") {
      // Scenes whose type is anything but "screen" are taken as containers, so a new kind of scene
      // would show up as an unexpected id in the set below.
      screens[scene.sceneId] = scene;
    } else {
      containers.insert(scene.sceneId);
    }
  }
  EXPECT_EQ(containers, (std::set<std::string>{"tabs", "mainNavigation", "moreNavigation"}));
  // Equal sizes together with a successful lookup of each expected id mean that the two sets of
  // screens are the same. A missing screen and an extra one therefore both fail.
  ASSERT_EQ(screens.size(), kScreens.size());
  for (const auto& expected : kScreens) {
    SCOPED_TRACE(expected.sceneId);
    auto it = screens.find(expected.sceneId);
    ASSERT_NE(it, screens.end());
    EXPECT_EQ(it->second.className, expected.className);
    EXPECT_EQ(it->second.outlets, expected.outlets);
    EXPECT_EQ(it->second.prototypeReuseIdentifiers, expected.prototypes);
    // Of the five rows only "detail" must have an identifier. The id is wrapped in a std::string
    // so that characters are compared and not the addresses of two literals.
    EXPECT_EQ(it->second.storyboardIdentifier.has_value(), std::string(expected.sceneId) == "detail");
  }
}

TEST_F(ApplicationStoryboard, EveryScreenLoadsWithItsOutletsConnected) {
  for (const auto& expected : kScreens) {
    SCOPED_TRACE(expected.sceneId);
    auto screen = storyboard->instantiateViewControllerWithSceneId(expected.sceneId);
    ASSERT_NE(screen, nullptr);
    // Looks at the runtime type of the object that was made, so it fails if the class name written
    // in the storyboard leads to an instance of some other class.
    EXPECT_EQ(demangledTypeName(typeid(*screen)), expected.className);
    // Asking for the view is what loads it. The outlet checks further down depend on that, as a
    // screen's table is still null before its view has loaded.
    ASSERT_NE(screen->view(), nullptr);
    EXPECT_EQ(screen->declaredOutletNames(), expected.outlets);

    if (auto chart = std::dynamic_pointer_cast<ViewController>(screen)) {
      ASSERT_NE(chart->tableView1(), nullptr);
      EXPECT_TRUE(chart->tableView1()->isDescendantOfView(chart->view()));
    }
    if (auto list = std::dynamic_pointer_cast<ViewController2>(screen)) {
      // Kept for TearDown, because loading this screen's view has already sent its request.
      lessonList = list;
      ASSERT_NE(list->tableView2(), nullptr);
      EXPECT_TRUE(list->tableView2()->isDescendantOfView(list->view()));
    }
    if (auto page = std::dynamic_pointer_cast<DetailViewController>(screen)) {
      ASSERT_NE(page->webView1(), nullptr);
      EXPECT_TRUE(page->webView1()->isDescendantOfView(page->view()));
    }
  }
}

TEST_F(ApplicationStoryboard, LetterCellsCarryThreeLabelsAndAButtonTwoLevelsBelowTheCell) {
  auto chart = std::dynamic_pointer_cast<ViewController>(storyboard->instantiateViewControllerWithSceneId("letters"));
  ASSERT_NE(chart, nullptr);
  // Called only for its effect: without it the table outlet would still be null on the next line.
  chart->view();
  auto cell = chart->tableView1()->dequeueReusableCellWithIdentifier("letterCell");
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->reuseIdentifier(), "letterCell");
  for (std::int64_t tag : {1, 2, 3}) EXPECT_NE(tagged<UILabel>(cell, tag), nullptr) << "tag " << tag;
  auto button = tagged<UIButton>(cell, 4);
  ASSERT_NE(button, nullptr);
  // The chart's tap handler ignores a button whose parent's parent is not a cell, so the button
  // must sit directly in the content view and the content view directly in the cell.
  EXPECT_EQ(button->superview(), cell->contentView());
  EXPECT_EQ(cell->contentView()->superview(), cell);
}

TEST_F(ApplicationStoryboard, LessonCellsCarryAnImageViewAndTwoLabels) {
  auto list = std::dynamic_pointer_cast<ViewController2>(storyboard->instantiateViewControllerWithSceneId("classes"));
  ASSERT_NE(list, nullptr);
  // Stored before the view loads and the request goes out, so that TearDown waits for the screen
  // even when a later ASSERT leaves the test early.
  lessonList = list;
  list->view();
  auto cell = list->tableView2()->dequeueReusableCellWithIdentifier("classCell");
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->reuseIdentifier(), "classCell");
  EXPECT_NE(tagged<UIImageView>(cell, 1), nullptr);
  EXPECT_NE(tagged<UILabel>(cell, 2), nullptr);
  EXPECT_NE(tagged<UILabel>(cell, 3), nullptr);
}

TEST_F(ApplicationStoryboard, TheLessonPageIsFoundByItsIdentifier) {
  auto page = storyboard->instantiateViewControllerWithIdentifier("detailView");
  EXPECT_NE(std::dynamic_pointer_cast<DetailViewController>(page), nullptr);
}

TEST_F(ApplicationStoryboard, StartsWithTabsOfTheMainAndMoreScreensEachInANavigationController) {
  auto tabs = std::dynamic_pointer_cast<UITabBarController>(storyboard->instantiateInitialViewController());
  ASSERT_NE(tabs, nullptr);
  auto children = tabs->viewControllers();
  // Fatal, since the next lines index the first two children.
  ASSERT_EQ(children.size(), 2u);
  auto mainNavigation = std::dynamic_pointer_cast<UINavigationController>(children[0]);
  auto moreNavigation = std::dynamic_pointer_cast<UINavigationController>(children[1]);
  ASSERT_NE(mainNavigation, nullptr);
  ASSERT_NE(moreNavigation, nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<mainViewController>(mainNavigation->topViewController()), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<moreViewController>(moreNavigation->topViewController()), nullptr);
}

}  // namespace
