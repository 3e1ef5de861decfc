// The web view: shows one HTML page from a local file and runs the page's scripts.
//
// loadRequest returns at once. The load then goes on in blocks on the main queue: the
// delegate's start permission, the start, the page read and its inline scripts run, the
// finish. Each event reaches the delegate held at the moment it is sent, so a delegate set
// right after loadRequest (within the same main-queue turn) gets every event of that load.
// Only file URLs are loaded; a request for any other scheme is offered to the start
// permission and, when allowed, fails (pages are never fetched over the network).
//
// Every operation runs on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/NSError.h"
#include "platform/foundation/NSURL.h"
#include "platform/uikit/UIView.h"

class ScriptPage;
class UIWebView;

// Why a load is asked for. A load made with loadRequest is of type Other.
enum UIWebViewNavigationType : std::int64_t {
  UIWebViewNavigationTypeLinkClicked = 0,
  UIWebViewNavigationTypeFormSubmitted = 1,
  UIWebViewNavigationTypeBackForward = 2,
  UIWebViewNavigationTypeReload = 3,
  UIWebViewNavigationTypeFormResubmitted = 4,
  UIWebViewNavigationTypeOther = 5,
};

// The web view's delegate. Every call is optional: the defaults allow every load and ignore
// the events. Called on the main thread, with the web view that reports the event.
class UIWebViewDelegate {
 public:
  virtual ~UIWebViewDelegate() = default;

  // Whether the load of request may start; false drops the load without further events.
  virtual bool webViewShouldStartLoadWithRequestNavigationType(const std::shared_ptr<UIWebView>& webView,
                                                               const std::shared_ptr<NSURLRequest>& request,
                                                               UIWebViewNavigationType navigationType);
  // The load has started: the page's file was found and is being read.
  virtual void webViewDidStartLoad(const std::shared_ptr<UIWebView>& webView);
  // The page is loaded and its inline scripts have run.
  virtual void webViewDidFinishLoad(const std::shared_ptr<UIWebView>& webView);
  // The load failed (missing or unreadable file, a scheme other than file, a bad request) or
  // a newer load interrupted it (NSURLErrorCancelled).
  virtual void webViewDidFailLoadWithError(const std::shared_ptr<UIWebView>& webView,
                                           const std::shared_ptr<NSError>& error);
};

class UIWebView : public UIView {
 public:
  explicit UIWebView(CGRect frame = CGRect{});
  ~UIWebView() override;

  // The delegate, held weakly: a delegate that is gone gets no calls.
  std::shared_ptr<UIWebViewDelegate> delegate() const;
  void setDelegate(const std::weak_ptr<UIWebViewDelegate>& delegate);

  // Starts loading request and returns at once; the events follow on the main queue. A load
  // still running is interrupted: it ends with webViewDidFailLoadWithError (NSURLErrorCancelled).
  // A null request, or one without a URL, fails with NSURLErrorBadURL without a start permission.
  // Errors: NSURLErrorDomain with NSURLErrorFileDoesNotExist (missing, unreadable or not a
  // regular file), NSURLErrorUnsupportedURL (not a file URL), NSURLErrorCancelled, NSURLErrorBadURL.
  void loadRequest(const std::shared_ptr<NSURLRequest>& request);

  // Runs script in the shown page's script context and gives its result as text (the empty
  // text for undefined); none when no page has been loaded or the script fails.
  std::optional<std::string> stringByEvaluatingJavaScriptFromString(const std::string& script);

  // The request of the latest loadRequest; nullptr before the first.
  std::shared_ptr<NSURLRequest> request() const;
  // Whether a load is between loadRequest and its end (finish, failure or refused start).
  bool isLoading() const;

  // The shown page's title and visible text as its scripts left them; none while no page
  // has finished loading. A failed load keeps the page shown before it.
  std::optional<std::string> pageTitle() const;
  std::optional<std::string> pageText() const;

 private:
  struct Load;
  void beginLoad(const std::shared_ptr<Load>& load);
  void finishLoad(const std::shared_ptr<Load>& load);
  void failLoad(const std::shared_ptr<Load>& load, std::int64_t code, const std::string& description);
  std::shared_ptr<UIWebView> self();

  std::weak_ptr<UIWebViewDelegate> delegate_;
  std::shared_ptr<NSURLRequest> request_;
  std::shared_ptr<Load> current_;
  std::unique_ptr<ScriptPage> page_;
};

// Registers the storyboard view kind "webView" (a UIWebView with the view's frame; no keys of
// its own). The library also registers it when the program starts, for programs that link it
// whole; calling this again is harmless. Gives whether the registration took.
bool UIWebViewRegisterStoryboardKind();
