// Carrying out commands on Windows: CreateProcessW, never a command processor
// of the system's, so '&', '|', '^', '%VAR%' and '>' in a command stay plain
// text. Names travel as UTF-8 inside and as UTF-16 through the wide API.
// rc is as command.h says, except that erase gives the system's error code
// (5 for a read-only file or a folder, 123 for a name holding a NUL byte).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "host/ascii.h"
#include "host/command_line.h"
#include "host/console.h"
#include "host/utf8-win32.h"
#include "launcher/child_command_line.h"
#include "launcher/command.h"
#include "launcher/report.h"

namespace {

constexpr const char kDefaultPathExtensions[] = ".COM;.EXE;.BAT;.CMD";

// A variable of the environment through the wide API: getenv would give it
// in the ANSI code page, and folder names outside it would be lost.
std::string environment(const wchar_t* name, const char* fallback) {
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0)
    return fallback;
  std::wstring value(size, L'\0');
  DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  if (length == 0 || length >= size)
    return fallback;
  value.resize(length);
  return host::to_utf8(value.c_str());
}

// The entries of a ';'-separated list such as PATH or PATHEXT, with the
// double quotes that may enclose a folder holding a ';' removed; empty
// entries are left out.
std::vector<std::string> list_entries(std::string_view list) {
  std::vector<std::string> entries;
  std::string entry;
  bool in_quotes = false;
  for (char c : list) {
    if (c == '"') {
      in_quotes = !in_quotes;
    } else if (c == ';' && !in_quotes) {
      if (!entry.empty())
        entries.push_back(entry);
      entry.clear();
    } else {
      entry.push_back(c);
    }
  }
  if (!entry.empty())
    entries.push_back(entry);
  return entries;
}

// The extension of the last component of `name`, dot included, or empty.
std::string_view extension(std::string_view name) {
  size_t dot = name.find_last_of(".\\/:");
  if (dot == std::string_view::npos || name[dot] != '.')
    return {};
  return name.substr(dot);
}

bool is_file(const std::string& name) {
  DWORD attributes = GetFileAttributesW(host::to_wide(name.c_str()).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Tries `base` as the system's command processor would in one folder: as it
// stands when its extension is one of PATHEXT's, then with each of them.
std::string find_in(const std::string& base, const std::vector<std::string>& extensions) {
  std::string_view own = extension(base);
  for (const std::string& candidate_extension : extensions) {
    if (host::same_ascii_letters(own, candidate_extension) && is_file(base))
      return base;
  }
  for (const std::string& candidate_extension : extensions) {
    std::string candidate = base + candidate_extension;
    if (is_file(candidate))
      return candidate;
  }
  return {};
}

// A batch file would be run by the system's command processor, which gives
// the metacharacters of the arguments their meaning again: refused.
bool is_batch_file(const std::string& program) {
  std::string_view own = extension(program);
  return host::same_ascii_letters(own, ".bat") || host::same_ascii_letters(own, ".cmd");
}

void report_system_error(const char* what, const std::string& name, DWORD code) {
  report_line("vornik: %s %s: system error %lu", what, name.c_str(),
              static_cast<unsigned long>(code));
}

// Opens a "1>"/"2>" target for the child to inherit. A new file is created
// exclusively, so nothing planted between a check and the open is written
// through. An existing one is opened without following a final link, and only
// a plain disk file is truncated and used: never a link's target, a folder or
// a device.
DWORD open_for_output(const std::string& name, HANDLE* handle) {
  *handle = INVALID_HANDLE_VALUE;
  if (name.empty())
    return 0;
  std::wstring wide = host::to_wide(name.c_str());
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  // Deletion shared too: a process that inherited the handle and outlives
  // the child (a debugger the child crashed into) cannot keep the run from
  // removing its temporary files; they go when it lets go of them.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  DWORD code = ERROR_FILE_NOT_FOUND;
  // Each turn fails only when another process creates or removes the file
  // between the two opens; a few turns settle any honest race.
  for (int turn = 0; turn < 4 && code == ERROR_FILE_NOT_FOUND; ++turn) {
    // Readable too: what a failed program said is read back through it.
    HANDLE file =
        CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, share, &inheritable, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      *handle = file;
      return 0;
    }
    code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
      break;
    file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, share, &inheritable,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      code = GetLastError();
      continue;
    }
    BY_HANDLE_FILE_INFORMATION information;
    const DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes & not_plain) != 0) {
      CloseHandle(file);
      report_line("vornik: %s is not a plain file; nothing is written to it", name.c_str());
      return ERROR_ACCESS_DENIED;
    }
    if (!SetEndOfFile(file)) {
      code = GetLastError();
      CloseHandle(file);
      break;
    }
    *handle = file;
    return 0;
  }
  report_system_error("cannot open for writing", name, code);
  return code;
}

