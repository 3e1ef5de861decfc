/*
 * Plays small generated sound files through AVAudioPlayer and compares what reached the audio
 * output with what was written to the file. The fixture installs a factory for outputs that store
 * everything in a shared Recording; playback threads fill it while the test thread reads it under
 * its mutex. Tests wait for a recorded close before they compare whole sounds, because play() may
 * return before the sound has ended. The factory is global, so it is set before each test and
 * cleared after it. The last test clears it early to go through the default output.
 */
#include <sndfile.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/NSURL.h"
#include "platform/media/AVAudioPlayer.h"
#include "platform/media/AudioOutput.h"
#include "tests/platform/media/MediaTestSupport.h"

namespace {

using namespace std::chrono_literals;

// What the outputs made for a test received, shared with the playback threads.
struct Recording {
  // Mutable so that the const read() can lock it. The tests set refuseOpen and realTime without
  // it, so they must do that while no playback is running.
  mutable std::mutex mutex;
  std::vector<std::pair<int, int>> opens;  // sample rate, channels
  std::vector<std::int16_t> samples;
  std::vector<bool> closes;  // whether each playback reached the end of its sound
  // While true, open() fails and records nothing.
  bool refuseOpen = false;
  // Writes take as long as the sound they carry, like a sound card's.
  bool realTime = false;

  // Copies one field out under the lock, so the caller can compare it while a playback thread is
  // still appending. Two calls may see two different moments.
  template <class T>
  T read(T Recording::*field) const {
    std::lock_guard lock(mutex);
    return this->*field;
  }
};

// Shares the Recording instead of owning it, so the notes outlive the output, which the factory
// hands away as a unique_ptr.
class RecordingOutput final : public AudioOutput {
 public:
  explicit RecordingOutput(std::shared_ptr<Recording> recording) : recording_(std::move(recording)) {}

  bool open(int sampleRate, int channels) override {
    std::lock_guard lock(recording_->mutex);
    if (recording_->refuseOpen) return false;
    recording_->opens.emplace_back(sampleRate, channels);
    sampleRate_ = sampleRate;
    channels_ = channels;
    // Copied while the lock is held, so write() can decide whether to sleep without locking again.
    realTime_ = recording_->realTime;
    return true;
  }

  bool write(std::span<const std::int16_t> samples) override {
    {
      // The lock ends with this scope, before the sleep. Held any longer, it would block the test
      // thread's reads for the length of the block.
      std::lock_guard lock(recording_->mutex);
      recording_->samples.insert(recording_->samples.end(), samples.begin(), samples.end());
    }
    // A block of 800 mono samples at 8000 Hz sleeps 800 * 1000000 / 8000 = 100000 microseconds.
    // Both divisors are 0 until open() has succeeded, so open() must come first.
    if (realTime_) {
      // The device's own clock: the block takes as long to play as it lasts.
      std::this_thread::sleep_for(std::chrono::microseconds(samples.size() * 1'000'000 / (sampleRate_ * channels_)));
    }
    return true;
  }

  void close(bool finished) override {
    std::lock_guard lock(recording_->mutex);
    // One entry for each close, so the length of this list counts the ended playbacks;
    // playbackEnded() relies on that.
    recording_->closes.push_back(finished);
  }

 private:
  std::shared_ptr<Recording> recording_;
  int sampleRate_ = 0;
  int channels_ = 0;
  bool realTime_ = false;
};

// A Core Audio Format file of 16-bit samples, made with the sound file library.
void writeCaf(const std::string& path, int sampleRate, int channels, const std::vector<std::int16_t>& samples) {
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channels;
  info.format = SF_FORMAT_CAF | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  // A failed assertion leaves only this helper, and the calling test goes on. With no handle to
  // ask, sf_strerror(nullptr) describes the last failed open.
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  // The count is in single samples, not frames, so the size of the interleaved vector fits as it
  // is. It must be a multiple of the channel count.
  EXPECT_EQ(sf_write_short(file, samples.data(), sf_count_t(samples.size())), sf_count_t(samples.size()));
  sf_close(file);
}

// Interleaved samples in which every sample differs from its neighbours.
std::vector<std::int16_t> pattern(int frames, int channels) {
  std::vector<std::int16_t> samples;
  for (int frame = 0; frame < frames; ++frame) {
    for (int channel = 0; channel < channels; ++channel) {
      // The modulus and offset keep values between -15000 and 14999, inside 16 bits. With two
      // channels, frame 0 gives -15000 and -9997, frame 1 gives -14987 and -9984, so a lost or
      // swapped sample changes the sequence.
      samples.push_back(static_cast<std::int16_t>((frame * 13 + channel * 5003) % 30000 - 15000));
    }
  }
  return samples;
}

class AVAudioPlayerTest : public testing::Test {
 protected:
  void SetUp() override {
    // The lambda keeps the Recording held at this moment. A test that replaces recording_ must
    // call SetUp() again, or new outputs would still fill the old one.
    setAudioOutputFactory([recording = recording_] { return std::make_unique<RecordingOutput>(recording); });
  }
  void TearDown() override { setAudioOutputFactory({}); }

