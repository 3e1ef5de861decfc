/*
 * Gives chart tests a bundle copy they may alter, a sound sink that only keeps counts, and a
 * fixture that walks a headless device to the chart. The outputs made by the installed factory and
 * the recorder that reads them meet in one mutex-guarded state. SetUp resets process-wide settings
 * before a test launches the application and taps through to the chart, and openChart keeps a weak
 * reference to what it finds. TearDown terminates the application first, then waits for those
 * references to expire and restores the shared settings.
 */
#include "tests/chart/LetterChartTestSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "platform/foundation/NSBundle.h"
#include "platform/media/AudioOutput.h"
#include "platform/services/Analytics.h"
#include "platform/services/banner/BannerAdView.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIScreen.h"

#ifndef LETTERS_RESOURCES_DIR
#error "LETTERS_RESOURCES_DIR names the source resources folder"
#endif

namespace {

// A file that cannot be opened gives an empty string, not an error; the JSON parse in the callers
// then throws on the empty text.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// open must come before write and close, since it sets the index both use. An index stays valid
// when a later open makes the playbacks vector reallocate, where a pointer or reference would not.
class RecordingOutput final : public AudioOutput {
 public:
  explicit RecordingOutput(std::shared_ptr<RecordingAudio::State> state) : state_(std::move(state)) {}

  bool open(int sampleRate, int channels) override {
    std::lock_guard lock(state_->mutex);
    index_ = state_->playbacks.size();
    state_->playbacks.push_back(RecordingAudio::Playback{sampleRate, channels, 0, false});
    return true;
  }
  bool write(std::span<const std::int16_t> samples) override {
    std::lock_guard lock(state_->mutex);
    // Counts single 16-bit values as handed over; the sum is not divided by the channel count.
    state_->playbacks[index_].samples += samples.size();
    return true;
  }
  void close(bool) override {
    std::lock_guard lock(state_->mutex);
    state_->playbacks[index_].closed = true;
  }

 private:
  std::shared_ptr<RecordingAudio::State> state_;
  std::size_t index_ = 0;
};

}  // namespace

std::string resourcesPath() { return LETTERS_RESOURCES_DIR; }

std::vector<LetterSectionEntry> realLetterTable() {
  const auto document = nlohmann::json::parse(readFile(resourcesPath() + "/letters.json"));
  std::vector<LetterSectionEntry> sections;
  for (const auto& section : document.at("sections")) {
    LetterSectionEntry entry{section.at("name").get<std::string>(), {}};
    for (const auto& letter : section.at("letters")) {
      entry.letters.push_back(LetterEntry{letter.at("letter").get<std::string>(), letter.at("title").get<std::string>(),
                                          letter.at("inf").get<std::string>()});
    }
    sections.push_back(std::move(entry));
  }
  return sections;
}

// path_ is built from folder_, so folder_ must stay declared before it. Only regular files
// directly in the resources folder are copied; subfolders are skipped.
ChartBundle::ChartBundle(std::optional<std::string> rootFrame) : path_(folder_.path().string()) {
  for (const auto& entry : std::filesystem::directory_iterator(resourcesPath())) {
    if (entry.is_regular_file()) std::filesystem::copy_file(entry.path(), folder_.path() / entry.path().filename());
  }
  if (!rootFrame) return;
  auto storyboard = nlohmann::json::parse(readFile(file("Main.storyboard")));
  bool placed = false;
  for (auto& scene : storyboard.at("scenes")) {
    if (scene.at("id") != "letters") continue;
    // The frame text is parsed as JSON, so "[0, 0, 320, 400]" is stored as an array of four
    // numbers, not as a string.
    scene["view"]["frame"] = nlohmann::json::parse(*rootFrame);
    placed = true;
  }
  EXPECT_TRUE(placed) << "the storyboard has no scene \"letters\"";
  write("Main.storyboard", storyboard.dump());
}

void ChartBundle::remove(const std::string& name) const { std::filesystem::remove(folder_.path() / name); }

void ChartBundle::replace(const std::string& name, const std::optional<std::string>& bytes) const {
  if (bytes) {
    write(name, *bytes);
  } else {
    remove(name);
  }
}

RecordingAudio::RecordingAudio() : state_(std::make_shared<State>()) {
  // The lambda holds the shared state and not this, so an output that outlives the recorder still
  // writes to living memory.
  setAudioOutputFactory([state = state_] { return std::make_unique<RecordingOutput>(state); });
}

RecordingAudio::~RecordingAudio() { setAudioOutputFactory(nullptr); }

