/*
 * Shows a sectioned table of letters and plays a recording when a row's button is tapped. Loading
 * the view fills json_, which then answers the table's questions about counts, headers and cell
 * texts. A tap carries only the button, so the handler climbs to its cell, asks the table for the
 * row and turns that into a sound name. The view must therefore load before the table is served,
 * and the table, the cells and the tap handler all rely on the same outlet.
 */
#include "chart/ViewController.h"

#include "chart/BottomBanner.h"
#include "chart/LetterTable.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSLog.h"
#include "platform/services/Analytics.h"
#include "platform/uikit/UILabel.h"

NS_REGISTER_CLASS(ViewController);

namespace {
constexpr const char* kPageName = "PageLetters";
constexpr const char* kCellIdentifier = "letterCell";

// The labels of a letter cell: tag and the letter's key it shows.
struct LetterLabel {
  std::int64_t tag;
  const char* key;
};
constexpr LetterLabel kLetterLabels[] = {{1, "letter"}, {2, "title"}, {3, "inf"}};
// Must differ from the label tags, because a lookup by tag yields a single view.
constexpr std::int64_t kButtonTag = 4;
}  // namespace

ViewController::ViewController(std::optional<std::string> nibName, std::shared_ptr<NSBundle> bundle)
    : UIViewController(std::move(nibName), std::move(bundle)), json_(jsonNull()) {
  // Both constructors declare the outlet under the same name, so it can be connected whichever of
  // them made the screen.
  declareOutlet("tableView1", tableView1_);
}

ViewController::ViewController(NSCoder& coder) : UIViewController(coder), json_(jsonNull()) {
  declareOutlet("tableView1", tableView1_);
}

// The reference is to the member itself, so a later setJson changes what a holder of it sees.
const JsonValue& ViewController::json() const { return json_; }
void ViewController::setJson(JsonValue json) { json_ = std::move(json); }
std::shared_ptr<BannerAdView> ViewController::_bannerView() const { return bannerView_; }
void ViewController::set_bannerView(std::shared_ptr<BannerAdView> bannerView) { bannerView_ = std::move(bannerView); }
std::shared_ptr<AVAudioPlayer> ViewController::player() const { return player_; }
void ViewController::setPlayer(std::shared_ptr<AVAudioPlayer> player) { player_ = std::move(player); }
// Locking gives the caller a strong pointer, which keeps the table alive while it is being used.
std::shared_ptr<UITableView> ViewController::tableView1() const { return tableView1_.lock(); }
void ViewController::setTableView1(const std::shared_ptr<UITableView>& tableView) { tableView1_ = tableView; }

void ViewController::viewDidLoad() {
  UIViewController::viewDidLoad();

  // A missing or unreadable file reads as no bytes, which, like bytes that are no JSON, give
  // the null value: the chart then has no sections.
  auto path = NSBundle::mainBundle()->pathForResource(kLetterTableName, kLetterTableType);
  auto data = path ? NSData::initWithContentsOfFile(*path) : nullptr;
  // The table's counts come from json, so it is filled before the table gets its data source
  // below.
  setJson(data ? jsonFromData(data->bytes()) : jsonNull());

  auto self = sharedAs<ViewController>();
  if (auto table = tableView1()) {
    table->setDataSource(self);
    table->setDelegate(self);
  }

  setUpBottomBanner(*this);
}

void ViewController::didReceiveMemoryWarning() { UIViewController::didReceiveMemoryWarning(); }

std::shared_ptr<UITableViewCell> ViewController::tableViewCellForRowAtIndexPath(
    const std::shared_ptr<UITableView>& /*tableView*/, const std::shared_ptr<NSIndexPath>& indexPath) {
  // With no table connected there is nothing to dequeue from: the row gets a plain cell.
  auto table = tableView1();
  auto cell = table ? table->dequeueReusableCellWithIdentifier(kCellIdentifier) : nullptr;
  // A plain cell has none of the prototype's tagged views, so the steps below find no label or
  // button and leave it blank.
  if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, kCellIdentifier);
  if (!indexPath) return cell;  // names no row: nothing to show
  const std::int64_t section = indexPath->section();
  const std::int64_t row = indexPath->row();

  for (const auto& [tag, key] : kLetterLabels) {
    // Runs for reused cells too, so each label found is given this row's text in place of the one
    // it showed for an earlier row.
    if (auto label = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(tag))) {
      label->setText(letterRowText(json(), section, row, key));
    }
  }

  NSLog("section:" + decimalText(section) + " row:" + decimalText(row));

  if (auto button = std::dynamic_pointer_cast<UIButton>(cell->viewWithTag(kButtonTag))) {
    // No row is stored with the button; buttonClicked works it out at the time of the tap, so a
    // cell reused for another row still plays the right letter.
    button->addTargetActionForControlEvents(sharedAs<ViewController>(), &ViewController::buttonClicked,
                                            UIControlEventTouchUpInside);
  }
  return cell;
}

std::int64_t ViewController::tableViewNumberOfRowsInSection(const std::shared_ptr<UITableView>& /*tableView*/,
                                                            std::int64_t section) {
  return letterRowCount(json(), section);
}

std::int64_t ViewController::numberOfSectionsInTableView(const std::shared_ptr<UITableView>& /*tableView*/) {
  return letterSectionCount(json());
}

std::optional<std::string> ViewController::tableViewTitleForHeaderInSection(
    const std::shared_ptr<UITableView>& /*tableView*/, std::int64_t section) {
  return letterSectionHeader(json(), section);
}

// For section 2, row 3 the item number is 11: the log line reads "Item:11" and the resource looked
// up is "12.caf".
void ViewController::buttonClicked(const std::shared_ptr<UIButton>& sender) {
  // The button sits in the cell's content view, which sits in the cell.
  auto parent = sender ? sender->superview() : nullptr;
  auto cell = std::dynamic_pointer_cast<UITableViewCell>(parent ? parent->superview() : nullptr);
  auto table = tableView1();
  if (!cell || !table) return;
  auto indexPath = table->indexPathForCell(cell);
  if (!indexPath) return;
  // A row so far down that its item number does not fit names no sound: nothing to log.
  auto item = itemNumber(indexPath->section(), indexPath->row());
  if (!item) return;

  NSLog(itemLogText(*item));

  auto soundName = letterSoundName(*item);
  auto url = soundName ? NSBundle::mainBundle()->URLForResource(*soundName, kLetterSoundType) : nullptr;
  std::shared_ptr<NSError> error;
  // The player is kept in the property because a local one would be released on return, cutting
  // the sound off. Storing the new player also drops this screen's hold on the previous one.
  setPlayer(AVAudioPlayer::initWithContentsOfURLError(url, &error));
  if (auto current = player()) current->play();
}

void ViewController::adReceived() { NSLog("didReceived"); }
void ViewController::adFailedToReceive(std::shared_ptr<NSError> error) {
  // The error may be null, so a fixed text stands in for its description.
  NSLog("Error:" + (error ? error->description() : std::string("(null)")));
}
void ViewController::adWillLeaveApplication() { NSLog("leave"); }
void ViewController::adWillBeShown() { NSLog("exposure"); }
void ViewController::adClicked() { NSLog("click"); }
void ViewController::adWillClose() { NSLog("close"); }

void ViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  // The name passed here must be the one passed in viewWillDisappear, so that the opening and
  // closing of the page view pair up.
  AnalyticsClient::beginLogPageView(kPageName);
}

void ViewController::viewWillDisappear(bool animated) {
  UIViewController::viewWillDisappear(animated);
  AnalyticsClient::endLogPageView(kPageName);
}
