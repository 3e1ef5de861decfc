/*
 * Fetches URLs over HTTP and HTTPS with libcurl and reports each result on a dispatch queue. A
 * resumed task becomes a Transfer on the calling thread, with the settings and host map of that
 * moment, and is queued to the session's Worker. The Worker's thread alone runs the transfers in
 * libcurl's multi handle, holding back those over the per-host limit. When one ends, the result or
 * an error goes through deliver(), which passes the completion to the callback queue. Pending
 * transfers, settings and the stop flag are shared between threads under the Worker's mutex; the
 * host map has its own.
 */
#include "platform/foundation/NSURLSession.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace {

struct HostMapEntry {
  std::string toHost;
  int toPort;
};

struct HostMap {
  std::mutex mutex;
  std::map<std::pair<std::string, int>, HostMapEntry> entries;
};

// Made on first use and never deleted, so a thread still running while the process ends can use
// it.
HostMap& hostMap() {
  static HostMap* map = new HostMap();
  return *map;
}

// The host map as libcurl's connect-to lines, "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT".
curl_slist* connectToList() {
  auto& map = hostMap();
  std::lock_guard lock(map.mutex);
  curl_slist* list = nullptr;
  for (const auto& [from, to] : map.entries) {
    // A host with colons is an IPv6 address and needs brackets, since colons also separate the
    // fields: example.com:80 mapped to ::1 port 8080 gives "example.com:80:[::1]:8080".
    auto bracket = [](const std::string& host) {
      return host.find(':') != std::string::npos ? "[" + host + "]" : host;
    };
    std::string line = bracket(from.first) + ":" + std::to_string(from.second) + ":" + bracket(to.toHost) + ":" +
                       std::to_string(to.toPort);
    curl_slist* grown = curl_slist_append(list, line.c_str());
    // A failed append leaves the old list intact, so the lines gathered so far are still returned
    // and later freed.
    if (!grown) break;
    list = grown;
  }
  return list;
}

std::shared_ptr<NSError> urlError(std::int64_t code, const std::string& text) {
  return std::make_shared<NSError>(NSURLErrorDomain, code, text);
}

std::string lowercase(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Each transfer starts from a copy of these, so a change does not touch one already started. The
// default body cap is 64 << 20 = 67,108,864 bytes.
struct Settings {
  std::chrono::milliseconds connectTimeout{15000};
  std::chrono::seconds lowSpeedTimeout{30};
  std::size_t maximumBodyBytes = std::size_t{64} << 20;
};

// One transfer in flight: its easy handle and what has arrived so far.
struct Transfer {
  // Keeps the task, and through it the session, alive while the transfer exists.
  std::shared_ptr<NSURLSessionDataTask> task;
  std::pair<std::string, int> hostKey;  // the URL's host (lowercase) and port: whose connections it uses
  CURL* easy = nullptr;
  curl_slist* connectTo = nullptr;
  std::vector<std::uint8_t> body;
  std::map<std::string, std::string> headers;
  std::size_t maximumBodyBytes = 0;
  bool overCap = false;
  char errorText[CURL_ERROR_SIZE] = {};

  // Not copyable: the easy handle holds raw pointers to this object and to errorText. It lives
  // behind a unique_ptr, so its address stays put while ownership moves from queue to queue.
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    // The easy handle goes first because it still refers to the connectTo list. By now it must
    // have left the multi handle.
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(connectTo);
  }
};

// Called by libcurl for each piece of the body. Comparing with the room left avoids an overflowing
// sum: with a cap of 100 and 90 bytes held, a piece of 20 exceeds the 10 left and is refused
// whole. body never grows past the cap, so the subtraction cannot wrap.
size_t onBody(char* bytes, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (length > transfer.maximumBodyBytes - transfer.body.size()) {
    transfer.overCap = true;
    return 0;  // aborts the transfer
  }
  transfer.body.insert(transfer.body.end(), bytes, bytes + length);
  return length;
}