  // Also checks that success leaves the error null. These checks do not stop a test, so callers
  // assert the result before using it.
  std::shared_ptr<AVAudioPlayer> playerFor(const std::string& path) {
    std::shared_ptr<NSError> error;
    auto player = AVAudioPlayer::initWithContentsOfURLError(NSURL::initFileURLWithPath(path), &error);
    EXPECT_NE(player, nullptr) << (error ? error->description() : "");
    EXPECT_EQ(error, nullptr);
    return player;
  }

  // Waits on closes and not on samples, since the samples may all be there before the output is
  // closed.
  bool playbackEnded(std::size_t count = 1) const { return recording_->read(&Recording::closes).size() >= count; }

  TemporaryFolder folder_;
  std::shared_ptr<Recording> recording_ = std::make_shared<Recording>();
};

TEST_F(AVAudioPlayerTest, GivesNoPlayerAndSaysWhyForWhatIsNotASoundFile) {
  const std::string text = folder_.write("1.caf", "this is text, not sound\n");
  const std::string empty = folder_.write("2.caf", "");
  // A folder does exist at this path, yet the expected code is the one for a missing file.
  std::filesystem::create_directory(folder_.file("3.caf"));

  struct Case {
    const char* name;
    std::shared_ptr<NSURL> url;
    AVAudioPlayerErrorCode code;
  };
  const Case cases[] = {
      {"no URL", nullptr, AVAudioPlayerErrorNoURL},
      {"a web address", NSURL::initWithString("http://127.0.0.1/1.caf"), AVAudioPlayerErrorNotFileURL},
      {"a missing file", NSURL::initFileURLWithPath(folder_.file("missing.caf")), AVAudioPlayerErrorFileNotFound},
      {"a folder", NSURL::initFileURLWithPath(folder_.file("3.caf")), AVAudioPlayerErrorFileNotFound},
      {"a text file named .caf", NSURL::initFileURLWithPath(text), AVAudioPlayerErrorNotSound},
      {"an empty file named .caf", NSURL::initFileURLWithPath(empty), AVAudioPlayerErrorNotSound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<NSError> error;
    EXPECT_EQ(AVAudioPlayer::initWithContentsOfURLError(c.url, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), AVAudioPlayerErrorDomain);
    EXPECT_EQ(error->code(), c.code);
    EXPECT_FALSE(error->localizedDescription().empty());
    // The error output is optional.
    EXPECT_EQ(AVAudioPlayer::initWithContentsOfURLError(c.url, nullptr), nullptr);
  }
}

TEST_F(AVAudioPlayerTest, PlaysEveryFrameOfARealCafFileThroughTheOutput) {
  struct Case {
    int sampleRate, channels, frames;
  };
  // The last case has no frames: it must still open the output, deliver nothing and close as
  // finished. The rates differ because the file name is made from the rate.
  const Case cases[] = {{8000, 2, 1000}, {44100, 1, 5000}, {22050, 3, 700}, {16000, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sampleRate) + " Hz, " + std::to_string(c.channels) + " channels, " +
                 std::to_string(c.frames) + " frames");
    recording_ = std::make_shared<Recording>();
    SetUp();
    const auto samples = pattern(c.frames, c.channels);
    const std::string path = folder_.file("sound-" + std::to_string(c.sampleRate) + ".caf");
    writeCaf(path, c.sampleRate, c.channels, samples);

    const auto player = playerFor(path);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->filePath(), path);
    EXPECT_FALSE(player->playRequested());
    EXPECT_TRUE(player->play());
    EXPECT_TRUE(player->playRequested());
    ASSERT_TRUE(pollUntil([&] { return playbackEnded(); }));
    EXPECT_EQ(recording_->read(&Recording::opens), (std::vector<std::pair<int, int>>{{c.sampleRate, c.channels}}));
    EXPECT_EQ(recording_->read(&Recording::samples), samples);
    EXPECT_EQ(recording_->read(&Recording::closes), std::vector<bool>{true});
  }
}

