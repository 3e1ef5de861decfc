/*
 * Shows a bundled lesson page in a web view and tells it which lesson to display. Loading the view
 * requests the page; when the page has finished loading, the delegate callback runs a script call
 * built from classId_. flag_ records that this has been done, so later finished loads don't repeat
 * it. Whoever presents the screen has to set classId before that first finish.
 */
#include "lessons/DetailViewController.h"

#include <utility>

#include "chart/BottomBanner.h"
#include "platform/json/JsonValue.h"
#include "platform/services/Analytics.h"

namespace {
constexpr const char* kPageName = "PageDetail";
}  // namespace

NS_REGISTER_CLASS(DetailViewController);

// The number goes in unquoted, so the script receives a number and not a string: lesson 3 gives
// "loadClass(3)".
std::string lessonScriptCall(std::int64_t lessonNumber) { return "loadClass(" + decimalText(lessonNumber) + ")"; }

// Lesson 1 is the default, so a screen whose classId was never set asks the page for loadClass(1).
DetailViewController::DetailViewController(std::optional<std::string> nibName, std::shared_ptr<NSBundle> bundle)
    : UIViewController(std::move(nibName), std::move(bundle)), classId_(1), flag_(false) {
  declareOutlets();
}

DetailViewController::DetailViewController(NSCoder& coder) : UIViewController(coder), classId_(1), flag_(false) {
  declareOutlets();
}

void DetailViewController::declareOutlets() { declareOutlet("webView1", webView1_); }

std::shared_ptr<UIWebView> DetailViewController::webView1() const { return webView1_.lock(); }
void DetailViewController::setWebView1(const std::shared_ptr<UIWebView>& webView) { webView1_ = webView; }
std::int64_t DetailViewController::classId() const { return classId_; }
void DetailViewController::setClassId(std::int64_t classId) { classId_ = classId; }
bool DetailViewController::flag() const { return flag_; }
// Setting this back to false lets the next finished load send the script call again, with the
// classId of that moment.
void DetailViewController::setFlag(bool flag) { flag_ = flag; }
std::shared_ptr<BannerAdView> DetailViewController::_bannerView() const { return bannerView_; }
void DetailViewController::set_bannerView(std::shared_ptr<BannerAdView> bannerView) {
  bannerView_ = std::move(bannerView);
}

void DetailViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  std::shared_ptr<UIWebView> webView = webView1();
  if (webView) {
    std::optional<std::string> path = NSBundle::mainBundle()->pathForResource("lesson", "html");
    std::shared_ptr<NSURL> url = path ? NSURL::initFileURLWithPath(*path) : nullptr;
    // When the page is not in the bundle no request is made, but the delegate and the banner are
    // still set up.
    if (url) webView->loadRequest(std::make_shared<NSURLRequest>(url));
    // Only after the load has been asked for; its events arrive later, on the main queue.
    webView->setDelegate(std::weak_ptr<UIWebViewDelegate>(sharedAs<DetailViewController>()));
  }
  setUpBottomBanner(*this);
}

void DetailViewController::didReceiveMemoryWarning() { UIViewController::didReceiveMemoryWarning(); }

bool DetailViewController::webViewShouldStartLoadWithRequestNavigationType(const std::shared_ptr<UIWebView>&,
                                                                           const std::shared_ptr<NSURLRequest>&,
                                                                           UIWebViewNavigationType) {
  // Lets every navigation go ahead, including the initial page load.
  return true;
}

// Nothing to do yet: the script call has to wait until the page has loaded and its functions
// exist.
void DetailViewController::webViewDidStartLoad(const std::shared_ptr<UIWebView>&) {}

void DetailViewController::webViewDidFinishLoad(const std::shared_ptr<UIWebView>& webView) {
  // A page can finish loading more than once, for example after a link is followed; only the first
  // finish gets past this check.
  if (flag_) return;
  // The call goes to the web view that finished, not to the outlet; its result is not used.
  if (webView) webView->stringByEvaluatingJavaScriptFromString(lessonScriptCall(classId_));
  flag_ = true;
}

void DetailViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  // Counted on each appearance, not once per load, so returning to the screen opens a new page
  // view.
  AnalyticsClient::beginLogPageView(kPageName);
}

void DetailViewController::viewWillDisappear(bool animated) {
  UIViewController::viewWillDisappear(animated);
  AnalyticsClient::endLogPageView(kPageName);
}
