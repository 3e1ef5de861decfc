// Tables: counts, visible rows, reuse, index paths, scrolling, selection.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "platform/dispatch/dispatch.h"
#include "platform/uikit/UIKit.h"

namespace {

using Row = std::pair<std::int64_t, std::int64_t>;

// A data source of one section (it does not answer the section count) that records what it is
// asked and makes cells only when the table has none to give.
class OneSectionRows : public UITableViewDataSource, public UITableViewDelegate {
 public:
  // Sets how many rows the table is told it has. Tests change the field later, and the table takes
  // up the new number when it reloads.
  explicit OneSectionRows(std::int64_t rows) : rows(rows) {}
  std::int64_t tableViewNumberOfRowsInSection(const std::shared_ptr<UITableView>&, std::int64_t section) override {
    rowCountSections.push_back(section);
    return rows;
  }
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(const std::shared_ptr<UITableView>& tableView,
                                                                  const std::shared_ptr<NSIndexPath>& indexPath) override {
    // Records every call in order, so a test can tell which rows were asked for as well as how
    // many.
    asked.emplace_back(indexPath->section(), indexPath->row());
    auto cell = tableView->dequeueReusableCellWithIdentifier("row");
    if (!cell) {
      cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, "row");
      ++made;
    }
    // Set on new and reused cells alike, so a tag left from an earlier row is overwritten. Row 12
    // gives tag 1012, which lets a test check that a recycled cell was set up for the row it now
    // shows.
    cell->setTag(1000 + indexPath->row());
    return cell;
  }
  void tableViewDidSelectRowAtIndexPath(const std::shared_ptr<UITableView>& tableView,
                                        const std::shared_ptr<NSIndexPath>& indexPath) override {
    // Asks the table for its selection while the delegate call is still running. A missing
    // selection, or one for a different row, leaves the flag false.
    auto selected = tableView->indexPathForSelectedRow();
    selections.push_back({indexPath->section(), indexPath->row()});
    selectedDuringCall = selected && *selected == *indexPath;
  }

  std::int64_t rows;
  std::vector<std::int64_t> rowCountSections;
  std::vector<Row> asked;
  int made = 0;
  std::vector<Row> selections;
  bool selectedDuringCall = false;
};

// Answers the section count and header titles as well, and takes each section's row count from a
// list. Recording and cell making are inherited; the base row count of 0 goes unused because the
// method that returned it is overridden.
class SectionedRows : public OneSectionRows {
 public:
  SectionedRows(std::vector<std::int64_t> perSection, std::vector<std::optional<std::string>> titles)
      : OneSectionRows(0), perSection(std::move(perSection)), titles(std::move(titles)) {}
  std::int64_t numberOfSectionsInTableView(const std::shared_ptr<UITableView>&) override {
    return static_cast<std::int64_t>(perSection.size());
  }
  std::int64_t tableViewNumberOfRowsInSection(const std::shared_ptr<UITableView>&, std::int64_t section) override {
    // `at` throws for a section outside the list, so a table that asked about a section it does
    // not have would fail the test. These calls are not recorded in rowCountSections.
    return perSection.at(static_cast<std::size_t>(section));
  }
  std::optional<std::string> tableViewTitleForHeaderInSection(const std::shared_ptr<UITableView>&,
                                                              std::int64_t section) override {
    // Needs one entry per section. nullopt means the section has no header, while an empty string
    // is a title and gives it one.
    return titles.at(static_cast<std::size_t>(section));
  }
  std::vector<std::int64_t> perSection;
  std::vector<std::optional<std::string>> titles;
};

std::shared_ptr<NSIndexPath> path(std::int64_t section, std::int64_t row) {
  return std::make_shared<NSIndexPath>(section, row);
}

// Flattens the index paths into plain pairs that compare by value. The table's order is kept, so
// comparing with rowsFrom checks the order too.
std::vector<Row> visibleRows(UITableView& table) {
  std::vector<Row> rows;
  for (const auto& p : table.indexPathsForVisibleRows()) rows.emplace_back(p->section(), p->row());
  return rows;
}

// Both ends are included: rowsFrom(0, 2) is {0,0}, {0,1}, {0,2}. A first above last gives an empty
// list. The section is 0 throughout.
std::vector<Row> rowsFrom(std::int64_t first, std::int64_t last) {
  std::vector<Row> rows;
  for (auto r = first; r <= last; ++r) rows.emplace_back(0, r);
  return rows;
}

