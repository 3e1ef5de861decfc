// Runs every file of the corpus folders named on the command line once through the fuzz target,
// in name order, as the fuzzer does when it starts from a corpus; a file named on the command
// line (a crashing input the fuzzer saved, say) is run on its own. Each input is handed over in a
// heap block of exactly its size, so that a read past its end is caught by AddressSanitizer.
// A folder that is missing or holds no file fails the run: a misplaced corpus must not pass as
// one that ran clean.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

namespace {

bool runInput(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot be read\n", file.c_str());
    return false;
  }
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    std::fprintf(stderr, "%s: cannot be read\n", file.c_str());
    return false;
  }
  auto input = std::make_unique<std::uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), input.get());
  // Named before it runs, so the output of a crash shows the input that caused it.
  std::printf("%s (%zu bytes)\n", file.c_str(), bytes.size());
  std::fflush(stdout);
  LLVMFuzzerTestOneInput(input.get(), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER_OR_INPUT...\n", argv[0]);
    return 2;
  }
  std::size_t ran = 0;
  for (int i = 1; i < argc; ++i) {
    const fs::path path = argv[i];
    std::error_code error;
    if (fs::is_regular_file(path, error)) {
      if (!runInput(path)) return 1;
      ++ran;
      continue;
    }
    if (!fs::is_directory(path, error)) {
      std::fprintf(stderr, "%s: no corpus folder or input there\n", path.c_str());
      return 1;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(path, error)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    if (error) {
      std::fprintf(stderr, "%s: cannot be listed: %s\n", path.c_str(), error.message().c_str());
      return 1;
    }
    if (files.empty()) {
      std::fprintf(stderr, "%s: the corpus folder holds no inputs\n", path.c_str());
      return 1;
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      if (!runInput(file)) return 1;
      ++ran;
    }
  }
  std::printf("ran %zu inputs\n", ran);
  return 0;
}
