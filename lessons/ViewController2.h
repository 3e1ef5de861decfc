// The lesson list screen: fetches the lesson list from the lesson server when its view has
// loaded, keeps it as its lesson list document and shows it as its table, one row per lesson.
// Each row shows the lesson's icon (through the shared image loader), title and date; choosing
// a row opens the lesson page for that lesson. Page views are reported as "PageClasses".
//
// The screen becomes its table's data source and delegate only once the list has arrived, so
// until then the table shows no rows. The list is fetched once per screen: coming back to the
// screen changes nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSClass.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSHTTPURLResponse.h"
#include "platform/foundation/NSIndexPath.h"
#include "platform/foundation/NSURL.h"
#include "platform/json/JsonValue.h"
#include "platform/media/UIImage.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UIViewController.h"

class ViewController2 : public UIViewController, public UITableViewDataSource, public UITableViewDelegate {
 public:
  ViewController2(std::optional<std::string> nibName, std::shared_ptr<NSBundle> bundle);
  explicit ViewController2(NSCoder& coder);

  // The lesson table of the storyboard scene (weak outlet; nullptr once the table is gone).
  std::shared_ptr<UITableView> tableView2() const;
  void setTableView2(const std::shared_ptr<UITableView>& tableView);
  // The lesson list document: the null value until the list has arrived.
  JsonValue json() const;
  void setJson(JsonValue json);

  // Sends the lesson list request (one GET of the build's lesson list address, the body read
  // as JSON); its completion holds the screen until it has run.
  void viewDidLoad() override;
  void didReceiveMemoryWarning() override;

  // A row's cell from the prototype "classCell" of tableView2: disclosure indicator, the
  // icon asked of the shared image loader (set on the tag-1 image view when it arrives), the
  // title on the tag-2 label and the date on the tag-3 label.
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(const std::shared_ptr<UITableView>& tableView,
                                                                  const std::shared_ptr<NSIndexPath>& indexPath) override;
  // The number of lessons in the document, for any section.
  std::int64_t tableViewNumberOfRowsInSection(const std::shared_ptr<UITableView>& tableView,
                                              std::int64_t section) override;
  // Opens the lesson page "detailView" of the screen's storyboard for the row's lesson number
  // and pushes it, animated, onto the screen's navigation controller (nothing is shown
  // without one). The row stays selected.
  void tableViewDidSelectRowAtIndexPath(const std::shared_ptr<UITableView>& tableView,
                                        const std::shared_ptr<NSIndexPath>& indexPath) override;

  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // The lesson list request's completion, on the main thread: the parsed body becomes the
  // document (whatever the status), its row count goes to the log as a bare decimal line, and
  // the screen becomes its table's data source and delegate and reloads it. Without a parsed
  // body the screen stays as it was: no rows, nothing logged.
  void handleClassListResponse(const std::shared_ptr<NSURLRequest>& request,
                               const std::shared_ptr<NSHTTPURLResponse>& response, const JsonDocument& body,
                               const std::shared_ptr<NSError>& error);

  // The icon completion of a row: sets the image (none empties the view) on the image view it
  // was asked for, which it holds until the image loader lets go of it.
  static void showLoadedIcon(const std::shared_ptr<UIImageView>& imageView, const std::shared_ptr<UIImage>& image,
                             const std::string& urlString);

 private:
  void declareOutlets();

  std::weak_ptr<UITableView> tableView2_;
  JsonValue json_;
};
