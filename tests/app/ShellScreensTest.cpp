// The main and more screens of the real storyboard: the bar's colours and title attributes,
// the background bitmap, and the page views of the more screen (the main screen has none).
#include <gtest/gtest.h>

#include <cmath>

#include "app/AppDelegate.h"
#include "app/mainViewController.h"
#include "app/moreViewController.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSClass.h"
#include "platform/foundation/NSLog.h"
#include "platform/media/UIImage.h"
#include "platform/services/Analytics.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UITestDevice.h"
#include "tests/platform/media/MediaTestSupport.h"

namespace {

// Opening and closing events carry the same single value and differ only in their kind.
AnalyticsEvent pageView(AnalyticsEventKind kind) { return AnalyticsEvent{kind, {"PageMore"}}; }

// What a screen's view-load handler leaves on its bar and layer.
void expectShellLook(UIViewController& screen) {
  // A failed ASSERT here leaves only this helper; the calling test goes on with its next
  // statement.
  auto navigation = screen.navigationController();
  ASSERT_NE(navigation, nullptr);
  auto bar = navigation->navigationBar();

  auto tint = bar->barTintColor();
  ASSERT_NE(tint, nullptr);
  // Exactly the quotients, not a shortened decimal such as 0.31, 0.8, 0.98.
  EXPECT_EQ(tint->red(), 79.0 / 255);
  EXPECT_EQ(tint->green(), 205.0 / 255);
  EXPECT_EQ(tint->blue(), 249.0 / 255);
  EXPECT_EQ(tint->alpha(), 1.0);
  // Packs the channels as red, green, blue: 79 is 0x4F, 205 is 0xCD and 249 is 0xF9, giving
  // 0x4FCDF9. lround is needed because a quotient multiplied by 255 may land just below the whole
  // number, and truncation would then lose one.
  EXPECT_EQ(std::lround(tint->red() * 255) << 16 | std::lround(tint->green() * 255) << 8 | std::lround(tint->blue() * 255),
            0x4FCDF9);

  ASSERT_NE(bar->tintColor(), nullptr);
  // Compares the colours themselves and not the pointers, so two separate white objects are equal.
  EXPECT_EQ(*bar->tintColor(), *UIColor::whiteColor());

  auto attributes = bar->titleTextAttributes();
  ASSERT_EQ(attributes.size(), 1u) << "no font, shadow or other key";
  // Checked before at(), which throws for a missing key.
  ASSERT_EQ(attributes.count(NSForegroundColorAttributeName), 1u);
  auto colour = std::dynamic_pointer_cast<UIColor>(attributes.at(NSForegroundColorAttributeName));
  ASSERT_NE(colour, nullptr);
  EXPECT_EQ(*colour, *UIColor::whiteColor());

  // The layer's content is the bitmap of the bundle image "bg" itself.
  auto expected = UIImage::imageNamed("bg");
  // Ensures that the image exists in the bundle; otherwise the comparisons below would have
  // nothing to compare with.
  ASSERT_NE(expected, nullptr);
  auto contents = screen.view()->layer()->contents();
  ASSERT_NE(contents, nullptr);
  EXPECT_EQ(contents->width, expected->width());
  EXPECT_EQ(contents->height, expected->height());
  // Written as EXPECT_TRUE on a comparison, so a mismatch prints the message and not the pixel
  // values.
  EXPECT_TRUE(contents->rgba == expected->CGImage()->rgba) << "the layer holds another bitmap than bg";
  EXPECT_EQ(screen.view()->backgroundColor(), nullptr) << "the view's background colour stays as the storyboard set it";
}

class ShellScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AnalyticsClient::resetForTesting();
    NSBundle::setMainBundlePath(LETTERS_RESOURCES_DIR);
    // A fatal failure in SetUp makes the framework skip the test body, so the tests can rely on a
    // running application.
    ASSERT_TRUE(device.launch(LETTERS_RESOURCES_DIR, NSStringFromClass<AppDelegate>())) << device.launchError();
    // Counted right after the launch, so eventsSinceLaunch() can leave out the launch work without
    // knowing what it records.
    launchEvents = AnalyticsClient::events().size();
  }
  void TearDown() override {
    device.terminate();
    AnalyticsClient::resetForTesting();
    NSBundle::setMainBundlePath(LETTERS_RESOURCES_DIR);
  }

  // The events since the launch work.
  std::vector<AnalyticsEvent> eventsSinceLaunch() const {
    auto events = AnalyticsClient::events();
    // Valid only while the record still holds the launch events. A test in this fixture that
    // resets the client after SetUp would move the start past the end.
    return std::vector<AnalyticsEvent>(events.begin() + static_cast<std::ptrdiff_t>(launchEvents), events.end());
  }

  UITestDevice device;
  std::size_t launchEvents = 0;
};