// A table five rows high.
std::shared_ptr<UITableView> fiveRowTable() {
  // With no header and no scrolling, exactly rows 0 to 4 fit. Row 5 starts on the bottom edge and
  // does not count as visible, and the expected ranges below rest on that.
  return std::make_shared<UITableView>(CGRectMake(0, 0, 320, 5 * UITableView::kRowHeight));
}

TEST(UITableViewContent, WithoutASectionCountTheTableHasOneSection) {
  auto table = fiveRowTable();
  auto rows = std::make_shared<OneSectionRows>(3);
  table->setDataSource(rows);
  EXPECT_EQ(table->numberOfSections(), 1);
  EXPECT_EQ(table->numberOfRowsInSection(0), 3);
  // One entry after two count queries: the row count is asked for once per load and then
  // remembered.
  EXPECT_EQ(rows->rowCountSections, std::vector<std::int64_t>{0});
  EXPECT_EQ(table->headerTitleForSection(0), std::nullopt);
  EXPECT_EQ(table->rectForRowAtIndexPath(path(0, 0)).origin.y, 0);  // no header above the first row
  // The main queue has not been drained here, so the queries above were enough to make the table
  // load its cells.
  EXPECT_EQ(rows->asked, rowsFrom(0, 2));
}

TEST(UITableViewContent, WithNoDataSourceOrAGoneOneTheTableShowsNothing) {
  auto table = fiveRowTable();
  EXPECT_EQ(table->numberOfSections(), 0);
  EXPECT_TRUE(table->visibleCells().empty());

  auto rows = std::make_shared<OneSectionRows>(10);
  table->setDataSource(rows);
  // Makes sure cells are on show first, so that the empty results below come from the reload and
  // not from a table that never loaded.
  ASSERT_EQ(table->visibleCells().size(), 5u);
  rows.reset();  // held weakly: gone now
  EXPECT_EQ(table->dataSource(), nullptr);
  table->reloadData();
  EXPECT_EQ(table->numberOfSections(), 0);
  EXPECT_TRUE(table->visibleCells().empty());
  EXPECT_TRUE(table->subviews().empty());
}

TEST(UITableViewContent, SectionsWithTitlesStartWithAHeader) {
  auto table = fiveRowTable();
  // Gives this layout from the top: header and 2 rows, 3 rows without a header, a header alone,
  // then header and 4 rows. That is 3 headers and 9 rows in all.
  auto rows = std::make_shared<SectionedRows>(std::vector<std::int64_t>{2, 3, 0, 4},
                                              std::vector<std::optional<std::string>>{"A", std::nullopt, "C", ""});
  table->setDataSource(rows);
  const double header = UITableView::kSectionHeaderHeight, row = UITableView::kRowHeight;
  EXPECT_EQ(table->numberOfSections(), 4);
  EXPECT_EQ(table->headerTitleForSection(0), "A");
  EXPECT_EQ(table->headerTitleForSection(1), std::nullopt);
  EXPECT_EQ(table->headerTitleForSection(3), "");
  EXPECT_EQ(table->rectForHeaderInSection(0), CGRectMake(0, 0, 320, header));
  // A section without a header gives the empty rectangle, not one of zero height at the section's
  // position.
  EXPECT_EQ(table->rectForHeaderInSection(1), CGRect{});
  EXPECT_EQ(table->rectForRowAtIndexPath(path(0, 1)).origin.y, header + row);
  EXPECT_EQ(table->rectForRowAtIndexPath(path(1, 0)).origin.y, header + 2 * row);
  // An empty section with a title still shows its header; an empty title is a header too.
  EXPECT_EQ(table->rectForHeaderInSection(2).origin.y, header + 5 * row);
  // Above this row lie the headers of sections 0, 2 and 3 and the 2 + 3 rows of the first two
  // sections.
  EXPECT_EQ(table->rectForRowAtIndexPath(path(3, 0)).origin.y, 3 * header + 5 * row);
  EXPECT_EQ(table->contentSize().height, 3 * header + 9 * row);
  // Section 2 exists but has no rows, and section 9 does not exist. Both give an empty rectangle,
  // and the second must do so without asking the data source, whose `at` would throw.
  EXPECT_EQ(table->rectForRowAtIndexPath(path(2, 0)), CGRect{});
  EXPECT_EQ(table->rectForRowAtIndexPath(path(9, 0)), CGRect{});
}

