// The foundation types: log, bundle, data, URL, errors, classes by name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSClass.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSIndexPath.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSURL.h"
#include "tests/platform/support/TemporaryFolder.h"

namespace fs = std::filesystem;

namespace {

// Reads "thread T line I"; false for any other text.
bool parseLine(const std::string& line, int& thread, int& index) {
  char tail = 0;
  return std::sscanf(line.c_str(), "thread %d line %d%c", &thread, &index, &tail) == 2;
}

// Whether line starts with a time stamp and process prefix: "YYYY-MM-DD hh:mm:ss.mmm letters[P:T] ".
bool hasLogPrefix(const std::string& line) {
  // In the shape, d stands for one digit and every other character for itself. This works because
  // the literal part, "letters[", has no d of its own.
  const std::string shape = "dddd-dd-dd dd:dd:dd.ddd letters[";
  // Also keeps line[i] in range in the loop below.
  if (line.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    // The cast is needed because isdigit is undefined for negative values, which a plain char can
    // hold for bytes outside ASCII.
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return false;
  }
  int pid = 0;
  long tid = 0;
  char close = 0, space = 0;
  // For "12:34] text" this reads 12, 34, the bracket and the space. %c does not skip white space,
  // so the space itself must be there, even when the logged text is empty.
  return std::sscanf(line.c_str() + shape.size(), "%d:%ld%c%c", &pid, &tid, &close, &space) == 4 && close == ']' &&
         space == ' ';
}

TEST(NSLog, LinesFromManyThreadsAllReachTheCaptureEachThreadInOrder) {
  // The test brings its own lock, so it does not depend on NSLog calling the destination for one
  // line at a time.
  std::mutex writtenMutex;
  std::vector<std::string> written;
  NSLogSetDestination([&](std::string_view line) {
    std::lock_guard lock(writtenMutex);
    written.emplace_back(line);
  });
  NSLogCapture capture;
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) NSLog("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  for (auto& thread : threads) thread.join();
  // The destination refers to locals of this test, so it is taken off before they go, and after
  // the joins so that no line misses it.
  NSLogSetDestination(nullptr);

  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), std::size_t{kThreads * kLines});
  ASSERT_EQ(written.size(), lines.size()) << "every line also reaches the destination";
  std::vector<int> next(kThreads, 0);
  for (const auto& line : lines) {
    int t = -1, i = -1;
    // Has to stop the test on failure, since t is used as an index into next just below.
    ASSERT_TRUE(parseLine(line, t, i) && t >= 0 && t < kThreads) << "a line was torn or mixed: " << line;
    EXPECT_EQ(i, next[t]++) << "lines of one thread out of order";
  }
}

TEST(NSLog, TextIsLoggedLiterallyWithATimeStampPrefix) {
  std::vector<std::string> written;
  NSLogSetDestination([&](std::string_view line) { written.emplace_back(line); });
  NSLogCapture outer;
  // These would go wrong if the text were used as a printf format: %s and %n would look for
  // arguments that were never passed. The empty text must still give a line of its own.
  std::vector<std::string> texts = {"%s %n %x %%", "", "100% done", "two\twords"};
  {
    // An inner capture does not take lines away from the outer one, which is compared after this
    // one has ended.
    NSLogCapture inner;  // captures nest
    for (const auto& text : texts) NSLog(text);
    EXPECT_EQ(inner.lines(), texts);
  }
  NSLogSetDestination(nullptr);
  EXPECT_EQ(outer.lines(), texts);
  EXPECT_TRUE(outer.contains("%s %n %x %%"));
  EXPECT_EQ(outer.count("100% done"), 1u);
  ASSERT_EQ(written.size(), texts.size());
  // The destination gets prefix and text, while the captures hold the text alone, so the two are
  // compared in different ways.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_TRUE(hasLogPrefix(written[i])) << written[i];
    EXPECT_TRUE(written[i].ends_with(texts[i])) << written[i];
    EXPECT_EQ(written[i].find('\n'), std::string::npos) << "the destination gets lines without line breaks";
  }
  outer.clear();
  EXPECT_TRUE(outer.lines().empty());
}

