// View controllers: a screen's object, which owns the screen's view tree.
//
// A view controller loads its view on first use of view(): from its storyboard scene when the
// storyboard made it (the scene's views are built and the outlets connected), else a plain view
// filling the screen; then viewDidLoad runs. The containers (navigation controller, tab bar
// controller, window) call viewWillAppear and viewWillDisappear around every show and hide.
// Every operation runs on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSClass.h"
#include "platform/uikit/UIResponder.h"
#include "platform/uikit/UIView.h"

class UINavigationController;
class UIStoryboard;
class UITabBarController;

// The entry of a view controller in a tab bar.
class UITabBarItem : public NSObject {
 public:
  std::optional<std::string> title() const { return title_; }
  void setTitle(std::optional<std::string> title) { title_ = std::move(title); }

 private:
  std::optional<std::string> title_;
};

class UIViewController : public UIResponder {
 public:
  // A view controller with no storyboard. Nib files are not supported: the view is a plain
  // view filling the screen whatever the nib name (a nib name writes a log line at load).
  UIViewController(std::optional<std::string> nibName, std::shared_ptr<NSBundle> bundle);
  // A view controller made by a storyboard from a scene; any other coder gives a view
  // controller with no storyboard.
  explicit UIViewController(NSCoder& coder);
  ~UIViewController() override;

  // The root view, loaded on first use (then viewDidLoad runs, once).
  std::shared_ptr<UIView> view();
  bool isViewLoaded() const;

  // Life-cycle handlers. The base handlers do nothing; a screen's handler calls its base
  // handler first with the animated flag unchanged.
  virtual void viewDidLoad();
  virtual void viewWillAppear(bool animated);
  virtual void viewWillDisappear(bool animated);
  // Memory is short: every live view controller is told (see UIApplication.h).
  virtual void didReceiveMemoryWarning();

  // The storyboard the view controller was made from; nullptr for none.
  std::shared_ptr<UIStoryboard> storyboard() const;
  // The nearest navigation controller that holds this view controller (directly or through
  // another container); nullptr for none.
  std::shared_ptr<UINavigationController> navigationController() const;
  // The nearest tab bar controller that holds it; nullptr for none.
  std::shared_ptr<UITabBarController> tabBarController() const;
  // The container that holds it directly; nullptr for none.
  std::shared_ptr<UIViewController> parentViewController() const;

  // The title shown in the navigation bar while it is on top; the storyboard scene's
  // "title" unless set.
  std::optional<std::string> title() const;
  void setTitle(std::optional<std::string> title);
  // Its entry in a tab bar (made on first use; the storyboard sets the tab's title).
  std::shared_ptr<UITabBarItem> tabBarItem();

  // Whether the view controller is between a will-appear and a will-disappear call, that is,
  // shown by its containers.
  bool isAppearing() const;

  // Outlets, for the storyboard: the names declared, in order; the class name each takes.
  std::vector<std::string> declaredOutletNames() const;
  std::optional<std::string> outletClassName(const std::string& name) const;
  // Sets the outlet name to view; false when the outlet is not declared or view is not of
  // the outlet's class (nullptr is accepted and clears it).
  bool connectOutlet(const std::string& name, const std::shared_ptr<UIView>& view);

 protected:
  // Declares an outlet of the screen, bound to one of its own weak members; done in the
  // screen's constructors. A storyboard outlet that the class does not declare, or whose view
  // is not a T, fails the storyboard's load.
  //   declareOutlet("tableView1", tableView1_);
  template <class T>
  void declareOutlet(const std::string& name, std::weak_ptr<T>& outlet) {
    static_assert(std::is_base_of_v<UIView, T>, "outlets connect views");
    addOutlet(name, NSStringFromClass<T>(), [&outlet](const std::shared_ptr<UIView>& view) {
      if (!view) {
        outlet.reset();
        return true;
      }
      auto typed = std::dynamic_pointer_cast<T>(view);
      if (!typed) return false;
      outlet = typed;
      return true;
    });
  }

  // Makes the root view. The base makes the storyboard scene's views (or a plain view);
  // containers make their own. Called by view(), once.
  virtual std::shared_ptr<UIView> loadView();
  // Runs after viewDidLoad: containers put the view of the child they show into their view
  // here, so the child's view loads after its container's.
  virtual void loadChildViews();
  // The child whose view a container shows now, which appears and disappears with it;
  // nullptr for a view controller that is no container.
  virtual std::shared_ptr<UIViewController> childViewControllerForAppearance() const;

  // Container bookkeeping.
  void adoptChild(const std::shared_ptr<UIViewController>& child);
  static void releaseChild(const std::shared_ptr<UIViewController>& child);
  // Whether child may go into this container: not nullptr, in no container yet, and neither
  // this view controller nor one that holds it.
  bool canAdopt(const std::shared_ptr<UIViewController>& child) const;
  // The appearance calls a container (or the window) makes: the view is loaded, then
  // viewWillAppear (or viewWillDisappear) runs here and then in the visible child. A call
  // that would repeat the current state does nothing.
  static void beginAppearance(const std::shared_ptr<UIViewController>& viewController, bool animated);
  static void beginDisappearance(const std::shared_ptr<UIViewController>& viewController, bool animated);

 private:
  friend class UIStoryboard;
  friend class UIWindow;

  struct Outlet {
    std::string name;
    std::string className;
    std::function<bool(const std::shared_ptr<UIView>&)> connect;
  };
  void addOutlet(std::string name, std::string className, std::function<bool(const std::shared_ptr<UIView>&)> connect);
  void registerLive();

  std::optional<std::string> nibName_;
  std::shared_ptr<NSBundle> nibBundle_;
  std::shared_ptr<UIStoryboard> storyboard_;
  std::optional<std::size_t> scene_;  // index of the storyboard scene
  std::shared_ptr<UIView> view_;
  bool loadingView_ = false;
  bool appearing_ = false;
  std::optional<std::string> title_;
  std::shared_ptr<UITabBarItem> tabBarItem_;
  std::weak_ptr<UIViewController> parent_;
  std::vector<Outlet> outlets_;
  // Objects the storyboard made for the view's segues (the buttons hold them weakly).
  std::vector<std::shared_ptr<NSObject>> segueActions_;
};
