// A view that shows one text.
#pragma once

#include <optional>
#include <string>

#include "platform/uikit/UIView.h"

class UILabel : public UIView {
 public:
  using UIView::UIView;

  // The text shown; none (the default) shows nothing. Setting none clears the text.
  std::optional<std::string> text() const;
  void setText(std::optional<std::string> text);

 private:
  std::optional<std::string> text_;
};
