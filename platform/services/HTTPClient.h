// The HTTP client: requests that send themselves once made, and a reading of the response
// body as JSON, handed to a completion on the main queue.
//
//   HTTPClient::sharedClient()
//       ->requestMethodURLStringParametersEncodingHeaders("GET", address, {}, HTTPParameterEncoding::Default, {})
//       ->responseJSONOptionsCompletionHandler(JSONReadingOptions::Default, completion);
//
// The caller need hold neither the request nor the completion: the client holds both until
// it has called the completion.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSHTTPURLResponse.h"
#include "platform/foundation/NSURL.h"
#include "platform/json/JsonValue.h"

// Errors of the client itself (those of the transfer keep their NSURLErrorDomain codes).
inline constexpr const char* HTTPClientErrorDomain = "HTTPClientErrorDomain";
enum HTTPClientErrorCode : std::int64_t {
  // A method other than GET, or parameters or header fields: this client sends plain GETs.
  HTTPClientErrorUnsupportedRequest = 1,
};
// The code, in NSCocoaErrorDomain, of a body that is not JSON.
inline constexpr std::int64_t NSPropertyListReadCorruptError = 3840;

// How parameters would be put into the request. Default: into the URL's query for GET.
enum class HTTPParameterEncoding { Default };
// How the body is read as JSON. Default: any JSON value at the top level (an object, an
// array or a bare fragment).
enum class JSONReadingOptions { Default };

using HTTPParameters = std::map<std::string, std::string>;
using HTTPHeaders = std::map<std::string, std::string>;

// Called once, on the main queue, with the request as sent; the HTTP response or none; the
// parsed body or none; the error or none:
//  - the server answered with a JSON body: response and body, no error, whatever the status
//    (a 500 with a JSON body included);
//  - the server answered with a body that is not JSON (an empty one included): the response,
//    no body, and an NSCocoaErrorDomain error NSPropertyListReadCorruptError;
//  - the transfer failed: the session's error (NSURLErrorDomain), no response, no body;
//  - the address text is no URL: NSURLErrorBadURL; a URL that is not http or https:
//    NSURLErrorUnsupportedURL (the request then has that URL, or none).
using HTTPJSONCompletionHandler = std::function<void(std::shared_ptr<NSURLRequest> request,
                                                     std::shared_ptr<NSHTTPURLResponse> response,
                                                     JsonDocument body, std::shared_ptr<NSError> error)>;

// A request in flight or answered. Made by HTTPClient; it is already on its way when made.
class HTTPDataRequest : public NSObject {
 public:
  // Asks for the body read as JSON: completion is called once on the main queue when the
  // answer is in (at once, through the main queue, when it is in already). Gives this request
  // back. Every completion handed over is called, each once.
  std::shared_ptr<HTTPDataRequest> responseJSONOptionsCompletionHandler(JSONReadingOptions options,
                                                                        HTTPJSONCompletionHandler completion);

  // The request as sent (its URL is none when the address text was no URL).
  const std::shared_ptr<NSURLRequest>& request() const { return request_; }

 private:
  friend class HTTPClient;
  explicit HTTPDataRequest(std::shared_ptr<NSURLRequest> request) : request_(std::move(request)) {}

  struct Answer {
    std::shared_ptr<NSData> data;
    std::shared_ptr<NSHTTPURLResponse> response;
    std::shared_ptr<NSError> error;
  };
  // Records the answer and hands it to the completions waiting for it.
  void finish(Answer answer);
  void deliverJSON(const Answer& answer, HTTPJSONCompletionHandler completion);

  std::shared_ptr<NSURLRequest> request_;
  std::mutex mutex_;
  bool answered_ = false;
  Answer answer_;
  std::vector<HTTPJSONCompletionHandler> waiting_;
};

class HTTPClient {
 public:
  // The shared client, made once and kept until the process ends.
  static std::shared_ptr<HTTPClient> sharedClient();

  // Makes a request and sends it at once, through the shared URL session; the client holds it
  // until it is answered. method must be "GET"; parameters and headers must be empty (the
  // client's defaults) and encoding Default: anything else ends the request with
  // HTTPClientErrorUnsupportedRequest, sending nothing.
  std::shared_ptr<HTTPDataRequest> requestMethodURLStringParametersEncodingHeaders(const std::string& method,
                                                                                   const std::string& URLString,
                                                                                   const HTTPParameters& parameters,
                                                                                   HTTPParameterEncoding encoding,
                                                                                   const HTTPHeaders& headers);
};
