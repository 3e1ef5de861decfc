// Small screens and an application delegate for the interface platform's tests. Every
// life-cycle call they get is recorded, in order, in lifeEvents().
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/UIKit.h"
#include "tests/platform/support/TemporaryFolder.h"

// "Items.viewDidLoad", "Items.viewWillAppear(animated)", "app.didFinishLaunching", ...
std::vector<std::string>& lifeEvents();
// The recorded events that start with prefix, in order.
std::vector<std::string> lifeEventsOf(const std::string& prefix);

// A screen that records its life-cycle calls under its title (or the name it is given).
class RecordingScreen : public UIViewController {
 public:
  RecordingScreen(NSCoder& coder, std::string name);
  explicit RecordingScreen(std::string name);

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void didReceiveMemoryWarning() override;

  std::string name() const;
  int memoryWarnings = 0;

 private:
  std::string name_;
};

class TestPlainScreen : public RecordingScreen {
 public:
  explicit TestPlainScreen(NSCoder& coder) : RecordingScreen(coder, "plain") {}
};

// The lesson-list-like screen of the test storyboard: a table of rowCount rows of the
// prototype "itemCell"; a row tap pushes the "detail" scene; the cell button records its row.
class TestListScreen : public RecordingScreen, public UITableViewDataSource, public UITableViewDelegate {
 public:
  explicit TestListScreen(NSCoder& coder) : RecordingScreen(coder, "list") { declareOutlet("tableView1", tableView1); }

  void viewDidLoad() override;
  std::int64_t tableViewNumberOfRowsInSection(const std::shared_ptr<UITableView>& tableView, std::int64_t section) override;
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(const std::shared_ptr<UITableView>& tableView,
                                                                  const std::shared_ptr<NSIndexPath>& indexPath) override;
  void tableViewDidSelectRowAtIndexPath(const std::shared_ptr<UITableView>& tableView,
                                        const std::shared_ptr<NSIndexPath>& indexPath) override;
  void buttonTapped(const std::shared_ptr<UIButton>& sender);

  std::weak_ptr<UITableView> tableView1;
  bool outletConnectedAtLoad = false;
  std::int64_t rowCount = 20;
  std::weak_ptr<UIViewController> lastDetail;
};

class TestDetailScreen : public RecordingScreen {
 public:
  explicit TestDetailScreen(NSCoder& coder) : RecordingScreen(coder, "detail") { declareOutlet("titleLabel", titleLabel); }
  void viewDidLoad() override;

  std::weak_ptr<UILabel> titleLabel;
  std::int64_t item = -1;
};

class TestAppDelegate : public UIResponder, public UIApplicationDelegate {
 public:
  TestAppDelegate();
  std::shared_ptr<UIWindow> window() const override { return window_; }
  void setWindow(std::shared_ptr<UIWindow> window) override;
  bool applicationDidFinishLaunchingWithOptions(const std::shared_ptr<UIApplication>& application,
                                                const std::shared_ptr<const NSAttributeDictionary>& launchOptions) override;
  void applicationWillResignActive(const std::shared_ptr<UIApplication>& application) override;
  void applicationDidEnterBackground(const std::shared_ptr<UIApplication>& application) override;
  void applicationDidBecomeActive(const std::shared_ptr<UIApplication>& application) override;
  void applicationWillTerminate(const std::shared_ptr<UIApplication>& application) override;

 private:
  std::shared_ptr<UIWindow> window_;
};

// The folder of the test storyboard.
std::string testBundlePath();

// A bundle folder of a test's own in the temporary folder, removed at the end.
class TempBundle {
 public:
  void write(const std::string& file, const std::string& content) const { folder_.write(file, content); }
  std::shared_ptr<NSBundle> bundle() const { return std::make_shared<NSBundle>(path()); }
  std::string path() const { return folder_.path().string(); }

 private:
  TemporaryFolder folder_;
};
