// The letter chart screen: the letter table as a sectioned table of letters, each row with a
// button that plays the letter's recorded pronunciation, the bottom banner and the screen's
// page views ("PageLetters").
//
// The storyboard makes the screen (scene "letters") and connects its table outlet
// tableView1, whose prototype "letterCell" carries labels tagged 1 to 3 and a button tagged 4
// in its content view. Everything here runs on the main thread, except the banner callbacks,
// which only write their log line.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSClass.h"
#include "platform/foundation/NSError.h"
#include "platform/json/JsonValue.h"
#include "platform/media/AVAudioPlayer.h"
#include "platform/services/banner/BannerAdView.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UIViewController.h"

class ViewController : public UIViewController,
                       public UITableViewDataSource,
                       public UITableViewDelegate,
                       public BannerAdViewDelegate {
 public:
  // Both give the initial state (json the null value; no banner, player or table) and hand
  // their arguments unchanged to the base initialiser.
  ViewController(std::optional<std::string> nibName, std::shared_ptr<NSBundle> bundle);
  explicit ViewController(NSCoder& coder);

  // The letter table, read when the view loads; the null value until then.
  const JsonValue& json() const;
  void setJson(JsonValue json);
  // The bottom banner, made when the view loads; nullptr until then.
  std::shared_ptr<BannerAdView> _bannerView() const;
  void set_bannerView(std::shared_ptr<BannerAdView> bannerView);
  // The player of the last letter sound; replaced on every tap of a letter's button.
  std::shared_ptr<AVAudioPlayer> player() const;
  void setPlayer(std::shared_ptr<AVAudioPlayer> player);
  // The chart's table (weak outlet); nullptr when not connected or gone.
  std::shared_ptr<UITableView> tableView1() const;
  void setTableView1(const std::shared_ptr<UITableView>& tableView);

  // Reads the letter table from the main bundle's "letters.json", makes the screen its
  // table's data source and delegate, and sets up the bottom banner. It does not reload the
  // table: the table loads itself once its data source is set.
  void viewDidLoad() override;
  // Only the base handler: the letter table, the banner and the player stay.
  void didReceiveMemoryWarning() override;

  // The cell of a row, taken from tableView1 (never from the table that asks): the letter's
  // three texts in labels 1 to 3, one "section:<s> row:<r>" log line, and the button tagged 4
  // connected to buttonClicked. A view that is missing or of another kind is left out.
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(
      const std::shared_ptr<UITableView>& tableView, const std::shared_ptr<NSIndexPath>& indexPath) override;
  // The counts and header texts of the letter table in json, for whichever table asks.
  std::int64_t tableViewNumberOfRowsInSection(const std::shared_ptr<UITableView>& tableView,
                                              std::int64_t section) override;
  std::int64_t numberOfSectionsInTableView(const std::shared_ptr<UITableView>& tableView) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(const std::shared_ptr<UITableView>& tableView,
                                                              std::int64_t section) override;

  // The action of a letter's button: plays the sound of the row the button's cell occupies
  // in tableView1 now, after logging "Item:<n>". With no cell, no table or no row for the
  // cell it does nothing; with no sound resource (or one that is no sound) the line is
  // logged, player becomes nullptr and nothing plays.
  void buttonClicked(const std::shared_ptr<UIButton>& sender);

  // The banner's events, each written to the log as one line and nothing else. They touch no
  // property: adWillBeShown arrives on the banner client's own thread, and
  // adFailedToReceive may come from inside the banner's load request.
  void adReceived() override;
  void adFailedToReceive(std::shared_ptr<NSError> error) override;
  void adWillLeaveApplication() override;
  void adWillBeShown() override;
  void adClicked() override;
  void adWillClose() override;

  // Page views: the base handler first, then "PageLetters" is opened or closed.
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

 private:
  JsonValue json_;
  std::shared_ptr<BannerAdView> bannerView_;
  std::shared_ptr<AVAudioPlayer> player_;
  std::weak_ptr<UITableView> tableView1_;
};