TEST_F(ShellScreensTest, BothScreensStyleTheirBarAndShowTheBackground) {
  auto main = device.topViewControllerAs<mainViewController>();
  ASSERT_NE(main, nullptr) << "the first tab shows the main screen";
  expectShellLook(*main);

  // Tab indexes start at 0, so 1 is the second tab.
  ASSERT_TRUE(device.switchTab(1));
  auto more = device.topViewControllerAs<moreViewController>();
  ASSERT_NE(more, nullptr) << "the second tab shows the more screen";
  expectShellLook(*more);
  // Compares the two controllers by identity. The main screen is still in its navigation
  // controller although its tab is hidden.
  EXPECT_NE(main->navigationController(), more->navigationController()) << "each sits in a navigation controller of its own";
}

TEST_F(ShellScreensTest, MainScreenMakesNoAnalyticsCall) {
  auto main = device.topViewControllerAs<mainViewController>();
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(eventsSinceLaunch().empty()) << "appearing at launch";

  // Away to the more screen and back: only the more screen's page view is reported.
  ASSERT_TRUE(device.switchTab(1));
  // Leaving the more screen records the closing event, which completes the pair expected below.
  ASSERT_TRUE(device.switchTab(0));
  device.postMemoryWarning();
  // A warning can be queued on the main queue instead of being handled at once, so the events are
  // checked only after draining.
  device.drain();
  EXPECT_EQ(eventsSinceLaunch(), (std::vector<AnalyticsEvent>{pageView(AnalyticsEventKind::BeginPageView),
                                                               pageView(AnalyticsEventKind::EndPageView)}));
}

TEST_F(ShellScreensTest, EachAppearanceOfTheMoreScreenIsOneOpenAndOneCloseOfPageMore) {
  const auto begin = pageView(AnalyticsEventKind::BeginPageView);
  const auto end = pageView(AnalyticsEventKind::EndPageView);
  ASSERT_TRUE(device.switchTab(1));
  auto more = device.topViewControllerAs<moreViewController>();
  ASSERT_NE(more, nullptr);
  EXPECT_TRUE(more->isAppearing());
  // Only the opening event is there while the screen is still shown.
  EXPECT_EQ(eventsSinceLaunch(), (std::vector<AnalyticsEvent>{begin}));

  ASSERT_TRUE(device.switchTab(0));
  EXPECT_FALSE(more->isAppearing());
  // The same more screen appears again, so this shows that the report belongs to each appearance
  // and not to the first load: two visits give four events.
  ASSERT_TRUE(device.switchTab(1));
  ASSERT_TRUE(device.switchTab(0));
  EXPECT_EQ(eventsSinceLaunch(), (std::vector<AnalyticsEvent>{begin, end, begin, end}));

  // Called directly, each handler reports once, whatever the animated flag.
  more->viewWillAppear(true);
  // Goes straight to the handler, past beginDisappearance(), which would return at once because
  // the screen is already hidden. The direct calls therefore add a third pair, six events in all.
  more->viewWillDisappear(false);
  EXPECT_EQ(eventsSinceLaunch(), (std::vector<AnalyticsEvent>{begin, end, begin, end, begin, end}));
}

