// The lesson page: shows the bundle's lesson page "lesson.html" in the scene's web view and,
// when the page has finished loading for the first time, tells its script the lesson number
// with one call loadClass(<number>). A bottom banner runs along the screen's bottom edge;
// page views are reported as "PageDetail".
//
// The lesson list makes the page from the storyboard identifier "detailView", sets classId
// and pushes it. The page is its web view's delegate and its banner's delegate; both hold it
// weakly, so no callback reaches a page that is gone. Of the banner's callbacks it answers
// none.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSClass.h"
#include "platform/foundation/NSURL.h"
#include "platform/media/UIWebView.h"
#include "platform/services/banner/BannerAdView.h"
#include "platform/uikit/UIViewController.h"

// The script call that tells the lesson page its lesson number: "loadClass(", the number in
// decimal (a minus sign for negatives, no leading zeros) and ")", nothing before or after.
std::string lessonScriptCall(std::int64_t lessonNumber);

class DetailViewController : public UIViewController, public UIWebViewDelegate, public BannerAdViewDelegate {
 public:
  DetailViewController(std::optional<std::string> nibName, std::shared_ptr<NSBundle> bundle);
  explicit DetailViewController(NSCoder& coder);

  // The scene's web view (weak outlet; nullptr once it is gone).
  std::shared_ptr<UIWebView> webView1() const;
  void setWebView1(const std::shared_ptr<UIWebView>& webView);
  // The lesson number the page's script is given; 1 unless set.
  std::int64_t classId() const;
  void setClassId(std::int64_t classId);
  // Whether the script call has been made; it is made once in the page's life.
  bool flag() const;
  void setFlag(bool flag);
  // The bottom banner, made when the view loads.
  std::shared_ptr<BannerAdView> _bannerView() const;
  void set_bannerView(std::shared_ptr<BannerAdView> bannerView);

  // Starts loading the lesson page into webView1, then becomes the web view's delegate, then
  // sets up the bottom banner. Without the resource or the web view nothing is loaded; the
  // banner is set up all the same.
  void viewDidLoad() override;
  void didReceiveMemoryWarning() override;

  // Every load may start, whatever its request and navigation type.
  bool webViewShouldStartLoadWithRequestNavigationType(const std::shared_ptr<UIWebView>& webView,
                                                       const std::shared_ptr<NSURLRequest>& request,
                                                       UIWebViewNavigationType navigationType) override;
  void webViewDidStartLoad(const std::shared_ptr<UIWebView>& webView) override;
  // On the first finished load: "loadClass(" + classId in decimal + ")" on the web view that
  // finished; flag is set once that call has returned, whatever it gave. Later finishes do
  // nothing.
  void webViewDidFinishLoad(const std::shared_ptr<UIWebView>& webView) override;

  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

 private:
  void declareOutlets();

  std::weak_ptr<UIWebView> webView1_;
  std::int64_t classId_;
  bool flag_;
  std::shared_ptr<BannerAdView> bannerView_;
};