// Called once per header line, the status line and the closing blank line included; the blank one
// has no colon and is passed over. Names are stored in lowercase and repeated ones joined: "Vary:
// a" then "vary: b" gives "vary" with "a, b". Returning anything but the full length would abort
// the transfer.
size_t onHeader(char* bytes, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  std::string_view line(bytes, length);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a redirect or an interim answer): forget the last one's.
    transfer.headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string name = lowercase(trim(line.substr(0, colon)));
    std::string value(trim(line.substr(colon + 1)));
    auto [it, inserted] = transfer.headers.emplace(name, value);
    if (!inserted) it->second += ", " + value;
  }
  return length;
}

// The error a failed transfer reports.
std::shared_ptr<NSError> errorFor(const Transfer& transfer, CURLcode code) {
  std::string detail = transfer.errorText[0] ? transfer.errorText : curl_easy_strerror(code);
  auto with = [&](const char* text) { return std::string(text) + " (" + detail + ")"; };
  // Tested before the code, because a refused piece makes libcurl report a plain write error,
  // which would end up as unknown below.
  if (transfer.overCap) return urlError(NSURLErrorDataLengthExceedsMaximum, with("The resource exceeds the maximum size."));
  switch (code) {
    case CURLE_FILESIZE_EXCEEDED:
      return urlError(NSURLErrorDataLengthExceedsMaximum, with("The resource exceeds the maximum size."));
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return urlError(NSURLErrorCannotFindHost, with("A server with the specified host name could not be found."));
    case CURLE_COULDNT_CONNECT:
      return urlError(NSURLErrorCannotConnectToHost, with("Could not connect to the server."));
    case CURLE_OPERATION_TIMEDOUT:
      return urlError(NSURLErrorTimedOut, with("The request timed out."));
    case CURLE_TOO_MANY_REDIRECTS:
      return urlError(NSURLErrorHTTPTooManyRedirects, with("Too many HTTP redirects."));
    case CURLE_UNSUPPORTED_PROTOCOL:
      return urlError(NSURLErrorUnsupportedURL, with("Unsupported URL."));
    case CURLE_URL_MALFORMAT:
      return urlError(NSURLErrorBadURL, with("Bad URL."));
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
      return urlError(NSURLErrorNetworkConnectionLost, with("The network connection was lost."));
    case CURLE_BAD_CONTENT_ENCODING:
      return urlError(NSURLErrorCannotDecodeContentData, with("Cannot decode the content data."));
    default:
      return urlError(NSURLErrorUnknown, with("An unknown error occurred."));
  }
}

// Compares exactly, which works because NSURL stores the scheme in lowercase.
bool fetchable(const std::shared_ptr<NSURL>& url) {
  return url && (url->scheme() == "http" || url->scheme() == "https");
}

}  // namespace

// Drives libcurl's multi handle on one thread. Transfers are handed to it through a queue
// under its lock; curl_multi_wakeup breaks its wait.
class NSURLSession::Worker {
 public:
  using Finish = std::function<void(Transfer&, CURLcode)>;