TEST(NSBundle, FindsRegularFilesByNameAndTypeAndNothingOutsideTheFolder) {
  TemporaryFolder root;
  fs::create_directory(root.path() / "inner");
  root.write("letters.json", "{}");
  root.write("README", "plain");
  root.write("inner/secret.txt", "hidden");
  // A folder whose name fits the request exactly, so only a check for regular files can refuse it.
  fs::create_directory(root.path() / "folder.json");
  TemporaryFolder outside;
  // A real file for the climbing name to reach, so that its refusal does not merely come from the
  // file being absent.
  outside.write("escape.txt", "outside");
  NSBundle bundle(root.path().string());

  auto found = bundle.pathForResource("letters", "json");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (root.path() / "letters.json").string());
  // With an empty type no dot is added: the name looked up is "README", not "README.".
  EXPECT_EQ(bundle.pathForResource("README", ""), (root.path() / "README").string());
  auto url = bundle.URLForResource("letters", "json");
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->isFileURL());
  EXPECT_EQ(url->path(), *found);

  struct Case {
    std::string name, type;
  };
  // Goes up one level and down into the other temporary folder, which works when both have the
  // same parent.
  const std::string up = "../" + outside.path().filename().string() + "/escape";
  // Some of these name a real file, such as inner/secret.txt, so checking that the file exists is
  // not enough. The explicit length 9 in the last row keeps the NUL and the x after it. Without it
  // the string would end after "letters" and match letters.json.
  const Case refused[] = {
      {"", "json"},                      // empty name
      {"letters", "txt"},                // no such file
      {"folder", "json"},                // a folder, not a file
      {"inner/secret", "txt"},           // into a sub-folder
      {up, "txt"},                       // out of the bundle
      {"..", ""},                        // the parent folder itself
      {"letters", "json/../json"},       // a type that climbs
      {"inner\\secret", "txt"},          // the other separator
      {std::string("letters\0x", 9), "json"},  // an embedded NUL
  };
  for (const auto& c : refused) {
    SCOPED_TRACE("name '" + c.name + "' type '" + c.type + "'");
    EXPECT_EQ(bundle.pathForResource(c.name, c.type), std::nullopt);
    EXPECT_EQ(bundle.URLForResource(c.name, c.type), nullptr);
  }
}

TEST(NSBundle, MainBundleFollowsTheChosenFolder) {
  // The main bundle is shared by the whole process, so its path is kept as a copy and put back at
  // the end. Otherwise later tests would look in a folder that has been removed.
  const std::string before = NSBundle::mainBundle()->bundlePath();
  TemporaryFolder root;
  root.write("bg.png", "not really a picture");
  NSBundle::setMainBundlePath(root.path().string());
  EXPECT_EQ(NSBundle::mainBundle()->bundlePath(), root.path().string());
  EXPECT_TRUE(NSBundle::mainBundle()->pathForResource("bg", "png"));
  NSBundle::setMainBundlePath(before);
  EXPECT_EQ(NSBundle::mainBundle()->bundlePath(), before);
}

TEST(NSData, ReadsWholeFilesAndGivesNoneForWhatIsNoReadableFile) {
  TemporaryFolder root;
  // The length 15 is given because the text holds a NUL: without it the string would stop after 8
  // bytes. The line breaks, the NUL and the bytes above 0x7f would show up a read that converts
  // text or stops early.
  std::string bytes("\x89PNG\r\n\x1a\n\0\xff tail", 15);
  auto file = root.write("bytes.bin", bytes);
  auto data = NSData::initWithContentsOfFile(file);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->view(), bytes);
  EXPECT_EQ(data->length(), bytes.size());

  auto empty = NSData::initWithContentsOfFile(root.write("empty", ""));
  ASSERT_TRUE(empty) << "an empty file is bytes of length 0, not none";
  EXPECT_EQ(empty->length(), 0u);

  EXPECT_EQ(NSData::initWithContentsOfFile((root.path() / "missing").string()), nullptr);
  // On POSIX systems a folder can be opened for reading although its bytes cannot be read, so a
  // successful open alone must not count.
  EXPECT_EQ(NSData::initWithContentsOfFile(root.path().string()), nullptr) << "a folder";
  EXPECT_EQ(NSData::initWithContentsOfFile(""), nullptr);
  EXPECT_EQ(NSData::initWithContentsOfFile((root.path() / "missing" / "deeper").string()), nullptr);
}

