/*
 * Builds each hostile answer as a plain value, puts the one a test asks for on its test server,
 * and measures what the answer cost in memory. The tables are rebuilt on each call: the name
 * functions build them with a dummy path and empty targets to list the cases, and the serve
 * functions build them again with the real ones and pick by name. A case's name must therefore
 * never depend on the path or the targets. PNG files are put together from scratch, so that a
 * header can lie while its checksum holds. Resident memory is read from /proc, heap use from the
 * allocator.
 */
#include "tests/e2e/HostileServer.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "BuildSettings.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Given by the sanitizers' run-time (the compiler ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#define HOSTILE_UNDER_SANITIZER 1
#else
#define HOSTILE_UNDER_SANITIZER 0
#endif

#if defined(__SANITIZE_ADDRESS__)
// The tests that link this measure resident memory: AddressSanitizer's quarantine of freed
// memory (256 MiB by default) would count as held, so it is kept small here. Settings given in
// ASAN_OPTIONS still win.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=8:thread_local_quarantine_size_kb=256"; }
#endif

using namespace std::chrono_literals;

namespace {

// More than any body cap the URL session may have: eight gibibytes, never held anywhere.
constexpr std::uint64_t kFarTooLarge = std::uint64_t{8} << 30;

// Initialised at run time, so nothing that reads it may be called from another file's static
// initialisers. The two name functions do not read it.
const std::string kServer = BuildSettings::kLessonServer;

}  // namespace

// The address must contain "://". What follows is cut at the first colon or slash; with neither,
// find_first_of gives npos and the whole rest is the host.
std::string lessonServerHost() {
  const std::string afterScheme = kServer.substr(kServer.find("://") + 3);
  return afterScheme.substr(0, afterScheme.find_first_of(":/"));
}

int lessonServerPort() { return 80; }  // the base address is plain HTTP and names no port

std::string lessonServerAddress(const std::string& path) { return kServer + path; }

// Drops as many characters as the server address has, without comparing them, so the list address
// must begin with exactly that server address.
std::string lessonListPath() { return std::string(BuildSettings::kLessonListAddress).substr(kServer.size()); }

ConnectionWatch::ConnectionWatch() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still 0 here, so bind lets the kernel choose a free one and getsockname then
  // writes it back into address. The calls depend on this order, and the first that fails ends the
  // chain.
  if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket_, 16) != 0 || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("ConnectionWatch: cannot listen on loopback");
  port_ = ntohs(address.sin_port);
}

ConnectionWatch::~ConnectionWatch() { ::close(socket_); }

bool ConnectionWatch::connected() const {
  // A connection the kernel has accepted on the port's behalf makes the socket readable.
  pollfd ready{socket_, POLLIN, 0};
  // The zero time-out makes this a look, not a wait. Nothing here ever accepts, so a connection
  // stays queued and later calls still see it. A failed poll counts as no connection.
  return ::poll(&ready, 1, 0) > 0;
}

// Ids run from 1, and 0 lessons gives "[]". The title goes in unescaped, so it must hold no quote
// or backslash.
std::string lessonListBody(const std::string& title, int lessons) {
  std::string body = "[";
  for (int n = 1; n <= lessons; ++n) {
    if (n > 1) body += ",";
    body += R"({"id": )" + std::to_string(n) + R"(, "title": ")" + title + R"(", "date": "2014-05-01"})";
  }
  return body + "]";
}

// Names serve as lookup keys and, through caseTestName, as test names, so they must stay distinct
// even without their punctuation. The oversized bodies open a new array with each repeat and never
// close one, so no part of them is a complete document.
std::vector<HostileAnswer> hostileListAnswers(const std::string& listPath, const HostileTargets& targets) {
  const std::string json = "application/json";
  // Valid on purpose: only the way it is sent is hostile. It comes to 2,392 bytes, so at one byte
  // a second the drip would take about forty minutes, which is why that case is marked as not
  // ending by itself. The cases cut at half its size stop before the closing bracket.
  const std::string list = lessonListBody("Hostile lesson", 40);
  return {
      {"drips one byte a second", TestResponse(200, json, list).drippedEvery(1s), false},
      {"never answers", TestResponse(200, json, list).delayedBy(TestServer::kForever)},
      {"never ends", TestResponse(200, json, list).stalledAfterBytes(list.size() / 2)},
      {"is far larger than the body cap", TestResponse(200, json, R"([{"title": "Huge lesson"},)").repeatedTo(kFarTooLarge)},
      {"is far larger than the body cap, with no length",
       TestResponse(200, json, R"([{"title": "Huge lesson"},)").repeatedTo(kFarTooLarge).withoutLength()},
      {"is an HTML page", TestResponse(200, "text/html", "<html><body><h1>Lessons</h1><p>Hostile lesson</p></body></html>")},
      {"is an image, not JSON", TestResponse(200, json, pngFile(16, 16, 7))},
      {"is JSON nested a million deep", TestResponse(200, json, std::string(1000000, '[') + std::string(1000000, ']'))},
      {"is JSON objects nested a million deep",
       [&] {
         // Well-formed JSON with a lesson at the bottom. Each level costs five bytes to open and
         // one to close, about six million bytes in all, which stays below the 8 MiB cap of the
         // list tests. The two counts must match, or the body fails as bad syntax rather than for
         // its depth.
         std::string deep;
         for (int i = 0; i < 1000000; ++i) deep += R"({"a":)";
         deep += R"([{"title": "Hostile lesson"}])";
         deep += std::string(1000000, '}');
         return TestResponse(200, json, deep);
       }()},
      {"redirects in a loop", TestResponse::redirect(302, listPath)},
      {"redirects to file:///etc/passwd", TestResponse::redirect(302, "file:///etc/passwd")},
      {"redirects to a lesson list on file://", TestResponse::redirect(302, "file://" + targets.markerFile)},
      {"redirects to ftp://",
       TestResponse::redirect(302, "ftp://127.0.0.1:" + std::to_string(targets.watchPort) + listPath)},
      {"resets the connection mid-body", TestResponse(200, json, list).resetAfterBytes(list.size() / 2)},
  };
}

