// View controllers in containers: appear and disappear calls, ownership, memory warnings.
#include <gtest/gtest.h>

#include <thread>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSMemoryPressure.h"
#include "platform/uikit/UIKit.h"
#include "tests/platform/uikit/TestScreens.h"

namespace {

using Events = std::vector<std::string>;

// Two tabs, each a navigation controller: [a] and [c], in a visible window.
struct TwoTabs {
  TwoTabs() {
    navA->pushViewControllerAnimated(a, false);
    navC->pushViewControllerAnimated(c, false);
    tabs->setViewControllers({navA, navC});
    window->setRootViewController(tabs);
  }
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 568));
  std::shared_ptr<RecordingScreen> a = std::make_shared<RecordingScreen>("a");
  std::shared_ptr<RecordingScreen> c = std::make_shared<RecordingScreen>("c");
  std::shared_ptr<UINavigationController> navA = std::make_shared<UINavigationController>();
  std::shared_ptr<UINavigationController> navC = std::make_shared<UINavigationController>();
  std::shared_ptr<UITabBarController> tabs = std::make_shared<UITabBarController>();
};

TEST(UIViewControllerAppearance, PushBackAndTabSwitchCallDisappearThenAppear) {
  TwoTabs app;
  lifeEvents().clear();
  app.window->makeKeyAndVisible();
  EXPECT_EQ(lifeEvents(), (Events{"a.viewDidLoad", "a.viewWillAppear"}));
  EXPECT_EQ(app.a->view()->window(), app.window);

  auto b = std::make_shared<RecordingScreen>("b");
  lifeEvents().clear();
  app.navA->pushViewControllerAnimated(b, true);
  EXPECT_EQ(lifeEvents(), (Events{"b.viewDidLoad", "a.viewWillDisappear(animated)", "b.viewWillAppear(animated)"}));
  EXPECT_EQ(b->view()->window(), app.window);
  EXPECT_EQ(app.a->view()->window(), nullptr);  // only the top screen's view is on screen
  EXPECT_EQ(app.navA->topViewController(), b);

  lifeEvents().clear();
  app.tabs->setSelectedIndex(1);
  EXPECT_EQ(lifeEvents(), (Events{"c.viewDidLoad", "b.viewWillDisappear", "c.viewWillAppear"}));
  EXPECT_EQ(b->view()->window(), nullptr);

  // A push onto the hidden tab's stack shows nothing until that tab is selected again.
  auto d = std::make_shared<RecordingScreen>("d");
  lifeEvents().clear();
  app.navA->pushViewControllerAnimated(d, true);
  EXPECT_TRUE(lifeEventsOf("b.").empty());
  EXPECT_TRUE(lifeEventsOf("d.viewWill").empty());
  app.tabs->setSelectedIndex(1);  // the selected tab again: nothing
  lifeEvents().clear();
  app.tabs->setSelectedIndex(0);
  EXPECT_EQ(lifeEvents(), (Events{"c.viewWillDisappear", "d.viewWillAppear"}));

  lifeEvents().clear();
  auto popped = app.navA->popViewControllerAnimated(true);
  EXPECT_EQ(popped, d);
  EXPECT_EQ(lifeEvents(), (Events{"d.viewWillDisappear(animated)", "b.viewWillAppear(animated)"}));
  EXPECT_EQ(d->view()->window(), nullptr);
  EXPECT_EQ(d->navigationController(), nullptr);
  EXPECT_EQ(b->view()->window(), app.window);

  lifeEvents().clear();
  app.navA->popViewControllerAnimated(false);
  EXPECT_EQ(lifeEvents(), (Events{"b.viewWillDisappear", "a.viewWillAppear"}));
  EXPECT_EQ(app.navA->popViewControllerAnimated(true), nullptr);  // the root stays
  EXPECT_EQ(app.navA->viewControllers(), std::vector<std::shared_ptr<UIViewController>>{app.a});
  EXPECT_EQ(lifeEvents().size(), 2u);
}

TEST(UIViewControllerAppearance, ContainersAreFoundFromTheScreensTheyHold) {
  TwoTabs app;
  auto b = std::make_shared<RecordingScreen>("b");
  app.navA->pushViewControllerAnimated(b, false);
  EXPECT_EQ(b->navigationController(), app.navA);
  EXPECT_EQ(b->tabBarController(), app.tabs);
  EXPECT_EQ(b->parentViewController(), app.navA);
  EXPECT_EQ(app.navA->navigationController(), nullptr);
  EXPECT_EQ(app.navA->tabBarController(), app.tabs);
  auto loose = std::make_shared<RecordingScreen>("loose");
  EXPECT_EQ(loose->navigationController(), nullptr);
  EXPECT_EQ(loose->storyboard(), nullptr);
}