TEST(UITableViewReuse, OnlyRowsInViewAreAskedForAndScrolledOutCellsAreReused) {
  auto table = fiveRowTable();
  auto rows = std::make_shared<OneSectionRows>(100);
  table->setDataSource(rows);
  EXPECT_EQ(visibleRows(*table), rowsFrom(0, 4));
  EXPECT_EQ(rows->asked, rowsFrom(0, 4));
  EXPECT_EQ(rows->made, 5);
  auto firstCell = table->cellForRowAtIndexPath(path(0, 0));
  ASSERT_NE(firstCell, nullptr);
  EXPECT_EQ(firstCell->superview(), table);
  EXPECT_EQ(firstCell->frame(), CGRectMake(0, 0, 320, UITableView::kRowHeight));

  // Forgets the first load, so that the next check sees only what the scroll asked for.
  rows->asked.clear();
  // Jumps ten rows, so the old range 0 to 4 and the new range 10 to 14 share nothing. The count of
  // made cells can stay at 5 only if the old cells go into the pool before new rows are asked for.
  table->setContentOffset(CGPoint{0, 10 * UITableView::kRowHeight});
  EXPECT_EQ(visibleRows(*table), rowsFrom(10, 14));
  EXPECT_EQ(rows->asked, rowsFrom(10, 14));
  EXPECT_EQ(rows->made, 5);  // every new row got a cell that had left the view
  // The first cell now shows another row, and says so.
  auto now = table->indexPathForCell(firstCell);
  ASSERT_NE(now, nullptr);
  // Which pooled cell goes to which row is left open, so only the range is checked.
  EXPECT_GE(now->row(), 10);
  EXPECT_LE(now->row(), 14);
  EXPECT_EQ(table->cellForRowAtIndexPath(now), firstCell);
  EXPECT_EQ(firstCell->tag(), 1000 + now->row());
  EXPECT_EQ(table->cellForRowAtIndexPath(path(0, 0)), nullptr);

  // A row partly in view counts: six rows meet a view scrolled by half a row.
  table->setContentOffset(CGPoint{0, UITableView::kRowHeight / 2});
  // The view now spans 0.5 to 5.5 row heights, which touches rows 0 to 5.
  EXPECT_EQ(visibleRows(*table), rowsFrom(0, 5));
  // Five cells come from the pool and the sixth row needs a new one.
  EXPECT_EQ(rows->made, 6);
}

TEST(UITableViewReuse, CellsOutOfViewHaveNoIndexPathAndComeBackFromTheDequeue) {
  auto table = fiveRowTable();
  auto rows = std::make_shared<OneSectionRows>(5);
  table->setDataSource(rows);
  // Holds the cells strongly, so they can still be compared by pointer after they leave the table.
  auto shown = table->visibleCells();
  ASSERT_EQ(shown.size(), 5u);

  // Changing the field tells the table nothing; the reload on the next line makes it count again.
  rows->rows = 2;
  table->reloadData();
  const auto stillShown = table->visibleCells();
  std::set<std::shared_ptr<UITableViewCell>> inView(stillShown.begin(), stillShown.end());
  int pooled = 0;
  for (const auto& cell : shown) {
    if (inView.contains(cell)) continue;
    ++pooled;
    EXPECT_EQ(table->indexPathForCell(cell), nullptr);
    EXPECT_EQ(cell->superview(), nullptr);
  }
  // Five cells were shown and two are still in use, which leaves three. Which of them stay is not
  // fixed, hence the set lookup above.
  EXPECT_EQ(pooled, 3);
  EXPECT_EQ(rows->made, 5);  // the two rows left reused cells

  // The pool gives back those cells, then the table has none: no prototype is registered.
  std::set<std::shared_ptr<UITableViewCell>> dequeued;
  while (auto cell = table->dequeueReusableCellWithIdentifier("row")) dequeued.insert(cell);
  // The set drops repeats, so a size of 3 also shows that no cell was handed out twice.
  EXPECT_EQ(dequeued.size(), 3u);
  // Cells are pooled by identifier, and an unknown identifier gives null.
  EXPECT_EQ(table->dequeueReusableCellWithIdentifier("other"), nullptr);
  EXPECT_EQ(table->indexPathForCell(nullptr), nullptr);

  // With a factory registered, an empty pool makes new cells.
  int factoryCalls = 0;
  table->registerCellFactoryForCellReuseIdentifier(
      [&factoryCalls] {
        ++factoryCalls;
        return std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, "row");
      },
      "row");
  // The loop above emptied the pool, so both calls have to go to the factory.
  auto a = table->dequeueReusableCellWithIdentifier("row");
  auto b = table->dequeueReusableCellWithIdentifier("row");
  EXPECT_NE(a, b);
  EXPECT_EQ(factoryCalls, 2);
  // Only registering adds an identifier to this list; looking up "other" did not.
  EXPECT_EQ(table->registeredCellReuseIdentifiers(), std::vector<std::string>{"row"});
}

