// A player for one recorded sound file, played on a thread of its own through an audio output.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/foundation/NSError.h"
#include "platform/foundation/NSObject.h"
#include "platform/foundation/NSURL.h"

class AudioOutput;

inline constexpr const char* AVAudioPlayerErrorDomain = "AVAudioPlayerErrorDomain";

// Codes of AVAudioPlayerErrorDomain.
enum AVAudioPlayerErrorCode : std::int64_t {
  AVAudioPlayerErrorNoURL = 1,          // the URL was nullptr
  AVAudioPlayerErrorNotFileURL = 2,     // the URL does not name a local file
  AVAudioPlayerErrorFileNotFound = 3,   // no regular, readable file at the URL's path
  AVAudioPlayerErrorNotSound = 4,       // the file is not sound in a format that can be read
};

class AVAudioPlayer : public NSObject {
 public:
  // A player for the sound file at a file URL (any format the sound file reader takes, Core
  // Audio Format among them). nullptr for a null URL, a URL that is not a file URL, a missing
  // or unreadable file, or a file that is not sound; then *error (when error is not null) is
  // set to an error of AVAudioPlayerErrorDomain saying which. On success *error is left alone.
  static std::shared_ptr<AVAudioPlayer> initWithContentsOfURLError(const std::shared_ptr<NSURL>& url,
                                                                  std::shared_ptr<NSError>* error);

  // Stops the sound, if it is playing, and waits for the playback thread, which ends within
  // one short block of sound.
  ~AVAudioPlayer() override;

  // Starts playing from the beginning and returns at once: true when playback started or is
  // already under way, false when no audio output could be opened (for example on a machine
  // with no sound card). A player whose sound has played out plays it again.
  bool play();

  // The path of the file being played.
  const std::string& filePath() const { return path_; }
  // Whether play has been called, whatever it returned.
  bool playRequested() const { return playRequested_; }

 private:
  struct Sound;
  AVAudioPlayer(std::string path, std::unique_ptr<Sound> sound);
  void playback(AudioOutput& output);

  std::string path_;
  std::unique_ptr<Sound> sound_;  // read only by the playback thread while it runs
  bool playRequested_ = false;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> playing_{false};
  std::thread thread_;
};
