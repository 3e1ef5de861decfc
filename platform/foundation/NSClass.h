// Classes by name: the name of a class taken from the class itself, and a registry that makes
// objects from class names (the storyboard and the application main use it).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "platform/foundation/NSObject.h"

// What the storyboard hands a screen's initialiser. The storyboard fills in a subclass.
class NSCoder {
 public:
  virtual ~NSCoder() = default;
};

// The demangled name of a type.
std::string demangledTypeName(const std::type_info& type);

// The name of class T as the platform knows it.
template <class T>
std::string NSStringFromClass() {
  return demangledTypeName(typeid(T));
}

struct NSClassFactories {
  // Makes the object with its plain initialiser (init); empty when T has none.
  std::function<std::shared_ptr<NSObject>()> init;
  // Makes the object with initWithCoder:; empty when T has none.
  std::function<std::shared_ptr<NSObject>(NSCoder&)> initWithCoder;
};

void NSRegisterClassFactories(const std::string& name, NSClassFactories factories);
// The factories registered under a class name; none when no such class is registered.
std::optional<NSClassFactories> NSClassFromString(const std::string& name);

// Registers class T under NSStringFromClass<T>().
template <class T>
bool NSRegisterClass() {
  NSClassFactories f;
  if constexpr (std::is_default_constructible_v<T>) {
    f.init = [] { return std::static_pointer_cast<NSObject>(std::make_shared<T>()); };
  }
  if constexpr (std::is_constructible_v<T, NSCoder&>) {
    f.initWithCoder = [](NSCoder& coder) { return std::static_pointer_cast<NSObject>(std::make_shared<T>(coder)); };
  }
  NSRegisterClassFactories(NSStringFromClass<T>(), std::move(f));
  return true;
}

// Registers a class when the program starts. The object file holding it must be linked whole
// (link its library with $<LINK_LIBRARY:WHOLE_ARCHIVE,...>), or the linker drops it.
#define NS_REGISTER_CLASS(T) \
  [[maybe_unused]] static const bool ns_registered_##T = NSRegisterClass<T>()