TEST(UITableViewScrolling, TheOffsetStaysWithinTheContent) {
  auto table = fiveRowTable();
  auto rows = std::make_shared<OneSectionRows>(100);
  table->setDataSource(rows);
  // The largest offset is the content height less the table height: 100 rows less 5, or 95 row
  // heights.
  const double end = 100 * UITableView::kRowHeight - table->frame().size.height;
  struct Case {
    double asked;
    double expected;
  };
  // A large finite offset stops at the end, but infinity goes to 0 like NaN. NaN compares false
  // with everything, so limiting by comparisons alone may let it through.
  for (const auto& c : {Case{1e9, end}, Case{-50, 0}, Case{std::nan(""), 0}, Case{end - 1, end - 1},
                        Case{INFINITY, 0}}) {
    table->setContentOffset(CGPoint{0, c.asked});
    EXPECT_EQ(table->contentOffset().y, c.expected) << "asked " << c.asked;
  }
  table->setContentOffset(CGPoint{0, 1e9});
  EXPECT_EQ(visibleRows(*table), rowsFrom(95, 99));

  // Content shorter than the table does not scroll.
  rows->rows = 2;
  table->reloadData();
  table->setContentOffset(CGPoint{0, 100});
  // Two rows less a height of five would give a negative limit, so the limit is held at 0.
  EXPECT_EQ(table->contentOffset().y, 0);

  // Scrolling to a row brings it just into view.
  rows->rows = 100;
  table->reloadData();
  table->scrollToRowAtIndexPathAtScrollPositionAnimated(path(0, 20), UITableViewScrollPositionNone, false);
  // Row 20 was below the view, so it is brought to the bottom edge: the view moves to rows 16 to
  // 20. Row 3 is then above the view and is brought to the top edge, giving rows 3 to 7.
  EXPECT_EQ(visibleRows(*table), rowsFrom(16, 20));
  table->scrollToRowAtIndexPathAtScrollPositionAnimated(path(0, 3), UITableViewScrollPositionNone, false);
  EXPECT_EQ(visibleRows(*table), rowsFrom(3, 7));
}

