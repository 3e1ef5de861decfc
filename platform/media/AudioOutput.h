// Where audio players send their sound: an output that takes 16-bit interleaved frames.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;

  // Prepares the output for frames of this many channels at this rate; false when it cannot
  // (no device, a format it does not take). Called once, on the thread that starts playback,
  // and must not block for long.
  virtual bool open(int sampleRate, int channels) = 0;
  // Plays interleaved samples (frames * channels values), blocking no longer than the output's
  // own buffer takes to make room; false when the output has failed. Called on the player's
  // playback thread.
  virtual bool write(std::span<const std::int16_t> samples) = 0;
  // Ends playback: when finished is true the sound reached its end and what was written is
  // played out first; otherwise playback was stopped and what is still queued is dropped.
  // Called once after a successful open, on the playback thread.
  virtual void close(bool finished) = 0;
};

using AudioOutputFactory = std::function<std::unique_ptr<AudioOutput>()>;

// Installs the factory from which every player started from now on gets its output; an empty
// factory restores the default, the sound card's "default" ALSA device. Safe from any thread;
// players already playing keep the output they have.
void setAudioOutputFactory(AudioOutputFactory factory);

// A new output from the installed factory (nullptr when the factory gives none).
std::unique_ptr<AudioOutput> makeAudioOutput();

// An output on ALSA's "default" device. Its open fails within milliseconds, quietly, on a
// machine with no sound card.
std::unique_ptr<AudioOutput> makeAlsaAudioOutput();