  explicit Worker(Finish finish) : finish_(std::move(finish)), multi_(curl_multi_init()) {
    if (!multi_) {
      std::fprintf(stderr, "NSURLSession: libcurl could not make a multi handle\n");
      std::abort();
    }
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, NSURLSession::kMaximumConnectionsPerHost);
    // Started last, in the constructor's body, so that run() finds every member already built.
    thread_ = std::thread([this] { run(); });
  }

  ~Worker() { stop(); }

  Settings settings() {
    std::lock_guard lock(mutex_);
    return settings_;
  }
  template <class F>
  void changeSettings(F&& change) {
    std::lock_guard lock(mutex_);
    change(settings_);
  }

  // Hands a transfer to the worker; false once it has stopped.
  bool add(std::unique_ptr<Transfer> transfer) {
    std::lock_guard lock(mutex_);
    // stop() sets the flag under the same lock, so a transfer is either queued before the stop or
    // refused here.
    if (stopping_) return false;
    pending_.push_back(std::move(transfer));
    // Under the lock, so that stop() cannot clean the multi handle up in between.
    curl_multi_wakeup(multi_);
    return true;
  }

  // Ends the worker thread; transfers still running are dropped unreported. Later calls do
  // nothing.
  void stop() {
    // Runs once although both the exit handler and the destructor may call it, as a thread can be
    // joined only once. The join comes before the cleanup because run() uses the multi handle to
    // its end. It must not be called on the worker thread, which would then wait for itself.
    std::call_once(stopped_, [this] {
      {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        curl_multi_wakeup(multi_);
      }
      thread_.join();
      curl_multi_cleanup(multi_);
    });
  }

 private:
  // The transfers of one host and port: those in the multi handle, and those waiting their
  // turn in the order they were handed over.
  struct Host {
    int running = 0;
    std::deque<std::unique_ptr<Transfer>> waiting;
  };

  // The worker thread's loop: take over newly queued transfers, let libcurl move data, report what
  // has finished and refill its places, then sleep until there is more to do. The local map owns
  // the transfers in the multi handle, keyed by easy handle, so a finished message leads back to
  // its Transfer.
  void run() {
    std::map<CURL*, std::unique_ptr<Transfer>> running;
    // At most kMaximumConnectionsPerHost transfers of a host are in the multi handle at once;
    // the others wait here, not in libcurl, whose pending transfers are walked on every turn.
    std::map<std::pair<std::string, int>, Host> hosts;
    // Puts a transfer into the multi handle and takes ownership. On failure it is reported at once
    // and freed, and the caller must not count it as running.
    auto begin = [&](std::unique_ptr<Transfer> transfer) {
      CURL* easy = transfer->easy;
      if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
        finish_(*transfer, CURLE_FAILED_INIT);
        return false;
      }
      running.emplace(easy, std::move(transfer));
      return true;
    };
    for (;;) {
      std::deque<std::unique_ptr<Transfer>> added;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        // Swapping empties the queue in one short step, so add() is not held up while libcurl
        // works.
        added.swap(pending_);
      }
      for (auto& transfer : added) {
        // A copy, because the transfer has been moved away by the time the key is used to erase
        // the host.
        const auto key = transfer->hostKey;
        Host& host = hosts[key];
        // A newcomer starts only if nobody waits, which keeps the order of arrival. Of 20
        // transfers queued together for an idle host, 16 start and 4 wait.
        if (host.running < NSURLSession::kMaximumConnectionsPerHost && host.waiting.empty()) {
          if (begin(std::move(transfer))) {
            ++host.running;
          } else if (host.running == 0) {
            hosts.erase(key);
          }
        } else {
          host.waiting.push_back(std::move(transfer));
        }
      }
      int stillRunning = 0;
      curl_multi_perform(multi_, &stillRunning);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        // The handle and result are copied out first, since the message is no longer valid once
        // the handle is removed.
        CURL* easy = message->easy_handle;
        CURLcode result = message->data.result;
        curl_multi_remove_handle(multi_, easy);
        auto node = running.extract(easy);
        if (node.empty()) continue;
        auto found = hosts.find(node.mapped()->hostKey);
        // node still owns the transfer here, so finish_ can query its easy handle; both are freed
        // at the end of this turn of the loop.
        finish_(*node.mapped(), result);
        if (found == hosts.end()) continue;
        Host& host = found->second;
        --host.running;
        // The host's next waiting transfer takes the freed place (one that cannot be added
        // is reported, and the next one tried).
        while (!host.waiting.empty() && host.running < NSURLSession::kMaximumConnectionsPerHost) {
          auto next = std::move(host.waiting.front());
          host.waiting.pop_front();
          if (begin(std::move(next))) ++host.running;
        }
        // Idle hosts are dropped, so the map holds only hosts with work.
        if (host.running == 0 && host.waiting.empty()) hosts.erase(found);
      }
      // Sleeps for at most 1000 ms, less on socket activity, a libcurl timer or a wakeup. A wakeup
      // sent before the wait begins still ends it, so a transfer queued in between is not delayed.
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    // Handles must leave the multi handle before the Transfers clean them up and before stop()
    // cleans up the multi handle itself.
    for (auto& [easy, transfer] : running) curl_multi_remove_handle(multi_, easy);
    running.clear();
    hosts.clear();
    std::lock_guard lock(mutex_);
    pending_.clear();
  }

  Finish finish_;
  CURLM* multi_;
  std::mutex mutex_;
  // Guarded by mutex_, as are settings_ and pending_.
  bool stopping_ = false;
  Settings settings_;
  std::deque<std::unique_ptr<Transfer>> pending_;
  std::thread thread_;
  std::once_flag stopped_;
};