TEST(NSURL, MakesURLsOnlyFromValidAbsoluteTexts) {
  struct Valid {
    std::string text, scheme, host;
    std::optional<int> port;
    std::string path;
  };
  // The full text stays as given, while some parts are normalised: the scheme becomes lower case,
  // the host keeps its case, %20 in the path becomes a space, and the query is left out of the
  // path. A missing port is reported as none, not as the scheme's default.
  const Valid valid[] = {
      {"http://a.example/x", "http", "a.example", std::nullopt, "/x"},
      {"https://a.example:8443/p?q=1", "https", "a.example", 8443, "/p"},
      {"file:///etc/passwd", "file", "", std::nullopt, "/etc/passwd"},
      {"HTTP://Lessons.Example/getClass.php", "http", "Lessons.Example", std::nullopt, "/getClass.php"},
      {"http://127.0.0.1:8080/a%20b", "http", "127.0.0.1", 8080, "/a b"},
      {"ftp://files.example/pub", "ftp", "files.example", std::nullopt, "/pub"},
  };
  for (const auto& v : valid) {
    SCOPED_TRACE(v.text);
    auto url = NSURL::initWithString(v.text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), v.text) << "kept exactly as given";
    EXPECT_EQ(url->scheme(), v.scheme);
    EXPECT_EQ(url->host(), v.host);
    EXPECT_EQ(url->port(), v.port);
    EXPECT_EQ(url->path(), v.path);
  }
  const std::string invalid[] = {
      "",
      "host/path",             // no scheme is guessed
      "a.example",
      "/just/a/path",
      "http://",               // no host
      "http://a b/",           // a space
      "http://a.example/a b",
      " http://a.example/",
      "http://a.example/\n",
      "http://bücher.example/",  // outside ASCII
      "http://a.example/ü",
      "http://a.example:99999/",  // no such port
      "http://[::1/",
      "://a.example/",
  };
  for (const auto& text : invalid) {
    EXPECT_EQ(NSURL::initWithString(text), nullptr) << "'" << text << "'";
  }
}

TEST(NSURL, FileURLsFromPathsAreAbsoluteAndEscaped) {
  auto url = NSURL::initFileURLWithPath("/tmp/a b/lesson.html");
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->isFileURL());
  EXPECT_EQ(url->path(), "/tmp/a b/lesson.html");
  // The host is empty, which gives three slashes in a row. path() above returns the space
  // unescaped, so only the full text is fit to be used as a URL.
  EXPECT_EQ(url->absoluteString(), "file:///tmp/a%20b/lesson.html");

  // A relative path is resolved against the working directory, and the file does not have to
  // exist.
  auto relative = NSURL::initFileURLWithPath("lesson.html");
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->path(), (fs::current_path() / "lesson.html").string());

  auto request = NSURLRequest::requestWithURL(url);
  EXPECT_EQ(request->URL(), url);
  EXPECT_EQ(request->HTTPMethod(), "GET");
}

TEST(NSError, DescriptionNamesDomainCodeAndText) {
  NSError error(NSURLErrorDomain, NSURLErrorTimedOut, "The request timed out.");
  EXPECT_EQ(error.description(), "Error Domain=NSURLErrorDomain Code=-1001 \"The request timed out.\"");
  EXPECT_EQ(error.code(), -1001);
}

TEST(NSIndexPath, RowComesFirstInTheMakerAndPathsCompareByBothParts) {
  // The maker takes row then section, while the constructor takes section then row, so (3, 1) here
  // equals NSIndexPath(1, 3). Both are plain integers, so the compiler does not notice a swap.
  auto path = NSIndexPath::indexPathForRowInSection(3, 1);
  EXPECT_EQ(path->row(), 3);
  EXPECT_EQ(path->section(), 1);
  EXPECT_EQ(*path, NSIndexPath(1, 3));
  EXPECT_FALSE(*path == NSIndexPath(3, 1));
  EXPECT_FALSE(*path == NSIndexPath(1, 4));
}

