/*
 * Lays out rows of one fixed height under optional section headers, and keeps cells only for rows
 * that meet the visible band. A reload asks the data source for counts and titles, stacks the
 * sections into content coordinates, then has updateVisibleRows pool the cells of leaving rows and
 * ask for cells for entering ones. needsReload_ and needsUpdate_ mark pending work, which runs in
 * one scheduled pass on the main queue or earlier, when a method that calls layoutIfNeeded needs
 * the result. While inDataSourceCall_ is set no new pass starts, so a data source may call back
 * into the table.
 */
#include "platform/uikit/UITableView.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSLog.h"
#include "platform/json/JsonValue.h"

namespace {
// More sections than this are not kept (a log line says so): a section costs memory, rows do not.
constexpr std::int64_t kMaxSections = 100000;
}  // namespace

// A cell starts with an empty frame; updateVisibleRows gives it its place and size when it enters
// the view.
UITableViewCell::UITableViewCell(UITableViewCellStyle style, std::optional<std::string> reuseIdentifier)
    : UIView(CGRect{}), style_(style), reuseIdentifier_(std::move(reuseIdentifier)) {}

UITableViewCellStyle UITableViewCell::style() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return style_;
}

const std::optional<std::string>& UITableViewCell::reuseIdentifier() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return reuseIdentifier_;
}

// Makes the content view on first use and puts it at index 0, behind subviews the cell already
// has. contentView_ is set before the insertion, so a call that leads back here returns at once.
void UITableViewCell::prepareSubviews() {
  if (contentView_) return;
  contentView_ = std::make_shared<UIView>(bounds());
  insertSubviewAtIndex(contentView_, 0);
}

std::shared_ptr<UIView> UITableViewCell::contentView() {
  PLATFORM_ASSERT_MAIN_THREAD();
  prepareSubviews();
  return contentView_;
}

UITableViewCellAccessoryType UITableViewCell::accessoryType() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return accessoryType_;
}

void UITableViewCell::setAccessoryType(UITableViewCellAccessoryType type) {
  PLATFORM_ASSERT_MAIN_THREAD();
  accessoryType_ = type;
}

bool UITableViewCell::isSelected() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return selected_;
}

void UITableViewCell::setSelected(bool selected) {
  PLATFORM_ASSERT_MAIN_THREAD();
  selected_ = selected;
}

// Keeps the content view as large as the cell. One not made yet needs nothing here, as
// prepareSubviews starts it from the bounds of that moment.
void UITableViewCell::setFrame(CGRect frame) {
  UIView::setFrame(frame);
  if (contentView_) contentView_->setFrame(bounds());
}

std::int64_t UITableViewDataSource::numberOfSectionsInTableView(const std::shared_ptr<UITableView>&) { return 1; }

std::optional<std::string> UITableViewDataSource::tableViewTitleForHeaderInSection(const std::shared_ptr<UITableView>&,
                                                                                   std::int64_t) {
  return std::nullopt;
}

void UITableViewDelegate::tableViewDidSelectRowAtIndexPath(const std::shared_ptr<UITableView>&,
                                                           const std::shared_ptr<NSIndexPath>&) {}

UITableView::UITableView(CGRect frame) : UIView(frame) {}

// Gives nullptr while no shared_ptr owns the table, for example during construction; callers then
// skip the data source and the delegate, which are handed a shared_ptr to the table.
std::shared_ptr<UITableView> UITableView::selfTable() {
  return std::static_pointer_cast<UITableView>(weak_from_this().lock());
}

// The data source is held weakly, so its owner must keep it alive. needsReload_ stays set even
// when scheduleLayout cannot schedule yet, and the next layoutIfNeeded does the reload.
void UITableView::setDataSource(const std::shared_ptr<UITableViewDataSource>& dataSource) {
  PLATFORM_ASSERT_MAIN_THREAD();
  dataSource_ = dataSource;
  needsReload_ = true;
  scheduleLayout();
}

std::shared_ptr<UITableViewDataSource> UITableView::dataSource() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return dataSource_.lock();
}

void UITableView::setDelegate(const std::shared_ptr<UITableViewDelegate>& delegate) {
  PLATFORM_ASSERT_MAIN_THREAD();
  delegate_ = delegate;
}

