/*
 * Builds the inputs the lesson tests feed to the application: image bytes, lesson JSON, and a
 * local server that stands in for the lesson host. While a server object lives, requests to the
 * configured host are redirected to its port, so the application keeps using its normal addresses.
 * A gate can hold back an answer until the test opens it, which lets a test look at the state in
 * between.
 */
#include "tests/lessons/LessonsTestSupport.h"

#include <spng.h>

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "BuildSettings.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSURLSession.h"

std::string pngBytes(std::uint32_t width, std::uint32_t height, std::uint8_t red, std::uint8_t green,
                     std::uint8_t blue) {
  std::vector<std::uint8_t> pixels;
  pixels.reserve(std::size_t{width} * height * 3);
  for (std::uint32_t i = 0; i < width * height; ++i) pixels.insert(pixels.end(), {red, green, blue});
  spng_ctx* context = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(context, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr header{width, height, 8, SPNG_COLOR_TYPE_TRUECOLOR, 0, 0, 0};
  EXPECT_EQ(spng_set_ihdr(context, &header), 0);
  EXPECT_EQ(spng_encode_image(context, pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  std::size_t length = 0;
  int error = 0;
  // The finished buffer belongs to the caller, so it is copied into the string and then freed
  // separately from the context.
  void* buffer = spng_get_png_buffer(context, &length, &error);
  EXPECT_EQ(error, 0);
  std::string bytes(static_cast<const char*>(buffer), length);
  std::free(buffer);
  spng_ctx_free(context);
  return bytes;
}

LessonServer::LessonServer() {
  // The server has to be started first, because its port goes into the host map.
  start();
  NSURLSession::setHostMap(host(), 80, "127.0.0.1", port());
}

LessonServer::~LessonServer() {
  NSURLSession::clearHostMap();
  stop();
}

std::string LessonServer::host() { return NSURL::initWithString(BuildSettings::kLessonServer)->host(); }

std::string LessonServer::address(const std::string& path) { return BuildSettings::kLessonServer + path; }

std::string LessonServer::listPath() {
  return NSURL::initWithString(BuildSettings::kLessonListAddress)->path();
}

void Gate::open() {
  std::lock_guard lock(state_->mutex);
  state_->open = true;
  state_->opened.notify_all();
}

bool Gate::State::pass(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex);
  // The condition is checked before waiting, so a gate opened earlier lets the caller through at
  // once; on a timeout the result is false.
  return opened.wait_for(lock, timeout, [&] { return open; });
}

bool Gate::pass(std::chrono::milliseconds timeout) { return state_->pass(timeout); }

TestServer::Handler Gate::answer(TestResponse response) {
  // The handler keeps its own copy of the state pointer, so it does not refer to the Gate object
  // itself.
  return [state = state_, response = std::move(response)](const httplib::Request&, httplib::Response& out) {
    // The result is ignored: after ten seconds the answer goes out even if nobody opened the gate.
    state->pass(std::chrono::seconds(10));
    out.status = response.status;
    out.set_content(response.body, response.contentType.c_str());
  };
}

std::string lessonJson(const std::optional<std::string>& id, const std::optional<std::string>& icon,
                       const std::optional<std::string>& title, const std::optional<std::string>& date) {
  std::string members;
  auto add = [&](const char* key, const std::optional<std::string>& value) {
    if (!value) return;
    if (!members.empty()) members += ",";
    // The value is inserted as raw JSON, so texts must be passed through quoted() first: id 7 and
    // title quoted("x") give {"id":7,"title":"x"}.
    members += quoted(key) + ":" + *value;
  };
  add("id", id);
  add("icon", icon);
  add("title", title);
  add("date", date);
  return "{" + members + "}";
}

std::string quoted(const std::string& s) { return nlohmann::json(s).dump(); }
