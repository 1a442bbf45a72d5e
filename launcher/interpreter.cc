#include "launcher/interpreter.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/ascii.h"
#include "host/command_line.h"
#include "host/signals.h"
#include "launcher/command.h"
#include "launcher/report.h"
#include "launcher/run_files.h"

namespace {

// The record of the files of the run under way. Regina hands a handler no context of its own, so
// the handlers find the run here; it is set for as long as RexxStart runs and null otherwise.
RunFiles* current_run = nullptr;

// Names a failing interpreter call and its code on standard error.
void report(const char* call, const char* name, long code) {
  report_line("vornik: %s(\"%s\") returned %ld", call, name, code);
}

std::string_view text_of(const RXSTRING& string) {
  return string.strptr != nullptr ? std::string_view(string.strptr, string.strlength)
                                  : std::string_view();
}

// Leaves `text` as a command's rc or a function's value. Regina hands over a
// buffer of its own, which a longer text replaces; the length is always set.
void give_back(std::string_view text, PRXSTRING value) {
  if (value->strptr == nullptr || value->strlength < text.size()) {
    value->strptr = static_cast<char*>(RexxAllocateMemory(static_cast<ULONG>(text.size()) + 1));
    if (value->strptr == nullptr) {
      value->strlength = 0;
      return;
    }
  }
  std::memcpy(value->strptr, text.data(), text.size());
  value->strlength = static_cast<ULONG>(text.size());
}

// The "CMD" environment: every command of the stored program lands here.
// Without this handler Regina would pass the commands to the system's shell.
APIRET APIENTRY handle_cmd(PRXSTRING command_text, PUSHORT flags, PRXSTRING rc) {
  int code = 1;
  // An interrupt while vek runs ends the program once vek has ended and
  // been waited for, never in between.
  {
    host::InterruptHold hold;
    try {
      Command command = parse_command(text_of(*command_text));
      code = run_command(command);
      if (command.kind == CommandKind::Erase && code == 0 && current_run != nullptr)
        forget_run_file(current_run, host::from_interpreter_text(command.erase_name));
    } catch (const std::bad_alloc&) {
      report_line("vornik: not enough memory to run a command");
    }
  }
  // The stored program reads no rc and traps no condition: the code travels
  // in rc alone and raises nothing (no ERROR, no "+++ RC" trace lines).
  *flags = RXSUBCOM_OK;
  give_back(std::to_string(code), rc);
  return 0;
}

// The arguments of one call of a function of the stored program. Names travel
// in the interpreter's own text (the code page its file functions open names
// in) and in UTF-8 here; a line of a list is data, taken as it stands.
struct Call {
  ULONG count;
  PRXSTRING values;