// The callback queue is built before the worker whose results go to it, and libcurl's global
// set-up runs once, before the first handle is made. The function given to the worker runs on the
// worker thread.
NSURLSession::NSURLSession() : callbackQueue_(dispatch_queue_create("NSURLSession.callbacks")) {
  static std::once_flag curlReady;
  std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  worker_ = std::make_unique<Worker>([this](Transfer& transfer, CURLcode code) {
    if (code != CURLE_OK) {
      deliver(transfer.task, nullptr, nullptr, errorFor(transfer, code));
      return;
    }
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    char* effective = nullptr;
    curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &effective);
    // After redirects this is the last URL reached. The text belongs to the easy handle, so it is
    // copied into an NSURL now; if it does not parse, the task's own URL stands in.
    std::shared_ptr<NSURL> url = effective ? NSURL::initWithString(effective) : nullptr;
    if (!url) url = transfer.task->originalURL();
    auto response = std::make_shared<NSHTTPURLResponse>(std::move(url), status, std::move(transfer.headers));
    auto data = std::make_shared<NSData>(std::move(transfer.body));
    deliver(transfer.task, std::move(data), std::move(response), nullptr);
  });
}

// Defined here because destroying worker_ needs the complete Worker type.
NSURLSession::~NSURLSession() = default;

std::shared_ptr<NSURLSession> NSURLSession::sharedSession() {
  // The pointer is never deleted, so the session outlives static destruction; the exit handler
  // stops its worker instead.
  static std::shared_ptr<NSURLSession>* shared = [] {
    auto* session = new std::shared_ptr<NSURLSession>(new NSURLSession());
    // The worker stops before the dispatch pool (registered earlier, so stopped later): no
    // completion is queued on a pool that is gone.
    std::atexit([] { (*sharedSession()).worker_->stop(); });
    return session;
  }();
  return *shared;
}

std::shared_ptr<NSURLSessionDataTask> NSURLSession::dataTaskWithURLCompletionHandler(
    std::shared_ptr<NSURL> url, NSURLSessionDataTaskCompletionHandler completion) {
  return std::shared_ptr<NSURLSessionDataTask>(
      new NSURLSessionDataTask(sharedAs<NSURLSession>(), std::move(url), std::move(completion)));
}

void NSURLSessionDataTask::resume() {
  std::call_once(resumed_, [this] { session_->start(sharedAs<NSURLSessionDataTask>()); });
}

