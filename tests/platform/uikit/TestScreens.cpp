/*
 * Provides screens and an app delegate that append short text events to one shared list, so tests
 * can check which callbacks ran and in what order. The list screen makes itself its table's data
 * source and delegate when its view loads. Selecting a row then logs the row, creates the detail
 * screen, gives it the row number and pushes it if there is a navigation controller. The detail
 * screen reads that number when its own view loads, so it has to be set before then.
 */
#include "tests/platform/uikit/TestScreens.h"

#include <stdlib.h>


// Created at first use and shared by the whole process. Events stay until a caller clears them
// through the returned reference.
std::vector<std::string>& lifeEvents() {
  static std::vector<std::string> events;
  return events;
}

// Copies the matching events in their original order. The match is on plain text, so "A" also
// finds "AB.viewDidLoad"; "A." does not. An empty prefix finds everything.
std::vector<std::string> lifeEventsOf(const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& event : lifeEvents())
    if (event.starts_with(prefix)) found.push_back(event);
  return found;
}

std::string testBundlePath() { return UIKIT_TEST_BUNDLE; }

RecordingScreen::RecordingScreen(NSCoder& coder, std::string name) : UIViewController(coder), name_(std::move(name)) {}
RecordingScreen::RecordingScreen(std::string name) : UIViewController(std::nullopt, nullptr), name_(std::move(name)) {}

// A title wins over the stored name. It is read anew for each event, so changing the title changes
// the prefix of later events.
std::string RecordingScreen::name() const { return title().value_or(name_); }

void RecordingScreen::viewDidLoad() {
  UIViewController::viewDidLoad();
  lifeEvents().push_back(name() + ".viewDidLoad");
}

void RecordingScreen::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  // Gives "A.viewWillAppear(animated)" or "A.viewWillAppear" for a screen named A.
  lifeEvents().push_back(name() + ".viewWillAppear" + (animated ? "(animated)" : ""));
}

void RecordingScreen::viewWillDisappear(bool animated) {
  UIViewController::viewWillDisappear(animated);
  lifeEvents().push_back(name() + ".viewWillDisappear" + (animated ? "(animated)" : ""));
}

void RecordingScreen::didReceiveMemoryWarning() {
  UIViewController::didReceiveMemoryWarning();
  ++memoryWarnings;
}

void TestListScreen::viewDidLoad() {
  RecordingScreen::viewDidLoad();
  auto table = tableView1.lock();
  // Records whether the table outlet was already connected when the view loaded. Without a table
  // the load event is still logged, but nothing is set up.
  outletConnectedAtLoad = table != nullptr;
  if (!table) return;
  table->setDataSource(sharedAs<TestListScreen>());
  table->setDelegate(sharedAs<TestListScreen>());
}

std::int64_t TestListScreen::tableViewNumberOfRowsInSection(const std::shared_ptr<UITableView>&, std::int64_t) {
  return rowCount;
}

std::shared_ptr<UITableViewCell> TestListScreen::tableViewCellForRowAtIndexPath(
    const std::shared_ptr<UITableView>& tableView, const std::shared_ptr<NSIndexPath>& indexPath) {
  auto cell = tableView->dequeueReusableCellWithIdentifier("itemCell");
  if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, "itemCell");
  // The cast gives null both when no view has the tag and when the view is of another type, so a
  // cell without this label is left as it is.
  if (auto label = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(1))) {
    label->setText("Row " + std::to_string(indexPath->row()));
  }
  if (auto button = std::dynamic_pointer_cast<UIButton>(cell->viewWithTag(2))) {
    // The button is not told its row. The handler works it out at the time of the tap, so a reused
    // cell reports the row it shows then.
    button->addTargetActionForControlEvents(sharedAs<TestListScreen>(), &TestListScreen::buttonTapped,
                                            UIControlEventTouchUpInside);
  }
  return cell;
}

void TestListScreen::tableViewDidSelectRowAtIndexPath(const std::shared_ptr<UITableView>&,
                                                      const std::shared_ptr<NSIndexPath>& indexPath) {
  // Logged first, so the selection is on record even if no detail screen can be made.
  lifeEvents().push_back("list.didSelect " + std::to_string(indexPath->row()));
  auto detail = std::dynamic_pointer_cast<TestDetailScreen>(storyboard()->instantiateViewControllerWithIdentifier("detail"));
  if (!detail) return;
  // Must come before the push, because the detail screen writes this number into its label when
  // its view loads.
  detail->item = indexPath->row();
  lastDetail = detail;
  if (auto navigation = navigationController()) navigation->pushViewControllerAnimated(detail, true);
}

void TestListScreen::buttonTapped(const std::shared_ptr<UIButton>& sender) {
  // Expects the button to sit directly in a view that sits directly in the cell. With any other
  // nesting the cast gives null and the event ends in "none", as it does when the table has no
  // index path for the cell.
  auto content = sender->superview();
  auto cell = std::dynamic_pointer_cast<UITableViewCell>(content ? content->superview() : nullptr);
  auto table = tableView1.lock();
  auto indexPath = table && cell ? table->indexPathForCell(cell) : nullptr;
  lifeEvents().push_back(indexPath ? "list.buttonTapped " + std::to_string(indexPath->row()) : "list.buttonTapped none");
}

void TestDetailScreen::viewDidLoad() {
  RecordingScreen::viewDidLoad();
  // Row 3 gives "Item 3". The text is set once, at load, so a later change to item does not show.
  if (auto label = titleLabel.lock()) label->setText("Item " + std::to_string(item));
}

TestAppDelegate::TestAppDelegate() { lifeEvents().push_back("app.init"); }

void TestAppDelegate::setWindow(std::shared_ptr<UIWindow> window) {
  lifeEvents().push_back("app.setWindow");
  window_ = std::move(window);
}

bool TestAppDelegate::applicationDidFinishLaunchingWithOptions(const std::shared_ptr<UIApplication>& application,
                                                               const std::shared_ptr<const NSAttributeDictionary>& options) {
  // Launch is expected to find the shared application, a window with a root controller whose view
  // is not yet loaded, and no options. Anything else adds a suffix to the event, so a test
  // comparing the exact text fails, while the method still returns true.
  const bool ready = application == UIApplication::sharedApplication() && window_ && window_->rootViewController() &&
                     !window_->rootViewController()->isViewLoaded() && !options;
  lifeEvents().push_back(std::string("app.didFinishLaunching") + (ready ? "" : " (unexpected state)"));
  return true;
}

void TestAppDelegate::applicationWillResignActive(const std::shared_ptr<UIApplication>&) {
  lifeEvents().push_back("app.willResignActive");
}
void TestAppDelegate::applicationDidEnterBackground(const std::shared_ptr<UIApplication>&) {
  lifeEvents().push_back("app.didEnterBackground");
}
void TestAppDelegate::applicationDidBecomeActive(const std::shared_ptr<UIApplication>& application) {
  // The state must already be active when this callback runs; otherwise the event text shows it.
  lifeEvents().push_back(std::string("app.didBecomeActive") +
                         (application->applicationState() == UIApplicationStateActive ? "" : " (not active)"));
}
void TestAppDelegate::applicationWillTerminate(const std::shared_ptr<UIApplication>&) {
  lifeEvents().push_back("app.willTerminate");
}

NS_REGISTER_CLASS(TestPlainScreen);
NS_REGISTER_CLASS(TestListScreen);
NS_REGISTER_CLASS(TestDetailScreen);
NS_REGISTER_CLASS(TestAppDelegate);
