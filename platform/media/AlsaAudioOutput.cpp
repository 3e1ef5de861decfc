#include <alsa/asoundlib.h>

#include <mutex>

#include "platform/media/AudioOutput.h"

namespace {

// ALSA reports trouble (for example a machine without a sound card) through a process-wide
// handler that prints to standard error by default. The platform reports such failures
// through its own results, so the library's own messages are dropped.
void dropAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

void silenceAlsaMessages() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(dropAlsaMessage); });
}

// How much sound ALSA may queue ahead; it also bounds how long a write or a drain blocks.
constexpr unsigned kLatencyMicroseconds = 100'000;

class AlsaAudioOutput final : public AudioOutput {
 public:
  ~AlsaAudioOutput() override { release(false); }

  bool open(int sampleRate, int channels) override {
    if (pcm_ || sampleRate <= 0 || channels <= 0) return false;
    silenceAlsaMessages();
    // Opened without blocking, so a device that another program holds fails at once instead
    // of waiting for it; writes then block as playback needs.
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
    if (snd_pcm_nonblock(pcm, 0) < 0 ||
        snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, static_cast<unsigned>(channels),
                           static_cast<unsigned>(sampleRate), 1, kLatencyMicroseconds) < 0) {
      snd_pcm_close(pcm);
      return false;
    }
    pcm_ = pcm;
    channels_ = channels;
    return true;
  }

  bool write(std::span<const std::int16_t> samples) override {
    if (!pcm_) return false;
    const std::int16_t* next = samples.data();
    auto frames = static_cast<snd_pcm_uframes_t>(samples.size() / static_cast<std::size_t>(channels_));
    while (frames > 0) {
      snd_pcm_sframes_t written = snd_pcm_writei(pcm_, next, frames);
      if (written < 0) {
        // An underrun or a suspend is recovered from; anything else ends playback.
        if (snd_pcm_recover(pcm_, static_cast<int>(written), 1) < 0) return false;
        continue;
      }
      next += static_cast<std::size_t>(written) * static_cast<std::size_t>(channels_);
      frames -= static_cast<snd_pcm_uframes_t>(written);
    }
    return true;
  }

  void close(bool finished) override { release(finished); }

 private:
  void release(bool finished) {
    if (!pcm_) return;
    if (finished) {
      snd_pcm_drain(pcm_);
    } else {
      snd_pcm_drop(pcm_);
    }
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
  }

  snd_pcm_t* pcm_ = nullptr;
  int channels_ = 0;
};

}  // namespace

std::unique_ptr<AudioOutput> makeAlsaAudioOutput() { return std::make_unique<AlsaAudioOutput>(); }
