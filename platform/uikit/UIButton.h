// A button: a control with a title that the user taps.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/uikit/UIControl.h"

using UIControlState = std::uint64_t;
inline constexpr UIControlState UIControlStateNormal = 0;

class UIButton : public UIControl {
 public:
  using UIControl::UIControl;

  // The title shown in a state; none for no title.
  void setTitleForState(std::optional<std::string> title, UIControlState state);
  std::optional<std::string> titleForState(UIControlState state) const;
  // The title shown now (the normal state's).
  std::optional<std::string> currentTitle() const;

 private:
  std::map<UIControlState, std::string> titles_;
};
