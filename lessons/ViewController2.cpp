#include "lessons/ViewController2.h"

#include <utility>

#include "BuildSettings.h"
#include "lessons/DetailViewController.h"
#include "lessons/ImageLoader.h"
#include "lessons/LessonList.h"
#include "platform/foundation/NSLog.h"
#include "platform/services/Analytics.h"
#include "platform/services/HTTPClient.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIStoryboard.h"

namespace {
constexpr const char* kPageName = "PageClasses";
constexpr const char* kCellIdentifier = "classCell";
constexpr const char* kLessonPageIdentifier = "detailView";
constexpr std::int64_t kIconTag = 1;
constexpr std::int64_t kTitleTag = 2;
constexpr std::int64_t kDateTag = 3;
}  // namespace

NS_REGISTER_CLASS(ViewController2);

ViewController2::ViewController2(std::optional<std::string> nibName, std::shared_ptr<NSBundle> bundle)
    : UIViewController(std::move(nibName), std::move(bundle)), json_(jsonNull()) {
  declareOutlets();
}

ViewController2::ViewController2(NSCoder& coder) : UIViewController(coder), json_(jsonNull()) { declareOutlets(); }

void ViewController2::declareOutlets() { declareOutlet("tableView2", tableView2_); }

std::shared_ptr<UITableView> ViewController2::tableView2() const { return tableView2_.lock(); }
void ViewController2::setTableView2(const std::shared_ptr<UITableView>& tableView) { tableView2_ = tableView; }

JsonValue ViewController2::json() const { return json_; }
void ViewController2::setJson(JsonValue json) { json_ = std::move(json); }

void ViewController2::viewDidLoad() {
  UIViewController::viewDidLoad();
  // The completion holds the screen until the client has called it and let it go; the
  // request handle given back is not kept.
  HTTPClient::sharedClient()
      ->requestMethodURLStringParametersEncodingHeaders("GET", BuildSettings::kLessonListAddress, {},
                                                        HTTPParameterEncoding::Default, {})
      ->responseJSONOptionsCompletionHandler(
          JSONReadingOptions::Default,
          [self = sharedAs<ViewController2>()](std::shared_ptr<NSURLRequest> request,
                                               std::shared_ptr<NSHTTPURLResponse> response, JsonDocument body,
                                               std::shared_ptr<NSError> error) {
            self->handleClassListResponse(request, response, body, error);
          });
}

void ViewController2::didReceiveMemoryWarning() { UIViewController::didReceiveMemoryWarning(); }

void ViewController2::handleClassListResponse(const std::shared_ptr<NSURLRequest>&,
                                              const std::shared_ptr<NSHTTPURLResponse>&, const JsonDocument& body,
                                              const std::shared_ptr<NSError>&) {
  // The status and the error decide nothing: any parsed body becomes the list. With no body
  // (a failed transfer, a body that is not JSON) there is no list to show, and the table keeps
  // showing no rows.
  if (!body) return;
  json_ = jsonFromObject(body);
  NSLog(decimalText(lessonCount(json_)));
  auto self = sharedAs<ViewController2>();
  // Each step reads the outlet anew; without a table there is nothing to fill.
  if (auto table = tableView2()) table->setDataSource(self);
  if (auto table = tableView2()) table->setDelegate(self);
  if (auto table = tableView2()) table->reloadData();
}

std::shared_ptr<UITableViewCell> ViewController2::tableViewCellForRowAtIndexPath(
    const std::shared_ptr<UITableView>&, const std::shared_ptr<NSIndexPath>& indexPath) {
  std::shared_ptr<UITableView> table = tableView2();
  std::shared_ptr<UITableViewCell> cell = table ? table->dequeueReusableCellWithIdentifier(kCellIdentifier) : nullptr;
  if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, kCellIdentifier);
  cell->setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
  const std::int64_t row = indexPath ? indexPath->row() : -1;

  // The image view keeps what it shows until the new icon arrives: a reused cell goes on
  // showing its previous icon meanwhile, and of several requests for one image view the one
  // that completes last decides.
  if (auto imageView = std::dynamic_pointer_cast<UIImageView>(cell->viewWithTag(kIconTag))) {
    if (std::optional<std::string> icon = lessonIconAddress(json_, row)) {
      ImageLoader::sharedImageLoader()->loadImage(
          *icon, [imageView](std::shared_ptr<UIImage> image, const std::string& urlString) {
            showLoadedIcon(imageView, image, urlString);
          });
    } else {
      // A row with no icon address has no icon to wait for.
      imageView->setImage(nullptr);
    }
  }
  if (auto title = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(kTitleTag))) {
    title->setText(lessonTitle(json_, row));
  }
  if (auto date = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(kDateTag))) {
    date->setText(lessonDate(json_, row));
  }
  return cell;
}

std::int64_t ViewController2::tableViewNumberOfRowsInSection(const std::shared_ptr<UITableView>&, std::int64_t) {
  return lessonCount(json_);
}

void ViewController2::tableViewDidSelectRowAtIndexPath(const std::shared_ptr<UITableView>&,
                                                       const std::shared_ptr<NSIndexPath>& indexPath) {
  std::shared_ptr<UIStoryboard> board = storyboard();
  if (!board || !indexPath) return;
  auto page = std::dynamic_pointer_cast<DetailViewController>(
      board->instantiateViewControllerWithIdentifier(kLessonPageIdentifier));
  if (!page) return;
  page->setClassId(lessonNumber(json_, indexPath->row()));
  // Without a navigation controller the page is dropped unseen. The row is left selected.
  if (auto navigation = navigationController()) navigation->pushViewControllerAnimated(page, true);
}

void ViewController2::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  AnalyticsClient::beginLogPageView(kPageName);
}

void ViewController2::viewWillDisappear(bool animated) {
  UIViewController::viewWillDisappear(animated);
  AnalyticsClient::endLogPageView(kPageName);
}

void ViewController2::showLoadedIcon(const std::shared_ptr<UIImageView>& imageView,
                                     const std::shared_ptr<UIImage>& image, const std::string&) {
  imageView->setImage(image);
}
