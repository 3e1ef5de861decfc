/*
 * Loads a screen's view tree on demand, finds the containers around a view controller through weak
 * parent links, and passes appearance changes down the chain of visible children. view() drives
 * loading: loadView() supplies the root, then viewDidLoad() and loadChildViews() run with that
 * root already stored. beginAppearance() goes through view() first, so a screen is loaded before
 * it hears that it will appear. A process-wide registry, filled by the constructors and emptied by
 * the destructor, lets memory warnings reach live instances. The registry has a lock; the other
 * state relies on the main thread.
 */
#include "platform/uikit/UIViewController.h"

#include <algorithm>
#include <mutex>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSMemoryPressure.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIStoryboard.h"
#include "platform/uikit/UITabBarController.h"

namespace {

// The live view controllers, for memory warnings. An entry goes in the constructor and out in
// the destructor, which may run on any thread (a completion that held a screen can end
// elsewhere), hence the lock. Warnings reach an entry only through a strong reference taken
// under the lock, so a view controller that is being destroyed is never called.
struct LiveViewControllers {
  std::mutex mutex;
  std::vector<const UIViewController*> live;
};

LiveViewControllers& liveViewControllers() {
  // Allocated once and not deleted, so a view controller destroyed during static destruction still
  // finds a valid mutex and list.
  static auto* registry = new LiveViewControllers();
  return *registry;
}

void warnLiveViewControllers() {
  PLATFORM_ASSERT_MAIN_THREAD();
  // Declared outside the locked block, so the handlers run, and these references are dropped,
  // after the mutex is released. A handler that creates or destroys a view controller locks the
  // same non-recursive mutex again and would deadlock otherwise.
  std::vector<std::shared_ptr<UIViewController>> targets;
  {
    auto& registry = liveViewControllers();
    std::lock_guard lock(registry.mutex);
    for (const auto* viewController : registry.live) {
      // lock() gives null for an object whose last strong reference is gone or which no shared_ptr
      // owns yet; such an entry is skipped.
      if (auto strong = std::const_pointer_cast<NSObject>(viewController->weak_from_this().lock())) {
        targets.push_back(std::static_pointer_cast<UIViewController>(strong));
      }
    }
  }
  for (const auto& viewController : targets) viewController->didReceiveMemoryWarning();
}

}  // namespace

// Hooks view controllers to the memory-pressure signal, once per process.
void UIViewControllerObserveMemoryPressure() {
  static std::once_flag once;
  // Every constructor gets here, but only the first adds the observer. With one observer per view
  // controller, a single signal would warn each screen many times.
  std::call_once(once, [] {
    NSAddMemoryPressureObserver([] {
      if (isMainThread()) {
        warnLiveViewControllers();
      } else {
        // The targets are collected when the block runs, so view controllers that ended since the
        // signal are left out.
        dispatch_async(dispatch_get_main_queue(), [] { warnLiveViewControllers(); });
      }
    });
  });
}

UIViewController::UIViewController(std::optional<std::string> nibName, std::shared_ptr<NSBundle> bundle)
    : nibName_(std::move(nibName)), nibBundle_(std::move(bundle)) {
  PLATFORM_ASSERT_MAIN_THREAD();
  registerLive();
}

UIViewController::UIViewController(NSCoder& coder) {
  PLATFORM_ASSERT_MAIN_THREAD();
  // The pointer form of the cast gives null for another kind of coder instead of throwing;
  // storyboard_ and scene_ then stay empty and loadView() takes its plain path.
  if (auto* storyboardCoder = dynamic_cast<UIStoryboardCoder*>(&coder)) {
    storyboard_ = storyboardCoder->storyboard();
    scene_ = storyboardCoder->scene();
    title_ = storyboardCoder->title();
  }
  registerLive();
}

void UIViewController::registerLive() {
  UIViewControllerObserveMemoryPressure();
  auto& registry = liveViewControllers();
  std::lock_guard lock(registry.mutex);
  registry.live.push_back(this);
}

UIViewController::~UIViewController() {
  auto& registry = liveViewControllers();
  std::lock_guard lock(registry.mutex);
  // A warning pass reading this entry holds the mutex, so destruction waits here while the
  // NSObject base and its weak pointer are still intact.
  std::erase(registry.live, this);
}

std::shared_ptr<UIView> UIViewController::view() {
  PLATFORM_ASSERT_MAIN_THREAD();
  // loadingView_ stops recursion: a loadView() override that calls view() gets nullptr back,
  // because view_ is still empty, instead of starting a second load.
  if (!view_ && !loadingView_) {
    loadingView_ = true;
    auto loaded = loadView();
    loadingView_ = false;
    // An override may return nullptr; the plain view takes its place, so a finished load leaves
    // view_ set.
    view_ = loaded ? std::move(loaded) : std::make_shared<UIView>(UIScreen::mainScreen()->bounds());
    // view_ is stored before this call, so a handler that calls view() gets the root rather than
    // loading again.
    viewDidLoad();
    loadChildViews();
  }
  return view_;
}

bool UIViewController::isViewLoaded() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return view_ != nullptr;
}

std::shared_ptr<UIView> UIViewController::loadView() {
  // This tests whether an index is present, not its value, so scene 0 counts as a scene.
  if (storyboard_ && scene_) return storyboard_->loadSceneView(*scene_, *this);
  if (nibName_) NSLog("UIViewController: nib files are not supported; \"" + *nibName_ + "\" gives a plain view");
  return std::make_shared<UIView>(UIScreen::mainScreen()->bounds());
}

