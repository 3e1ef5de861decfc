/*
 * Styles the screen as soon as its view has loaded, after the base class has done its own loading
 * work, and passes everything else straight to that base.
 */
#include "app/mainViewController.h"

#include "app/ShellLook.h"

NS_REGISTER_CLASS(mainViewController);

mainViewController::mainViewController(std::optional<std::string> nibName, std::shared_ptr<NSBundle> bundle)
    : UIViewController(std::move(nibName), std::move(bundle)) {}

mainViewController::mainViewController(NSCoder& coder) : UIViewController(coder) {}

void mainViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  applyShellLook(*this);
}

void mainViewController::didReceiveMemoryWarning() { UIViewController::didReceiveMemoryWarning(); }
