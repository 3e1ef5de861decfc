// Fuzz target: the storyboard reader. The bytes are written as "Fuzz.storyboard" into a bundle
// folder of this process; loading gives a storyboard or no storyboard and a message, never a
// crash. A storyboard that loads is used the way the application uses one: its initial view
// controller and every scene are made and their views loaded, every cell prototype of every
// table is made into a cell, and the buttons of the initial screens are tapped (following
// their segues).
//
// The screens are one small class, registered under its own name and under the class names of
// the application's and the interface tests' storyboards, so that those files load as seeds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSClass.h"
#include "platform/foundation/NSLog.h"
#include "platform/media/UIWebView.h"
#include "platform/uikit/UIKit.h"
#include "tests/fuzz/FuzzCheck.h"

// A screen with the outlets the known storyboards connect.
class FuzzScreen : public UIViewController {
 public:
  explicit FuzzScreen(NSCoder& coder) : UIViewController(coder) {
    declareOutlet("tableView1", tableView1_);
    declareOutlet("tableView2", tableView2_);
    declareOutlet("titleLabel", titleLabel_);
    declareOutlet("webView1", webView1_);
  }

 private:
  std::weak_ptr<UITableView> tableView1_;
  std::weak_ptr<UITableView> tableView2_;
  std::weak_ptr<UILabel> titleLabel_;
  std::weak_ptr<UIWebView> webView1_;
};
NS_REGISTER_CLASS(FuzzScreen);

namespace {

// The bundle folder, made at the first input and removed when the process ends normally.
class FuzzBundle {
 public:
  FuzzBundle() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-storyboard-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("fuzz_storyboard: cannot make a bundle folder");
      std::abort();
    }
    folder_ = pattern;
    bundle_ = std::make_shared<NSBundle>(folder_.string());
  }
  ~FuzzBundle() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  FuzzBundle(const FuzzBundle&) = delete;
  FuzzBundle& operator=(const FuzzBundle&) = delete;

  const std::shared_ptr<NSBundle>& holding(const std::uint8_t* data, std::size_t size) {
    std::ofstream out(folder_ / "Fuzz.storyboard", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    fuzzCheck(static_cast<bool>(out), "the storyboard file is written");
    return bundle_;
  }

 private:
  std::filesystem::path folder_;
  std::shared_ptr<NSBundle> bundle_;
};

FuzzBundle& setUp() {
  static FuzzBundle bundle;
  static const bool registered = [] {
    const auto factories = NSClassFromString(NSStringFromClass<FuzzScreen>());
    fuzzCheck(factories.has_value(), "the fuzz screen is registered");
    for (const char* name : {"mainViewController", "moreViewController", "ViewController", "ViewController2",
                             "DetailViewController", "TestListScreen", "TestPlainScreen", "TestDetailScreen"}) {
      NSRegisterClassFactories(name, *factories);
    }
    fuzzCheck(UIWebViewRegisterStoryboardKind(), "the web view kind is registered");
    // Refused storyboards and segues that show nothing write log lines; thousands of runs of
    // them would bury the fuzzer's own output.
    NSLogSetDestination([](std::string_view) {});
    return true;
  }();
  (void)registered;
  return bundle;
}

// Loads the view controller's view and those of the containers' children; makes a cell of
// every prototype of every table; collects the buttons.
void exercise(const std::shared_ptr<UIViewController>& viewController, std::vector<std::shared_ptr<UIButton>>& buttons) {
  std::vector<std::shared_ptr<UIView>> pending{viewController->view()};
  fuzzCheck(pending.back() != nullptr, "a view controller has a view");
  while (!pending.empty()) {
    auto view = std::move(pending.back());
    pending.pop_back();
    if (auto table = std::dynamic_pointer_cast<UITableView>(view)) {
      for (const auto& identifier : table->registeredCellReuseIdentifiers()) {
        fuzzCheck(table->dequeueReusableCellWithIdentifier(identifier) != nullptr,
                  "a table makes a cell of each of its prototypes");
      }
      table->layoutIfNeeded();
    }
    if (auto button = std::dynamic_pointer_cast<UIButton>(view)) buttons.push_back(button);
    for (auto& subview : view->subviews()) pending.push_back(std::move(subview));
  }
  std::vector<std::shared_ptr<UIViewController>> children;
  if (auto navigation = std::dynamic_pointer_cast<UINavigationController>(viewController)) {
    children = navigation->viewControllers();
  } else if (auto tabs = std::dynamic_pointer_cast<UITabBarController>(viewController)) {
    children = tabs->viewControllers();
  }
  for (const auto& child : children) exercise(child, buttons);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& bundle = setUp().holding(data, size);
  std::string error;
  auto storyboard = UIStoryboard::storyboardWithNameBundle("Fuzz", bundle, &error);
  if (!storyboard) {
    fuzzCheck(!error.empty(), "a refused storyboard says why");
    return 0;
  }
  {
    auto initial = storyboard->instantiateInitialViewController();
    fuzzCheck(initial != nullptr, "a storyboard that loads makes its initial view controller");
    std::vector<std::shared_ptr<UIButton>> buttons;
    exercise(initial, buttons);
    for (const auto& button : buttons) button->sendActionsForControlEvents(UIControlEventTouchUpInside);

    for (const auto& scene : storyboard->scenes()) {
      auto made = storyboard->instantiateViewControllerWithSceneId(scene.sceneId);
      fuzzCheck(made != nullptr, "every scene of a storyboard that loads can be made");
      std::vector<std::shared_ptr<UIButton>> untapped;
      exercise(made, untapped);
      if (scene.storyboardIdentifier) {
        fuzzCheck(storyboard->instantiateViewControllerWithIdentifier(*scene.storyboardIdentifier) != nullptr,
                  "every storyboard identifier names a scene that can be made");
      }
    }
  }
  // Work the views queued for the main queue's next turn runs now, so nothing piles up
  // between inputs.
  drainMainQueue();
  return 0;
}
