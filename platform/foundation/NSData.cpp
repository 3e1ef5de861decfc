/*
 * Loads a regular file through one descriptor, so the type check and the reads concern the same
 * file even if the path is replaced meanwhile.
 */
#include "platform/foundation/NSData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::shared_ptr<NSData> NSData::initWithContentsOfFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  std::vector<std::uint8_t> bytes;
  // The size is only a hint for the allocation; reading goes on until read gives 0.
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      ::close(fd);
      return nullptr;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  ::close(fd);
  return std::make_shared<NSData>(std::move(bytes));
}
