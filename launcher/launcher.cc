#include "launcher/launcher.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/console.h"
#include "host/file.h"
#include "host/resource.h"
#include "launcher/interpreter.h"
#include "launcher/report.h"
#include "startup/result_codes.h"
#include "startup/startup.h"

namespace {

constexpr std::size_t kResultAreaSize = 256;

void report_resource_failure(int code) {
  std::printf("Pelmoran return code:%u\n", static_cast<unsigned>(code));
}

}  // namespace

short low_16_bits_signed(long value) {
  return static_cast<short>(
      static_cast<unsigned short>(static_cast<unsigned long>(value) & 0xFFFF));
}

bool join_operands(int count, const char* const* operands, char (&buffer)[kArgumentBufferSize],
                   unsigned* joined_length) {
  std::size_t needed = 0;
  for (int i = 1; i < count; ++i)
    needed += std::strlen(operands[i]) + 1;
  if (needed > kArgumentBufferSize - 1) {
    *joined_length = static_cast<unsigned>(needed);
    return false;
  }
  // Every operand, an empty one too, is followed by exactly one blank.
  buffer[0] = '\0';
  std::size_t joined = 0;
  for (int i = 1; i < count; ++i) {
    std::strcpy(buffer + joined, operands[i]);
    joined = std::strlen(buffer);
    buffer[joined] = ' ';
    buffer[joined + 1] = '\0';
    joined += 1;
  }
  *joined_length = static_cast<unsigned>(joined);
  return true;
}

int launch(int count, const char* const* operands) {
  char argument_buffer[kArgumentBufferSize];
  char result_area[kResultAreaSize];

  unsigned joined = 0;
  if (!join_operands(count, operands, argument_buffer, &joined)) {
    report_line("vornik: the arguments come to %u characters, more than the %u allowed", joined,
                kArgumentBufferSize - 1);
    return kResultFailed;
  }
  RXSTRING argument;
  MAKERXSTRING(argument, argument_buffer, joined);

  const void* address = nullptr;
  int code = host::get_resource(kProgramResourceType, kProgramResourceIdentifier, &address);
  if (code != 0) {
    report_resource_failure(code);
    return kResultFailed;
  }
  std::uint32_t size = 0;
  code = host::query_resource_size(kProgramResourceType, kProgramResourceIdentifier, &size);
  if (code != 0) {
    report_resource_failure(code);
    host::release_resource(address);
    return kResultFailed;
  }

  // The resource holds the program's source, which Regina tokenizes itself: an
  // image made by another Regina version would be run as nothing, silently.
  // Regina only reads the source, so handing it the read-only bytes is safe.
  RXSTRING instore[2];
  MAKERXSTRING(instore[0], static_cast<char*>(const_cast<void*>(address)), size);
  MAKERXSTRING(instore[1], nullptr, 0);
  RXSTRING result;
  MAKERXSTRING(result, result_area, kResultAreaSize);

  // Regina stores the result here whenever RexxStart returns 0 (0 for no
  // result or one that is not a number); the start value is for safety only.
  short return_code = 0;
  long start_value = 0;
  if (!run_stored_program(operands[0], &argument, instore, &return_code, &result, &start_value)) {
    host::release_resource(address);
    return kResultFailed;
  }
  if (start_value != 0)
    return_code = low_16_bits_signed(start_value);
  host::release_resource(address);
  return return_code;
}

namespace {

// The long forms every program answers, alone on the line: a short usage,
// or the version, on standard output. Anything else goes to the applet as
// typed. Standard output is a text stream, which ends each line as the host
// does (CR LF on Windows), as the failure line above does.
bool answer_long_option(const StartupArguments& arguments, int* exit_code) {
  if (arguments.strings.size() != 2)
    return false;
  const std::string& argument = arguments.strings[1];
  // "/?" is how the PC's own programs are asked for their usage.
  if (argument == "--help" || argument == "/?") {
    std::fputs(
        "Usage: vornik <object>,<file1>,<file2>,{display=YES|no}\n"
        "Asks vek which clients have <object> installed and compares them with\n"
        "the clients listed in <file1>: listed clients that lack the object are\n"
        "written back to <file1>, installed clients that are not listed to <file2>.\n"
        "Result: 0 the sets match, 1 they differ, 2 vek does not show the object,\n"
        "8 usage or a failure. See vornik(1).\n",
        stdout);
  } else if (argument == "--version") {
    std::fputs("vornik " VORNIK_VERSION " (MIT licence; runs its applet on Regina REXX)\n", stdout);
  } else {
    return false;
  }
  *exit_code = std::fflush(stdout) == 0 ? kResultDone : kResultFailed;
  return true;
}

}  // namespace

int vornik_main(int argc, char** argv) {
  // A pipe closed early (vornik ... | head) costs the messages, never the
  // list files the stored program is writing.
  host::survive_closed_pipes();
  StartupArguments arguments;
  if (!collect_arguments(argc, argv, "vornik", StartupMode::SplitOnly, &arguments))
    return kResultFailed;
  int exit_code = 0;
  if (answer_long_option(arguments, &exit_code))
    return exit_code;
  // The interpreter opens the files the operands name: they travel in its encoding.
  try {
    for (size_t i = 0; i < arguments.strings.size(); ++i) {
      arguments.strings[i] = host::to_interpreter_text(arguments.strings[i]);
      arguments.pointers[i] = arguments.strings[i].c_str();
    }
  } catch (const std::bad_alloc&) {
    report_line("vornik: not enough memory to start");
    return kResultFailed;
  }
  return launch(static_cast<int>(arguments.strings.size()), arguments.pointers.data());
}
