#include "normaliser/editorconfig.h"

#include <string>
#include <string_view>
#include <utility>

#include "host/ascii.h"
#include "host/file.h"
#include "host/path.h"

namespace {

using host::same_ascii_letters;  // property names and values are taken in any case

// A width of 1 to kWidestTabStops columns in decimal digits alone, else 0.
int32_t width_of(std::string_view value) {
  if (value.empty())
    return 0;
  int32_t width = 0;
  for (char c : value) {
    if (c < '0' || c > '9')
      return 0;
    width = width * 10 + (c - '0');
    if (width > kWidestTabStops)
      return 0;
  }
  return width;
}

Switch switch_of(std::string_view value) {
  if (same_ascii_letters(value, "true"))
    return Switch::True;
  if (same_ascii_letters(value, "false"))
    return Switch::False;
  return Switch::Absent;
}

// host::absolute_path for an operand, with the answer for its folder part
// kept: the operands of a run come many to a folder.
int absolute_name(EditorConfigLookups* lookups, const char* operand, std::string* absolute) {
  std::string_view whole(operand);
  size_t folder_length = host::folder_part_length(whole);
  // A name the host makes as a whole is made as its file system keeps it, so
  // that globs match a file's own long name in its own letter case whatever
  // spelling was typed (Windows: the 8.3 name, other letter case).
  if (folder_length == std::string_view::npos)
    return host::kept_path(operand, absolute);
  std::string_view folder = whole.substr(0, folder_length);
  std::string_view last = whole.substr(folder_length);
  auto known = lookups->folders.find(folder);
  if (known != lookups->folders.end()) {
    *absolute = known->second;
    absolute->append(last);
    return 0;
  }
  int error = host::absolute_path(operand, absolute);
  // The folder resolved, then the last part as typed.
  size_t resolved_length = absolute->size() - last.size();
  if (error == 0 && absolute->size() > last.size() && (*absolute)[resolved_length - 1] == '/' &&
      std::string_view(*absolute).substr(resolved_length) == last)
    lookups->folders.emplace(std::string(folder), absolute->substr(0, resolved_length));
  return error;
}

}  // namespace

void take_property(const char* name, const char* value, FileProperties* properties) {
  std::string_view property(name);
  std::string_view word(value);
  if (same_ascii_letters(property, "end_of_line")) {
    properties->end_of_line = same_ascii_letters(word, "lf")     ? EndOfLine::Lf
                              : same_ascii_letters(word, "crlf") ? EndOfLine::CrLf
                              : same_ascii_letters(word, "cr")   ? EndOfLine::Cr
                                                                 : EndOfLine::Absent;
  } else if (same_ascii_letters(property, "trim_trailing_whitespace")) {
    properties->trim_trailing_whitespace = switch_of(word);
  } else if (same_ascii_letters(property, "insert_final_newline")) {
    properties->insert_final_newline = switch_of(word);
  } else if (same_ascii_letters(property, "indent_style")) {
    properties->indent_style = same_ascii_letters(word, "tab")     ? IndentStyle::Tab
                               : same_ascii_letters(word, "space") ? IndentStyle::Space
                                                                   : IndentStyle::Absent;
  } else if (same_ascii_letters(property, "indent_size")) {
    properties->indent_columns = width_of(word);
    properties->indent_size = properties->indent_columns != 0   ? IndentSize::Columns
                              : same_ascii_letters(word, "tab") ? IndentSize::Tab
                                                                : IndentSize::Absent;
  } else if (same_ascii_letters(property, "tab_width")) {
    properties->tab_width = width_of(word);
  } else if (same_ascii_letters(property, "charset")) {
    properties->charset = same_ascii_letters(word, "latin1")      ? Charset::Latin1
                          : same_ascii_letters(word, "utf-8")     ? Charset::Utf8
                          : same_ascii_letters(word, "utf-8-bom") ? Charset::Utf8Bom
                          : same_ascii_letters(word, "utf-16be")  ? Charset::Utf16Be
                          : same_ascii_letters(word, "utf-16le")  ? Charset::Utf16Le
                                                                  : Charset::Absent;
  }
}

