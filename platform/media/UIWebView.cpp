/*
 * Loads one local page at a time as a chain of main-queue blocks: loadRequest queues beginLoad,
 * which queues finishLoad. A shared Load record travels along the chain, and its flags tell a
 * later block whether it still has work to do. The blocks hold the view weakly, so when the view
 * goes away its load stops without events. Only finishLoad replaces the page, so scripts, title
 * and text are answered from the last page that finished.
 */
#include "platform/media/UIWebView.h"

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSData.h"
#include "platform/media/ScriptPage.h"
#include "platform/uikit/UIStoryboard.h"

bool UIWebViewDelegate::webViewShouldStartLoadWithRequestNavigationType(const std::shared_ptr<UIWebView>&,
                                                                        const std::shared_ptr<NSURLRequest>&,
                                                                        UIWebViewNavigationType) {
  return true;
}
void UIWebViewDelegate::webViewDidStartLoad(const std::shared_ptr<UIWebView>&) {}
void UIWebViewDelegate::webViewDidFinishLoad(const std::shared_ptr<UIWebView>&) {}
void UIWebViewDelegate::webViewDidFailLoadWithError(const std::shared_ptr<UIWebView>&,
                                                    const std::shared_ptr<NSError>&) {}

// One load, from loadRequest to its end. A newer loadRequest marks the running one
// interrupted and queues its failure ahead of the newer load's events; the interrupted load's
// own steps then do nothing.
struct UIWebView::Load {
  std::shared_ptr<NSURLRequest> request;
  // Set once beginLoad has read the file; released on finish or failure.
  std::shared_ptr<NSData> bytes;
  // Set only by loadRequest, when a newer load takes over.
  bool interrupted = false;
  // Set on finish, failure and refused start; isLoading reads it.
  bool ended = false;
};

UIWebView::UIWebView(CGRect frame) : UIView(frame) {}

// Defined here because the header only declares ScriptPage, and destroying page_ needs the
// complete type.
UIWebView::~UIWebView() = default;

std::shared_ptr<UIWebView> UIWebView::self() { return sharedAs<UIWebView>(); }

std::shared_ptr<UIWebViewDelegate> UIWebView::delegate() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return delegate_.lock();
}

void UIWebView::setDelegate(const std::weak_ptr<UIWebViewDelegate>& delegate) {
  PLATFORM_ASSERT_MAIN_THREAD();
  delegate_ = delegate;
}

void UIWebView::loadRequest(const std::shared_ptr<NSURLRequest>& request) {
  PLATFORM_ASSERT_MAIN_THREAD();
  std::weak_ptr<UIWebView> weak = self();
  // Requests A and B made in one turn leave the queue as begin A, fail A, begin B: begin A returns
  // at once, A reports the cancellation, then B starts.
  if (current_ && !current_->ended && !current_->interrupted) {
    current_->interrupted = true;
    dispatch_async(dispatch_get_main_queue(), [weak, interrupted = current_] {
      // A load whose start was refused meanwhile has ended without events.
      auto view = weak.lock();
      if (view && !interrupted->ended)
        view->failLoad(interrupted, NSURLErrorCancelled, "The load was interrupted by a newer load");
    });
  }
  auto load = std::make_shared<Load>();
  load->request = request;
  // Changes at once, so request() already names the newer request while the older page is still
  // shown, and keeps naming it if the load fails or is refused.
  request_ = request;
  current_ = load;
  dispatch_async(dispatch_get_main_queue(), [weak, load] {
    if (auto view = weak.lock()) view->beginLoad(load);
  });
}

// The first step: the start permission, the checks of the request and the file's bytes, and
// the start. The page itself is made in a later block, so the load stays running (and can be
// interrupted) between its start and its finish.
void UIWebView::beginLoad(const std::shared_ptr<Load>& load) {
  if (load->interrupted) return;
  const auto& request = load->request;
  if (!request || !request->URL()) return failLoad(load, NSURLErrorBadURL, "The request has no URL");

  bool allowed = true;
  if (auto delegate = delegate_.lock())
    allowed = delegate->webViewShouldStartLoadWithRequestNavigationType(self(), request, UIWebViewNavigationTypeOther);
  if (!allowed) {
    load->ended = true;
    return;
  }
  // The permission call may itself have called loadRequest; the failure of this load is then
  // queued already, so going on would send a start event for a dead load.
  if (load->interrupted) return;

  const auto& url = *request->URL();
  if (!url.isFileURL())
    return failLoad(load, NSURLErrorUnsupportedURL, "Only local files are loaded: " + url.absoluteString());
  load->bytes = NSData::initWithContentsOfFile(url.path());
  if (!load->bytes) return failLoad(load, NSURLErrorFileDoesNotExist, "The file cannot be read: " + url.path());

  // The delegate is locked afresh for each event, since the permission call may have replaced or
  // released it.
  if (auto delegate = delegate_.lock()) delegate->webViewDidStartLoad(self());
  std::weak_ptr<UIWebView> weak = self();
  dispatch_async(dispatch_get_main_queue(), [weak, load] {
    if (auto view = weak.lock()) view->finishLoad(load);
  });
}

void UIWebView::finishLoad(const std::shared_ptr<Load>& load) {
  if (load->interrupted) return;
  page_ = ScriptPage::load(load->bytes->view());
  load->bytes.reset();
  // Set before the delegate is told, so that isLoading is false inside the call and a loadRequest
  // made there does not cancel this finished load.
  load->ended = true;
  if (auto delegate = delegate_.lock()) delegate->webViewDidFinishLoad(self());
}

void UIWebView::failLoad(const std::shared_ptr<Load>& load, std::int64_t code, const std::string& description) {
  // Marked first for the same reason as in finishLoad: the delegate may start another load from
  // the failure event. The page shown is left alone.
  load->ended = true;
  load->bytes.reset();
  auto error = std::make_shared<NSError>(NSURLErrorDomain, code, description);
  if (auto delegate = delegate_.lock()) delegate->webViewDidFailLoadWithError(self(), error);
}

std::optional<std::string> UIWebView::stringByEvaluatingJavaScriptFromString(const std::string& script) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (!page_) return std::nullopt;
  return page_->evaluate(script);
}

std::shared_ptr<NSURLRequest> UIWebView::request() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return request_;
}

bool UIWebView::isLoading() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  // Speaks of the newest load only, since loadRequest replaces current_ before the interrupted
  // load has reported its failure.
  return current_ && !current_->ended;
}

std::optional<std::string> UIWebView::pageTitle() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (!page_) return std::nullopt;
  return page_->title();
}

std::optional<std::string> UIWebView::pageText() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (!page_) return std::nullopt;
  return page_->text();
}

bool UIWebViewRegisterStoryboardKind() {
  UIStoryboardViewKind kind;
  kind.make = [](CGRect frame, const JsonValue&, std::string&) -> std::shared_ptr<UIView> {
    return std::make_shared<UIWebView>(frame);
  };
  return UIStoryboardRegisterViewKind("webView", std::move(kind));
}

namespace {
// Registers the kind at start-up in programs that link this library whole.
[[maybe_unused]] const bool webViewKindRegistered = UIWebViewRegisterStoryboardKind();
}  // namespace