// Runs on the thread that called resume(). Failures found here also go through deliver(), so the
// completion is not called from inside resume().
void NSURLSession::start(const std::shared_ptr<NSURLSessionDataTask>& task) {
  const auto& url = task->originalURL();
  if (!fetchable(url)) {
    std::string text = url ? "Unsupported URL: " + url->absoluteString() : "Unsupported URL: none";
    deliver(task, nullptr, nullptr, urlError(NSURLErrorUnsupportedURL, text));
    return;
  }
  const Settings settings = worker_->settings();
  auto transfer = std::make_unique<Transfer>();
  transfer->task = task;
  transfer->hostKey = {lowercase(url->host()), url->port().value_or(url->scheme() == "https" ? 443 : 80)};
  transfer->maximumBodyBytes = settings.maximumBodyBytes;
  transfer->connectTo = connectToList();
  // Stored in the transfer at once, so its destructor frees the handle on every way out.
  CURL* easy = transfer->easy = curl_easy_init();
  if (!easy) {
    deliver(task, nullptr, nullptr, urlError(NSURLErrorUnknown, "The transfer could not be set up."));
    return;
  }
  curl_easy_setopt(easy, CURLOPT_URL, url->absoluteString().c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaximumRedirects);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeout.count()));
  // Together with the next option this ends a stalled transfer; there is no limit on total time,
  // so a slow but moving download may go on.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.lowSpeedTimeout.count()));
  // Lets libcurl refuse a body whose announced size is too large; onBody counts the bytes that
  // really arrive.
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.maximumBodyBytes));
  // Connects directly for every host, even if the environment names a proxy.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  // Keeps libcurl from using signals for time-outs, which do not mix with several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // A transfer dropped at exit does not wait for a host name look-up still under way.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorText);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
  // libcurl does not copy this list, unlike the URL text, so the Transfer keeps it until the
  // handle is gone.
  if (transfer->connectTo) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, transfer->connectTo);
  if (!worker_->add(std::move(transfer))) {
    // The process is ending: the worker has stopped and nothing more is fetched.
    return;
  }
}

void NSURLSession::deliver(const std::shared_ptr<NSURLSessionDataTask>& task, std::shared_ptr<NSData> data,
                           std::shared_ptr<NSHTTPURLResponse> response, std::shared_ptr<NSError> error) {
  // The completion leaves the task here, so that nothing it holds outlives its call.
  auto completion = std::move(task->completion_);
  // A moved-from std::function has no specified content, so it is emptied explicitly; a second
  // delivery would then find nothing to call.
  task->completion_ = nullptr;
  if (!completion) return;
  dispatch_async(callbackQueue_, [completion = std::move(completion), data = std::move(data),
                                  response = std::move(response), error = std::move(error)] {
    completion(data, response, error);
  });
}

void NSURLSession::setConnectTimeout(std::chrono::milliseconds timeout) {
  // At least 1 ms, because libcurl takes 0 as a request for its own default time-out.
  worker_->changeSettings([&](Settings& s) { s.connectTimeout = std::max(timeout, std::chrono::milliseconds(1)); });
}
std::chrono::milliseconds NSURLSession::connectTimeout() const { return worker_->settings().connectTimeout; }

void NSURLSession::setLowSpeedTimeout(std::chrono::seconds timeout) {
  // At least 1 s, because 0 would switch the stall check off.
  worker_->changeSettings([&](Settings& s) { s.lowSpeedTimeout = std::max(timeout, std::chrono::seconds(1)); });
}
std::chrono::seconds NSURLSession::lowSpeedTimeout() const { return worker_->settings().lowSpeedTimeout; }

void NSURLSession::setMaximumBodyBytes(std::size_t bytes) {
  worker_->changeSettings([&](Settings& s) { s.maximumBodyBytes = bytes; });
}
std::size_t NSURLSession::maximumBodyBytes() const { return worker_->settings().maximumBodyBytes; }

void NSURLSession::setHostMap(const std::string& host, int port, const std::string& toHost, int toPort) {
  auto& map = hostMap();
  std::lock_guard lock(map.mutex);
  // The lowercase key makes "Example.com" and "example.com" one entry, and assignment replaces an
  // earlier target.
  map.entries[{lowercase(host), port}] = HostMapEntry{toHost, toPort};
}

// Transfers already set up keep the list they were given; only tasks resumed later see the empty
// map.
void NSURLSession::clearHostMap() {
  auto& map = hostMap();
  std::lock_guard lock(map.mutex);
  map.entries.clear();
}
