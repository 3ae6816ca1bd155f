// Writes the golden API vectors as the decoder's seed corpus: make_corpus <folder>.
#include <cstdio>
#include <fstream>
#include <string>

#include "ims/api/tests/golden_vectors.h"

// Writes each vector's wire bytes as golden-00.bin, golden-01.bin and so on into a folder that
// must already exist, returning 1 at the first failed write and 2 for a wrong argument count.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  int n = 0;
  for (const auto& v : ovx_golden::vectors()) {
    char name[32];
    std::snprintf(name, sizeof name, "/golden-%02d.bin", n++);
    std::ofstream out(std::string(argv[1]) + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(v.wire.data()), static_cast<std::streamsize>(v.wire.size()));
    if (!out) {
      return 1;
    }
  }
  return 0;
}