// What a program that failed wrote into its "2>" file goes on to vornik's
// standard error as it stands: the file is a temporary one, erased unread,
// and the program's own words are the best account of its failure. Where it
// wrote nothing there (or could not: a full disk), its exit code is said.
void pass_on(const std::string& program, DWORD code, HANDLE file) {
  char buffer[65536];
  uint64_t offset = 0;
  while (true) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &n, &at) || n == 0)
      break;
    std::fflush(stderr);
    host::write_error_raw(buffer, n);
    offset += n;
  }
  if (offset == 0)
    report_line("vornik: %s ended with exit code %lu", program.c_str(),
                static_cast<unsigned long>(code));
}

// One of this process's standard handles as the child's, inheritable.
HANDLE inheritable_copy(DWORD which) {
  HANDLE own = GetStdHandle(which);
  HANDLE copy = nullptr;
  if (own == nullptr || own == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

void close_all(const std::vector<HANDLE>& handles) {
  for (HANDLE handle : handles) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
      CloseHandle(handle);
  }
}

// Starts `program` with `line` and the three handles, which alone it inherits
// (the interpreter's own open files stay the launcher's), and waits for it.
// Returns false with the system's code when it cannot be started.
bool start_and_wait(const std::string& program, const std::string& line,
                    const HANDLE (&standard)[3], DWORD* exit_code, DWORD* error) {
  std::vector<HANDLE> inherited;
  for (HANDLE handle : standard) {
    bool seen = false;
    for (HANDLE other : inherited)
      seen = seen || other == handle;
    if (handle != nullptr && !seen)
      inherited.push_back(handle);
  }
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    *error = GetLastError();
    return false;
  }
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = standard[0];
  startup.StartupInfo.hStdOutput = standard[1];
  startup.StartupInfo.hStdError = standard[2];
  DWORD flags = 0;
  if (!inherited.empty()) {
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   inherited.data(), inherited.size() * sizeof(HANDLE), nullptr,
                                   nullptr)) {
      *error = GetLastError();
      DeleteProcThreadAttributeList(attributes);
      return false;
    }
    startup.lpAttributeList = attributes;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  std::wstring application = host::to_wide(program.c_str());
  std::wstring command_line = host::to_wide(line.c_str());
  PROCESS_INFORMATION process = {};
  BOOL started =
      CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, !inherited.empty(),
                     flags, nullptr, nullptr, &startup.StartupInfo, &process);
  *error = started ? 0 : GetLastError();
  DeleteProcThreadAttributeList(attributes);
  if (!started)
    return false;
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  if (!GetExitCodeProcess(process.hProcess, exit_code))
    *exit_code = 1;
  CloseHandle(process.hProcess);
  return true;
}