std::vector<HostileAnswer> hostileIconAnswers(const std::string& iconPath, const HostileTargets& targets) {
  const std::string png = "image/png";
  // Noise keeps the file near its raw 784 bytes, so half of it ends inside the pixel data, after
  // an intact header. The oversized answer begins with a whole valid copy of this icon, so its
  // first bytes alone would decode.
  const std::string icon = pngFile(16, 16, 3);
  return {
      {"is truncated", TestResponse(200, png, icon.substr(0, icon.size() / 2))},
      {"is zero bytes", TestResponse(200, png, "")},
      {"is an HTML error page", TestResponse(404, "text/html", "<html><body><h1>404 Not Found</h1></body></html>")},
      {"claims 100,000 x 100,000 pixels", TestResponse(200, png, pngFile(8, 8, 5, 100000, 100000))},
      {"drips one byte a second", TestResponse(200, png, icon).drippedEvery(1s), false},
      {"never ends", TestResponse(200, png, icon).stalledAfterBytes(icon.size() / 2)},
      {"is far larger than the body cap", TestResponse(200, png, icon).repeatedTo(kFarTooLarge).withoutLength()},
      {"resets the connection mid-body", TestResponse(200, png, icon).resetAfterBytes(icon.size() / 2)},
      {"redirects in a loop", TestResponse::redirect(302, iconPath)},
      {"redirects to a PNG on file://", TestResponse::redirect(302, "file://" + targets.markerFile)},
      {"redirects to ftp://", TestResponse::redirect(302, "ftp://127.0.0.1:" + std::to_string(targets.watchPort) + iconPath)},
  };
}

// Unlike the redirects, these addresses stand directly in the lesson list, so the lesson server
// never sees a request for them.
std::vector<ForbiddenAddress> forbiddenIconAddresses(const HostileTargets& targets) {
  return {{"is on file://", "file://" + targets.markerFile},
          {"is on ftp://", "ftp://127.0.0.1:" + std::to_string(targets.watchPort) + "/icon.png"}};
}

std::optional<HostileAnswer> serveHostileList(TestServer& server, const std::string& name,
                                              const HostileTargets& targets) {
  // The table gets the same path that the answer is routed at; otherwise the looping redirect
  // would lead to another path and not loop.
  for (auto& answer : hostileListAnswers(lessonListPath(), targets)) {
    if (answer.name != name) continue;
    server.route(lessonListPath(), answer.response);
    return answer;
  }
  return std::nullopt;
}

std::optional<HostileIcon> serveHostileIcon(TestServer& server, const std::string& name, const std::string& iconPath,
                                            const HostileTargets& targets) {
  for (const auto& answer : hostileIconAnswers(iconPath, targets)) {
    if (answer.name != name) continue;
    server.route(iconPath, answer.response);
    return HostileIcon{lessonServerAddress(iconPath), answer.endsByItself};
  }
  // Looked up only after the answers, so an answer of the same name would win. Nothing is routed,
  // because the address lies outside the test server.
  for (const auto& forbidden : forbiddenIconAddresses(targets)) {
    if (forbidden.name == name) return HostileIcon{forbidden.address, true};
  }
  return std::nullopt;
}

std::vector<std::string> hostileListAnswerNames() {
  std::vector<std::string> names;
  for (const auto& answer : hostileListAnswers("/", HostileTargets{})) names.push_back(answer.name);
  return names;
}

std::vector<std::string> hostileIconNames() {
  std::vector<std::string> names;
  for (const auto& answer : hostileIconAnswers("/", HostileTargets{})) names.push_back(answer.name);
  for (const auto& forbidden : forbiddenIconAddresses(HostileTargets{})) names.push_back(forbidden.name);
  return names;
}

