// URL loading: the shared download service. Plain GET transfers over HTTP and HTTPS, run in
// parallel by one worker thread of the session, each reported once on the session's own
// callback queue.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSHTTPURLResponse.h"
#include "platform/foundation/NSURL.h"

class NSURLSession;

// What a data task reports when it ends: the body's bytes or none, the response or none and
// the error or none.
//  - The server answered (any status, 404 and 500 included): bytes (possibly empty) and the
//    response; no error.
//  - The transfer failed (refused connection, unknown host, time-out, too many redirects, a
//    body over the session's cap, a redirect to a scheme other than http or https, a
//    connection lost mid-body, ...): an error in NSURLErrorDomain; no bytes, no response.
//  - A null URL or a scheme other than http or https: NSURLErrorUnsupportedURL, and nothing
//    is fetched or read.
using NSURLSessionDataTaskCompletionHandler = std::function<void(
    std::shared_ptr<NSData> data, std::shared_ptr<NSHTTPURLResponse> response, std::shared_ptr<NSError> error)>;

// One GET of one URL. Made suspended by the session; resume() starts it.
class NSURLSessionDataTask : public NSObject {
 public:
  // Starts the transfer, from any thread; later calls do nothing. Once started, the session
  // holds the task and its completion until the completion has run, so the caller need not
  // keep the task.
  void resume();

  const std::shared_ptr<NSURL>& originalURL() const { return url_; }

 private:
  friend class NSURLSession;
  NSURLSessionDataTask(std::shared_ptr<NSURLSession> session, std::shared_ptr<NSURL> url,
                       NSURLSessionDataTaskCompletionHandler completion)
      : session_(std::move(session)), url_(std::move(url)), completion_(std::move(completion)) {}

  std::shared_ptr<NSURLSession> session_;
  std::shared_ptr<NSURL> url_;
  NSURLSessionDataTaskCompletionHandler completion_;
  std::once_flag resumed_;
};

class NSURLSession : public NSObject {
 public:
  // The shared session. It, its worker thread and its callback queue live until the process
  // ends; at exit the worker stops (transfers still running are dropped unreported).
  static std::shared_ptr<NSURLSession> sharedSession();

  // A task that fetches url with a plain GET and calls completion once, on callbackQueue().
  // The task starts when resumed.
  std::shared_ptr<NSURLSessionDataTask> dataTaskWithURLCompletionHandler(std::shared_ptr<NSURL> url,
                                                                          NSURLSessionDataTaskCompletionHandler completion);

  // The serial queue, not the main queue, on which completions run.
  const dispatch_queue_t& callbackQueue() const { return callbackQueue_; }

  // Transfer settings; each applies to tasks resumed after it is set.
  // Time allowed to connect (default 15 s).
  void setConnectTimeout(std::chrono::milliseconds timeout);
  std::chrono::milliseconds connectTimeout() const;
  // A transfer that moves less than one byte a second for this long ends with
  // NSURLErrorTimedOut (default 30 s; whole seconds, at least 1).
  void setLowSpeedTimeout(std::chrono::seconds timeout);
  std::chrono::seconds lowSpeedTimeout() const;
  // The largest body accepted; past it the transfer is aborted with
  // NSURLErrorDataLengthExceedsMaximum (default 64 MiB).
  void setMaximumBodyBytes(std::size_t bytes);
  std::size_t maximumBodyBytes() const;
  // Redirects are followed up to this many (default 10); one more gives
  // NSURLErrorHTTPTooManyRedirects.
  static constexpr long kMaximumRedirects = 10;
  // At most this many transfers to one host and port (of the URL as resumed) run at once,
  // over at most this many connections; the others wait their turn in the order they were
  // resumed, and a finished transfer's connection is kept open for the next. Without a cap a
  // burst of requests opens a connection for each, and a server that gives each open
  // connection a worker of its own serves the burst a few at a time, each worker waiting out
  // its connection's keep-alive time.
  static constexpr long kMaximumConnectionsPerHost = 16;

  // The device's host map, process-wide: connections for host:port go to toHost:toPort
  // instead, while the request itself (its Host field, its URL) is unchanged. It applies to
  // every hop of a transfer, redirects included. Hosts and ports not in the map are used as
  // they stand. A new entry for the same host and port replaces the old one.
  static void setHostMap(const std::string& host, int port, const std::string& toHost, int toPort);
  static void clearHostMap();

  ~NSURLSession() override;

 private:
  class Worker;
  NSURLSession();
  void start(const std::shared_ptr<NSURLSessionDataTask>& task);
  void deliver(const std::shared_ptr<NSURLSessionDataTask>& task, std::shared_ptr<NSData> data,
               std::shared_ptr<NSHTTPURLResponse> response, std::shared_ptr<NSError> error);
  friend class NSURLSessionDataTask;

  dispatch_queue_t callbackQueue_;
  std::unique_ptr<Worker> worker_;
};
