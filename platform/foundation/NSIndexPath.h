// The place of a row in a table: its section and its row, counted from 0.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/foundation/NSObject.h"

class NSIndexPath : public NSObject {
 public:
  NSIndexPath(std::int64_t section, std::int64_t row) : section_(section), row_(row) {}
  static std::shared_ptr<NSIndexPath> indexPathForRowInSection(std::int64_t row, std::int64_t section) {
    return std::make_shared<NSIndexPath>(section, row);
  }

  std::int64_t section() const { return section_; }
  std::int64_t row() const { return row_; }
  bool operator==(const NSIndexPath& other) const { return section_ == other.section_ && row_ == other.row_; }

 private:
  std::int64_t section_;
  std::int64_t row_;
};
