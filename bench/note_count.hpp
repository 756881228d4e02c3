#pragma once
// The vault size a benchmark builds: `--notes N`, else NIMBRA_BENCH_NOTES,
// else `fallback`.

#include <cstdlib>
#include <string>

inline size_t note_count(int argc, char** argv, size_t fallback = 10000) {
  size_t notes = fallback;
  if (const char* env = std::getenv("NIMBRA_BENCH_NOTES")) notes = std::stoul(env);
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--notes") notes = std::stoul(argv[i + 1]);
  return notes;
}
