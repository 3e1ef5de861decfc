// The cell figures, from bench_cells' JSON output: the median of its repetitions when it ran
// with them, else its single run.
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "bench/Harness.h"

namespace {

struct CellRun {
  double nanoseconds = 0;  // real time per iteration
  double cells = 0;        // cells configured per iteration, 0 when not counted
};

// Brings all times to one unit before they are compared: 1.5 us becomes 1500. An unknown unit
// fails rather than passing through unscaled.
double toNanoseconds(double value, const std::string& unit) {
  if (unit == "ns") return value;
  if (unit == "us") return value * 1e3;
  if (unit == "ms") return value * 1e6;
  if (unit == "s") return value * 1e9;
  throw BenchFailure("bench_cells reported an unknown time unit '" + unit + "'");
}

std::map<std::string, CellRun> readRuns(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) throw BenchFailure("no bench_cells output at " + path.string());
  // With exceptions switched off, malformed text comes back as a discarded value, so it ends in
  // the same failure as a report without benchmarks.
  const nlohmann::json report = nlohmann::json::parse(in, nullptr, false);
  if (report.is_discarded() || !report.contains("benchmarks")) throw BenchFailure(path.string() + " is no benchmark report");
  std::map<std::string, CellRun> runs;
  std::map<std::string, bool> fromMedian;
  for (const auto& entry : report["benchmarks"]) {
    // Repetitions and their aggregates share run_name, while an aggregate's name carries a suffix;
    // keying by run_name brings them together.
    const std::string name = entry.value("run_name", entry.value("name", ""));
    const bool median = entry.value("aggregate_name", "") == "median";
    const bool single = entry.value("run_type", "") == "iteration";
    // Other aggregates, such as the mean, are skipped. Single runs overwrite one another until a
    // median arrives, which then stays: runs of 10, 30 and 11 ns followed by a median of 11 leave
    // 11, whatever order the entries come in.
    if (!median && !(single && !fromMedian[name])) continue;
    CellRun run;
    run.nanoseconds = toNanoseconds(entry.value("real_time", 0.0), entry.value("time_unit", "ns"));
    run.cells = entry.value("cells", 0.0);
    runs[name] = run;
    if (median) fromMedian[name] = true;
  }
  return runs;
}

}  // namespace

// Either all rows are returned or BenchFailure is thrown: one benchmark missing from the report
// stops the whole table.
std::vector<BenchRow> readCellFigures(const std::filesystem::path& cellsJson) {
  const auto runs = readRuns(cellsJson);
  auto find = [&](const std::string& name) {
    auto found = runs.find(name);
    // Refusing zero times also keeps the ratios below from dividing by zero.
    if (found == runs.end() || found->second.nanoseconds <= 0) throw BenchFailure("bench_cells did not report " + name);
    return found->second;
  };
  // A step need not configure exactly one cell, so time is divided by the reported count: 1500 ns
  // with 1.5 cells per step is 1000 ns per cell.
  auto perCell = [&](const std::string& name) {
    const CellRun run = find(name);
    if (run.cells <= 0) throw BenchFailure(name + " configured no cells");
    return run.nanoseconds / run.cells;
  };
  auto ns = [](double value) {
    char text[32];
    std::snprintf(text, sizeof text, value < 100 ? "%.1f ns" : "%.0f ns", value);
    return std::string(text);
  };
  std::vector<BenchRow> rows;
  // These names must match those registered in bench_cells, where the capture name follows the
  // slash.
  for (const auto& [screen, name, bare] : {std::tuple{"letter", "BM_Cell/letter", "BM_Cell/bare_letter"},
                                           std::tuple{"lesson", "BM_Cell/lesson", "BM_Cell/bare_lesson"}}) {
    const double cell = perCell(name);
    const double floor = perCell(bare);
    // Only the ratio to the bare cell is given, with no limit to pass.
    rows.push_back({std::string("4. One ") + screen + " cell scrolled into view, per cell", ns(cell),
                    "bare cell of the same prototype, same texts: " + ns(floor), cell / floor, "", std::nullopt});
  }
  const double rowText = find("BM_letterRowText").nanoseconds;
  const double direct = find("BM_DirectLookup").nanoseconds;
  constexpr double kNoCopy = 5;
  // The last field is the verdict, and the limit is strict: 40 ns against 10 ns is 4 and passes,
  // while exactly 5 fails.
  rows.push_back({"4. letterRowText, one letter's title", ns(rowText),
                  "direct look-up in the parsed document: " + ns(direct), rowText / direct,
                  "< 5x (no document copy)", rowText / direct < kNoCopy});
  return rows;
}
