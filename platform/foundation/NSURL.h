// A URL: an absolute address such as http://host/path or file:///path.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/NSObject.h"

class NSURL : public NSObject {
 public:
  // A URL from a text; nullptr when the text is not a valid absolute URL. Texts with spaces,
  // control characters or characters outside ASCII are refused (escape them first), and no
  // scheme is ever guessed for a text without one.
  static std::shared_ptr<NSURL> initWithString(const std::string& text);
  // A file URL for a local path (made absolute against the working folder when relative).
  static std::shared_ptr<NSURL> initFileURLWithPath(const std::string& path);

  // The URL as text, exactly as it was made.
  const std::string& absoluteString() const { return text_; }
  // The scheme in lowercase ("http", "https", "file", ...).
  const std::string& scheme() const { return scheme_; }
  // The host, for URLs that have one.
  const std::string& host() const { return host_; }
  // The port given in the URL, if any.
  std::optional<int> port() const { return port_; }
  bool isFileURL() const { return scheme_ == "file"; }
  // The path, with percent-escapes decoded (for a file URL, the file's path).
  const std::string& path() const { return path_; }

 private:
  NSURL() = default;
  std::string text_;
  std::string scheme_;
  std::string host_;
  std::optional<int> port_;
  std::string path_;
};

// A request for a URL, with the loading system's default settings.
class NSURLRequest : public NSObject {
 public:
  explicit NSURLRequest(std::shared_ptr<NSURL> url) : url_(std::move(url)) {}
  static std::shared_ptr<NSURLRequest> requestWithURL(std::shared_ptr<NSURL> url) {
    return std::make_shared<NSURLRequest>(std::move(url));
  }
  const std::shared_ptr<NSURL>& URL() const { return url_; }
  const std::string& HTTPMethod() const { return method_; }
  void setHTTPMethod(std::string method) { method_ = std::move(method); }

 private:
  std::shared_ptr<NSURL> url_;
  std::string method_ = "GET";
};
