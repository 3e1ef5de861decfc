// A dictionary of attribute name to value, as handed to the navigation bar's title text
// attributes and as the application's launch options.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/foundation/NSObject.h"

using NSAttributeDictionary = std::map<std::string, std::shared_ptr<NSObject>>;

// The key of a text's colour (a UIColor).
inline constexpr const char* NSForegroundColorAttributeName = "NSColor";

// A dictionary of exactly one entry.
inline NSAttributeDictionary dictionaryWithObjectForKey(std::shared_ptr<NSObject> object, const std::string& key) {
  return NSAttributeDictionary{{key, std::move(object)}};
}