std::shared_ptr<UITableViewDelegate> UITableView::delegate() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return delegate_.lock();
}

// Prefers the cell pooled last, then a new one from the registered factory; nullptr when the
// identifier has neither. A pooled cell has only been unselected and taken out of its superview,
// so the data source must set again whatever content differs between rows.
std::shared_ptr<UITableViewCell> UITableView::dequeueReusableCellWithIdentifier(const std::string& identifier) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (auto it = pool_.find(identifier); it != pool_.end() && !it->second.empty()) {
    auto cell = std::move(it->second.back());
    it->second.pop_back();
    return cell;
  }
  if (auto it = factories_.find(identifier); it != factories_.end()) return it->second();
  return nullptr;
}

void UITableView::registerCellFactoryForCellReuseIdentifier(std::function<std::shared_ptr<UITableViewCell>()> factory,
                                                            const std::string& identifier) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (!factory) return;
  // Registering an identifier again replaces its factory but keeps its place in the order, so the
  // list has no duplicates.
  if (!factories_.contains(identifier)) factoryOrder_.push_back(identifier);
  factories_[identifier] = std::move(factory);
}

std::vector<std::string> UITableView::registeredCellReuseIdentifiers() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return factoryOrder_;
}

// Searches the cells of the last layout pass without running a pending one; a cell that has
// scrolled out or waits in the pool gives nullptr.
std::shared_ptr<NSIndexPath> UITableView::indexPathForCell(const std::shared_ptr<UITableViewCell>& cell) const {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (!cell) return nullptr;
  for (const auto& [key, shown] : visible_) {
    if (shown == cell) return std::make_shared<NSIndexPath>(key.first, key.second);
  }
  return nullptr;
}

std::shared_ptr<UITableViewCell> UITableView::cellForRowAtIndexPath(const std::shared_ptr<NSIndexPath>& indexPath) const {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (!indexPath) return nullptr;
  auto it = visible_.find({indexPath->section(), indexPath->row()});
  return it == visible_.end() ? nullptr : it->second;
}

void UITableView::scheduleLayout() {
  if (layoutScheduled_) return;
  // The queued block holds the table weakly, so a pending layout does not keep it alive.
  auto weak = weak_from_this();
  if (weak.expired()) return;  // not owned yet: the first read lays the table out
  layoutScheduled_ = true;
  dispatch_async(dispatch_get_main_queue(), [weak] {
    if (auto object = weak.lock()) {
      auto table = std::static_pointer_cast<UITableView>(object);
      // Cleared before the layout runs, so a change made during it can schedule another pass.
      table->layoutScheduled_ = false;
      table->layoutIfNeeded();
    }
  });
}

void UITableView::reloadData() {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (inDataSourceCall_) {
    // Asked from inside a data-source call: reload once that round is over.
    needsReload_ = true;
    scheduleLayout();
    return;
  }
  performReload();
}

void UITableView::layoutIfNeeded() {
  PLATFORM_ASSERT_MAIN_THREAD();
  // Inside a data-source call the readers answer from the state as it stands: during a reload,
  // sections not asked yet have no counts or titles from the data source.
  if (inDataSourceCall_) return;
  if (needsReload_) {
    performReload();
  } else if (needsUpdate_) {
    updateVisibleRows();
  }
}

// Takes a cell off the screen and keeps it for reuse under its identifier. A cell without an
// identifier, or one that finds its pool full, is let go.
void UITableView::enqueueCell(const std::shared_ptr<UITableViewCell>& cell) {
  cell->removeFromSuperview();
  cell->setSelected(false);
  const auto& identifier = cell->reuseIdentifier();
  if (!identifier) return;
  auto& pooled = pool_[*identifier];
  if (pooled.size() < kMaxPooledCellsPerIdentifier) pooled.push_back(cell);
}

