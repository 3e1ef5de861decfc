// What the letter chart's tests share: a bundle folder made from the real resources, an audio
// output that records what the players send it, and a fixture that opens the chart in the
// headless device.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chart/ViewController.h"
#include "platform/foundation/NSLog.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UITestDevice.h"
#include "tests/platform/media/MediaTestSupport.h"

// The source resources folder: the application's bundle.
std::string resourcesPath();

// The letter table of the real resources, read with the JSON library itself.
struct LetterEntry {
  std::string letter, title, inf;
};
struct LetterSectionEntry {
  std::string name;
  std::vector<LetterEntry> letters;
};
std::vector<LetterSectionEntry> realLetterTable();

// A copy of the application's bundle in a temporary folder, whose files a test can replace or
// leave out before the chart is opened. rootFrame, when given ([x, y, width, height]), places
// the root view of the storyboard's scene "letters" there.
class ChartBundle {
 public:
  explicit ChartBundle(std::optional<std::string> rootFrame = std::nullopt);
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return folder_.file(name); }
  void write(const std::string& name, const std::string& bytes) const { folder_.write(name, bytes); }
  void remove(const std::string& name) const;
  // Writes the file with bytes, or removes it for none.
  void replace(const std::string& name, const std::optional<std::string>& bytes) const;

 private:
  TemporaryFolder folder_;
  std::string path_;
};

// An audio output factory, installed while this exists, whose outputs record what they get,
// so that nothing reaches a real sound card.
class RecordingAudio {
 public:
  RecordingAudio();
  ~RecordingAudio();
  RecordingAudio(const RecordingAudio&) = delete;
  RecordingAudio& operator=(const RecordingAudio&) = delete;

  struct Playback {
    int sampleRate = 0;
    int channels = 0;
    std::size_t samples = 0;
    bool closed = false;
  };
  // Every output opened so far, in order.
  std::vector<Playback> playbacks() const;
  std::size_t openCount() const;

  struct State {
    mutable std::mutex mutex;
    std::vector<Playback> playbacks;
  };

 private:
  std::shared_ptr<State> state_;
};

// Opens the letter chart in the headless device as the user does (the application from the
// storyboard, then the main screen's "Letter chart" button), with the log captured, the
// analytics client and the banner's ad source as at process start and the sound recorded.
class LetterChartFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Launches the application from bundlePath (the real bundle unless given), opens the chart
  // and gives it; fails the test when it is not there.
  std::shared_ptr<ViewController> openChart(const std::string& bundlePath);
  std::shared_ptr<ViewController> openChart() { return openChart(resourcesPath()); }

  // The chart and its table, laid out; either is nullptr (with a failure) when missing.
  struct ShownChart {
    std::shared_ptr<ViewController> chart;
    std::shared_ptr<UITableView> table;
  };
  ShownChart openChartWithTable(const std::string& bundlePath);
  ShownChart openChartWithTable() { return openChartWithTable(resourcesPath()); }

  // The chart's table, laid out.
  std::shared_ptr<UITableView> table(const std::shared_ptr<ViewController>& chart);
  // Scrolls the row into view and gives its cell as the table shows it now.
  std::shared_ptr<UITableViewCell> cellAt(const std::shared_ptr<UITableView>& table, std::int64_t section,
                                          std::int64_t row);
  // The labels 1 to 3 and the button 4 of a cell.
  static std::optional<std::string> labelText(const std::shared_ptr<UITableViewCell>& cell, std::int64_t tag);
  static std::shared_ptr<UIButton> playButton(const std::shared_ptr<UITableViewCell>& cell);
  // The lines logged since the last call of newLines (or the start of the test).
  std::vector<std::string> newLines();
  // Pumps the main queue until the log holds line.
  bool waitForLine(const std::string& line);

  // A copy of the bundle for the tests that change it.
  ChartBundle bundle_;
  RecordingAudio audio_;
  NSLogCapture log_;
  UITestDevice device_;
  std::size_t linesSeen_ = 0;
  // Every chart opened, to see that each is released with its application.
  std::vector<std::weak_ptr<ViewController>> charts_;
};

// "<bundle>/<n>.caf", the letter sound a row should play.
std::string soundPath(const std::string& bundlePath, std::int64_t soundNumber);
