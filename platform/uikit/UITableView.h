// Tables: a scrolling list of rows in sections, filled by a data source.
//
// The table asks its data source for counts and header titles when it reloads, and for the
// cell of each row that comes into view (on reload and while scrolling); rows that leave the
// view hand their cells to the reuse pool, from which dequeueReusableCellWithIdentifier
// gives them back. Rows are kRowHeight points high; a section with a header title starts
// with a header kSectionHeaderHeight points high. Every operation runs on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NSIndexPath.h"
#include "platform/uikit/UITableViewCell.h"
#include "platform/uikit/UIView.h"

class UITableView;

// What fills a table. Screens adopt it next to UIViewController; the table holds it weakly.
class UITableViewDataSource {
 public:
  virtual ~UITableViewDataSource() = default;

  // The number of rows in a section (a negative answer counts as 0).
  virtual std::int64_t tableViewNumberOfRowsInSection(const std::shared_ptr<UITableView>& tableView,
                                                      std::int64_t section) = 0;
  // The cell of a row, configured. nullptr leaves the row without a cell (and writes a log
  // line).
  virtual std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(
      const std::shared_ptr<UITableView>& tableView, const std::shared_ptr<NSIndexPath>& indexPath) = 0;

  // The number of sections; one unless answered (a negative answer counts as 0).
  virtual std::int64_t numberOfSectionsInTableView(const std::shared_ptr<UITableView>& tableView);
  // A section's header title; none (no header) unless answered.
  virtual std::optional<std::string> tableViewTitleForHeaderInSection(const std::shared_ptr<UITableView>& tableView,
                                                                      std::int64_t section);
};

// What hears of the user's choices in a table. The table holds it weakly.
class UITableViewDelegate {
 public:
  virtual ~UITableViewDelegate() = default;

  // The user has selected a row (it is selected by then). Nothing unless answered.
  virtual void tableViewDidSelectRowAtIndexPath(const std::shared_ptr<UITableView>& tableView,
                                                const std::shared_ptr<NSIndexPath>& indexPath);
};

enum UITableViewScrollPosition : std::int64_t {
  // Scroll as little as brings the row wholly into view.
  UITableViewScrollPositionNone = 0,
  UITableViewScrollPositionTop = 1,
  UITableViewScrollPositionMiddle = 2,
  UITableViewScrollPositionBottom = 3,
};

class UITableView : public UIView {
 public:
  static constexpr double kRowHeight = 44;
  static constexpr double kSectionHeaderHeight = 28;
  // Cells kept per reuse identifier in the reuse pool at most; more are let go.
  static constexpr std::size_t kMaxPooledCellsPerIdentifier = 64;

  explicit UITableView(CGRect frame = CGRect{});

  // The data source and delegate, held weakly: each call locks them first and is skipped
  // when they are gone. nullptr for none. Setting the data source makes the table reload
  // before it is next shown or read (no table call is made from inside the setter).
  void setDataSource(const std::shared_ptr<UITableViewDataSource>& dataSource);
  std::shared_ptr<UITableViewDataSource> dataSource() const;
  void setDelegate(const std::shared_ptr<UITableViewDelegate>& delegate);
  std::shared_ptr<UITableViewDelegate> delegate() const;

  // A cell for identifier: a used cell of that identifier from the reuse pool, else a new
  // cell from the prototype registered under it, else nullptr.
  std::shared_ptr<UITableViewCell> dequeueReusableCellWithIdentifier(const std::string& identifier);
  // Registers how new cells of a reuse identifier are made (the storyboard registers each
  // prototype of the table here); replaces an earlier factory of that identifier.
  void registerCellFactoryForCellReuseIdentifier(std::function<std::shared_ptr<UITableViewCell>()> factory,
                                                 const std::string& identifier);
  // The identifiers that have a factory, in order.
  std::vector<std::string> registeredCellReuseIdentifiers() const;