void UITableView::performReload() {
  // Cleared before the data source is asked, so a reloadData from inside those calls sets
  // needsReload_ again and the scheduled pass reloads once more.
  needsReload_ = false;
  needsUpdate_ = false;
  auto me = selfTable();
  selected_.reset();
  // All shown cells go to the pool, since their row numbers may mean other content after the
  // reload; the coming round can reuse them. The selection is dropped for the same reason.
  auto shown = std::move(visible_);
  visible_.clear();
  visibleRows_.clear();
  for (const auto& [key, cell] : shown) enqueueCell(cell);

  sections_.clear();
  inDataSourceCall_ = true;
  std::int64_t count = 0;
  if (auto source = dataSource_.lock(); source && me) count = std::max<std::int64_t>(0, source->numberOfSectionsInTableView(me));
  if (count > kMaxSections) {
    NSLog("UITableView: the data source gave " + decimalText(count) + " sections; only the first " +
          decimalText(kMaxSections) + " are shown");
    count = kMaxSections;
  }
  sections_.resize(static_cast<std::size_t>(count));
  for (std::int64_t s = 0; s < count; ++s) {
    auto& section = sections_[static_cast<std::size_t>(s)];
    // The weak pointer is locked again for each call, because the data source may go away during
    // an earlier one; the remaining sections then get nothing from it. Negative counts become 0.
    if (auto source = dataSource_.lock(); source && me) {
      section.rows = std::max<std::int64_t>(0, source->tableViewNumberOfRowsInSection(me, s));
    }
    if (auto source = dataSource_.lock(); source && me) section.title = source->tableViewTitleForHeaderInSection(me, s);
  }
  inDataSourceCall_ = false;

  // Stacks the sections from 0 down. After a titled section of 3 rows the next top is
  // kSectionHeaderHeight + 3 * kRowHeight; an untitled section adds no header space.
  double y = 0;
  for (auto& section : sections_) {
    section.top = y;
    if (section.title) y += kSectionHeaderHeight;
    y += static_cast<double>(section.rows) * kRowHeight;
  }
  contentHeight_ = y;
  updateVisibleRows();
}

// Never negative: content that fits the frame gives 0, so it cannot scroll, and the clamps that
// use this value have a valid range.
double UITableView::maxOffset() const { return std::max(0.0, contentHeight_ - frame().size.height); }

bool UITableView::hasRow(std::int64_t section, std::int64_t row) const {
  return section >= 0 && section < static_cast<std::int64_t>(sections_.size()) && row >= 0 &&
         row < sections_[static_cast<std::size_t>(section)].rows;
}

// The section must exist, as the index is not checked here; callers pass rows checked by hasRow or
// taken from the visible band. The result is in content coordinates, so offset_ is not subtracted.
double UITableView::rowTop(std::int64_t section, std::int64_t row) const {
  const auto& s = sections_[static_cast<std::size_t>(section)];
  return s.top + (s.title ? kSectionHeaderHeight : 0) + static_cast<double>(row) * kRowHeight;
}

