#include "normaliser/editorconfig.h"

#include <editorconfig/editorconfig.h>

#include <string>
#include <string_view>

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

// The library names a .editorconfig by the file's path with every separator
// made '/'. The same characters with the separators `absolute_path` has give
// the name as the host writes it (Windows: C:\work\.editorconfig).
std::string in_host_separators(const char* library_name, const std::string& absolute_path) {
  std::string name(library_name);
  size_t folder_length = name.rfind('/');
  if (folder_length == std::string::npos || absolute_path.size() < folder_length + 1)
    return name;
  for (size_t i = 0; i <= folder_length; ++i) {
    char own = absolute_path[i];
    if (own == '\\' && name[i] == '/')
      name[i] = own;
    else if (own != name[i])
      return std::string(library_name);  // not derived from this path after all
  }
  return name;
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

// The one place that calls the library: a handle made, the lookup, the
// answers read, the handle gone, on every path.
int look_up_properties(const char* absolute_path, FileProperties* properties,
                       LookupFailure* failure) {
  *properties = FileProperties();
  *failure = LookupFailure();
  // The library's names: the C runtime's, in and out.
  std::string name;
  int error = host::utf8_to_runtime_name(absolute_path, &name);
  if (error != 0) {
    failure->text = host::error_text(error);
    return kNameOutsideCodePage;
  }
  editorconfig_handle handle = editorconfig_handle_init();
  if (handle == nullptr) {
    failure->text = editorconfig_get_error_msg(EDITORCONFIG_PARSE_MEMORY_ERROR);
    return EDITORCONFIG_PARSE_MEMORY_ERROR;
  }
  int code = editorconfig_parse(name.c_str(), handle);
  if (code == 0) {
    int count = editorconfig_handle_get_name_value_count(handle);
    for (int i = 0; i < count; ++i) {
      const char* property = nullptr;
      const char* value = nullptr;
      editorconfig_handle_get_name_value(handle, i, &property, &value);
      if (property != nullptr && value != nullptr)
        take_property(property, value, properties);
    }
  } else {
    failure->text = editorconfig_get_error_msg(code);
    if (code > 0) {
      failure->line = code;
      const char* file = editorconfig_handle_get_err_file(handle);
      if (file != nullptr)
        failure->file = host::runtime_name_to_utf8(in_host_separators(file, name));
    }
  }
  editorconfig_handle_destroy(handle);
  return code;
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

EditorConfigAnswer look_up_operand(const char* operand) {
  EditorConfigAnswer answer;
  std::string absolute;
  answer.code = host::absolute_path(operand, &absolute);
  if (answer.code != 0)
    answer.failure.text = host::error_text(answer.code);
  else
    answer.code = look_up_properties(absolute.c_str(), &answer.properties, &answer.failure);
  return answer;
}
