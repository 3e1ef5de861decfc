// The response to an HTTP request: its address, status code and header fields.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/foundation/NSURL.h"

class NSHTTPURLResponse : public NSObject {
 public:
  NSHTTPURLResponse(std::shared_ptr<NSURL> url, std::int64_t statusCode, std::map<std::string, std::string> headers)
      : url_(std::move(url)), statusCode_(statusCode), headers_(std::move(headers)) {}

  // The address the response came from (after redirects).
  const std::shared_ptr<NSURL>& URL() const { return url_; }
  std::int64_t statusCode() const { return statusCode_; }
  // Header fields by lowercase name.
  const std::map<std::string, std::string>& allHeaderFields() const { return headers_; }

 private:
  std::shared_ptr<NSURL> url_;
  std::int64_t statusCode_;
  std::map<std::string, std::string> headers_;
};