// Brings the cells in line with offset_ and the frame: it finds the rows in view, pools the cells
// that left, then asks for the missing ones.
void UITableView::updateVisibleRows() {
  needsUpdate_ = false;
  auto me = selfTable();
  // The content may have shrunk or the frame grown since offset_ was set.
  offset_ = std::clamp(offset_, 0.0, maxOffset());

  // The rows that meet the band [offset, offset + height).
  std::vector<RowKey> rows;
  const double top = offset_;
  const double bottom = offset_ + frame().size.height;
  if (bottom > top) {
    for (std::int64_t s = 0; s < static_cast<std::int64_t>(sections_.size()); ++s) {
      const auto& section = sections_[static_cast<std::size_t>(s)];
      const double first = section.top + (section.title ? kSectionHeaderHeight : 0);
      const double end = first + static_cast<double>(section.rows) * kRowHeight;
      // Sections lie in order, so once one's rows start at or below the band, no later section can
      // meet it.
      if (first >= bottom) break;
      if (end <= top || section.rows == 0) continue;
      // With first at 0, an offset of 2.5 rows and a height of 4 rows, from is floor(2.5) = 2 and
      // to is ceil(6.5) = 7, so rows 2 to 6 are taken, including those cut at either edge.
      auto from = static_cast<std::int64_t>(std::floor(std::max(0.0, top - first) / kRowHeight));
      auto to = static_cast<std::int64_t>(std::ceil((std::min(bottom, end) - first) / kRowHeight));
      for (std::int64_t r = from; r < to && r < section.rows; ++r) rows.emplace_back(s, r);
    }
  }
  const std::set<RowKey> wanted(rows.begin(), rows.end());

  // Rows leaving the view hand their cells to the pool first, so entering rows can reuse them.
  for (auto it = visible_.begin(); it != visible_.end();) {
    if (wanted.contains(it->first)) {
      ++it;
    } else {
      // The cell is moved out before the erase destroys its entry, and erase gives the iterator to
      // go on with.
      auto cell = std::move(it->second);
      it = visible_.erase(it);
      enqueueCell(cell);
    }
  }
  // Rows count as visible even if the data source then gives no cell for them, so visibleRows_ can
  // hold more rows than visible_.
  visibleRows_ = rows;

  for (const auto& key : rows) {
    // A row that stays in view keeps its cell, and the data source is not asked again.
    if (visible_.contains(key)) continue;
    auto source = dataSource_.lock();
    if (!source || !me) continue;
    inDataSourceCall_ = true;
    auto cell = source->tableViewCellForRowAtIndexPath(me, std::make_shared<NSIndexPath>(key.first, key.second));
    inDataSourceCall_ = false;
    if (!cell) {
      NSLog("UITableView: the data source gave no cell for section " + decimalText(key.first) + " row " +
            decimalText(key.second));
      continue;
    }
    // A cell handed out again for another row moves there; one still in the pool leaves it.
    std::erase_if(visible_, [&cell](const auto& entry) { return entry.second == cell; });
    for (auto& [identifier, pooled] : pool_) std::erase(pooled, cell);
    cell->setFrame(CGRectMake(0, rowTop(key.first, key.second), frame().size.width, kRowHeight));
    // The selection belongs to the row, not the cell, so a selected row that scrolls out and back
    // is shown selected again.
    cell->setSelected(selected_ == key);
    addSubview(cell);
    visible_[key] = cell;
  }
}

std::int64_t UITableView::numberOfSections() {
  layoutIfNeeded();
  return static_cast<std::int64_t>(sections_.size());
}

std::int64_t UITableView::numberOfRowsInSection(std::int64_t section) {
  layoutIfNeeded();
  if (section < 0 || section >= static_cast<std::int64_t>(sections_.size())) return 0;
  return sections_[static_cast<std::size_t>(section)].rows;
}

std::optional<std::string> UITableView::headerTitleForSection(std::int64_t section) {
  layoutIfNeeded();
  if (section < 0 || section >= static_cast<std::int64_t>(sections_.size())) return std::nullopt;
  return sections_[static_cast<std::size_t>(section)].title;
}

// Gives an empty rectangle for an unknown section and for one without a title, which takes no
// header space.
CGRect UITableView::rectForHeaderInSection(std::int64_t section) {
  layoutIfNeeded();
  if (section < 0 || section >= static_cast<std::int64_t>(sections_.size())) return CGRect{};
  const auto& s = sections_[static_cast<std::size_t>(section)];
  if (!s.title) return CGRect{};
  return CGRectMake(0, s.top, frame().size.width, kSectionHeaderHeight);
}

CGRect UITableView::rectForRowAtIndexPath(const std::shared_ptr<NSIndexPath>& indexPath) {
  layoutIfNeeded();
  if (!indexPath || !hasRow(indexPath->section(), indexPath->row())) return CGRect{};
  return CGRectMake(0, rowTop(indexPath->section(), indexPath->row()), frame().size.width, kRowHeight);
}

std::vector<std::shared_ptr<NSIndexPath>> UITableView::indexPathsForVisibleRows() {
  layoutIfNeeded();
  std::vector<std::shared_ptr<NSIndexPath>> paths;
  for (const auto& key : visibleRows_) paths.push_back(std::make_shared<NSIndexPath>(key.first, key.second));
  return paths;
}

// Cells come in row order from top to bottom; rows without a cell are skipped, so the list can be
// shorter than indexPathsForVisibleRows().
std::vector<std::shared_ptr<UITableViewCell>> UITableView::visibleCells() {
  layoutIfNeeded();
  std::vector<std::shared_ptr<UITableViewCell>> cells;
  for (const auto& key : visibleRows_) {
    if (auto it = visible_.find(key); it != visible_.end()) cells.push_back(it->second);
  }
  return cells;
}

CGSize UITableView::contentSize() {
  layoutIfNeeded();
  return CGSize{frame().size.width, contentHeight_};
}

