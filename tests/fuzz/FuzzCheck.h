// A property every input must keep. A broken one stops the run at once with the property's text,
// so the fuzzer (and the corpus replay) reports the input as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>

inline void fuzzCheck(bool holds, const char* property) {
  if (!holds) {
    std::fprintf(stderr, "fuzz property broken: %s\n", property);
    std::abort();
  }
}
