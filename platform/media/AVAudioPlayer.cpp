#include "platform/media/AVAudioPlayer.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/media/AudioOutput.h"

namespace {

// Formats the outputs are asked to take; a file outside them is not treated as sound.
constexpr int kMaxChannels = 16;
constexpr int kMaxSampleRate = 768'000;

std::shared_ptr<NSError> playerError(AVAudioPlayerErrorCode code, const std::string& text) {
  return std::make_shared<NSError>(AVAudioPlayerErrorDomain, code, text);
}

}  // namespace

// An open sound file: its descriptor and the reader on it.
struct AVAudioPlayer::Sound {
  Sound(int descriptor, SNDFILE* file, const SF_INFO& info) : descriptor(descriptor), file(file), info(info) {}
  ~Sound() {
    sf_close(file);
    ::close(descriptor);
  }
  Sound(const Sound&) = delete;
  Sound& operator=(const Sound&) = delete;

  int descriptor;
  SNDFILE* file;
  SF_INFO info;
};

AVAudioPlayer::AVAudioPlayer(std::string path, std::unique_ptr<Sound> sound)
    : path_(std::move(path)), sound_(std::move(sound)) {}

std::shared_ptr<AVAudioPlayer> AVAudioPlayer::initWithContentsOfURLError(const std::shared_ptr<NSURL>& url,
                                                                        std::shared_ptr<NSError>* error) {
  auto fail = [error](AVAudioPlayerErrorCode code, const std::string& text) -> std::shared_ptr<AVAudioPlayer> {
    if (error) *error = playerError(code, text);
    return nullptr;
  };
  if (!url) return fail(AVAudioPlayerErrorNoURL, "No URL was given for the sound");
  if (!url->isFileURL()) return fail(AVAudioPlayerErrorNotFileURL, "Not a file URL: " + url->absoluteString());
  const std::string& path = url->path();

  // Opened without blocking so that a named pipe or device cannot stall the caller; only a
  // regular file is read.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return fail(AVAudioPlayerErrorFileNotFound, "No readable file at " + path);
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    return fail(AVAudioPlayerErrorFileNotFound, "Not a regular file: " + path);
  }
  // The reader leaves the descriptor to us (closed by Sound or below), so it is closed exactly
  // once whether or not the file turns out to be sound.
  SF_INFO info{};
  SNDFILE* file = sf_open_fd(descriptor, SFM_READ, &info, SF_FALSE);
  if (!file) {
    ::close(descriptor);
    return fail(AVAudioPlayerErrorNotSound, "Not a sound file: " + path);
  }
  auto sound = std::make_unique<Sound>(descriptor, file, info);
  if (info.channels < 1 || info.channels > kMaxChannels || info.samplerate < 1 || info.samplerate > kMaxSampleRate ||
      info.frames < 0) {
    return fail(AVAudioPlayerErrorNotSound, "Unsupported sound format: " + path);
  }
  return std::shared_ptr<AVAudioPlayer>(new AVAudioPlayer(path, std::move(sound)));
}

AVAudioPlayer::~AVAudioPlayer() {
  stopRequested_ = true;
  if (thread_.joinable()) thread_.join();
}

bool AVAudioPlayer::play() {
  playRequested_ = true;
  if (thread_.joinable()) {
    if (playing_) return true;
    thread_.join();
  }
  // Each playback starts at the first frame, also after an earlier one has played out.
  if (sf_seek(sound_->file, 0, SEEK_SET) < 0 && sound_->info.frames > 0) return false;
  auto output = makeAudioOutput();
  if (!output || !output->open(sound_->info.samplerate, sound_->info.channels)) return false;
  stopRequested_ = false;
  playing_ = true;
  thread_ = std::thread([this, output = std::move(output)] {
    playback(*output);
    playing_ = false;
  });
  return true;
}

void AVAudioPlayer::playback(AudioOutput& output) {
  // Blocks of about 20 ms, so that a stop is seen soon after it is asked for.
  const int channels = sound_->info.channels;
  const sf_count_t blockFrames = std::max(64, sound_->info.samplerate / 50);
  std::vector<std::int16_t> block(static_cast<std::size_t>(blockFrames) * static_cast<std::size_t>(channels));
  bool finished = false;
  while (!stopRequested_) {
    const sf_count_t frames = sf_readf_short(sound_->file, block.data(), blockFrames);
    if (frames <= 0) {
      finished = true;  // the end of the sound (or a read failure, which ends it as well)
      break;
    }
    const auto samples = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels);
    if (!output.write(std::span<const std::int16_t>(block.data(), samples))) break;
  }
  output.close(finished && !stopRequested_);
}
