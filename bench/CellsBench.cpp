// Costs on the main thread of the two table screens: one letter cell and one lesson cell
// configured as they scroll into view, each against a bare cell of the same prototype that
// only gets the same texts; and the letter table's row text against a direct look-up in the
// parsed document.
//
// Both screens come from the real storyboard and bundle. The lesson list is a 10,000-lesson
// document whose icon addresses are all in the shared image loader's cache, as when the user
// scrolls back through icons that have arrived; the loader's hand-overs are run between
// timed stretches.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BuildSettings.h"
#include "bench/BenchSupport.h"
#include "chart/LetterTable.h"
#include "chart/ViewController.h"
#include "lessons/ImageLoader.h"
#include "lessons/LessonList.h"
#include "lessons/ViewController2.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSURLSession.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIStoryboard.h"

namespace {

constexpr int kLessons = 10000;
constexpr int kIcons = 1000;
constexpr int kStepsBetweenHandOvers = 256;

// Forwards a table's questions to the screen that answers them, counting the cells asked for.
class CountingDataSource : public UITableViewDataSource {
 public:
  explicit CountingDataSource(std::shared_ptr<UITableViewDataSource> screen) : screen_(std::move(screen)) {}
  std::int64_t tableViewNumberOfRowsInSection(const std::shared_ptr<UITableView>& table, std::int64_t section) override {
    return screen_->tableViewNumberOfRowsInSection(table, section);
  }
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(const std::shared_ptr<UITableView>& table,
                                                                  const std::shared_ptr<NSIndexPath>& path) override {
    ++cells;
    return screen_->tableViewCellForRowAtIndexPath(table, path);
  }
  std::int64_t numberOfSectionsInTableView(const std::shared_ptr<UITableView>& table) override {
    return screen_->numberOfSectionsInTableView(table);
  }
  std::optional<std::string> tableViewTitleForHeaderInSection(const std::shared_ptr<UITableView>& table,
                                                              std::int64_t section) override {
    return screen_->tableViewTitleForHeaderInSection(table, section);
  }
  std::int64_t cells = 0;

 private:
  std::shared_ptr<UITableViewDataSource> screen_;
};

// The floor for a screen's cells: the same prototype, dequeued the same way, given texts
// prepared beforehand, with nothing looked up, logged or requested.
class BareCells : public UITableViewDataSource {
 public:
  using Texts = std::vector<std::pair<std::int64_t, std::optional<std::string>>>;  // label tag, text
  struct Section {
    std::optional<std::string> title;
    std::vector<Texts> rows;
  };
  BareCells(std::string identifier, std::vector<Section> sections)
      : identifier_(std::move(identifier)), sections_(std::move(sections)) {}

  std::int64_t tableViewNumberOfRowsInSection(const std::shared_ptr<UITableView>&, std::int64_t section) override {
    return std::int64_t(sections_.at(std::size_t(section)).rows.size());
  }
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(const std::shared_ptr<UITableView>& table,
                                                                  const std::shared_ptr<NSIndexPath>& path) override {
    auto cell = table->dequeueReusableCellWithIdentifier(identifier_);
    const Texts& texts = sections_.at(std::size_t(path->section())).rows.at(std::size_t(path->row()));
    for (const auto& [tag, text] : texts) {
      if (auto label = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(tag))) label->setText(text);
    }
    return cell;
  }
  std::int64_t numberOfSectionsInTableView(const std::shared_ptr<UITableView>&) override {
    return std::int64_t(sections_.size());
  }
  std::optional<std::string> tableViewTitleForHeaderInSection(const std::shared_ptr<UITableView>&,
                                                              std::int64_t section) override {
    return sections_.at(std::size_t(section)).title;
  }

 private:
  std::string identifier_;
  std::vector<Section> sections_;
};

// Scrolls a table down by one row per step, back to the top once past the end.
void scrollOneRow(UITableView& table) {
  const double limit = table.contentSize().height - table.frame().size.height;
  double next = table.contentOffset().y + UITableView::kRowHeight;
  if (next > limit) next = 0;
  table.setContentOffset(CGPoint{0, next});
}

// A loopback port that refuses connections: bound, then closed.
int refusedLoopbackPort() {
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (sock < 0 || ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::fprintf(stderr, "bench_cells: no loopback port\n");
    std::exit(1);
  }
  ::close(sock);
  return ntohs(address.sin_port);
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "bench_cells: %s\n", message.c_str());
  std::exit(1);
}