TEST(UITableViewSelection, ASelectedRowStaysSelectedUntilDeselectedOrReloaded) {
  auto table = fiveRowTable();
  auto rows = std::make_shared<OneSectionRows>(50);
  table->setDataSource(rows);
  table->setDelegate(rows);

  ASSERT_TRUE(table->touchRowAtIndexPath(path(0, 2)));
  EXPECT_EQ(rows->selections, (std::vector<Row>{{0, 2}}));
  EXPECT_TRUE(rows->selectedDuringCall);  // selected first, then the delegate is told
  EXPECT_TRUE(table->cellForRowAtIndexPath(path(0, 2))->isSelected());

  // Out of view and back: still selected, and the cell now showing it says so.
  table->setContentOffset(CGPoint{0, 20 * UITableView::kRowHeight});
  // The selection belongs to the index path, not to the cell that showed it.
  EXPECT_TRUE(*table->indexPathForSelectedRow() == NSIndexPath(0, 2));
  // The cell that showed row 2 may now serve one of rows 20 to 24, so its selected state must be
  // cleared on reuse.
  for (const auto& cell : table->visibleCells()) EXPECT_FALSE(cell->isSelected());
  table->setContentOffset(CGPoint{0, 0});
  for (const auto& p : table->indexPathsForVisibleRows()) {
    EXPECT_EQ(table->cellForRowAtIndexPath(p)->isSelected(), p->row() == 2) << "row " << p->row();
  }

  // A row out of view cannot be tapped.
  EXPECT_FALSE(table->touchRowAtIndexPath(path(0, 30)));
  EXPECT_EQ(rows->selections.size(), 1u);

  // Another tap moves the selection.
  ASSERT_TRUE(table->touchRowAtIndexPath(path(0, 4)));
  EXPECT_FALSE(table->cellForRowAtIndexPath(path(0, 2))->isSelected());
  EXPECT_TRUE(*table->indexPathForSelectedRow() == NSIndexPath(0, 4));

  // Deselecting a different row must leave the present selection alone.
  table->deselectRowAtIndexPathAnimated(path(0, 3), false);  // not the selected row
  EXPECT_TRUE(*table->indexPathForSelectedRow() == NSIndexPath(0, 4));
  table->deselectRowAtIndexPathAnimated(path(0, 4), false);
  EXPECT_EQ(table->indexPathForSelectedRow(), nullptr);
  EXPECT_FALSE(table->cellForRowAtIndexPath(path(0, 4))->isSelected());

  ASSERT_TRUE(table->touchRowAtIndexPath(path(0, 1)));
  // Reloading drops the selection itself as well as the highlight on the cells.
  table->reloadData();
  EXPECT_EQ(table->indexPathForSelectedRow(), nullptr);
  for (const auto& cell : table->visibleCells()) EXPECT_FALSE(cell->isSelected());
}

TEST(UITableViewSelection, WithoutADelegateATapOnlySelects) {
  auto table = fiveRowTable();
  auto rows = std::make_shared<OneSectionRows>(3);
  table->setDataSource(rows);
  EXPECT_TRUE(table->touchRowAtIndexPath(path(0, 1)));
  EXPECT_TRUE(*table->indexPathForSelectedRow() == NSIndexPath(0, 1));
  // The object could act as a delegate, but it was set only as data source and so hears nothing of
  // the tap.
  EXPECT_TRUE(rows->selections.empty());
}

TEST(UITableViewLayout, ASetDataSourceIsLoadedAtTheMainQueuesNextTurn) {
  auto table = fiveRowTable();
  auto rows = std::make_shared<OneSectionRows>(8);
  table->setDataSource(rows);  // as a screen does in viewDidLoad, without reloading
  // Nothing may query the table before this check, since a query would load it early and hide the
  // deferred load.
  EXPECT_TRUE(rows->asked.empty());
  drainMainQueue();
  EXPECT_EQ(rows->asked, rowsFrom(0, 4));
  // One subview for each of the five visible rows; the other three rows have no cell yet.
  EXPECT_EQ(table->subviews().size(), 5u);
}

// Reloads its table from inside the first cell call.
class ReloadingRows : public OneSectionRows {
 public:
  ReloadingRows() : OneSectionRows(3) {}
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(const std::shared_ptr<UITableView>& tableView,
                                                                  const std::shared_ptr<NSIndexPath>& indexPath) override {
    if (!reloaded) {
      // Set before the reload, so that later cell calls pass straight through and do not ask for
      // another reload each time.
      reloaded = true;
      // Shrinks the data while the table is still working from a count of 3, so a reload run on
      // the spot would change the rows under the load in progress.
      rows = 2;
      tableView->reloadData();
    }
    // The interrupted call must still return a cell for the row it was asked about.
    return OneSectionRows::tableViewCellForRowAtIndexPath(tableView, indexPath);
  }
  bool reloaded = false;
};

TEST(UITableViewLayout, AReloadAskedForDuringACellCallRunsAfterIt) {
  auto table = fiveRowTable();
  auto rows = std::make_shared<ReloadingRows>();
  table->setDataSource(rows);
  table->reloadData();
  EXPECT_EQ(table->numberOfRowsInSection(0), 2);  // the later reload has run
  EXPECT_EQ(visibleRows(*table), rowsFrom(0, 1));
  EXPECT_EQ(table->visibleCells().size(), 2u);
}

}  // namespace