TEST_F(ShellScreensTest, MemoryWarningChangesNothingOnEitherScreen) {
  // Both screens are visited before the snapshots, so their views are loaded and the page views of
  // these visits are already counted.
  ASSERT_TRUE(device.switchTab(1));
  auto more = device.topViewControllerAs<moreViewController>();
  ASSERT_TRUE(device.switchTab(0));
  auto main = device.topViewControllerAs<mainViewController>();
  ASSERT_NE(more, nullptr);
  ASSERT_NE(main, nullptr);
  const auto events = AnalyticsClient::events();
  auto mainContents = main->view()->layer()->contents();

  device.postMemoryWarning();
  device.drain();

  expectShellLook(*main);
  expectShellLook(*more);
  // Stricter than the pixel comparison in expectShellLook(): an equal bitmap loaded again would
  // pass there but fail here.
  EXPECT_EQ(main->view()->layer()->contents(), mainContents) << "the same bitmap, not a reloaded one";
  EXPECT_EQ(AnalyticsClient::events(), events);
}

// Screens made in code, outside the storyboard: an initialiser sets nothing of its own, and
// the view-load handler copes without a navigation controller or without the image.
TEST(ShellScreenEdgeTest, ViewLoadWithoutNavigationControllerOrBackgroundImage) {
  // Lives outside the loop because two of the four cases use it as the main bundle.
  TemporaryFolder emptyBundle;
  struct Case {
    const char* name;
    bool inNavigation;
    bool hasBackground;
  };
  const Case cases[] = {{"in navigation, with bg", true, true},
                        {"no navigation, with bg", false, true},
                        {"in navigation, no bg", true, false},
                        {"no navigation, no bg", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the screens load, because the background is looked up by name in the main bundle.
    NSBundle::setMainBundlePath(c.hasBackground ? LETTERS_RESOURCES_DIR : emptyBundle.path().string());
    AnalyticsClient::resetForTesting();
    // With no nib name and no storyboard, the base loadView() gives a plain view and writes no log
    // line.
    std::shared_ptr<UIViewController> screens[] = {std::make_shared<mainViewController>(std::nullopt, nullptr),
                                                   std::make_shared<moreViewController>(std::nullopt, nullptr)};
    for (auto& screen : screens) {
      EXPECT_FALSE(screen->isViewLoaded()) << "an initialiser loads nothing";
      // Declared outside the if so that it lives through the load below. The screen holds its
      // parent only weakly, so a navigation controller local to the if would be gone before view()
      // runs.
      std::shared_ptr<UINavigationController> navigation;
      if (c.inNavigation) {
        navigation = std::make_shared<UINavigationController>();
        navigation->pushViewControllerAnimated(screen, false);
      }
      // The first call loads the view and runs viewDidLoad(). The push comes earlier, so the
      // handler can already find the navigation controller.
      auto view = screen->view();
      ASSERT_NE(view, nullptr);
      // Compares two truth values: the layer has content exactly when the bundle has the image.
      EXPECT_EQ(view->layer()->contents() != nullptr, c.hasBackground);
      if (navigation) {
        auto tint = navigation->navigationBar()->barTintColor();
        ASSERT_NE(tint, nullptr);
        EXPECT_EQ(*tint, UIColor(79.0 / 255, 205.0 / 255, 249.0 / 255, 1.0));
        EXPECT_EQ(navigation->navigationBar()->titleTextAttributes().size(), 1u);
      }
    }
    // view() alone does not go through beginAppearance(), so no viewWillAppear() runs and nothing
    // is reported.
    EXPECT_TRUE(AnalyticsClient::events().empty()) << "loading the views reports no page view";
  }
  // The bundle path is shared by the whole process, and the temporary folder ends with this test,
  // so later tests need the real path back.
  NSBundle::setMainBundlePath(LETTERS_RESOURCES_DIR);
}

}  // namespace
