#include "bench/corpus.h"

#include <cstring>

namespace {

// A small fixed generator so that the corpus is the same everywhere; the
// standard distributions are not.
struct Random {
  uint64_t state;
  uint32_t next() {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<uint32_t>(state >> 33);
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

const char* const kWords[] = {
    "if",     "return", "int",   "size_t", "const",   "for",    "while", "buffer",  "count",
    "output", "input",  "value", "result", "length",  "column", "i",     "j",       "next",
    "=",      "==",     "+",     "-",      "<",       "&&",     "(",     ")",       "{",
    "}",      "x;",     "0;",    "1);",    "data[i]", "->",     "++i)",  "nullptr", "//",
};

void add_word(std::string* line, Random* random) {
  const char* word = kWords[random->below(sizeof kWords / sizeof kWords[0])];
  line->append(word, std::strlen(word));
}

// One line of code-like text without its line end: up to four levels of
// indentation (four blanks or one tab each, after `indent_byte`), an
// end-of-line comment aligned with blanks or tabs (`align_byte`) on some
// lines, and trailing blanks on a few.
void add_source_line(std::string* line, Random* random, size_t target_length, char indent_byte,
                     char align_byte) {
  uint32_t roll = random->below(100);
  if (roll < 10)
    return;  // empty line
  size_t levels = random->below(5);
  line->append(indent_byte == ' ' ? 4 * levels : levels, indent_byte);
  while (line->size() < target_length) {
    add_word(line, random);
    line->push_back(' ');
  }
  line->pop_back();
  if (roll < 25) {
    // An end-of-line comment aligned on a tab stop, as editors do.
    if (align_byte == ' ') {
      size_t column = (line->size() / 8 + 2) * 8;
      line->append(column - line->size(), ' ');
    } else {
      line->append(2, '\t');
    }
    line->append("// ");
    add_word(line, random);
  }
  if (roll > 91)
    line->append(1 + random->below(3), roll > 97 ? '\t' : ' ');  // trailing blanks
}

// Tab-separated columns.
void add_table_line(std::string* line, Random* random) {
  uint32_t fields = 2 + random->below(6);
  for (uint32_t f = 0; f < fields; ++f) {
    if (f > 0)
      line->append(1 + (random->below(4) == 0), '\t');
    add_word(line, random);
    if (random->below(2) == 0)
      line->append(std::to_string(random->below(100000)));
  }
}

}  // namespace

bool parse_corpus_shape(const char* name, CorpusShape* shape) {
  static const struct {
    const char* name;
    CorpusShape shape;
  } kNames[] = {{"source", CorpusShape::Source},
                {"tabbed", CorpusShape::TabIndented},
                {"table", CorpusShape::Table},
                {"long", CorpusShape::LongLines},
                {"huge", CorpusShape::HugeLine}};
  for (const auto& entry : kNames) {
    if (std::strcmp(name, entry.name) == 0) {
      *shape = entry.shape;
      return true;
    }
  }
  return false;
}

std::string make_corpus(CorpusShape shape, size_t size, bool crlf, uint32_t seed) {
  Random random{seed};
  std::string text;
  text.reserve(size + 16384);
  std::string line;
  // Sized as if every line ended in CR LF, so the LF twin holds the same lines.
  size_t crlf_size = 0;
  while (crlf_size < size) {
    line.clear();
    switch (shape) {
      case CorpusShape::Source:
        add_source_line(&line, &random, 20 + random.below(60), ' ', ' ');
        break;
      case CorpusShape::TabIndented:
        add_source_line(&line, &random, 10 + random.below(50), '\t', '\t');
        break;
      case CorpusShape::Table:
        add_table_line(&line, &random);
        break;
      case CorpusShape::LongLines:
        add_source_line(&line, &random, 2000 + random.below(6000), ' ', ' ');
        break;
      case CorpusShape::HugeLine:
        // Words, blank runs and the odd tab, never a line end.
        add_source_line(&line, &random, 20 + random.below(60), ' ', ' ');
        line.append(1 + random.below(10), ' ');
        if (random.below(8) == 0)
          line.push_back('\t');
        text += line;
        crlf_size += line.size();
        continue;
    }
    text += line;
    if (crlf)
      text.push_back('\r');
    text.push_back('\n');
    crlf_size += line.size() + 2;
  }
  return text;
}