std::vector<RecordingAudio::Playback> RecordingAudio::playbacks() const {
  std::lock_guard lock(state_->mutex);
  return state_->playbacks;
}

// Takes no lock of its own: playbacks() already locks the mutex, which is not recursive, and
// returns a copy.
std::size_t RecordingAudio::openCount() const { return playbacks().size(); }

void LetterChartFixture::SetUp() {
  AnalyticsClient::resetForTesting();
  BannerAdSourceReset();
  UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, 320, 568));
}

void LetterChartFixture::TearDown() {
  device_.terminate();
  // Once the application has let go of its screens nothing keeps a chart alive (the banner
  // client may still hand its last reference to the main queue to be dropped there).
  EXPECT_TRUE(device_.pumpUntil([&] {
    // With no chart opened, all_of over the empty list is true and the wait ends at once. A null
    // chart stored by openChart counts as expired too.
    return std::all_of(charts_.begin(), charts_.end(), [](const auto& chart) { return chart.expired(); });
  })) << "a letter chart outlived its application";
  BannerAdSourceReset();
  UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, 320, 568));
  NSBundle::setMainBundlePath(resourcesPath());
}

std::shared_ptr<ViewController> LetterChartFixture::openChart(const std::string& bundlePath) {
  if (!device_.launch(bundlePath, "AppDelegate")) {
    ADD_FAILURE() << "launch failed: " << device_.launchError();
    return nullptr;
  }
  // EXPECT is used because ASSERT macros need a function returning void; a failed step is recorded
  // and the code runs on, possibly to a null chart.
  EXPECT_TRUE(device_.tapButtonWithTitle("Letter chart")) << "the main screen has no button to the chart";
  device_.pumpUntil([&] { return device_.topViewControllerAs<ViewController>() != nullptr; });
  auto chart = device_.topViewControllerAs<ViewController>();
  EXPECT_NE(chart, nullptr) << "the letter chart is not on screen";
  charts_.push_back(chart);
  return chart;
}

LetterChartFixture::ShownChart LetterChartFixture::openChartWithTable(const std::string& bundlePath) {
  auto chart = openChart(bundlePath);
  auto letters = table(chart);
  EXPECT_NE(letters, nullptr) << "the letter chart has no table";
  return {chart, letters};
}

std::shared_ptr<UITableView> LetterChartFixture::table(const std::shared_ptr<ViewController>& chart) {
  auto table = chart ? chart->tableView1() : nullptr;
  if (table) table->layoutIfNeeded();
  return table;
}

std::shared_ptr<UITableViewCell> LetterChartFixture::cellAt(const std::shared_ptr<UITableView>& table,
                                                            std::int64_t section, std::int64_t row) {
  auto indexPath = std::make_shared<NSIndexPath>(section, row);
  // A table holds cells only for rows on screen, so the scroll comes before the lookup; without
  // animation the new position applies at once.
  table->scrollToRowAtIndexPathAtScrollPositionAnimated(indexPath, UITableViewScrollPositionNone, false);
  return table->cellForRowAtIndexPath(indexPath);
}

std::optional<std::string> LetterChartFixture::labelText(const std::shared_ptr<UITableViewCell>& cell,
                                                         std::int64_t tag) {
  // The cast gives null both for a missing view and for a view of another class. The cell itself
  // must not be null.
  auto label = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(tag));
  EXPECT_NE(label, nullptr) << "no label tagged " << tag;
  return label ? label->text() : std::nullopt;
}

std::shared_ptr<UIButton> LetterChartFixture::playButton(const std::shared_ptr<UITableViewCell>& cell) {
  auto button = std::dynamic_pointer_cast<UIButton>(cell->viewWithTag(4));
  EXPECT_NE(button, nullptr) << "no button tagged 4";
  return button;
}

std::vector<std::string> LetterChartFixture::newLines() {
  auto lines = log_.lines();
  // The min keeps the start inside the vector should the log have become shorter: with 5 lines
  // seen and 3 present, it starts at 3 and gives an empty result.
  std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(std::min(linesSeen_, lines.size())),
                                 lines.end());
  linesSeen_ = lines.size();
  return fresh;
}

bool LetterChartFixture::waitForLine(const std::string& line) {
  // Searches the whole log and leaves linesSeen_ alone, so a line logged earlier satisfies it and
  // newLines can still return it.
  return device_.pumpUntil([&] { return log_.contains(line); });
}

std::string soundPath(const std::string& bundlePath, std::int64_t soundNumber) {
  // The number goes into the name unchanged, so callers pass the sound number and not the item
  // number: 7 gives "7.caf".
  return bundlePath + "/" + std::to_string(soundNumber) + ".caf";
}