CGPoint UITableView::contentOffset() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return CGPoint{0, offset_};
}

void UITableView::setContentOffset(CGPoint offset) {
  PLATFORM_ASSERT_MAIN_THREAD();
  // A pending reload runs first, so that the limit comes from the current content height.
  layoutIfNeeded();
  // NaN and infinite offsets become 0; clamp would let NaN through.
  offset_ = std::isfinite(offset.y) ? std::clamp(offset.y, 0.0, maxOffset()) : 0.0;
  // Inside a data-source call only the offset changes now; the cells follow in the scheduled pass,
  // so the round in progress is not disturbed.
  if (inDataSourceCall_) {
    needsUpdate_ = true;
    scheduleLayout();
  } else {
    updateVisibleRows();
  }
}

void UITableView::scrollToRowAtIndexPathAtScrollPositionAnimated(const std::shared_ptr<NSIndexPath>& indexPath,
                                                                 UITableViewScrollPosition position, bool) {
  PLATFORM_ASSERT_MAIN_THREAD();
  layoutIfNeeded();
  if (!indexPath || !hasRow(indexPath->section(), indexPath->row())) return;
  const double top = rowTop(indexPath->section(), indexPath->row());
  const double bottom = top + kRowHeight;
  const double height = frame().size.height;
  double offset = offset_;
  switch (position) {
    case UITableViewScrollPositionTop: offset = top; break;
    // In a frame 5 rows high, a row whose top lies at 10 rows gives 10 - (5 - 1) / 2 = 8, leaving
    // two rows above it and two below. Near the start this can be negative, which setContentOffset
    // clamps.
    case UITableViewScrollPositionMiddle: offset = top - (height - kRowHeight) / 2; break;
    case UITableViewScrollPositionBottom: offset = bottom - height; break;
    case UITableViewScrollPositionNone:
    default:
      // Scrolls by the least distance that shows the row, and leaves the offset alone when the row
      // is already fully in view.
      if (top < offset_) {
        offset = top;
      } else if (bottom > offset_ + height) {
        offset = bottom - height;
      }
      break;
  }
  setContentOffset(CGPoint{0, offset});
}

std::shared_ptr<NSIndexPath> UITableView::indexPathForSelectedRow() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (!selected_) return nullptr;
  return std::make_shared<NSIndexPath>(selected_->first, selected_->second);
}

void UITableView::deselectRowAtIndexPathAnimated(const std::shared_ptr<NSIndexPath>& indexPath, bool) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (!indexPath || selected_ != RowKey{indexPath->section(), indexPath->row()}) return;
  // A selected row may be out of view and have no cell; then only selected_ needs clearing.
  if (auto it = visible_.find(*selected_); it != visible_.end()) it->second->setSelected(false);
  selected_.reset();
}

// Selects a row as a touch would, and gives false for a row outside the visible band. Touching the
// selected row again still tells the delegate.
bool UITableView::touchRowAtIndexPath(const std::shared_ptr<NSIndexPath>& indexPath) {
  PLATFORM_ASSERT_MAIN_THREAD();
  layoutIfNeeded();
  if (!indexPath) return false;
  const RowKey key{indexPath->section(), indexPath->row()};
  if (std::find(visibleRows_.begin(), visibleRows_.end(), key) == visibleRows_.end()) return false;
  if (selected_ && *selected_ != key) {
    if (auto it = visible_.find(*selected_); it != visible_.end()) it->second->setSelected(false);
  }
  // Selection and cell are up to date before the delegate is called, so it can read
  // indexPathForSelectedRow() or deselect the row from its callback.
  selected_ = key;
  if (auto it = visible_.find(key); it != visible_.end()) it->second->setSelected(true);
  auto me = selfTable();
  if (auto delegate = delegate_.lock(); delegate && me) {
    delegate->tableViewDidSelectRowAtIndexPath(me, std::make_shared<NSIndexPath>(key.first, key.second));
  }
  return true;
}

// The height decides which rows are in view and how far the table scrolls, so the rows are worked
// out again, but in a later pass; several frame changes in a row cost one update.
void UITableView::setFrame(CGRect frame) {
  UIView::setFrame(frame);
  needsUpdate_ = true;
  scheduleLayout();
}