  std::string data(ULONG i) const { return std::string(text_of(values[i])); }
  std::string name(ULONG i) const { return host::from_interpreter_text(data(i)); }
};

// A function handler gives back the value the stored program sees, in the
// interpreter's text, or nothing for a call it cannot take (the
// interpreter's error 40, as for a wrong number of arguments).
using FunctionHandler = std::optional<std::string> (*)(RunFiles* run, const Call& call);

std::string name_value(const std::string& name) {
  return host::to_interpreter_text(name);
}

std::string flag_value(bool flag) {
  return flag ? "1" : "0";
}

std::optional<std::string> list_file(RunFiles* run, const Call& call) {
  std::string number = call.data(1);
  if (number != "1" && number != "2")
    return std::nullopt;
  return name_value(check_list_file(run, call.name(0), number[0] - '0'));
}

std::optional<std::string> temp_file(RunFiles* run, const Call& call) {
  return name_value(make_temporary_file(run, call.name(0)));
}

std::optional<std::string> read_report_file(RunFiles* run, const Call& call) {
  return flag_value(read_report(run, call.name(0)));
}

std::optional<std::string> new_list(RunFiles* run, const Call& call) {
  return name_value(make_new_list(run, call.name(0)));
}

std::optional<std::string> listed(RunFiles* run, const Call& call) {
  return std::to_string(take_listed_clients(run, call.name(0)));
}

// "1 N" when the report shows the object, else "0 N": N installed clients.
std::optional<std::string> installed(RunFiles* run, const Call& call) {
  size_t count = 0;
  bool shown = take_installed_clients(run, call.name(0), &count);
  return flag_value(shown) + " " + std::to_string(count);
}

// "A B": A listed clients not installed, B installed clients not listed.
std::optional<std::string> compare(RunFiles* run, const Call&) {
  size_t not_installed = 0;
  size_t not_listed = 0;
  compare_clients(run, &not_installed, &not_listed);
  return std::to_string(not_installed) + " " + std::to_string(not_listed);
}

// The lines of the messages, as data: the clients are the lists' bytes.
std::optional<std::string> missing(RunFiles* run, const Call& call) {
  std::string side = call.data(1);
  if (side != "1" && side != "2")
    return std::nullopt;
  int written = 0;
  return write_missing(run, call.name(0), side[0] - '0', call.data(2), call.data(3), &written);
}

std::optional<std::string> close_list(RunFiles* run, const Call& call) {
  return std::to_string(close_new_list(run, call.name(0)));
}

std::optional<std::string> replace(RunFiles* run, const Call& call) {
  if (call.count % 2 != 0)
    return std::nullopt;
  std::vector<std::pair<std::string, std::string>> replacements;
  for (ULONG i = 0; i < call.count; i += 2)
    replacements.emplace_back(call.name(i), call.name(i + 1));
  bool replaced = replace_lists(run, replacements);
  // Once the lists are replaced the run's result is theirs: an interrupt
  // from here on waits for the end of the process, and the program ends
  // with the result that tells what it did.
  if (replaced)
    host::hold_interrupts_until_exit();
  return flag_value(replaced);
}

// The stored program's own functions for the files it makes and rewrites
// (launcher/run_files.h), registered and dispatched from this one table. The
// functions that make files give back a name, "" when they failed and said so
// on standard error; the others a number as lineout does. A function that
// makes, registers or replaces files holds interrupts while it runs; a line
// only joins what is to be written, once per client, and needs no hold, since
// every handler in place only marks the program to halt.
struct Function {
  const char* name;
  ULONG fewest;  // arguments
  ULONG most;
  bool holds_interrupts;
  FunctionHandler handler;
};

constexpr ULONG kAnyNumber = 0xFFFF;

const Function kFunctions[] = {
    {"VornikListFile", 2, 2, true, list_file},
    {"VornikTempFile", 1, 1, true, temp_file},
    {"VornikReadReport", 1, 1, true, read_report_file},
    {"VornikNewList", 1, 1, true, new_list},
    {"VornikListed", 1, 1, false, listed},
    {"VornikInstalled", 1, 1, false, installed},
    {"VornikCompare", 0, 0, false, compare},
    {"VornikMissing", 4, 4, false, missing},
    {"VornikClose", 1, 1, true, close_list},
    {"VornikReplace", 2, kAnyNumber, true, replace},
};

constexpr APIRET kIncorrectCall = 40;

APIRET APIENTRY handle_function(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING value) {
  const Function* function = nullptr;
  for (const Function& entry : kFunctions) {
    if (host::same_ascii_letters(name, entry.name))
      function = &entry;
  }
  if (function == nullptr || current_run == nullptr || argc < function->fewest ||
      argc > function->most)
    return kIncorrectCall;
  std::optional<host::InterruptHold> hold;
  if (function->holds_interrupts)
    hold.emplace();
  APIRET code = 0;
  try {
    std::optional<std::string> result = function->handler(current_run, Call{argc, argv});
    if (result)
      give_back(*result, value);
    else
      code = kIncorrectCall;
  } catch (const std::bad_alloc&) {
    report_line("vornik: not enough memory for a file of the run");
    give_back("", value);
  }
  return code;
}

struct Environment {
  const char* name;
  RexxSubcomHandler* handler;
};

const Environment kEnvironments[] = {
    {"CMD", handle_cmd},
};

bool register_environments() {
  for (const Environment& environment : kEnvironments) {
    APIRET code = RexxRegisterSubcomExe(environment.name, environment.handler, nullptr);
    if (code != RXSUBCOM_OK) {
      report("RexxRegisterSubcomExe", environment.name, static_cast<long>(code));
      return false;
    }
  }
  return true;
}

bool register_functions() {
  for (const Function& function : kFunctions) {
    APIRET code = RexxRegisterFunctionExe(function.name, handle_function);
    if (code != RXFUNC_OK) {
      report("RexxRegisterFunctionExe", function.name, static_cast<long>(code));
      return false;
    }
  }
  return true;
}

void deregister_environments() {
  for (const Environment& environment : kEnvironments) {
    RexxDeregisterSubcom(environment.name, nullptr);
  }
  for (const Function& function : kFunctions)
    RexxDeregisterFunction(function.name);
}

}  // namespace

bool run_stored_program(const char* program_name, RXSTRING* argument, RXSTRING instore[2],
                        short* return_code, RXSTRING* result, long* start_value) {
  if (!register_environments() || !register_functions()) {
    deregister_environments();
    return false;
  }
  RunFiles run;
  current_run = &run;
  // The first call into the interpreter has put in its handlers for
  // interrupt, terminate and hang-up; every other ending that can be caught
  // now halts the program as an interrupt does, so that the files the run
  // made go with it.
  host::take_endings_as_interrupts();
  char* own_result = result->strptr;
  bool image_given = instore[1].strptr != nullptr;
  APIRET value =
      RexxStart(1, argument, program_name, instore, "CMD", RXCOMMAND, nullptr, return_code, result);
  *start_value = static_cast<long>(value);  // negative errors arrive in the unsigned APIRET
  // Whatever way the program ended, a halt or an interpreter error included,
  // the files the run made go with it. The interpreter's handlers stay
  // installed, with no program left to stop: interrupts wait from here to
  // the end of the process, which is near.
  host::hold_interrupts_until_exit();
  remove_run_files(&run);
  current_run = nullptr;

  // Regina leaves a tokenized image of the source in an empty second slot,
  // and may put a result that outgrew the caller's area into memory of its own.
  if (!image_given && instore[1].strptr != nullptr) {
    RexxFreeMemory(instore[1].strptr);
    MAKERXSTRING(instore[1], nullptr, 0);
  }
  if (result->strptr != nullptr && result->strptr != own_result)
    RexxFreeMemory(result->strptr);
  MAKERXSTRING(*result, own_result, 0);
  deregister_environments();
  return true;
}
