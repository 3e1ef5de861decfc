// Controls: views that send actions to targets when the user acts on them.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "platform/uikit/UIView.h"

// A set of control events, one bit each.
using UIControlEvents = std::uint64_t;
// The finger lifted inside the control: a tap.
inline constexpr UIControlEvents UIControlEventTouchUpInside = 1u << 6;  // 64

class UIControl : public UIView {
 public:
  using UIView::UIView;

  // Registers target's member function action for events. The target is held weakly: once
  // it is gone its registrations are skipped and dropped. The action takes the sender, the
  // control, as a shared_ptr to Sender (UIButton, UIControl, UIView or NSObject); a sender
  // that is not a Sender is not sent to. Registering the same target, action and events
  // again adds nothing. A nullptr target or action adds nothing and writes a log line.
  //
  //   button->addTargetActionForControlEvents(sharedAs<ViewController>(),
  //                                           &ViewController::buttonClicked,
  //                                           UIControlEventTouchUpInside);
  template <class T, class Target, class Sender>
  void addTargetActionForControlEvents(const std::shared_ptr<T>& target,
                                       void (Target::*action)(const std::shared_ptr<Sender>&),
                                       UIControlEvents events) {
    static_assert(std::is_base_of_v<Target, T>, "the action must be a member of the target's class");
    static_assert(std::is_base_of_v<NSObject, Sender>, "the sender is a platform object");
    if (!target || !action) {
      addRegistration(nullptr);
      return;
    }
    addRegistration(std::make_shared<const TypedRegistration<Target, Sender>>(
        std::weak_ptr<Target>(std::shared_ptr<Target>(target)), action, events));
  }

  // Sends every registered action whose events meet events, in the order registered, with
  // this control as sender. It walks a copy of the registrations taken at the start, so an
  // action may register more (they are sent from the next time on).
  void sendActionsForControlEvents(UIControlEvents events);

 private:
  struct Registration {
    explicit Registration(UIControlEvents e) : events(e) {}
    virtual ~Registration() = default;
    virtual bool isGone() const = 0;
    virtual bool sameAs(const Registration& other) const = 0;
    // Calls the action when the target is alive and the sender is of the action's type.
    virtual void send(const std::shared_ptr<UIControl>& sender) const = 0;
    UIControlEvents events;
  };

  template <class Target, class Sender>
  struct TypedRegistration final : Registration {
    using Action = void (Target::*)(const std::shared_ptr<Sender>&);
    TypedRegistration(std::weak_ptr<Target> t, Action a, UIControlEvents e)
        : Registration(e), target(std::move(t)), action(a) {}
    bool isGone() const override { return target.expired(); }
    bool sameAs(const Registration& other) const override {
      auto* o = dynamic_cast<const TypedRegistration*>(&other);
      return o && o->action == action && o->events == events && !o->target.owner_before(target) &&
             !target.owner_before(o->target);
    }
    void send(const std::shared_ptr<UIControl>& sender) const override {
      auto strong = target.lock();
      if (!strong) return;
      auto typedSender = std::dynamic_pointer_cast<Sender>(std::static_pointer_cast<NSObject>(sender));
      if (!typedSender) {
        senderMismatch();
        return;
      }
      ((*strong).*action)(typedSender);
    }
    std::weak_ptr<Target> target;
    Action action;
  };

  static void senderMismatch();
  void addRegistration(std::shared_ptr<const Registration> registration);

  std::vector<std::shared_ptr<const Registration>> registrations_;
};
