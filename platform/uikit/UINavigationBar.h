// The bar along the top of a navigation controller's view.
#pragma once

#include <memory>

#include "platform/uikit/NSAttributeDictionary.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIView.h"

class UINavigationBar : public UIView {
 public:
  static constexpr double kHeight = 44;
  using UIView::UIView;

  // The bar's background colour; nullptr (the default) for the platform's own.
  std::shared_ptr<UIColor> barTintColor() const;
  void setBarTintColor(std::shared_ptr<UIColor> color);
  // The colour of the bar's controls (the back button); nullptr for the default.
  std::shared_ptr<UIColor> tintColor() const;
  void setTintColor(std::shared_ptr<UIColor> color);
  // How the title is drawn: attribute name to value (NSForegroundColorAttributeName: a
  // UIColor). Setting replaces the whole dictionary.
  NSAttributeDictionary titleTextAttributes() const;
  void setTitleTextAttributes(NSAttributeDictionary attributes);

 private:
  std::shared_ptr<UIColor> barTintColor_;
  std::shared_ptr<UIColor> tintColor_;
  NSAttributeDictionary titleTextAttributes_;
};
