// Views: a tree of rectangles. A view holds its subviews strongly and its superview weakly.
// Every operation runs on the main thread (checked; a call from elsewhere aborts).
//
// Views are made with std::make_shared (e.g. std::make_shared<UIView>(frame)) and are not
// put into a tree from inside a constructor: a view must already be owned by a shared_ptr
// before it gets subviews.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/uikit/CALayer.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIGeometry.h"
#include "platform/uikit/UIResponder.h"

class UIWindow;

class UIView : public UIResponder {
 public:
  explicit UIView(CGRect frame = CGRect{});
  ~UIView() override;

  // The view's rectangle in its superview's coordinates.
  CGRect frame() const;
  virtual void setFrame(CGRect frame);
  // The view's own rectangle: origin 0, 0 and the frame's size.
  CGRect bounds() const;

  // A number that finds the view with viewWithTag; 0 unless set.
  std::int64_t tag() const;
  void setTag(std::int64_t tag);

  // The subviews in order, back to front (the last is drawn on top). A copy: changing the
  // tree while walking it is safe.
  std::vector<std::shared_ptr<UIView>> subviews() const;
  // The view this one is a subview of; nullptr for none (also once that view is gone).
  std::shared_ptr<UIView> superview() const;

  // Adds view on top of the subviews. A view that has another superview is moved from it; a
  // view already here goes to the top. Adding nullptr, the view itself or one of its
  // ancestors (which would make a loop) changes nothing and writes a log line.
  void addSubview(const std::shared_ptr<UIView>& view);
  // Inserts view at index among the subviews (index past the end: on top), moving it from
  // its old superview as addSubview does.
  void insertSubviewAtIndex(const std::shared_ptr<UIView>& view, std::size_t index);
  // Takes the view out of its superview; nothing when it has none.
  void removeFromSuperview();

  // The first view with that tag: the view itself first, then depth-first through the
  // subviews in order. nullptr when none has it.
  std::shared_ptr<UIView> viewWithTag(std::int64_t tag);

  // The view's layer; one per view, for the view's whole life.
  const std::shared_ptr<CALayer>& layer() const;

  // The background colour; nullptr (the default) for none.
  std::shared_ptr<UIColor> backgroundColor() const;
  void setBackgroundColor(std::shared_ptr<UIColor> color);

  // The window at the root of the view's tree; nullptr when the view is not in a window,
  // that is, not on screen.
  std::shared_ptr<UIWindow> window() const;
  // Whether this view is view or lies inside it at any depth.
  bool isDescendantOfView(const std::shared_ptr<UIView>& view) const;

 protected:
  // Called before the subviews are read or changed; a view that makes fixed subviews of its
  // own lazily (a table cell's content view) makes them here.
  virtual void prepareSubviews() {}

 private:
  void detachSubview(const UIView* view);
  std::shared_ptr<UIView> self();

  CGRect frame_;
  std::int64_t tag_ = 0;
  std::vector<std::shared_ptr<UIView>> subviews_;
  std::weak_ptr<UIView> superview_;
  std::shared_ptr<CALayer> layer_;
  std::shared_ptr<UIColor> backgroundColor_;
};