// Classes for the registry.
class CoderWithName : public NSCoder {
 public:
  // Inside the initialiser, name means the parameter, which hides the member of the same name.
  explicit CoderWithName(std::string name) : name(std::move(name)) {}
  std::string name;
};

// Has a default constructor and none that takes a coder, so its registry entry must offer init
// alone.
class PlainScreen : public NSObject {
 public:
  PlainScreen() = default;
};

// Can be made both ways, and madeBy records which constructor ran.
class StoryboardScreen : public NSObject {
 public:
  StoryboardScreen() : madeBy("init") {}
  explicit StoryboardScreen(NSCoder& coder) : madeBy("initWithCoder") {
    // With any other kind of coder the cast gives null and sceneName stays empty.
    if (auto* named = dynamic_cast<CoderWithName*>(&coder)) sceneName = named->name;
  }
  std::string madeBy;
  std::string sceneName;
};

// Declaring this constructor removes the implicit default one, so registering the class must also
// compile when init is impossible.
class CoderOnlyScreen : public NSObject {
 public:
  explicit CoderOnlyScreen(NSCoder&) {}
};

namespace inner {
class Nested : public NSObject {};
}  // namespace inner

TEST(NSClass, NameComesFromTheClassItself) {
  // The name includes every enclosing namespace, even the unnamed one, so look-ups should take it
  // from NSStringFromClass, as the registry test does, rather than spell it out.
  EXPECT_EQ(NSStringFromClass<PlainScreen>(), "(anonymous namespace)::PlainScreen");
  EXPECT_EQ(NSStringFromClass<NSObject>(), "NSObject");
  EXPECT_EQ(NSStringFromClass<NSBundle>(), "NSBundle");
  EXPECT_EQ(NSStringFromClass<inner::Nested>(), "(anonymous namespace)::inner::Nested");
}

TEST(NSClass, RegistryMakesObjectsByNameWithInitAndWithInitWithCoder) {
  // One call serves all three classes although each has a different set of constructors; what a
  // class lacks shows up as an empty entry below.
  ASSERT_TRUE(NSRegisterClass<StoryboardScreen>());
  ASSERT_TRUE(NSRegisterClass<PlainScreen>());
  ASSERT_TRUE(NSRegisterClass<CoderOnlyScreen>());

  auto storyboard = NSClassFromString(NSStringFromClass<StoryboardScreen>());
  ASSERT_TRUE(storyboard);
  ASSERT_TRUE(storyboard->init);
  ASSERT_TRUE(storyboard->initWithCoder);
  // init hands back a base pointer, and the cast gives null if the registry made an object of
  // another class.
  auto plain = std::dynamic_pointer_cast<StoryboardScreen>(storyboard->init());
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->madeBy, "init");
  CoderWithName coder("lessons");
  auto decoded = std::dynamic_pointer_cast<StoryboardScreen>(storyboard->initWithCoder(coder));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->madeBy, "initWithCoder");
  EXPECT_EQ(decoded->sceneName, "lessons");
  EXPECT_EQ(decoded->sharedAs<StoryboardScreen>(), decoded) << "made objects live in a shared_ptr";

  auto plainOnly = NSClassFromString(NSStringFromClass<PlainScreen>());
  ASSERT_TRUE(plainOnly);
  EXPECT_TRUE(plainOnly->init);
  EXPECT_FALSE(plainOnly->initWithCoder) << "a class without initWithCoder has none";
  auto coderOnly = NSClassFromString(NSStringFromClass<CoderOnlyScreen>());
  ASSERT_TRUE(coderOnly);
  // A missing way to make the object is an empty function, so callers must test it before they
  // call.
  EXPECT_FALSE(coderOnly->init);
  EXPECT_TRUE(coderOnly->initWithCoder);

  // An unknown name gives none instead of some default class, so the caller decides what to do.
  EXPECT_EQ(NSClassFromString("NoSuchScreen"), std::nullopt);
  EXPECT_EQ(NSClassFromString(""), std::nullopt);
}

}  // namespace