struct Screens {
  std::shared_ptr<ViewController> letters;
  std::shared_ptr<UITableView> letterTable;
  std::shared_ptr<CountingDataSource> letterCells;
  std::shared_ptr<BareCells> bareLetterCells;

  std::shared_ptr<ViewController2> lessons;
  std::shared_ptr<UITableView> lessonTable;
  std::shared_ptr<CountingDataSource> lessonCells;
  std::shared_ptr<BareCells> bareLessonCells;

  std::vector<std::pair<std::int64_t, std::int64_t>> letterRows;  // section, row
  std::uint64_t turns = 0;                                        // main-queue blocks run
};

Screens& screens() {
  static Screens* made = nullptr;
  if (made) return *made;
  made = new Screens();
  Screens& s = *made;
  setMainQueueTurnObserver([&s] { ++s.turns; });

  // The screen's own lesson list request is sent to a port that refuses it; the list is set
  // below instead.
  auto listURL = NSURL::initWithString(BuildSettings::kLessonListAddress);
  if (!listURL) fail("the build's lesson list address is no URL");
  NSURLSession::setHostMap(listURL->host(), listURL->port().value_or(80), "127.0.0.1", refusedLoopbackPort());

  std::string error;
  auto board = UIStoryboard::storyboardWithNameBundle("Main", nullptr, &error);
  if (!board) fail("the storyboard does not load: " + error);

  s.letters = std::dynamic_pointer_cast<ViewController>(board->instantiateViewControllerWithSceneId("letters"));
  if (!s.letters) fail("no letter chart scene");
  s.letters->view();
  s.letterTable = s.letters->tableView1();
  if (!s.letterTable || s.letters->json().isNull()) fail("the letter chart has no table or no letter table");
  std::vector<BareCells::Section> letterSections;
  const JsonValue& table = s.letters->json();
  for (std::int64_t section = 0; section < letterSectionCount(table); ++section) {
    BareCells::Section bare{letterSectionHeader(table, section), {}};
    for (std::int64_t row = 0; row < letterRowCount(table, section); ++row) {
      s.letterRows.emplace_back(section, row);
      bare.rows.push_back({{1, letterRowText(table, section, row, "letter")},
                           {2, letterRowText(table, section, row, "title")},
                           {3, letterRowText(table, section, row, "inf")}});
    }
    letterSections.push_back(std::move(bare));
  }
  s.letterCells = std::make_shared<CountingDataSource>(s.letters);
  s.bareLetterCells = std::make_shared<BareCells>("letterCell", std::move(letterSections));

  s.lessons = std::dynamic_pointer_cast<ViewController2>(board->instantiateViewControllerWithSceneId("classes"));
  if (!s.lessons) fail("no lesson list scene");
  s.lessons->view();
  s.lessonTable = s.lessons->tableView2();
  if (!s.lessonTable) fail("the lesson list has no table");
  const std::string base = listURL->scheme() + "://" + listURL->host() +
                           (listURL->port() ? ":" + std::to_string(*listURL->port()) : std::string());
  const auto icons = makeBenchIcons(kIcons);
  for (const auto& icon : icons) {
    ImageLoader::sharedImageLoader()->cache()->setObjectForKey(std::make_shared<NSData>(icon.png),
                                                               base + "/icons/" + icon.name);
  }
  s.lessons->setJson(jsonFromData(benchLessonListBody(icons, kLessons, base)));
  if (lessonCount(s.lessons->json()) != kLessons) fail("the lesson list does not parse");
  BareCells::Section lessonRows;
  for (std::int64_t row = 0; row < kLessons; ++row) {
    lessonRows.rows.push_back({{2, lessonTitle(s.lessons->json(), row)}, {3, lessonDate(s.lessons->json(), row)}});
  }
  s.lessonCells = std::make_shared<CountingDataSource>(s.lessons);
  s.bareLessonCells = std::make_shared<BareCells>("classCell", std::vector<BareCells::Section>{std::move(lessonRows)});
  return s;
}

// Runs the loader's hand-overs that have arrived, and for at most a short while those still
// on their way, so that they do not pile up between timed stretches.
void runHandOvers(std::uint64_t expected, std::chrono::milliseconds wait) {
  Screens& s = screens();
  drainMainQueue();
  runMainQueueUntil([&] { return s.turns >= expected; }, wait);
}