void UIViewController::loadChildViews() {}

void UIViewController::viewDidLoad() { PLATFORM_ASSERT_MAIN_THREAD(); }
void UIViewController::viewWillAppear(bool) { PLATFORM_ASSERT_MAIN_THREAD(); }
void UIViewController::viewWillDisappear(bool) { PLATFORM_ASSERT_MAIN_THREAD(); }
void UIViewController::didReceiveMemoryWarning() { PLATFORM_ASSERT_MAIN_THREAD(); }

std::shared_ptr<UIStoryboard> UIViewController::storyboard() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return storyboard_;
}

std::shared_ptr<UIViewController> UIViewController::parentViewController() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return parent_.lock();
}

std::shared_ptr<UINavigationController> UIViewController::navigationController() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  // The walk starts at the parent, so a navigation controller does not find itself. For a screen
  // in a navigation controller inside a tab bar controller, this search ends at the first step and
  // tabBarController() at the second.
  for (auto parent = parent_.lock(); parent; parent = parent->parent_.lock()) {
    if (auto navigation = std::dynamic_pointer_cast<UINavigationController>(parent)) return navigation;
  }
  return nullptr;
}

std::shared_ptr<UITabBarController> UIViewController::tabBarController() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  for (auto parent = parent_.lock(); parent; parent = parent->parent_.lock()) {
    if (auto tabs = std::dynamic_pointer_cast<UITabBarController>(parent)) return tabs;
  }
  return nullptr;
}

std::optional<std::string> UIViewController::title() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return title_;
}

void UIViewController::setTitle(std::optional<std::string> title) {
  PLATFORM_ASSERT_MAIN_THREAD();
  title_ = std::move(title);
}

std::shared_ptr<UITabBarItem> UIViewController::tabBarItem() {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (!tabBarItem_) tabBarItem_ = std::make_shared<UITabBarItem>();
  return tabBarItem_;
}

bool UIViewController::isAppearing() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return appearing_;
}

std::vector<std::string> UIViewController::declaredOutletNames() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  std::vector<std::string> names;
  for (const auto& outlet : outlets_) names.push_back(outlet.name);
  return names;
}

std::optional<std::string> UIViewController::outletClassName(const std::string& name) const {
  PLATFORM_ASSERT_MAIN_THREAD();
  for (const auto& outlet : outlets_) {
    if (outlet.name == name) return outlet.className;
  }
  return std::nullopt;
}

bool UIViewController::connectOutlet(const std::string& name, const std::shared_ptr<UIView>& view) {
  PLATFORM_ASSERT_MAIN_THREAD();
  for (const auto& outlet : outlets_) {
    if (outlet.name == name) return outlet.connect(view);
  }
  return false;
}

void UIViewController::addOutlet(std::string name, std::string className,
                                 std::function<bool(const std::shared_ptr<UIView>&)> connect) {
  PLATFORM_ASSERT_MAIN_THREAD();
  // Declaring a name again rebinds the entry in place. Names stay unique, which lets
  // connectOutlet() stop at the first match, and the order given by declaredOutletNames() does not
  // change.
  for (auto& outlet : outlets_) {
    if (outlet.name == name) {
      outlet.className = std::move(className);
      outlet.connect = std::move(connect);
      return;
    }
  }
  outlets_.push_back(Outlet{std::move(name), std::move(className), std::move(connect)});
}

std::shared_ptr<UIViewController> UIViewController::childViewControllerForAppearance() const { return nullptr; }

void UIViewController::adoptChild(const std::shared_ptr<UIViewController>& child) {
  // The link is weak, so a child does not keep its container alive. If the container ends without
  // releaseChild(), the link expires and canAdopt() treats the child as free.
  child->parent_ = sharedAs<UIViewController>();
}

void UIViewController::releaseChild(const std::shared_ptr<UIViewController>& child) { child->parent_.reset(); }

bool UIViewController::canAdopt(const std::shared_ptr<UIViewController>& child) const {
  if (!child || child->parent_.lock()) return false;
  if (child.get() == this) return false;
  // Adopting a holder would close a loop of parents, and the upward walks would not end. If A
  // holds B, B asked about A meets A at the first step and refuses.
  for (auto parent = parent_.lock(); parent; parent = parent->parent_.lock()) {
    if (parent == child) return false;
  }
  return true;
}

void UIViewController::beginAppearance(const std::shared_ptr<UIViewController>& viewController, bool animated) {
  if (!viewController) return;
  // Loading comes before the flag and the handler, so viewDidLoad() has run by the time
  // viewWillAppear() is called.
  viewController->view();
  if (viewController->appearing_) return;
  // Set before the handler, so isAppearing() is already true inside it and a nested call for the
  // same view controller does nothing.
  viewController->appearing_ = true;
  viewController->viewWillAppear(animated);
  // The container hears first, then its visible child, and so on down until a view controller
  // returns nullptr here.
  beginAppearance(viewController->childViewControllerForAppearance(), animated);
}

void UIViewController::beginDisappearance(const std::shared_ptr<UIViewController>& viewController, bool animated) {
  if (!viewController || !viewController->appearing_) return;
  // Cleared before the handler, so isAppearing() is already false inside it and a repeated call
  // stops at the check above.
  viewController->appearing_ = false;
  viewController->viewWillDisappear(animated);
  beginDisappearance(viewController->childViewControllerForAppearance(), animated);
}
