/*
 * Keeps a control's registered actions and sends them when events occur, and holds a button's
 * titles by state. Registrations whose target is gone are dropped both when one is added and after
 * a send.
 */
#include "platform/uikit/UIControl.h"

#include <algorithm>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSLog.h"
#include "platform/uikit/UIButton.h"

void UIControl::senderMismatch() {
  NSLog("UIControl: an action takes a sender of another class than the control; not sent");
}

void UIControl::addRegistration(std::shared_ptr<const Registration> registration) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (!registration) {
    NSLog("UIControl: addTargetActionForControlEvents with no target or action; nothing registered");
    return;
  }
  std::erase_if(registrations_, [](const auto& r) { return r->isGone(); });
  // The events must match exactly: the same target and action under 64 and then 65 make two
  // entries, and a send of 64 calls both.
  for (const auto& existing : registrations_) {
    if (existing->sameAs(*registration)) return;
  }
  registrations_.push_back(std::move(registration));
}

void UIControl::sendActionsForControlEvents(UIControlEvents events) {
  PLATFORM_ASSERT_MAIN_THREAD();
  auto sender = sharedAs<UIControl>();
  // The copy keeps the walk valid when an action registers more, since push_back may move the
  // vector's storage.
  const auto snapshot = registrations_;
  for (const auto& registration : snapshot) {
    if (registration->events & events) registration->send(sender);
  }
  std::erase_if(registrations_, [](const auto& r) { return r->isGone(); });
}

void UIButton::setTitleForState(std::optional<std::string> title, UIControlState state) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (title) {
    titles_[state] = std::move(*title);
  } else {
    // Erasing, unlike storing an empty title, lets the state fall back to the normal one.
    titles_.erase(state);
  }
}

std::optional<std::string> UIButton::titleForState(UIControlState state) const {
  PLATFORM_ASSERT_MAIN_THREAD();
  auto it = titles_.find(state);
  if (it == titles_.end()) it = titles_.find(UIControlStateNormal);  // a state without a title shows the normal one
  if (it == titles_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> UIButton::currentTitle() const { return titleForState(UIControlStateNormal); }
