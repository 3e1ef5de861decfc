// A bundle: a folder of resources found by name and type.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/NSURL.h"

class NSBundle : public NSObject {
 public:
  explicit NSBundle(std::string rootPath) : root_(std::move(rootPath)) {}

  // The program's own bundle: the build's resources folder unless the device or a test has
  // pointed it elsewhere.
  static std::shared_ptr<NSBundle> mainBundle();
  static void setMainBundlePath(const std::string& rootPath);

  const std::string& bundlePath() const { return root_; }
  // The path of the regular file "name.type" in the bundle; none when it is not there. Names
  // never leave the bundle folder: a name or type holding '/', '\\' or "..", or an empty name,
  // finds nothing.
  std::optional<std::string> pathForResource(const std::string& name, const std::string& type) const;
  // The same resource as a file URL, or nullptr.
  std::shared_ptr<NSURL> URLForResource(const std::string& name, const std::string& extension) const;

 private:
  std::string root_;
};
