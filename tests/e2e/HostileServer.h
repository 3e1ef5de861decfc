// The lesson server turned hostile, for tests of how the application copes with a server it
// does not control: lesson list answers and icons that drip, never end, are far too large, are
// not what they claim to be, redirect where they must not, or break off. Also the helpers
// that such tests check with: a listener that notices any connection, real PNG bytes (also
// ones whose header lies about their size) and the memory a process holds.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/platform/support/TestServer.h"

// The lesson server's host name and port as the build's lesson list address names them, its
// address for a path ("http://lessons.example/icons/1.png"), and the list's path.
std::string lessonServerHost();
int lessonServerPort();
std::string lessonServerAddress(const std::string& path);
std::string lessonListPath();

// A loopback port that accepts connections and never serves them: a fetch that reaches it
// shows as a pending connection. Used as the target of redirects to schemes other than http.
class ConnectionWatch {
 public:
  ConnectionWatch();
  ~ConnectionWatch();
  ConnectionWatch(const ConnectionWatch&) = delete;
  ConnectionWatch& operator=(const ConnectionWatch&) = delete;

  int port() const { return port_; }
  // Whether anything has connected since the watch began.
  bool connected() const;

 private:
  int socket_ = -1;
  int port_ = 0;
};

// One hostile way of answering. endsByItself: the transfer ends within a few seconds with the
// URL session's low time-outs of the in-process tests (a one-second low-speed limit), without
// the server stopping; the others go on until the server stops or the program quits.
struct HostileAnswer {
  std::string name;
  TestResponse response;
  bool endsByItself = true;
};

// What the hostile answers point at: a file that holds a valid lesson list (or a valid icon)
// for redirects to file://, and a watched port for redirects to other schemes.
struct HostileTargets {
  std::string markerFile;
  int watchPort = 0;
};

// The answer body of a valid lesson list whose lessons all have the given title and no icon.
std::string lessonListBody(const std::string& title, int lessons);

// The lesson list answered in every hostile way: dripping, never answering, never ending,
// far larger than any body cap (with and without a length), not JSON, JSON nested a million
// deep, a redirect loop, redirects to file:///etc/passwd, to the marker file and to ftp://,
// and a reset mid-body. listPath is the path the answers are served at (a redirect loop
// points back at it). None of them can give the screen a lesson to show.
std::vector<HostileAnswer> hostileListAnswers(const std::string& listPath, const HostileTargets& targets);

// An icon answered in every hostile way: truncated, zero bytes, an HTML error page, a PNG
// claiming 100,000 x 100,000 pixels, dripping, never ending, far too large, reset mid-body,
// and redirected to a PNG on file:// and to ftp://. None of them gives an image. iconPath is
// where the icon is served (a redirect loop points back at it).
std::vector<HostileAnswer> hostileIconAnswers(const std::string& iconPath, const HostileTargets& targets);

// Icon addresses that must never be fetched at all, by name: the marker PNG on file://, and
// ftp:// to the watched port.
struct ForbiddenAddress {
  std::string name;
  std::string address;
};
std::vector<ForbiddenAddress> forbiddenIconAddresses(const HostileTargets& targets);

// Routes the hostile list answer of that name at the lesson list's path of server; gives the
// answer, none when there is no answer of that name.
std::optional<HostileAnswer> serveHostileList(TestServer& server, const std::string& name,
                                              const HostileTargets& targets);
// The address of the hostile icon of that name (an answer of hostileIconAnswers, then routed
// at iconPath of server, or a forbidden address), with whether its transfer ends by itself;
// none when there is no icon of that name.
struct HostileIcon {
  std::string address;
  bool endsByItself = true;
};
std::optional<HostileIcon> serveHostileIcon(TestServer& server, const std::string& name, const std::string& iconPath,
                                            const HostileTargets& targets);

// The names of every hostile list answer, and of every hostile icon (answers and forbidden
// addresses), in order: the cases of the tests.
std::vector<std::string> hostileListAnswerNames();
std::vector<std::string> hostileIconNames();
// A test name made from a case's name: "redirects to ftp://" gives RedirectsToFtp.
std::string caseTestName(const std::string& caseName);
// Whether a log line is a bare decimal number: the lesson list screen's row count line.
bool isRowCountLine(const std::string& line);

// The bytes of a real PNG file, width x height pixels of 8-bit RGB. noiseSeed 0 gives one
// colour (a few dozen bytes); any other seed gives noise that does not compress, so the file is
// about 3 x width x height bytes. claimedWidth/claimedHeight, when not 0, go into the header
// in place of the real size (with a valid checksum), so the file lies about its size.
std::string pngFile(std::uint32_t width, std::uint32_t height, std::uint32_t noiseSeed = 0,
                    std::uint32_t claimedWidth = 0, std::uint32_t claimedHeight = 0);

// Memory of a process (pid 0: this one), from /proc: what it holds in RAM now (VmRSS) and the
// most it has held (VmHWM), in bytes; 0 when it cannot be read.
std::uint64_t residentBytes(pid_t pid = 0);
std::uint64_t peakResidentBytes(pid_t pid = 0);
// Starts a new peak: from now the most held is measured from what is held now.
void resetPeakResident(pid_t pid = 0);
// The bytes the memory allocator has handed out and not had back (the sanitizers' allocator
// under AddressSanitizer or ThreadSanitizer, else the C library's). Unlike resident memory
// this does not count memory a sanitizer keeps back after it is freed.
std::uint64_t heapBytesInUse();
// How much resident memory a byte that the program holds costs in this build (the programs of
// a tree are built alike): 1 without a sanitizer; about 2 under AddressSanitizer (its shadow
// and red zones); about 6 under ThreadSanitizer (its shadow and meta memory).
std::uint64_t residentCostPerByte();

inline constexpr std::uint64_t kMiB = 1024 * 1024;
