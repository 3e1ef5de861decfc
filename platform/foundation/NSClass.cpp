/*
 * Keeps a mutex-guarded map from class names to factories, and turns type information into the
 * readable names used as its keys.
 */
#include "platform/foundation/NSClass.h"

#include <cxxabi.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace {
struct Registry {
  std::mutex mutex;
  std::map<std::string, NSClassFactories> classes;
};
// Built on first use, because classes register during static initialisation, whose order across
// object files is not fixed.
Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}
}  // namespace

std::string demangledTypeName(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string result = (status == 0 && name) ? name : type.name();
  // The demangler allocates with malloc; on failure the pointer is null, which free accepts.
  std::free(name);
  return result;
}

void NSRegisterClassFactories(const std::string& name, NSClassFactories factories) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Registering a name again replaces its earlier factories.
  r.classes[name] = std::move(factories);
}

std::optional<NSClassFactories> NSClassFromString(const std::string& name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.classes.find(name);
  if (it == r.classes.end()) return std::nullopt;
  return it->second;
}
