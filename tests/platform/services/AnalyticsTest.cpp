/*
 * Calls the static functions of the analytics client and compares the events it recorded with an
 * exact list. An event is a kind plus its arguments as text, and it is kept whether or not logging
 * is on or the client has been started. Console lines are a second output, caught with
 * NSLogCapture, and they do depend on the log switch. All state belongs to the client and not to
 * an object, so the fixture has to reset it around each test.
 */
#include "platform/services/Analytics.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/foundation/NSLog.h"

namespace {

using Kind = AnalyticsEventKind;

class Analytics : public ::testing::Test {
 protected:
  // Resets before as well as after, so a test depends neither on what ran earlier in the process
  // nor leaves events behind for later ones.
  void SetUp() override { AnalyticsClient::resetForTesting(); }
  void TearDown() override { AnalyticsClient::resetForTesting(); }
};

TEST_F(Analytics, KeepsTheEventsOfALaunchAndItsScreensInOrder) {
  AnalyticsClient::setLogEnabled(true);
  AnalyticsClient::startWithAppKeyReportPolicyChannel("5afe1d3013eeef31f98b226f", kAnalyticsReportBatch, "");
  AnalyticsClient::beginLogPageView("PageClasses");
  AnalyticsClient::beginLogPageView("PageDetail");
  AnalyticsClient::endLogPageView("PageDetail");
  AnalyticsClient::endLogPageView("PageClasses");
  // Switching the log on is itself an event. The report policy is kept as the text "1", and the
  // empty channel is kept empty.
  const std::vector<AnalyticsEvent> expected = {
      {Kind::SetLogEnabled, {"true"}},
      {Kind::Start, {"5afe1d3013eeef31f98b226f", "1", ""}},
      {Kind::BeginPageView, {"PageClasses"}},
      {Kind::BeginPageView, {"PageDetail"}},
      {Kind::EndPageView, {"PageDetail"}},
      {Kind::EndPageView, {"PageClasses"}},
  };
  EXPECT_EQ(AnalyticsClient::events(), expected);
  EXPECT_TRUE(AnalyticsClient::isStarted());
}

TEST_F(Analytics, OnlyTheFirstStartCounts) {
  NSLogCapture log;
  AnalyticsClient::setLogEnabled(true);
  AnalyticsClient::startWithAppKeyReportPolicyChannel("aaaaaaaaaaaaaaaaaaaaaaaa", 1, "");
  AnalyticsClient::startWithAppKeyReportPolicyChannel("bbbbbbbbbbbbbbbbbbbbbbbb", 0, "beta");
  // The second start is not dropped silently: it is kept with its own arguments under a kind of
  // its own.
  const std::vector<AnalyticsEvent> expected = {
      {Kind::SetLogEnabled, {"true"}},
      {Kind::Start, {"aaaaaaaaaaaaaaaaaaaaaaaa", "1", ""}},
      {Kind::StartIgnored, {"bbbbbbbbbbbbbbbbbbbbbbbb", "0", "beta"}},
  };
  EXPECT_EQ(AnalyticsClient::events(), expected);
  // The default channel appears in this log line only; the recorded event above still holds the
  // empty text that was passed.
  EXPECT_TRUE(log.contains("Analytics: started with application key aaaaaaaaaaaaaaaaaaaaaaaa, report policy 1, "
                           "channel App Store"))
      << "an empty channel keeps the default one";
  EXPECT_TRUE(log.contains("Analytics: already started with application key aaaaaaaaaaaaaaaaaaaaaaaa; this start "
                           "is ignored"));
}

TEST_F(Analytics, PageViewsBeforeTheStartAndEndsWithoutABeginAreSound) {
  AnalyticsClient::beginLogPageView("PageMore");  // before the start: a page view all the same
  AnalyticsClient::endLogPageView("PageLetters");  // never begun
  AnalyticsClient::endLogPageView("PageMore");
  AnalyticsClient::endLogPageView("PageMore");     // the one open view is already closed
  AnalyticsClient::beginLogPageView("PageMore");   // the same page may be open twice
  AnalyticsClient::beginLogPageView("PageMore");
  AnalyticsClient::endLogPageView("PageMore");
  AnalyticsClient::endLogPageView("PageMore");
  AnalyticsClient::beginLogPageView("");  // an empty name is recorded as it is
  AnalyticsClient::endLogPageView("");
  // Ends are matched to open views by name and by count. One begin followed by two ends gives a
  // normal end and then one without a begin, while two begins accept two ends. The empty name is
  // matched like any other.
  const std::vector<AnalyticsEvent> expected = {
      {Kind::BeginPageView, {"PageMore"}},
      {Kind::EndPageViewWithoutBegin, {"PageLetters"}},
      {Kind::EndPageView, {"PageMore"}},
      {Kind::EndPageViewWithoutBegin, {"PageMore"}},
      {Kind::BeginPageView, {"PageMore"}},
      {Kind::BeginPageView, {"PageMore"}},
      {Kind::EndPageView, {"PageMore"}},
      {Kind::EndPageView, {"PageMore"}},
      {Kind::BeginPageView, {""}},
      {Kind::EndPageView, {""}},
  };
  EXPECT_EQ(AnalyticsClient::events(), expected);
  EXPECT_FALSE(AnalyticsClient::isStarted());
}

TEST_F(Analytics, WritesDiagnosticLinesOnlyWhileLoggingIsOn) {
  NSLogCapture log;
  AnalyticsClient::startWithAppKeyReportPolicyChannel("5afe1d3013eeef31f98b226f", 1, "%s%n");
  AnalyticsClient::beginLogPageView("PageLetters");
  EXPECT_TRUE(log.lines().empty()) << "logging is off until switched on";

  AnalyticsClient::setLogEnabled(true);
  // This view began while logging was off, yet its end is matched, so open views are tracked
  // whatever the switch says.
  AnalyticsClient::endLogPageView("PageLetters");
  AnalyticsClient::endLogPageView("PageLetters");
  // Used as a format string, this name would make the logger look for arguments that were never
  // passed.
  AnalyticsClient::beginLogPageView("%s %n");
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Analytics: console logging on");
  // Only the beginning is compared, because the text after "after " depends on how long the view
  // was open.
  EXPECT_TRUE(lines[1].starts_with("Analytics: page view ends: PageLetters after ")) << lines[1];
  EXPECT_EQ(lines[2], "Analytics: page view ends without having begun: PageLetters");
  EXPECT_EQ(lines[3], "Analytics: page view begins: %s %n") << "names are logged as plain text";

  AnalyticsClient::setLogEnabled(false);
  AnalyticsClient::endLogPageView("%s %n");
  // Neither the call that switches logging off nor the end after it adds a line.
  EXPECT_EQ(log.lines().size(), 4u);
}

TEST_F(Analytics, CallsFromManyThreadsAreAllKept) {
  constexpr int kThreads = 8, kViews = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string page = "Page" + std::to_string(t);
      // Only one thread starts the client, and the others may already be logging page views by
      // then.
      if (t == 0) AnalyticsClient::startWithAppKeyReportPolicyChannel("5afe1d3013eeef31f98b226f", 1, "");
      for (int i = 0; i < kViews; ++i) {
        AnalyticsClient::beginLogPageView(page);
        AnalyticsClient::endLogPageView(page);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto events = AnalyticsClient::events();
  // 8 threads times 300 views times 2 events, plus the one start, makes 4801. A lost update would
  // lower the count.
  ASSERT_EQ(events.size(), std::size_t{kThreads * kViews * 2 + 1});
  // Each thread's own page views keep their order: begin, end, begin, end, ...
  std::vector<int> next(kThreads, 0);
  int starts = 0;
  for (const auto& event : events) {
    if (event.kind == Kind::Start) {
      ++starts;
      // The start belongs to no page and may fall anywhere in the list, so it leaves the counters
      // alone.
      continue;
    }
    ASSERT_EQ(event.values.size(), 1u);
    // Cuts off the four letters of "Page", so "Page3" gives 3, the index of the thread that logged
    // it.
    int t = std::stoi(event.values[0].substr(4));
    Kind expected = next[t] % 2 == 0 ? Kind::BeginPageView : Kind::EndPageView;
    ASSERT_EQ(event.kind, expected) << event;
    ++next[t];
  }
  EXPECT_EQ(starts, 1);
}

}  // namespace
