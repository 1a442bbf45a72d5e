#include "normaliser/editorconfig_glob.h"

#include <string>
#include <utility>

namespace {

using ByteSet = std::array<uint64_t, 4>;

void add_byte(ByteSet* set, uint8_t byte) {
  (*set)[byte >> 6] |= uint64_t{1} << (byte & 63);
}

bool has_byte(const ByteSet& set, uint8_t byte) {
  return (set[byte >> 6] >> (byte & 63)) & 1;
}

enum class Kind : uint8_t {
  Byte,
  Class,
  AnyButSlash,
  Star,
  StarStar,
  SlashAnySlash,
  Number,
  Group
};

// The pattern as a tree first: the alternatives of a group are only known
// once its '}' is read.
struct Node {
  Kind kind = Kind::Byte;
  uint8_t byte = 0;
  int32_t index = 0;  // Class: into classes; Number: into ranges
  std::vector<std::vector<Node>> alternatives;
};

// A bracket expression as read: bytes, and the dashes that may make ranges.
struct ClassItem {
  uint8_t byte = 0;
  bool dash = false;
};

// The library's test for "every brace has its partner": counted over the
// whole pattern, escapes skipped, never more '}' than '{' so far.
bool braces_paired(const std::string& pattern) {
  int open = 0;
  int close = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\' && i + 1 < pattern.size()) {
      ++i;
      continue;
    }
    if (pattern[i] == '}')
      ++close;
    else if (pattern[i] == '{')
      ++open;
    if (close > open)
      return false;
  }
  return open == close;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Whether `text` is a whole "{n..m}", each number with an optional sign.
bool is_number_range(std::string_view text) {
  size_t i = 0;
  auto number = [&]() {
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
      ++i;
    size_t start = i;
    while (i < text.size() && is_digit(text[i]))
      ++i;
    return i > start;
  };
  if (text.size() < 2 || text.front() != '{' || text.back() != '}')
    return false;
  text = text.substr(1, text.size() - 2);
  if (!number() || text.compare(i, 2, "..") != 0)
    return false;
  i += 2;
  return number() && i == text.size();
}

uint8_t byte_of(const ClassItem& item) {
  return item.dash ? '-' : item.byte;
}

// The set a bracket expression stands for; false for a range whose ends are
// the wrong way round, which the library cannot compile. A dash between two
// items makes a range, a dash at either end of it included ([+--], [--0]),
// as fnmatch, bash and git read them; a dash first, last or just after a
// range is itself.
bool make_class(const std::vector<ClassItem>& items, bool negated, ByteSet* set) {
  *set = ByteSet{};
  for (size_t i = 0; i < items.size(); ++i) {
    if (i + 2 < items.size() && items[i + 1].dash) {
      uint8_t low = byte_of(items[i]);
      uint8_t high = byte_of(items[i + 2]);
      if (low > high)
        return false;
      for (int b = low; b <= high; ++b)
        add_byte(set, static_cast<uint8_t>(b));
      i += 2;
    } else {
      add_byte(set, byte_of(items[i]));
    }
  }
  if (negated)
    for (uint64_t& word : *set)
      word = ~word;
  return true;
}

struct Compiler {
  GlobProgram program;
  std::vector<Node> top;
  // The groups open at this point, each with its alternatives so far.
  std::vector<std::vector<std::vector<Node>>> groups;

  std::vector<Node>& sequence() { return groups.empty() ? top : groups.back().back(); }
  void add(Kind kind, uint8_t byte = 0, int32_t index = 0) {
    // Stars side by side match what one does ("**" where any is one), in
    // the same order of lengths: one step, not one per star, so that a
    // pattern of 4,096 stars costs what "**" does.
    std::vector<Node>& nodes = sequence();
    if ((kind == Kind::Star || kind == Kind::StarStar) && !nodes.empty() &&
        (nodes.back().kind == Kind::Star || nodes.back().kind == Kind::StarStar)) {
      if (kind == Kind::StarStar)
        nodes.back().kind = Kind::StarStar;
      return;
    }
    Node node;
    node.kind = kind;
    node.byte = byte;
    node.index = index;
    sequence().push_back(std::move(node));
  }
  void add_bytes(std::string_view bytes) {
    for (char c : bytes)
      add(Kind::Byte, static_cast<uint8_t>(c));
  }
  int32_t add_class(const ByteSet& set) {
    program.classes.push_back(set);
    return static_cast<int32_t>(program.classes.size() - 1);
  }
  void emit(GlobOp op, int32_t x = 0, int32_t y = 0, uint8_t byte = 0) {
    GlobInstruction instruction;
    instruction.op = op;
    instruction.x = x;
    instruction.y = y;
    instruction.byte = byte;
    program.code.push_back(instruction);
  }
  int32_t here() const { return static_cast<int32_t>(program.code.size()); }
  void emit_sequence(const std::vector<Node>& nodes);
  // x* greedily: try one more x first.
  void emit_repeat(GlobOp op) {
    int32_t loop = here();
    emit(GlobOp::Split, loop + 1, loop + 3);
    emit(op);
    emit(GlobOp::Jump, loop);
  }
};

