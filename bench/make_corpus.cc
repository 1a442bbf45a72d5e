// Writes a generated corpus file: make_corpus SHAPE MIB crlf|lf PATH
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/corpus.h"

int main(int argc, char** argv) {
  CorpusShape shape;
  if (argc != 5 || !parse_corpus_shape(argv[1], &shape) ||
      (std::strcmp(argv[3], "crlf") != 0 && std::strcmp(argv[3], "lf") != 0)) {
    std::fprintf(stderr, "usage: make_corpus source|tabbed|table|long|huge MIB crlf|lf PATH\n");
    // Usage errors exit with 2, file errors with 1.
    return 2;
  }
  // The MIB count is shifted into bytes, so "16" asks for 16,777,216; text that is not a number
  // parses as 0 and writes an empty file.
  size_t size = std::strtoull(argv[2], nullptr, 10) << 20;
  // The seed stays at its default, so the same arguments always write the same bytes.
  std::string text = make_corpus(shape, size, std::strcmp(argv[3], "crlf") == 0);
  std::FILE* file = std::fopen(argv[4], "wb");
  if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
      std::fclose(file) != 0) {
    std::perror(argv[4]);
    return 1;
  }
  return 0;
}