// One step: the table scrolls one row, so one cell enters (and one goes to the reuse pool).
// The "cells" counter gives the cells asked for per step.
void scrollCells(benchmark::State& state, const std::shared_ptr<UITableView>& table,
                 const std::shared_ptr<CountingDataSource>& cells, bool handsOverIcons) {
  Screens& s = screens();
  table->setDataSource(cells);
  table->setContentOffset(CGPoint{0, 0});
  const std::uint64_t turnsBefore = s.turns;
  const std::int64_t cellsBefore = cells->cells;
  // Each lesson cell asks the loader for its icon once: one hand-over each.
  auto handOvers = [&] { return turnsBefore + std::uint64_t(cells->cells - cellsBefore); };
  std::int64_t steps = 0;
  for (auto _ : state) {
    scrollOneRow(*table);
    if (handsOverIcons && ++steps % kStepsBetweenHandOvers == 0) {
      state.PauseTiming();
      runHandOvers(handOvers(), std::chrono::milliseconds(200));
      state.ResumeTiming();
    }
  }
  state.counters["cells"] = benchmark::Counter(double(cells->cells - cellsBefore), benchmark::Counter::kAvgIterations);
  if (handsOverIcons) runHandOvers(handOvers(), std::chrono::seconds(5));
}

// The screens' cells and their bare counterparts, which are asked for exactly as often: one
// per row scrolled in.
enum class Cells { Letter, BareLetter, Lesson, BareLesson };

void BM_Cell(benchmark::State& state, Cells which) {
  Screens& s = screens();
  switch (which) {
    case Cells::Letter: return scrollCells(state, s.letterTable, s.letterCells, false);
    case Cells::BareLetter:
      return scrollCells(state, s.letterTable, std::make_shared<CountingDataSource>(s.bareLetterCells), false);
    case Cells::Lesson: return scrollCells(state, s.lessonTable, s.lessonCells, true);
    case Cells::BareLesson:
      return scrollCells(state, s.lessonTable, std::make_shared<CountingDataSource>(s.bareLessonCells), false);
  }
}
BENCHMARK_CAPTURE(BM_Cell, letter, Cells::Letter);
BENCHMARK_CAPTURE(BM_Cell, bare_letter, Cells::BareLetter);
BENCHMARK_CAPTURE(BM_Cell, lesson, Cells::Lesson);
BENCHMARK_CAPTURE(BM_Cell, bare_lesson, Cells::BareLesson);

// One letter's title per iteration, going through every letter of the table in turn.
template <class Read>
void readTitles(benchmark::State& state, Read read) {
  Screens& s = screens();
  std::size_t next = 0;
  for (auto _ : state) {
    const auto& [section, row] = s.letterRows[next];
    next = next + 1 == s.letterRows.size() ? 0 : next + 1;
    std::optional<std::string> text = read(section, row);
    benchmark::DoNotOptimize(text);
  }
}

void BM_letterRowText(benchmark::State& state) {
  const JsonValue& document = screens().letters->json();
  readTitles(state, [&](std::int64_t section, std::int64_t row) {
    return letterRowText(document, section, row, "title");
  });
}
BENCHMARK(BM_letterRowText);

// The same text read straight from the parsed document, with the same checks.
std::optional<std::string> directRowText(const nlohmann::json& root, std::size_t section, std::size_t row,
                                         const char* key) {
  auto sections = root.find("sections");
  if (sections == root.end() || !sections->is_array() || section >= sections->size()) return std::nullopt;
  const nlohmann::json& entry = (*sections)[section];
  auto letters = entry.find("letters");
  if (letters == entry.end() || !letters->is_array() || row >= letters->size()) return std::nullopt;
  const nlohmann::json& letter = (*letters)[row];
  auto text = letter.find(key);
  if (text == letter.end() || !text->is_string()) return std::nullopt;
  return text->get_ref<const std::string&>();
}

void BM_DirectLookup(benchmark::State& state) {
  const nlohmann::json& root = *screens().letters->json().node();
  readTitles(state, [&](std::int64_t section, std::int64_t row) {
    return directRowText(root, std::size_t(section), std::size_t(row), "title");
  });
}
BENCHMARK(BM_DirectLookup);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The letter chart logs a line per cell; the lines are dropped, their making is still paid.
  NSLogSetDestination([](std::string_view) {});
  screens();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
