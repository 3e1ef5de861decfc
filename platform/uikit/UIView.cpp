/*
 * Keeps the view tree and the plain state of views, layers, labels, image views and the main
 * screen. A parent's list owns its children while each child points back weakly, so both ends of a
 * link must change together: insertSubviewAtIndex and removeFromSuperview set the back link and
 * leave the old parent's list to detachSubview. Walks upward through the back links answer
 * window() and isDescendantOfView, and the latter keeps loops out of the tree. Setters only store
 * their value; no layout or drawing is started here.
 */
#include "platform/uikit/UIView.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSLog.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIWindow.h"

void CALayer::setContents(CGImageRef contents) {
  PLATFORM_ASSERT_MAIN_THREAD();
  contents_ = std::move(contents);
}

CGImageRef CALayer::contents() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return contents_;
}

UIView::UIView(CGRect frame) : frame_(frame), layer_(std::make_shared<CALayer>()) {
  PLATFORM_ASSERT_MAIN_THREAD();
}

// Views may be let go on any thread (a completion that held an image view ends elsewhere);
// the destructor touches nothing shared: the subviews' weak links to this view simply expire.
UIView::~UIView() = default;

CGRect UIView::frame() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return frame_;
}

void UIView::setFrame(CGRect frame) {
  PLATFORM_ASSERT_MAIN_THREAD();
  frame_ = frame;
}

// Derived on each call rather than stored: a frame at 10, 20 of size 100 by 44 gives bounds at 0,
// 0 of the same size.
CGRect UIView::bounds() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return CGRect{CGPoint{}, frame_.size};
}

std::int64_t UIView::tag() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return tag_;
}

void UIView::setTag(std::int64_t tag) {
  PLATFORM_ASSERT_MAIN_THREAD();
  tag_ = tag;
}

std::vector<std::shared_ptr<UIView>> UIView::subviews() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  // Reading may have to create the lazy subviews first, hence the cast in a const method.
  // Overrides must cope with repeated calls, since this runs on each read.
  const_cast<UIView*>(this)->prepareSubviews();
  return subviews_;
}

std::shared_ptr<UIView> UIView::superview() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return superview_.lock();
}

std::shared_ptr<UIView> UIView::self() {
  // The lock fails while no shared_ptr owns the view, as inside its constructor. Going on would
  // leave children with an empty superview link, so the process stops instead.
  auto me = std::static_pointer_cast<UIView>(weak_from_this().lock());
  if (!me) {
    std::fprintf(stderr,
                 "UIView: a view got subviews before a shared_ptr owned it; make views with "
                 "std::make_shared and build trees outside their constructors\n");
    std::abort();
  }
  return me;
}

void UIView::addSubview(const std::shared_ptr<UIView>& view) {
  // The size is read before prepareSubviews runs, and the extra 1 leaves room for one subview made
  // there. On a cell still without its content view this passes 1; the list then grows to one
  // entry, and index 1 puts the new view above it rather than below.
  insertSubviewAtIndex(view, subviews_.size() + 1);
}

void UIView::insertSubviewAtIndex(const std::shared_ptr<UIView>& view, std::size_t index) {
  PLATFORM_ASSERT_MAIN_THREAD();
  prepareSubviews();
  // A copy: the caller's reference may be an element of a vector this call changes.
  std::shared_ptr<UIView> child = view;
  if (!child) {
    NSLog("UIView: addSubview with no view; nothing added");
    return;
  }
  // Refused because a loop would make the views own each other for good and the upward walks never
  // end.
  if (isDescendantOfView(child)) {
    NSLog("UIView: a view cannot become a subview of itself or of a view inside it; nothing added");
    return;
  }
  auto me = self();
  // The old parent may be this very view, in which case the child is only reordered.
  if (auto old = child->superview_.lock()) old->detachSubview(child.get());
  child->superview_ = me;
  // Limited after the detach, which can shorten this same list. Inserting A at 3 into A, B, C
  // leaves B, C, so 3 becomes 2 and the result is B, C, A.
  index = std::min(index, subviews_.size());
  subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), std::move(child));
}

void UIView::removeFromSuperview() {
  PLATFORM_ASSERT_MAIN_THREAD();
  auto parent = superview_.lock();
  superview_.reset();
  if (!parent) return;
  // The parent may hold the only reference to this view: keep it alive to the end of the call.
  auto keep = self();
  parent->detachSubview(this);
}

// Changes the list only; callers look after the child's superview_ and must hold a reference,
// since erasing may drop the last other one.
void UIView::detachSubview(const UIView* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [view](const auto& v) { return v.get() == view; });
  if (it != subviews_.end()) subviews_.erase(it);
}

std::shared_ptr<UIView> UIView::viewWithTag(std::int64_t tag) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (tag_ == tag) return self();
  prepareSubviews();
  // Walks a copy, so the loop stays valid and the views stay alive if the list changes during the
  // search.
  for (const auto& subview : std::vector<std::shared_ptr<UIView>>(subviews_)) {
    if (auto found = subview->viewWithTag(tag)) return found;
  }
  return nullptr;
}

const std::shared_ptr<CALayer>& UIView::layer() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return layer_;
}

std::shared_ptr<UIColor> UIView::backgroundColor() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return backgroundColor_;
}

void UIView::setBackgroundColor(std::shared_ptr<UIColor> color) {
  PLATFORM_ASSERT_MAIN_THREAD();
  backgroundColor_ = std::move(color);
}

std::shared_ptr<UIWindow> UIView::window() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  std::shared_ptr<UIView> top;
  for (auto parent = superview_.lock(); parent; parent = parent->superview_.lock()) top = parent;
  // A view without a superview is its own root, so a window asked for its window gives itself. A
  // root of another kind fails the cast below and gives nullptr.
  if (!top) top = std::static_pointer_cast<UIView>(std::const_pointer_cast<NSObject>(weak_from_this().lock()));
  return std::dynamic_pointer_cast<UIWindow>(top);
}

bool UIView::isDescendantOfView(const std::shared_ptr<UIView>& view) const {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (!view) return false;
  // A view counts as inside itself; insertSubviewAtIndex relies on this to refuse adding a view to
  // itself.
  if (view.get() == this) return true;
  for (auto parent = superview_.lock(); parent; parent = parent->superview_.lock()) {
    if (parent == view) return true;
  }
  return false;
}

std::optional<std::string> UILabel::text() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return text_;
}

void UILabel::setText(std::optional<std::string> text) {
  PLATFORM_ASSERT_MAIN_THREAD();
  text_ = std::move(text);
}

std::shared_ptr<UIImage> UIImageView::image() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return image_;
}

void UIImageView::setImage(std::shared_ptr<UIImage> image) {
  PLATFORM_ASSERT_MAIN_THREAD();
  image_ = std::move(image);
}

std::shared_ptr<UIScreen> UIScreen::mainScreen() {
  // Made on the first call and shared by all callers until the process ends.
  static const std::shared_ptr<UIScreen> screen = std::make_shared<UIScreen>();
  return screen;
}

CGRect UIScreen::bounds() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return bounds_;
}

void UIScreen::setBounds(CGRect bounds) {
  PLATFORM_ASSERT_MAIN_THREAD();
  // Only the size is kept; the screen's origin stays at 0, 0 whatever is passed.
  bounds_ = CGRect{CGPoint{}, bounds.size};
}
