#include "platform/media/AudioOutput.h"

#include <mutex>

namespace {

std::mutex& factoryMutex() {
  static std::mutex mutex;
  return mutex;
}

AudioOutputFactory& installedFactory() {
  static AudioOutputFactory factory;
  return factory;
}

}  // namespace

void setAudioOutputFactory(AudioOutputFactory factory) {
  std::lock_guard lock(factoryMutex());
  installedFactory() = std::move(factory);
}

std::unique_ptr<AudioOutput> makeAudioOutput() {
  AudioOutputFactory factory;
  {
    std::lock_guard lock(factoryMutex());
    factory = installedFactory();
  }
  // The factory runs outside the lock, so it may itself install another.
  return factory ? factory() : makeAlsaAudioOutput();
}
