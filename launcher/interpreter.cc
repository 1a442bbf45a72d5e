#include "launcher/interpreter.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/command_line.h"
#include "host/signals.h"
#include "launcher/command.h"
#include "launcher/report.h"
#include "launcher/run_files.h"

namespace {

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
      if (command.kind == CommandKind::Erase && code == 0)
        forget_run_file(host::from_interpreter_text(command.erase_name));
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

// The stored program's own functions for the files it makes and rewrites
// (launcher/run_files.h). The functions that make files give back a name, ""
// when they failed and said so on standard error; the others a number as
// lineout does. A call with the wrong number of arguments is the
// interpreter's error 40.
constexpr APIRET kIncorrectCall = 40;

APIRET run_file_function(const char* name, ULONG argc, PRXSTRING argv, PRXSTRING value) {
  std::string_view function(name);
  // A line of a new list is data, not a name: it is written as it stands.
  if (function == "VORNIKLINEOUT") {
    if (argc != 2)
      return kIncorrectCall;
    int left = write_list_line(host::from_interpreter_text(std::string(text_of(argv[0]))),
                               std::string(text_of(argv[1])));
    give_back(std::to_string(left), value);
    return 0;
  }
  // And a line read is data as well: its bytes as they stand.
  if (function == "VORNIKLINEIN") {
    if (argc != 1)
      return kIncorrectCall;
    give_back(next_line(host::from_interpreter_text(std::string(text_of(argv[0])))), value);
    return 0;
  }
  // Names travel in the interpreter's own text (the code page its file
  // functions open names in) and in UTF-8 here.
  std::vector<std::string> arguments;
  for (ULONG i = 0; i < argc; ++i)
    arguments.emplace_back(host::from_interpreter_text(std::string(text_of(argv[i]))));
  std::string result;
  if (function == "VORNIKREPLACE") {
    if (argc == 0 || argc % 2 != 0)
      return kIncorrectCall;
    std::vector<std::pair<std::string, std::string>> replacements;
    for (ULONG i = 0; i < argc; i += 2)
      replacements.emplace_back(arguments[i], arguments[i + 1]);
    bool replaced = replace_lists(replacements);
    // Once the lists are replaced the run's result is theirs: an interrupt
    // from here on waits for the end of the process, and the program ends
    // with the result that tells what it did.
    if (replaced)
      host::hold_interrupts_until_exit();
    result.push_back(replaced ? '1' : '0');
  } else if (function == "VORNIKLISTFILE") {
    if (argc != 2 || (arguments[1] != "1" && arguments[1] != "2"))
      return kIncorrectCall;
    result = check_list_file(arguments[0], arguments[1][0] - '0');
  } else if (argc != 1) {
    return kIncorrectCall;
  } else if (function == "VORNIKTEMPFILE") {
    result = make_temporary_file(arguments[0]);
  } else if (function == "VORNIKNEWLIST") {
    result = make_new_list(arguments[0]);
  } else if (function == "VORNIKREADREPORT") {
    result.push_back(read_report(arguments[0]) ? '1' : '0');
  } else if (function == "VORNIKLINES") {
    result.push_back(lines_left(arguments[0]) ? '1' : '0');
  } else if (function == "VORNIKCLOSE") {
    result = std::to_string(close_new_list(arguments[0]));
  } else {
    return kIncorrectCall;
  }
  give_back(host::to_interpreter_text(result), value);
  return 0;
}

APIRET APIENTRY handle_function(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING value) {
  // A file made is a file registered, and two lists replaced are replaced
  // together: an interrupt waits for the function to be done. A line only
  // joins what is to be written, once per client: it needs no hold, since
  // every handler in place only marks the program to halt.
  std::optional<host::InterruptHold> hold;
  if (std::string_view(name) != "VORNIKLINEOUT")
    hold.emplace();
  APIRET result = 0;
  try {
    result = run_file_function(name, argc, argv, value);
  } catch (const std::bad_alloc&) {
    report_line("vornik: not enough memory for a file of the run");
    give_back("", value);
  }
  return result;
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

const char* const kFunctions[] = {"VornikListFile", "VornikLineIn",     "VornikLines",
                                  "VornikTempFile", "VornikReadReport", "VornikNewList",
                                  "VornikLineOut",  "VornikClose",      "VornikReplace"};

bool register_functions() {
  for (const char* function : kFunctions) {
    APIRET code = RexxRegisterFunctionExe(function, handle_function);
    if (code != RXFUNC_OK) {
      report("RexxRegisterFunctionExe", function, static_cast<long>(code));
      return false;
    }
  }
  return true;
}

void deregister_environments() {
  for (const Environment& environment : kEnvironments) {
    RexxDeregisterSubcom(environment.name, nullptr);
  }
  for (const char* function : kFunctions)
    RexxDeregisterFunction(function);
}

}  // namespace

bool run_stored_program(const char* program_name, RXSTRING* argument, RXSTRING instore[2],
                        short* return_code, RXSTRING* result, long* start_value) {
  if (!register_environments() || !register_functions()) {
    deregister_environments();
    return false;
  }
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
  remove_run_files();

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