void Compiler::emit_sequence(const std::vector<Node>& nodes) {
  for (const Node& node : nodes) {
    switch (node.kind) {
      case Kind::Byte:
        emit(GlobOp::Byte, 0, 0, node.byte);
        break;
      case Kind::Class:
        emit(GlobOp::Class, node.index);
        break;
      case Kind::AnyButSlash:
        emit(GlobOp::AnyButSlash);
        break;
      case Kind::Star:
        emit_repeat(GlobOp::AnyButSlash);
        break;
      case Kind::StarStar:
        emit_repeat(GlobOp::Any);
        break;
      case Kind::SlashAnySlash: {
        // '/' alone first, then '/' ... '/'.
        int32_t split = here();
        emit(GlobOp::Split, split + 1, split + 3);
        emit(GlobOp::Byte, 0, 0, '/');
        int32_t jump = here();
        emit(GlobOp::Jump);
        emit(GlobOp::Byte, 0, 0, '/');
        emit_repeat(GlobOp::Any);
        emit(GlobOp::Byte, 0, 0, '/');
        program.code[jump].x = here();
        break;
      }
      case Kind::Number: {
        ByteSet sign{};
        add_byte(&sign, '+');
        add_byte(&sign, '-');
        ByteSet digit{};
        for (uint8_t b = '0'; b <= '9'; ++b)
          add_byte(&digit, b);
        emit(GlobOp::Save, 2 * node.index);
        int32_t split = here();
        emit(GlobOp::Split, split + 1, split + 2);
        emit(GlobOp::Class, add_class(sign));
        int32_t digits = here();
        emit(GlobOp::Class, add_class(digit));
        emit(GlobOp::Split, digits, digits + 2);
        emit(GlobOp::Save, 2 * node.index + 1);
        break;
      }
      case Kind::Group: {
        // Each alternative but the last: Split to it or on to the next one.
        std::vector<int32_t> ends;
        for (size_t i = 0; i < node.alternatives.size(); ++i) {
          int32_t split = -1;
          if (i + 1 < node.alternatives.size()) {
            split = here();
            emit(GlobOp::Split, split + 1);
          }
          emit_sequence(node.alternatives[i]);
          if (split >= 0) {
            ends.push_back(here());
            emit(GlobOp::Jump);
            program.code[split].y = here();
          }
        }
        for (int32_t end : ends)
          program.code[end].x = here();
        break;
      }
    }
  }
}

// A whole number as written, of any length: a sign, then digits.
GlobNumber number_of(std::string_view text) {
  GlobNumber number;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    number.negative = text[0] == '-';
    text.remove_prefix(1);
  }
  while (text.size() > 1 && text[0] == '0')
    text.remove_prefix(1);
  number.digits = text.empty() ? "0" : std::string(text);
  if (number.digits == "0")
    number.negative = false;
  return number;
}

}  // namespace