  // The index path of a cell the table shows now; nullptr for any other cell (one in the
  // reuse pool, one of another table, nullptr).
  std::shared_ptr<NSIndexPath> indexPathForCell(const std::shared_ptr<UITableViewCell>& cell) const;
  // The cell the table shows now for a row; nullptr when the row is not in view.
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(const std::shared_ptr<NSIndexPath>& indexPath) const;

  // Asks the data source afresh for the section count, the row counts and header titles,
  // and the cells of the rows in view; every cell shown before goes to the reuse pool first.
  // Clears the selection. With no data source the table has no sections.
  void reloadData();
  // Runs a reload or view update that is due (after setDataSource, setFrame or a reload
  // asked for while the table was already asking its data source). The getters below for
  // the table's content run it first; the main queue runs it at its next turn too.
  void layoutIfNeeded();

  // The content as last loaded.
  std::int64_t numberOfSections();
  std::int64_t numberOfRowsInSection(std::int64_t section);
  std::optional<std::string> headerTitleForSection(std::int64_t section);
  // Rectangles in the table's content coordinates (row 0 of section 0 starts at y 0, or
  // below its header); a zero rectangle for a section or row the table does not have.
  CGRect rectForHeaderInSection(std::int64_t section);
  CGRect rectForRowAtIndexPath(const std::shared_ptr<NSIndexPath>& indexPath);
  // The rows in view, top to bottom, and the cells shown for them (a row whose cell the data
  // source did not give has none).
  std::vector<std::shared_ptr<NSIndexPath>> indexPathsForVisibleRows();
  std::vector<std::shared_ptr<UITableViewCell>> visibleCells();

  // Scrolling. The content offset's y is the content coordinate at the table's top edge,
  // kept between 0 and the content height minus the frame height; x stays 0.
  CGSize contentSize();
  CGPoint contentOffset() const;
  void setContentOffset(CGPoint offset);
  void scrollToRowAtIndexPathAtScrollPositionAnimated(const std::shared_ptr<NSIndexPath>& indexPath,
                                                      UITableViewScrollPosition position, bool animated);

  // Selection: one row at most. It stays selected until deselected or the table reloads.
  std::shared_ptr<NSIndexPath> indexPathForSelectedRow() const;
  void deselectRowAtIndexPathAnimated(const std::shared_ptr<NSIndexPath>& indexPath, bool animated);
  // What the user's tap on a row does: the row becomes the selected row, then the delegate
  // is told. false (and nothing happens) when the row is not in view.
  bool touchRowAtIndexPath(const std::shared_ptr<NSIndexPath>& indexPath);

  void setFrame(CGRect frame) override;

 private:
  struct Section {
    std::int64_t rows = 0;
    std::optional<std::string> title;
    double top = 0;  // content y of the section's header (or first row)
  };
  using RowKey = std::pair<std::int64_t, std::int64_t>;

  std::shared_ptr<UITableView> selfTable();
  void scheduleLayout();
  void performReload();
  void updateVisibleRows();
  void enqueueCell(const std::shared_ptr<UITableViewCell>& cell);
  double rowTop(std::int64_t section, std::int64_t row) const;
  double maxOffset() const;
  bool hasRow(std::int64_t section, std::int64_t row) const;

  std::weak_ptr<UITableViewDataSource> dataSource_;
  std::weak_ptr<UITableViewDelegate> delegate_;
  std::map<std::string, std::function<std::shared_ptr<UITableViewCell>()>> factories_;
  std::vector<std::string> factoryOrder_;
  std::map<std::string, std::vector<std::shared_ptr<UITableViewCell>>> pool_;
  std::map<RowKey, std::shared_ptr<UITableViewCell>> visible_;
  std::vector<RowKey> visibleRows_;
  std::vector<Section> sections_;
  double contentHeight_ = 0;
  double offset_ = 0;
  std::optional<RowKey> selected_;
  bool needsReload_ = true;
  bool needsUpdate_ = false;
  bool layoutScheduled_ = false;
  bool inDataSourceCall_ = false;
};