// Characters that are not letters or digits are dropped, and the next one kept is put in upper
// case, since test names may not hold spaces or punctuation. "claims 100,000 x 100,000 pixels"
// gives Claims100000X100000Pixels.
std::string caseTestName(const std::string& caseName) {
  std::string name;
  bool upper = true;
  for (char c : caseName) {
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return name;
}

bool isRowCountLine(const std::string& line) {
  // all_of is true for an empty range, so the empty line is ruled out first. "40" passes; "-1" and
  // "40 rows" do not.
  return !line.empty() && std::all_of(line.begin(), line.end(), [](unsigned char c) { return std::isdigit(c); });
}

namespace {

// PNG stores its integers with the highest byte first: 16 becomes 00 00 00 10.
void appendBigEndian(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The length counts the data alone, while the checksum covers the type and the data. For an empty
// IEND the length is 0 and the checksum is that of the four type letters. The type must have four
// characters.
void appendChunk(std::string& out, const char* type, const std::string& data) {
  appendBigEndian(out, static_cast<std::uint32_t>(data.size()));
  const std::string typed = std::string(type, 4) + data;
  out += typed;
  appendBigEndian(out, static_cast<std::uint32_t>(
                           ::crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

}  // namespace

// The pixels always follow width and height; the claimed size reaches only the header. Its
// checksum is computed afterwards, so a reader finds an intact header that disagrees with the
// data.
std::string pngFile(std::uint32_t width, std::uint32_t height, std::uint32_t noiseSeed, std::uint32_t claimedWidth,
                    std::uint32_t claimedHeight) {
  // Each row: filter type 0, then red, green and blue of each pixel.
  std::string raw;
  raw.reserve((std::size_t{width} * 3 + 1) * height);
  // The xorshift state carries on from row to row. It never becomes zero from a seed that is not
  // zero, and one seed always gives the same bytes.
  std::uint32_t state = noiseSeed;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back('\0');
    for (std::uint32_t x = 0; x < width * 3; ++x) {
      if (noiseSeed == 0) {
        // x counts bytes, not pixels, so its remainder by 3 picks the colour channel.
        raw.push_back(static_cast<char>(x % 3 == 0 ? 40 : x % 3 == 1 ? 120 : 200));
        continue;
      }
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      raw.push_back(static_cast<char>(state & 0xFF));
    }
  }
  // packedSize goes into compress as the room available and comes out as the bytes written.
  // Without the resize below, the unused tail would end up in the IDAT chunk.
  uLongf packedSize = ::compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (::compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                 static_cast<uLong>(raw.size())) != Z_OK)
    throw std::runtime_error("pngFile: compress failed");
  packed.resize(packedSize);

  std::string header;
  appendBigEndian(header, claimedWidth ? claimedWidth : width);
  appendBigEndian(header, claimedHeight ? claimedHeight : height);
  // The explicit length is needed because the literal holds zero bytes, at the first of which a
  // plain conversion would stop.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter set, no interlace
  std::string file = "\x89PNG\r\n\x1a\n";
  appendChunk(file, "IHDR", header);
  appendChunk(file, "IDAT", packed);
  appendChunk(file, "IEND", "");
  return file;
}

namespace {

std::string procFile(pid_t pid, const char* name) {
  return "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/" + name;
}

// Finds a line such as "VmRSS:  1234 kB" and gives 1234 * 1024 = 1,263,616 bytes. The colon in the
// comparison keeps a longer field name from matching. If the file cannot be opened, or has no such
// line, the result is 0.
std::uint64_t statusField(pid_t pid, const std::string& field) {
  std::ifstream status(procFile(pid, "status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) != 0) continue;
    std::istringstream value(line.substr(field.size() + 1));
    std::uint64_t kib = 0;
    value >> kib;
    return kib * 1024;
  }
  return 0;
}

}  // namespace

std::uint64_t residentBytes(pid_t pid) { return statusField(pid, "VmRSS"); }

std::uint64_t peakResidentBytes(pid_t pid) { return statusField(pid, "VmHWM"); }

void resetPeakResident(pid_t pid) {
  // The peak belongs to the whole process, so without this a test would see what earlier ones
  // reached. The write is flushed when the stream is destroyed on return; a failure is silent and
  // leaves the old peak.
  std::ofstream clear(procFile(pid, "clear_refs"));
  clear << "5";  // resets the peak resident size to the present one
}

std::uint64_t heapBytesInUse() {
#if HOSTILE_UNDER_SANITIZER
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = ::mallinfo2();
  // Large blocks are mapped separately, outside the arenas, and are counted only in hblkhd, so
  // both figures are needed.
  return info.uordblks + info.hblkhd;
#endif
}

// Tests multiply their allowance by this: 80 MiB becomes 160 MiB under AddressSanitizer and 480
// MiB under ThreadSanitizer.
std::uint64_t residentCostPerByte() {
#if defined(__SANITIZE_THREAD__)
  return 6;
#elif defined(__SANITIZE_ADDRESS__)
  return 2;
#else
  return 1;
#endif
}
