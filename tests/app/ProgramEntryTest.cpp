// The program entry itself, compiled here under another name: what it hands the platform's
// application main, and what it gives back.
#include <gtest/gtest.h>

#include <typeinfo>

#include "app/AppDelegate.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSBundle.h"
#include "platform/services/Analytics.h"
#include "platform/uikit/UIApplication.h"
#include "tests/platform/media/MediaTestSupport.h"

// The program's main, renamed for this test.
int lettersMain(int argc, char** argv);

namespace {

struct Seen {
  bool ran = false;
  bool plainApplication = false;
  std::shared_ptr<AppDelegate> delegate;
  std::vector<AnalyticsEvent> events;
};

// Runs the entry; once its application main has launched and runs the main run loop, looks at
// the running application and stops the loop. (Should the loop never run, the block stays
// queued holding only what it shares.)
int runEntry(const std::shared_ptr<Seen>& seen) {
  dispatch_async(dispatch_get_main_queue(), [seen] {
    seen->ran = true;
    if (auto application = UIApplication::sharedApplication()) {
      seen->plainApplication = typeid(*application) == typeid(UIApplication);
      seen->delegate = std::dynamic_pointer_cast<AppDelegate>(application->delegate());
    }
    seen->events = AnalyticsClient::events();
    stopMainRunLoop();
  });
  char program[] = "letters";
  char option[] = "--unread";
  char* argv[] = {program, option, nullptr};
  return lettersMain(2, argv);
}

TEST(ProgramEntryTest, HandsTheApplicationMainNoPrincipalClassAndTheDelegateByName) {
  AnalyticsClient::resetForTesting();
  NSBundle::setMainBundlePath(LETTERS_RESOURCES_DIR);
  auto shared = std::make_shared<Seen>();
  EXPECT_EQ(runEntry(shared), 0);
  const Seen& seen = *shared;
  ASSERT_TRUE(seen.ran) << "the application main ran the main run loop";
  EXPECT_TRUE(seen.plainApplication) << "no principal class: the platform's own application";
  ASSERT_NE(seen.delegate, nullptr) << "the delegate made from the name is an AppDelegate";
  EXPECT_NE(seen.delegate->window(), nullptr);
  ASSERT_EQ(seen.events.size(), 2u) << "the launch work ran once";
  EXPECT_EQ(seen.events[0].kind, AnalyticsEventKind::SetLogEnabled);
  EXPECT_EQ(seen.events[1].kind, AnalyticsEventKind::Start);
  EXPECT_EQ(UIApplication::sharedApplication(), nullptr) << "the application has ended when the entry returns";
  AnalyticsClient::resetForTesting();
}

TEST(ProgramEntryTest, GivesZeroAlsoWhenTheApplicationCannotStart) {
  AnalyticsClient::resetForTesting();
  TemporaryFolder noStoryboard;
  NSBundle::setMainBundlePath(noStoryboard.path().string());
  char program[] = "letters";
  char* argv[] = {program, nullptr};
  EXPECT_EQ(lettersMain(1, argv), 0) << "the application main's result is not used";
  EXPECT_TRUE(AnalyticsClient::events().empty()) << "no launch work without a launch";
  NSBundle::setMainBundlePath(LETTERS_RESOURCES_DIR);
}

}  // namespace
