#include "launcher/interpreter.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "launcher/command.h"

namespace {

// Names a failing interpreter call and its code on standard error.
void report(const char* call, const char* name, long code) {
  std::fprintf(stderr, "vornik: %s(\"%s\") returned %ld\n", call, name, code);
}

// The "CMD" environment: every command of the stored program lands here.
// Without this handler Regina would pass the commands to the system's shell.
APIRET APIENTRY handle_cmd(PRXSTRING command_text, PUSHORT flags, PRXSTRING rc) {
  int code = 1;
  try {
    std::string_view text(command_text->strptr != nullptr ? command_text->strptr : "",
                          command_text->strptr != nullptr ? command_text->strlength : 0);
    code = run_command(parse_command(text));
  } catch (const std::bad_alloc&) {
    std::fputs("vornik: not enough memory to run a command\n", stderr);
  }
  // The stored program reads no rc and traps no condition: the code travels
  // in rc alone and raises nothing (no ERROR, no "+++ RC" trace lines).
  *flags = RXSUBCOM_OK;
  char digits[16];
  int length = std::snprintf(digits, sizeof digits, "%d", code);
  if (rc->strptr == nullptr || rc->strlength < static_cast<ULONG>(length)) {
    rc->strptr = static_cast<char*>(RexxAllocateMemory(sizeof digits));
    if (rc->strptr == nullptr) {
      rc->strlength = 0;
      return 0;
    }
  }
  std::memcpy(rc->strptr, digits, static_cast<size_t>(length));
  rc->strlength = static_cast<ULONG>(length);  // always set: Regina leaves it at the buffer size
  return 0;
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

void deregister_environments() {
  for (const Environment& environment : kEnvironments) {
    RexxDeregisterSubcom(environment.name, nullptr);
  }
}

}  // namespace

bool run_stored_program(const char* program_name, RXSTRING* argument, RXSTRING instore[2],
                        short* return_code, RXSTRING* result, long* start_value) {
  if (!register_environments()) {
    deregister_environments();
    return false;
  }
  char* own_result = result->strptr;
  bool image_given = instore[1].strptr != nullptr;
  APIRET value =
      RexxStart(1, argument, program_name, instore, "CMD", RXCOMMAND, nullptr, return_code, result);
  *start_value = static_cast<long>(value);  // negative errors arrive in the unsigned APIRET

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
