/*
 * Builds NSURL objects in two ways. A text is split into parts by libcurl's URL parser, and a
 * local path is made absolute and percent-encoded by hand. Both set the private fields once,
 * before the object is handed out, and report failure as nullptr.
 */
#include "platform/foundation/NSURL.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>

namespace {

// Copies one part out of the parsed URL and frees libcurl's own string. A part the URL lacks comes
// back empty, which is how initWithString leaves port_ unset.
std::string take(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  std::string result;
  if (curl_url_get(url, part, &value, flags) == CURLUE_OK && value) result = value;
  curl_free(value);
  return result;
}

// Works byte by byte: a space (0x20) becomes "%20", and a two-byte UTF-8 letter C3 A9 becomes
// "%C3%A9". Slashes stay, as they separate folders.
std::string percentEncodePath(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace

std::shared_ptr<NSURL> NSURL::initWithString(const std::string& text) {
  if (text.empty()) return nullptr;
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f) return nullptr;
  }
  CURLU* url = curl_url();
  if (!url) return nullptr;
  // No scheme guessing: a text without a scheme is no absolute URL.
  CURLUcode rc = curl_url_set(url, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    curl_url_cleanup(url);
    return nullptr;
  }
  std::shared_ptr<NSURL> result(new NSURL());
  result->text_ = text;
  result->scheme_ = take(url, CURLUPART_SCHEME);
  for (auto& c : result->scheme_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  result->host_ = take(url, CURLUPART_HOST);
  std::string port = take(url, CURLUPART_PORT);
  if (!port.empty()) result->port_ = std::atoi(port.c_str());
  // Only path_ is decoded: "/a%20b" gives "/a b" here, while text_ keeps the escape.
  result->path_ = take(url, CURLUPART_PATH, CURLU_URLDECODE);
  curl_url_cleanup(url);
  if (result->scheme_.empty()) return nullptr;
  return result;
}

std::shared_ptr<NSURL> NSURL::initFileURLWithPath(const std::string& path) {
  std::string absolute = path;
  if (absolute.empty() || absolute.front() != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return nullptr;
    absolute = std::string(cwd) + "/" + path;
  }
  std::shared_ptr<NSURL> result(new NSURL());
  result->text_ = "file://" + percentEncodePath(absolute);
  result->scheme_ = "file";
  result->path_ = absolute;
  return result;
}