TEST_F(AVAudioPlayerTest, PlaysTheSoundAgainFromTheStartOnceItHasPlayedOut) {
  const auto samples = pattern(800, 1);
  const std::string path = folder_.file("7.caf");
  writeCaf(path, 8000, 1, samples);
  const auto player = playerFor(path);
  ASSERT_NE(player, nullptr);

  ASSERT_TRUE(player->play());
  ASSERT_TRUE(pollUntil([&] { return playbackEnded(1); }));
  ASSERT_TRUE(player->play());
  // The first playback had to end before the second play(), as a play() during a playback starts
  // no new one.
  ASSERT_TRUE(pollUntil([&] { return playbackEnded(2); }));

  auto twice = samples;
  twice.insert(twice.end(), samples.begin(), samples.end());
  EXPECT_EQ(recording_->read(&Recording::samples), twice);
  EXPECT_EQ(recording_->read(&Recording::opens).size(), 2u);
}

TEST_F(AVAudioPlayerTest, DestroyingAPlayingPlayerStopsItsSoundPromptly) {
  recording_->realTime = true;
  const auto samples = pattern(8000 * 5, 1);  // five seconds
  const std::string path = folder_.file("long.caf");
  writeCaf(path, 8000, 1, samples);
  auto player = playerFor(path);
  ASSERT_NE(player, nullptr);

  ASSERT_TRUE(player->play());
  // Ensures that the destruction below meets a playback that is already writing.
  ASSERT_TRUE(pollUntil([&] { return !recording_->read(&Recording::samples).empty(); }));
  // Asking a playing player to play again keeps the playback it has.
  EXPECT_TRUE(player->play());

  const auto took = timeOf([&] { player.reset(); });
  EXPECT_LT(took, 500ms);
  EXPECT_EQ(recording_->read(&Recording::opens).size(), 1u);
  // The close is already recorded when reset() returns, so the destructor waits for the playback
  // to wind up, but not for the rest of the sound.
  EXPECT_EQ(recording_->read(&Recording::closes), std::vector<bool>{false});
  EXPECT_LT(recording_->read(&Recording::samples).size(), samples.size());
}

TEST_F(AVAudioPlayerTest, PlayGivesFalseWhenNoOutputCanBeOpenedAndCanStillStartLater) {
  const std::string path = folder_.file("3.caf");
  writeCaf(path, 8000, 1, pattern(100, 1));
  const auto player = playerFor(path);
  ASSERT_NE(player, nullptr);

  // Two ways to lack an output follow: open() refuses, then the factory itself gives null.
  recording_->refuseOpen = true;
  EXPECT_FALSE(player->play());
  EXPECT_TRUE(player->playRequested());
  setAudioOutputFactory([] { return std::unique_ptr<AudioOutput>(); });
  EXPECT_FALSE(player->play());
  EXPECT_TRUE(recording_->read(&Recording::samples).empty());

  recording_->refuseOpen = false;
  SetUp();
  EXPECT_TRUE(player->play());
  ASSERT_TRUE(pollUntil([&] { return playbackEnded(); }));
  EXPECT_EQ(recording_->read(&Recording::samples), pattern(100, 1));
}

TEST_F(AVAudioPlayerTest, TheSoundCardOutputAnswersQuicklyAndQuietly) {
  setAudioOutputFactory({});
  const std::string path = folder_.file("1.caf");
  writeCaf(path, 44100, 1, pattern(4410, 1));
  auto player = playerFor(path);
  ASSERT_NE(player, nullptr);

  testing::internal::CaptureStderr();
  bool started = false;
  const auto starting = timeOf([&] { started = player->play(); });
  // Destroyed while stderr is still captured, so that messages printed on stopping count as noise
  // too.
  const auto stopping = timeOf([&] { player.reset(); });
  const std::string noise = testing::internal::GetCapturedStderr();

  // A machine without a sound card refuses at once; one with a card starts, and stops when
  // the player goes.
  EXPECT_LT(starting, started ? 2000ms : 250ms);
  EXPECT_LT(stopping, 500ms);
  EXPECT_EQ(noise, "");
}

}  // namespace
