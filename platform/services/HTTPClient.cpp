/*
 * Sends plain GETs through the shared URL session and hands the answer, read as JSON, to
 * completions on the main queue. A request gets its answer once through finish, from the session
 * or at once for a refused call. A completion added earlier waits in waiting_; one added later is
 * served from the stored answer, and both go through deliverJSON.
 */
#include "platform/services/HTTPClient.h"

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSURLSession.h"

std::shared_ptr<HTTPClient> HTTPClient::sharedClient() {
  static dispatch_once_t once;
  static std::shared_ptr<HTTPClient>* shared = nullptr;
  // The pointer is on the heap and not deleted, so the client outlives static destruction.
  dispatch_once(&once, [] { shared = new std::shared_ptr<HTTPClient>(std::make_shared<HTTPClient>()); });
  return *shared;
}

std::shared_ptr<HTTPDataRequest> HTTPClient::requestMethodURLStringParametersEncodingHeaders(
    const std::string& method, const std::string& URLString, const HTTPParameters& parameters,
    HTTPParameterEncoding encoding, const HTTPHeaders& headers) {
  auto url = NSURL::initWithString(URLString);
  auto urlRequest = NSURLRequest::requestWithURL(url);
  urlRequest->setHTTPMethod(method);
  std::shared_ptr<HTTPDataRequest> request(new HTTPDataRequest(urlRequest));

  // The task below is made from the URL alone, so a method, parameters or headers would be lost on
  // the way. This check comes before the URL check: a POST to a bad address reports the
  // unsupported request.
  if (method != "GET" || !parameters.empty() || !headers.empty() || encoding != HTTPParameterEncoding::Default) {
    request->finish({nullptr, nullptr,
                     std::make_shared<NSError>(HTTPClientErrorDomain, HTTPClientErrorUnsupportedRequest,
                                               "Only plain GET requests without parameters or header fields are sent.")});
    return request;
  }
  if (!url) {
    // No completion can be waiting yet; the error is stored and reaches those added to the
    // returned request.
    request->finish({nullptr, nullptr,
                     std::make_shared<NSError>(NSURLErrorDomain, NSURLErrorBadURL, "Bad URL: " + URLString)});
    return request;
  }
  // The task's completion holds the request until the answer is in.
  auto task = NSURLSession::sharedSession()->dataTaskWithURLCompletionHandler(
      url, [request](std::shared_ptr<NSData> data, std::shared_ptr<NSHTTPURLResponse> response,
                     std::shared_ptr<NSError> error) {
        request->finish({std::move(data), std::move(response), std::move(error)});
      });
  task->resume();
  return request;
}

std::shared_ptr<HTTPDataRequest> HTTPDataRequest::responseJSONOptionsCompletionHandler(
    JSONReadingOptions, HTTPJSONCompletionHandler completion) {
  auto self = sharedAs<HTTPDataRequest>();
  if (!completion) return self;
  Answer answer;
  {
    // Testing answered_ and joining the queue happen under one lock; otherwise finish could empty
    // the queue in between and this completion would never be called.
    std::lock_guard lock(mutex_);
    if (!answered_) {
      waiting_.push_back(std::move(completion));
      return self;
    }
    answer = answer_;
  }
  deliverJSON(answer, std::move(completion));
  return self;
}

void HTTPDataRequest::finish(Answer answer) {
  std::vector<HTTPJSONCompletionHandler> waiting;
  {
    std::lock_guard lock(mutex_);
    answered_ = true;
    answer_ = answer;
    waiting.swap(waiting_);
  }
  // Runs outside the lock, in the order the completions were added. Each one gets its own parse of
  // the body.
  for (auto& completion : waiting) deliverJSON(answer, std::move(completion));
}

void HTTPDataRequest::deliverJSON(const Answer& answer, HTTPJSONCompletionHandler completion) {
  // The body is parsed here, off the main queue; the block holds the request and the
  // completion until it has run.
  JsonDocument body;
  // A transfer error is passed on as it is and the body is not parsed; missing data counts as
  // unreadable JSON.
  std::shared_ptr<NSError> error = answer.error;
  if (!error) {
    body = answer.data ? jsonParseDocument(answer.data->bytes()) : nullptr;
    if (!body) {
      error = std::make_shared<NSError>(NSCocoaErrorDomain, NSPropertyListReadCorruptError,
                                        "The data couldn't be read because it isn't in the correct format.");
    }
  }
  dispatch_async(dispatch_get_main_queue(),
                 [request = sharedAs<HTTPDataRequest>(), completion = std::move(completion),
                  response = answer.response, body = std::move(body), error = std::move(error)] {
                   completion(request->request(), response, body, error);
                 });
}
