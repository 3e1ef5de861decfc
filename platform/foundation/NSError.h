// An error: a domain, a code and a text for people.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/NSObject.h"

// Compared with domain(), a std::string, these match by characters and not by pointer.
inline constexpr const char* NSURLErrorDomain = "NSURLErrorDomain";
inline constexpr const char* NSCocoaErrorDomain = "NSCocoaErrorDomain";

// Codes of NSURLErrorDomain the URL loading reports.
enum NSURLErrorCode : std::int64_t {
  // The numbers are spelled out because description() prints them and callers may compare them;
  // they follow no order, so a new code needs its own explicit value.
  NSURLErrorUnknown = -1,
  NSURLErrorCancelled = -999,
  NSURLErrorBadURL = -1000,
  NSURLErrorTimedOut = -1001,
  NSURLErrorUnsupportedURL = -1002,
  NSURLErrorCannotFindHost = -1003,
  NSURLErrorCannotConnectToHost = -1004,
  NSURLErrorNetworkConnectionLost = -1005,
  NSURLErrorHTTPTooManyRedirects = -1007,
  NSURLErrorDataLengthExceedsMaximum = -1103,
  NSURLErrorCannotDecodeContentData = -1016,
  NSURLErrorFileDoesNotExist = -1100,
};

// Has no setters, so its content stays as constructed unless the whole object is assigned. A code
// has meaning only together with its domain.
class NSError : public NSObject {
 public:
  NSError(std::string domain, std::int64_t code, std::string localizedDescription)
      : domain_(std::move(domain)), code_(code), localizedDescription_(std::move(localizedDescription)) {}

  const std::string& domain() const { return domain_; }
  std::int64_t code() const { return code_; }
  const std::string& localizedDescription() const { return localizedDescription_; }
  // The error's textual description: Error Domain=<domain> Code=<code> "<text>".
  std::string description() const {
    // Code -1001 in NSURLErrorDomain with the text Late gives: Error Domain=NSURLErrorDomain
    // Code=-1001 "Late". Quotes inside the text are not escaped.
    return "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" + localizedDescription_ + "\"";
  }

 private:
  std::string domain_;
  std::int64_t code_;
  std::string localizedDescription_;
};