int run_program(const Command& command) {
  std::string path = environment(L"PATH", "");
  std::string program = find_program(command.words[0], path.c_str());
  if (program.empty()) {
    report_line("vornik: %s: not found in the current folder or on PATH", command.words[0].c_str());
    return 127;
  }
  if (is_batch_file(program)) {
    report_line("vornik: %s is a batch file; only programs are run", program.c_str());
    return 126;
  }
  std::string line;
  if (!child_command_line(command.words, &line)) {
    report_line("vornik: %s: a program name cannot hold a double quote", command.words[0].c_str());
    return 126;
  }

  HANDLE output = INVALID_HANDLE_VALUE;
  HANDLE error_output = INVALID_HANDLE_VALUE;
  if (open_for_output(command.output_file, &output) != 0)
    return 1;
  if (open_for_output(command.error_file, &error_output) != 0) {
    close_all({output});
    return 1;
  }
  HANDLE input_copy = inheritable_copy(STD_INPUT_HANDLE);
  HANDLE output_copy =
      output != INVALID_HANDLE_VALUE ? nullptr : inheritable_copy(STD_OUTPUT_HANDLE);
  HANDLE error_copy =
      error_output != INVALID_HANDLE_VALUE ? nullptr : inheritable_copy(STD_ERROR_HANDLE);
  const HANDLE standard[3] = {
      input_copy,
      output != INVALID_HANDLE_VALUE ? output : output_copy,
      error_output != INVALID_HANDLE_VALUE ? error_output : error_copy,
  };

  // What the stored program said so far must come before what the command says.
  std::fflush(stdout);
  std::fflush(stderr);
  DWORD exit_code = 0;
  DWORD start_error = 0;
  bool ran = start_and_wait(program, line, standard, &exit_code, &start_error);
  if (ran && exit_code != 0 && error_output != INVALID_HANDLE_VALUE)
    pass_on(command.words[0], exit_code, error_output);
  close_all({output, error_output, input_copy, output_copy, error_copy});
  if (!ran) {
    report_system_error("cannot start", program, start_error);
    return 126;
  }
  return static_cast<int>(exit_code);
}

// The command's names and words, from the interpreter's code page into the
// UTF-8 used here, so that they name what the interpreter's own file
// functions name.
Command from_interpreter(const Command& command) {
  Command own = command;
  own.output_file = host::from_interpreter_text(command.output_file);
  own.error_file = host::from_interpreter_text(command.error_file);
  for (std::string& word : own.words)
    word = host::from_interpreter_text(word);
  return own;
}

// Deletes exactly the one file named: DeleteFileW expands no wildcard, and a
// link is removed itself, never what it leads to. A read-only file is refused,
// as the system's own erase refuses it, and so is a folder.
int erase_file(const std::string& name) {
  std::wstring wide = host::to_wide(name.c_str());
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return static_cast<int>(GetLastError());
  if ((attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0)
    return ERROR_ACCESS_DENIED;
  return DeleteFileW(wide.c_str()) ? 0 : static_cast<int>(GetLastError());
}

}  // namespace

// The system's command processor's search: a name with a folder part is
// looked for there alone; a bare name in the current folder first, then in
// each PATH folder. In each place the name is tried as it stands when its
// extension is one of PATHEXT's, then with each PATHEXT extension in turn.
std::string find_program(const std::string& name, const char* path) {
  if (name.empty())
    return {};
  std::vector<std::string> extensions =
      list_entries(environment(L"PATHEXT", kDefaultPathExtensions));
  if (name.find_first_of("\\/:") != std::string::npos)
    return find_in(name, extensions);
  std::string found = find_in(name, extensions);
  if (!found.empty())
    return found;
  for (std::string folder : list_entries(path)) {
    if (folder.back() != '\\' && folder.back() != '/')
      folder.push_back('\\');
    found = find_in(folder + name, extensions);
    if (!found.empty())
      return found;
  }
  return {};
}

const int kEraseRefusesNul = ERROR_INVALID_NAME;

int carry_out_erase(const std::string& name) {
  return erase_file(host::from_interpreter_text(name));
}

int carry_out_program(const Command& command) {
  return run_program(from_interpreter(command));
}
