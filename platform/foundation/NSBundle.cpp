/*
 * Resource lookups check the name and type, join them to the bundle's root and ask the file system
 * each time, with nothing cached. The main bundle is a shared pointer swapped under a mutex, so
 * callers keep the bundle they were given even after the path changes.
 */
#include "platform/foundation/NSBundle.h"

#include <sys/stat.h>

#include <mutex>

#ifndef LETTERS_DEFAULT_BUNDLE
// A relative path, so it is resolved against the working directory at each lookup.
#define LETTERS_DEFAULT_BUNDLE "resources"
#endif

namespace {

std::mutex& bundleMutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}
std::shared_ptr<NSBundle>& mainBundleRef() {
  static auto* bundle = new std::shared_ptr<NSBundle>(std::make_shared<NSBundle>(LETTERS_DEFAULT_BUNDLE));
  return *bundle;
}

// A NUL is refused because c_str() would end the path there. The ".." test matches anywhere, so
// "a..b" is refused too.
bool safeComponent(const std::string& s) {
  return s.find('/') == std::string::npos && s.find('\\') == std::string::npos &&
         s.find("..") == std::string::npos && s.find('\0') == std::string::npos;
}

}  // namespace

std::shared_ptr<NSBundle> NSBundle::mainBundle() {
  std::lock_guard lock(bundleMutex());
  return mainBundleRef();
}

void NSBundle::setMainBundlePath(const std::string& rootPath) {
  auto bundle = std::make_shared<NSBundle>(rootPath);
  std::lock_guard lock(bundleMutex());
  mainBundleRef() = std::move(bundle);
}

std::optional<std::string> NSBundle::pathForResource(const std::string& name, const std::string& type) const {
  if (name.empty() || !safeComponent(name) || !safeComponent(type)) return std::nullopt;
  std::string path = root_ + "/" + name;
  // "icon" with "png" gives root/icon.png; an empty type leaves the name as it is, with no dot.
  if (!type.empty()) path += "." + type;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return path;
}

std::shared_ptr<NSURL> NSBundle::URLForResource(const std::string& name, const std::string& extension) const {
  auto path = pathForResource(name, extension);
  return path ? NSURL::initFileURLWithPath(*path) : nullptr;
}
