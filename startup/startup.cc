#include "startup/startup.h"

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "host/command_line.h"
#include "host/console.h"
#include "host/directory.h"
#include "host/file.h"

namespace {

void append_backslash_run(const std::string& text, size_t* position, bool* in_quotes,
                          std::string* argument) {
  size_t start = *position;
  size_t end = start;
  while (end < text.size() && text[end] == '\\')
    ++end;
  size_t run = end - start;
  if (end < text.size() && text[end] == '"') {
    argument->append(run / 2, '\\');
    if (run % 2 == 1) {
      argument->push_back('"');  // an escaped quote is an ordinary character
    } else {
      *in_quotes = !*in_quotes;
    }
    *position = end + 1;
  } else {
    argument->append(run, '\\');
    *position = end;
  }
}

}  // namespace

std::vector<std::string> split_command_line(const std::string& program_name,
                                            const std::string& argument_text,
                                            QuoteMarking marking) {
  std::vector<std::string> arguments;
  arguments.push_back(program_name);
  std::string argument;
  bool in_argument = false;
  bool in_quotes = false;
  size_t i = 0;
  while (i < argument_text.size()) {
    char c = argument_text[i];
    if ((c == ' ' || c == '\t') && !in_quotes) {
      if (in_argument) {
        arguments.push_back(argument);
        argument.clear();
        in_argument = false;
      }
      ++i;
      continue;
    }
    if (!in_argument) {
      in_argument = true;
      if (c == '"' && marking == QuoteMarking::Mark)
        argument.push_back(kQuoteMarker);
    }
    if (c == '"') {
      in_quotes = !in_quotes;
      ++i;
    } else if (c == '\\') {
      append_backslash_run(argument_text, &i, &in_quotes, &argument);
    } else {
      argument.push_back(c);
      ++i;
    }
  }
  if (in_argument)
    arguments.push_back(argument);
  return arguments;
}

namespace {

// Ascending by unsigned byte values, a string that ends first before any
// longer one it begins.
bool sorts_before(const std::string& left, const std::string& right) {
  size_t common = std::min(left.size(), right.size());
  int order = std::memcmp(left.data(), right.data(), common);
  return order != 0 ? order < 0 : left.size() < right.size();
}

// Appends the matches of `pattern` to `result`, or the pattern as typed when
// there are none. Only this argument's names are sorted: whatever earlier
// arguments produced stays in front, in its own order. Collecting the names
// first and sorting them once keeps a large folder at k log k comparisons.
void expand_pattern(const std::string& pattern, std::vector<std::string>* names,
                    std::vector<std::string>* result, std::vector<char>* file_names) {
  size_t wildcard = host::find_wildcard(pattern);
  size_t separator = pattern.find_last_of("/\\:", wildcard);
  // A colon can only end a drive letter; anywhere else the text names nothing
  // a search could find.
  if (separator != std::string::npos && pattern[separator] == ':' && separator != 1) {
    result->push_back(pattern);
    return;
  }
  names->clear();
  int error = host::find_files(pattern, names);
  if (error == ENOMEM) {
    throw std::bad_alloc();  // one out-of-memory path for the whole start-up
  }
  if (error != 0 || names->empty()) {
    result->push_back(pattern);  // the cycle reports it as naming no file
    return;
  }
  std::stable_sort(names->begin(), names->end(), sorts_before);
  size_t prefix_length = separator == std::string::npos ? 0 : separator + 1;
  for (const std::string& name : *names) {
    result->push_back(pattern.substr(0, prefix_length) + name);
    if (file_names != nullptr)
      file_names->resize(result->size(), 1);
  }
}

}  // namespace

std::vector<std::string> expand_operands(const std::vector<std::string>& split,
                                         std::vector<char>* file_names) {
  std::vector<std::string> result;
  result.reserve(split.size());
  std::vector<std::string> names;
  bool options_ended = false;
  for (size_t i = 0; i < split.size(); ++i) {
    const std::string& argument = split[i];
    bool marked = !argument.empty() && argument[0] == kQuoteMarker;
    std::string_view typed(argument);
    if (marked)
      typed.remove_prefix(1);
    if (options_ended || marked) {
      result.emplace_back(typed);
    } else if (result.size() == 1 && argument == kUsageSwitch) {
      // Searched, it would take the one-character names in the drive's root.
      result.push_back(argument);
    } else if (host::find_wildcard(argument) != std::string::npos) {
      expand_pattern(argument, &names, &result, file_names);
    } else {
      result.push_back(argument);
    }
    if (file_names != nullptr)
      file_names->resize(result.size(), 0);
    // After "--", quoted or not, every argument is one file's own name as
    // typed: a name from `git ls-files` may hold a '*' or '?' of its own.
    if (i > 0 && typed == kEndOfOptions)
      options_ended = true;
  }
  return result;
}

bool collect_arguments(int argc, char** argv, const char* program_name, StartupMode mode,
                       StartupArguments* arguments) {
  host::open_missing_standard_streams();
  try {
    host::CommandLine line = host::get_command_line(argc, argv);
    QuoteMarking marking =
        mode == StartupMode::SplitAndExpand ? QuoteMarking::Mark : QuoteMarking::DoNotMark;
    std::vector<std::string> split =
        line.split_by_host ? line.arguments
                           : split_command_line(line.program_name, line.argument_text, marking);
    // Without a program name there is nothing to show in the usage text and
    // nothing the interpreter would run under.
    if (split.empty())
      split.emplace_back();
    if (split[0].empty())
      split[0] = program_name;
    arguments->strings = mode == StartupMode::SplitAndExpand
                             ? expand_operands(split, &arguments->file_names)
                             : std::move(split);
    arguments->file_names.resize(arguments->strings.size(), 0);
    arguments->pointers.reserve(arguments->strings.size() + 1);
    for (const std::string& argument : arguments->strings) {
      arguments->pointers.push_back(argument.c_str());
    }
    arguments->pointers.push_back(nullptr);
    return true;
  } catch (const std::bad_alloc&) {
    // Straight to the console: stdio may need memory we do not have.
    std::string_view message[] = {program_name, ": not enough memory to start",
                                  host::text_line_end()};
    for (std::string_view part : message)
      host::write_error_raw(part.data(), part.size());
    return false;
  }
}