TEST(UIViewControllerAppearance, AViewControllerGoesIntoOneContainerOnly) {
  TwoTabs app;
  auto before = app.navA->viewControllers();
  app.navA->pushViewControllerAnimated(app.c, false);     // already in the other tab
  app.navA->pushViewControllerAnimated(app.a, false);     // already here
  app.navA->pushViewControllerAnimated(nullptr, false);
  app.navA->pushViewControllerAnimated(app.tabs, false);  // holds this stack: would be a loop
  app.navA->pushViewControllerAnimated(app.navC, false);  // a navigation controller
  EXPECT_EQ(app.navA->viewControllers(), before);
  EXPECT_EQ(app.c->navigationController(), app.navC);
}

TEST(UIViewControllerOwnership, APoppedScreenHeldByNothingElseIsDestroyed) {
  TwoTabs app;
  app.window->makeKeyAndVisible();
  std::weak_ptr<UIViewController> weakB;
  std::weak_ptr<UIView> weakView;
  {
    auto b = std::make_shared<RecordingScreen>("b");
    weakB = b;
    app.navA->pushViewControllerAnimated(b, true);
    weakView = b->view();
  }
  EXPECT_FALSE(weakB.expired());  // the stack holds it
  app.navA->popViewControllerAnimated(true);
  EXPECT_TRUE(weakB.expired());
  EXPECT_TRUE(weakView.expired());  // and its view went with it
}

TEST(UIViewControllerMemory, AWarningReachesEveryLiveViewController) {
  TwoTabs app;
  app.window->makeKeyAndVisible();
  auto loose = std::make_shared<RecordingScreen>("loose");  // in no container, view never loaded
  auto gone = std::make_shared<RecordingScreen>("gone");
  gone.reset();
  UIApplicationPostMemoryWarning();
  EXPECT_EQ(app.a->memoryWarnings, 1);
  EXPECT_EQ(app.c->memoryWarnings, 1);  // on a hidden tab
  EXPECT_EQ(loose->memoryWarnings, 1);
  EXPECT_FALSE(loose->isViewLoaded());  // the warning loads nothing

  // Memory pressure posted on another thread reaches them on the main thread.
  std::thread poster([] { NSPostMemoryPressure(); });
  poster.join();
  EXPECT_TRUE(runMainQueueUntil([&] { return loose->memoryWarnings == 2; }, std::chrono::seconds(5)));
  EXPECT_EQ(app.a->memoryWarnings, 2);
}

TEST(UINavigationBarLook, TheBarKeepsItsColoursAndTitleAttributes) {
  auto navigation = std::make_shared<UINavigationController>();
  navigation->pushViewControllerAnimated(std::make_shared<RecordingScreen>("root"), false);
  auto bar = navigation->navigationBar();
  EXPECT_EQ(navigation->navigationBar(), bar);
  EXPECT_EQ(bar->barTintColor(), nullptr);
  bar->setBarTintColor(std::make_shared<UIColor>(79.0 / 255.0, 205.0 / 255.0, 249.0 / 255.0, 1.0));
  bar->setTintColor(UIColor::whiteColor());
  bar->setTitleTextAttributes({{"NSFont", UIColor::whiteColor()}, {"other", nullptr}});
  bar->setTitleTextAttributes(dictionaryWithObjectForKey(UIColor::whiteColor(), NSForegroundColorAttributeName));
  EXPECT_EQ(*bar->barTintColor(), UIColor(79.0 / 255.0, 205.0 / 255.0, 249.0 / 255.0, 1.0));
  EXPECT_EQ(*bar->tintColor(), *UIColor::whiteColor());
  auto attributes = bar->titleTextAttributes();
  ASSERT_EQ(attributes.size(), 1u);  // a new dictionary replaces the old one whole
  auto colour = std::dynamic_pointer_cast<UIColor>(attributes.at(NSForegroundColorAttributeName));
  ASSERT_NE(colour, nullptr);
  EXPECT_EQ(*colour, *UIColor::whiteColor());
  // The bar sits on top of the navigation controller's view, above the screen's view.
  auto subviews = navigation->view()->subviews();
  ASSERT_EQ(subviews.size(), 2u);
  EXPECT_EQ(subviews.back(), bar);
}

}  // namespace
