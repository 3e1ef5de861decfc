// An immutable run of bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/NSObject.h"

class NSData : public NSObject {
 public:
  NSData() = default;
  explicit NSData(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  explicit NSData(std::string_view bytes) : bytes_(bytes.begin(), bytes.end()) {}

  // The whole content of a file; nullptr when it is missing, not a regular file or unreadable.
  static std::shared_ptr<NSData> initWithContentsOfFile(const std::string& path);

  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::string_view view() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }
  std::size_t length() const { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
};