GlobProgram compile_glob(std::string_view pattern_text) {
  Compiler compiler;
  // The library escapes the '}' of a "{word}" in the pattern itself as it
  // goes, which later brace decisions see: so here too.
  std::string pattern(pattern_text);
  const bool paired = braces_paired(pattern);
  bool in_class = false;
  bool negated = false;
  std::vector<ClassItem> items;

  for (size_t c = 0; c < pattern.size(); ++c) {
    const uint8_t byte = static_cast<uint8_t>(pattern[c]);
    if (in_class) {
      switch (byte) {
        case '\\':
          items.push_back({static_cast<uint8_t>(c + 1 < pattern.size() ? pattern[++c] : '\\')});
          break;
        case ']': {
          in_class = false;
          ByteSet set;
          if (!make_class(items, negated, &set))
            compiler.program.matches_nothing = true;
          compiler.add(Kind::Class, 0, compiler.add_class(set));
          break;
        }
        case '-':
          items.push_back({0, true});
          break;
        default:
          items.push_back({byte});
      }
      continue;
    }
    switch (byte) {
      case '\\':
        compiler.add(Kind::Byte,
                     static_cast<uint8_t>(c + 1 < pattern.size() ? pattern[++c] : '\\'));
        break;
      case '?':
        compiler.add(Kind::AnyButSlash);
        break;
      case '*':
        if (c + 1 < pattern.size() && pattern[c + 1] == '*') {
          compiler.add(Kind::StarStar);
          ++c;
        } else {
          compiler.add(Kind::Star);
        }
        break;
      case '[': {
        // A '/' before the closing ']' makes the brackets plain bytes.
        bool slash = false;
        for (size_t i = c; i < pattern.size() && pattern[i] != ']'; ++i) {
          if (pattern[i] == '\\' && i + 1 < pattern.size()) {
            ++i;
            continue;
          }
          if (pattern[i] == '/') {
            slash = true;
            break;
          }
        }
        if (slash) {
          size_t close = pattern.find(']', c);
          size_t end = close == std::string::npos ? pattern.size() : close;
          for (size_t i = c; i < end; ++i) {
            if (pattern[i] == '\\' && i + 1 < end)
              ++i;
            compiler.add(Kind::Byte, static_cast<uint8_t>(pattern[i]));
          }
          if (close != std::string::npos)
            compiler.add(Kind::Byte, ']');
          c = end == pattern.size() ? end - 1 : end;
          break;
        }
        in_class = true;
        items.clear();
        negated = c + 1 < pattern.size() && pattern[c + 1] == '!';
        if (negated)
          ++c;
        break;
      }
      case '-':
      case ']':
        compiler.add(Kind::Byte, byte);
        break;
      case '{': {
        if (!paired) {
          compiler.add(Kind::Byte, '{');
          break;
        }
        size_t cc = c + 1;
        bool single = true;
        for (; cc < pattern.size() && pattern[cc] != '}'; ++cc) {
          if (pattern[cc] == '\\' && cc + 1 < pattern.size()) {
            ++cc;
            continue;
          }
          if (pattern[cc] == ',') {
            single = false;
            break;
          }
        }
        if (cc >= pattern.size())
          single = false;
        if (single) {
          std::string_view braces = std::string_view(pattern).substr(c, cc - c + 1);
          if (!is_number_range(braces)) {
            // The braces and the word are taken literally.
            compiler.add(Kind::Byte, '{');
            pattern.insert(cc, 1, '\\');
            break;
          }
          size_t dots = braces.find("..");
          GlobNumberRange range;
          range.low = number_of(braces.substr(1, dots - 1));
          range.high = number_of(braces.substr(dots + 2, braces.size() - dots - 3));
          compiler.program.ranges.push_back(range);
          compiler.add(Kind::Number, 0, static_cast<int32_t>(compiler.program.ranges.size() - 1));
          c = cc;
          break;
        }
        compiler.groups.emplace_back();
        compiler.groups.back().emplace_back();
        break;
      }
      case '}': {
        if (!paired) {
          compiler.add(Kind::Byte, '}');
          break;
        }
        if (compiler.groups.empty()) {
          compiler.program.matches_nothing = true;
          break;
        }
        Node group;
        group.kind = Kind::Group;
        group.alternatives = std::move(compiler.groups.back());
        compiler.groups.pop_back();
        compiler.sequence().push_back(std::move(group));
        break;
      }
      case ',':
        if (compiler.groups.empty())
          compiler.add(Kind::Byte, ',');
        else
          compiler.groups.back().emplace_back();
        break;
      case '/':
        if (pattern.compare(c, 4, "/**/") == 0) {
          compiler.add(Kind::SlashAnySlash);
          c += 3;
        } else {
          compiler.add(Kind::Byte, '/');
        }
        break;
      default:
        compiler.add(Kind::Byte, byte);
    }
  }
  if (in_class || !compiler.groups.empty())
    compiler.program.matches_nothing = true;
  if (!compiler.program.matches_nothing) {
    for (const Node& node : compiler.top)
      if (node.kind == Kind::Byte)
        compiler.program.required.push_back(static_cast<char>(node.byte));
    compiler.emit_sequence(compiler.top);
    compiler.emit(GlobOp::Match);
  } else {
    compiler.program.code.clear();
    compiler.program.classes.clear();
    compiler.program.ranges.clear();
  }
  return std::move(compiler.program);
}

