// The root of the platform's shared objects: views, view controllers, images, players, ...
#pragma once

#include <memory>

// Platform objects live in std::shared_ptr. A strong reference is a shared_ptr, a weak one
// (outlets, delegates, data sources, targets, superviews) a weak_ptr.
class NSObject : public std::enable_shared_from_this<NSObject> {
 public:
  NSObject() = default;
  NSObject(const NSObject&) = delete;
  NSObject& operator=(const NSObject&) = delete;
  virtual ~NSObject() = default;

  // A strong reference to this object as T. The object must already be owned by a
  // shared_ptr (it always is once made by the platform or by std::make_shared).
  template <class T>
  std::shared_ptr<T> sharedAs() {
    return std::dynamic_pointer_cast<T>(shared_from_this());
  }
  template <class T>
  std::shared_ptr<const T> sharedAs() const {
    return std::dynamic_pointer_cast<const T>(shared_from_this());
  }
};