int look_up_properties(EditorConfigLookups* lookups, const char* absolute_path,
                       FileProperties* properties, LookupFailure* failure) {
  *properties = FileProperties();
  *failure = LookupFailure();
  const EditorConfigPairs* pairs = nullptr;
  EditorConfigError error;
  int code = look_up_editorconfig(&lookups->resolver, absolute_path, &pairs, &error);
  if (code != 0) {
    failure->file = std::move(error.file);
    failure->line = error.line;
    failure->text = std::move(error.text);
    return code;
  }
  // The resolver gives files that match the same sections the same pairs,
  // in one place: a .NET project's 200 of them are read once, not per file.
  // Answers it has dropped and made again may stand where others stood.
  if (lookups->generation != lookups->resolver.generation) {
    lookups->properties.clear();
    lookups->generation = lookups->resolver.generation;
  }
  auto known = lookups->properties.find(pairs);
  if (known == lookups->properties.end()) {
    FileProperties made;
    for (const EditorConfigPair& pair : *pairs)
      take_property(pair.name.c_str(), pair.value.c_str(), &made);
    known = lookups->properties.emplace(pairs, made).first;
  }
  *properties = known->second;
  return 0;
}

ApplyResult apply_properties(const FileProperties& properties, const TextRules& run_rules,
                             const TypedAspects& typed, TextRules* file_rules) {
  *file_rules = run_rules;
  TextRules& r = *file_rules;
  switch (properties.end_of_line) {
    case EndOfLine::Cr:
      return ApplyResult::CrLineEnds;
    case EndOfLine::Lf:
      r.line_ends = LineEnds::Lf;
      break;
    case EndOfLine::CrLf:
      r.line_ends = LineEnds::CrLf;
      break;
    case EndOfLine::Absent:
      if (!typed.line_ends)
        r.line_ends = LineEnds::AsItIs;
      break;
  }
  // A CR that ends no line is the file's own (a literal CR in a string, say).
  r.lone_crs_are_data = true;

  if (properties.trim_trailing_whitespace != Switch::Absent)
    r.trim_trailing_blanks = properties.trim_trailing_whitespace == Switch::True;
  else if (!typed.trailing_blanks)
    r.trim_trailing_blanks = false;

  switch (properties.insert_final_newline) {
    case Switch::True:
      r.final_line_end = FinalLineEnd::Ensure;
      break;
    case Switch::False:
      r.final_line_end = FinalLineEnd::Remove;
      break;
    case Switch::Absent:
      if (!typed.final_line_end)
        r.final_line_end = FinalLineEnd::AsItIs;
      break;
  }

  if (properties.indent_style != IndentStyle::Absent) {
    r.tabs = properties.indent_style == IndentStyle::Tab ? TabRule::Compress : TabRule::Expand;
    r.tab_scope = TabScope::Indentation;
    // indent_size = tab means a level is one tab, as wide as tab_width says.
    if (properties.tab_width != 0)
      r.tab_stops.width = properties.tab_width;
    else if (properties.indent_size == IndentSize::Columns)
      r.tab_stops.width = properties.indent_columns;
    else
      r.tab_stops.width = kDefaultTabWidth;
  } else if (!typed.tabs) {
    r.tabs = TabRule::Keep;
  }

  switch (properties.charset) {
    case Charset::Utf8Bom:
      r.byte_order_mark = ByteOrderMark::Ensure;
      break;
    case Charset::Utf8:
      r.byte_order_mark = ByteOrderMark::Remove;
      break;
    default:  // latin1 and UTF-16 have no UTF-8 mark to keep or drop; absent
      r.byte_order_mark = ByteOrderMark::AsItIs;
      break;
  }

  // EditorConfig has no word for a control-Z at the end.
  if (!typed.end_of_file)
    r.end_of_file = EndOfFile::AsItIs;
  return ApplyResult::Applied;
}

EditorConfigAnswer look_up_operand(EditorConfigLookups* lookups, const char* operand) {
  EditorConfigAnswer answer;
  std::string absolute;
  answer.code = absolute_name(lookups, operand, &absolute);
  if (answer.code != 0)
    answer.failure.text = host::error_text(answer.code);
  else
    answer.code =
        look_up_properties(lookups, absolute.c_str(), &answer.properties, &answer.failure);
  return answer;
}