int compare_numbers(const GlobNumber& a, const GlobNumber& b) {
  if (a.negative != b.negative)
    return a.negative ? -1 : 1;
  int magnitude = a.digits.size() != b.digits.size() ? (a.digits.size() < b.digits.size() ? -1 : 1)
                                                     : a.digits.compare(b.digits);
  magnitude = magnitude < 0 ? -1 : magnitude > 0 ? 1 : 0;
  return a.negative ? -magnitude : magnitude;
}

namespace {

// The numbers of {n..m} as the path gave them, on the way it matched. A
// range never reached (in an alternative not taken) asks nothing.
bool numbers_in_range(const GlobProgram& program, std::string_view text,
                      const std::vector<int64_t>& slots) {
  for (size_t k = 0; k < program.ranges.size(); ++k) {
    int64_t start = slots[2 * k];
    int64_t end = slots[2 * k + 1];
    if (start < 0 || end < start)
      continue;
    std::string_view digits = text.substr(start, end - start);
    if (digits.empty() || digits[0] == '0')
      return false;
    GlobNumber number = number_of(digits);
    if (compare_numbers(number, program.ranges[k].low) < 0 ||
        compare_numbers(number, program.ranges[k].high) > 0)
      return false;
  }
  return true;
}

}  // namespace

bool glob_matches(const GlobProgram& program, std::string_view text, GlobScratch* scratch) {
  if (program.matches_nothing)
    return false;
  size_t at = 0;
  for (char byte : program.required) {
    at = text.find(byte, at);
    if (at == std::string_view::npos)
      return false;
    ++at;
  }
  const int64_t length = static_cast<int64_t>(text.size());
  const int64_t columns = length + 1;
  const size_t bits = program.code.size() * static_cast<size_t>(columns);
  scratch->visited.assign((bits + 63) / 64, 0);
  scratch->slots.assign(2 * program.ranges.size(), -1);
  scratch->jobs.clear();
  // A job is a step to try (pc, position) or, as a negative pc, a slot to
  // give back its value when the search backs out past the Save that set it.
  auto push = [scratch](int64_t pc, int64_t position) {
    scratch->jobs.push_back(pc);
    scratch->jobs.push_back(position);
  };
  push(0, 0);
  while (!scratch->jobs.empty()) {
    int64_t position = scratch->jobs.back();
    scratch->jobs.pop_back();
    int64_t pc = scratch->jobs.back();
    scratch->jobs.pop_back();
    if (pc < 0) {
      scratch->slots[-pc - 1] = position;
      continue;
    }
    for (;;) {
      size_t bit = static_cast<size_t>(pc * columns + position);
      uint64_t& word = scratch->visited[bit / 64];
      uint64_t mask = uint64_t{1} << (bit % 64);
      if (word & mask)
        break;  // tried before from here, and it failed
      word |= mask;
      const GlobInstruction& step = program.code[pc];
      bool more = position < length;
      uint8_t byte = more ? static_cast<uint8_t>(text[position]) : 0;
      bool advance = false;
      switch (step.op) {
        case GlobOp::Byte:
          advance = more && byte == step.byte;
          break;
        case GlobOp::Class:
          advance = more && has_byte(program.classes[step.x], byte);
          break;
        case GlobOp::AnyButSlash:
          advance = more && byte != '/';
          break;
        case GlobOp::Any:
          advance = more;
          break;
        case GlobOp::Split:
          push(step.y, position);
          pc = step.x;
          continue;
        case GlobOp::Jump:
          pc = step.x;
          continue;
        case GlobOp::Save:
          push(-(step.x + 1), scratch->slots[step.x]);
          scratch->slots[step.x] = position;
          ++pc;
          continue;
        case GlobOp::Match:
          if (position == length)
            return numbers_in_range(program, text, scratch->slots);
          break;
      }
      if (!advance)
        break;
      ++pc;
      ++position;
    }
  }
  return false;
}
