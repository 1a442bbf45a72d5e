// talven over a tree, as a user or a CI job runs it: binary files and folders
// among the text files, the run's own output among its operands, files that
// are already as they should be, and the check that lists what would change.
// strace shows which calls reached the files.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/talven_kit.h"

namespace {

// Every call that changes a file's contents, names, permission bits or
// dates; a '?' keeps strace quiet about a call this architecture lacks.
const char kChangingCalls[] =
    "write,pwrite64,writev,pwritev,pwritev2,ftruncate,?truncate,fallocate,copy_file_range,"
    "sendfile,?link,linkat,?unlink,unlinkat,?rename,renameat,renameat2,?chmod,fchmod,fchmodat,"
    "utimensat,setxattr,fsetxattr";
// And the calls that open a file for writing or lock it.
const char kOpeningCalls[] = "?open,openat,?creat,fcntl,flock";

std::string binary_message(const std::string& name) {
  return name + " is a binary file; it was skipped (+b converts it).\n";
}

// What a program on PATH makes of `input` on its standard output.
std::string filtered(const std::vector<std::string>& command, const std::string& input) {
  RunSettings settings;
  settings.input = input;
  std::vector<std::string> arguments = {"env"};
  arguments.insert(arguments.end(), command.begin(), command.end());
  ProgramRun r = run_program("/usr/bin/env", arguments, settings);
  EXPECT_EQ(r.exit_code, 0) << command[0] << ": " << r.err;
  return r.out;
}

std::string gzip_stream(const std::string& text) {
  return filtered({"gzip", "-c"}, text);
}

std::string encoded(const std::string& text, const std::string& encoding) {
  return filtered({"iconv", "-f", "UTF-8", "-t", encoding}, text);
}

// The start of a PNG image: its signature and header chunk, CR LF, control-Z
// and NUL bytes among them, then trailing blanks.
const char kPngBytes[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0 \t\r\n";
const std::string kPng(kPngBytes, sizeof kPngBytes - 1);

// A file's identity and state as ls -l --full-time would show them, and the
// change time, which any write, truncation or change of permission bits or
// dates moves.
std::string state_of(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return "missing";
  return "inode=" + std::to_string(st.st_ino) + " size=" + std::to_string(st.st_size) +
         " mode=" + std::to_string(st.st_mode) + " mtime=" + std::to_string(st.st_mtim.tv_sec) +
         "." + std::to_string(st.st_mtim.tv_nsec) + " ctime=" + std::to_string(st.st_ctim.tv_sec) +
         "." + std::to_string(st.st_ctim.tv_nsec);
}

// Every name under `folder` with its state, the folder's own included.
std::vector<std::string> listing(const std::string& folder) {
  std::vector<std::string> lines = {". " + state_of(folder)};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    std::string name = entry.path().string().substr(folder.size() + 1);
    lines.push_back(name + " " + state_of(entry.path().string()));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A change time that any change of the files would move: the clock behind
// it may advance a few milliseconds at a time.
void let_the_clock_move() {
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

// One traced call: what strace -y printed for it, without the process id.
struct Call {
  std::string line;
  std::string name;   // the call's name
  std::string first;  // its first argument, a descriptor shown with its path
};

Call parse_call(const std::string& line) {
  Call call;
  call.line = line;
  size_t open = line.find('(');
  if (open == std::string::npos)
    return call;
  call.name = line.substr(0, open);
  size_t end = line.find_first_of(",)", open);
  call.first = line.substr(open + 1, end - open - 1);
  return call;
}

// The calls a run made, as strace shows them, that wrote or cut a file other
// than standard output and error, linked, removed or renamed a name, or
// changed permission bits or dates; and where `opening`, any open for writing
// and any lock.
std::vector<std::string> changing_calls(const std::vector<Call>& calls, bool opening) {
  std::vector<std::string> found;
  for (const Call& call : calls) {
    bool to_console = call.first.rfind("1<", 0) == 0 || call.first.rfind("2<", 0) == 0;
    if (call.name.empty() || call.name == "open" || call.name == "openat" || call.name == "creat" ||
        call.name == "fcntl" || call.name == "flock") {
      if (!opening)
        continue;
      static const std::regex kWriting(
          "O_WRONLY|O_RDWR|O_CREAT|O_TMPFILE|O_TRUNC|F_SETLK|"
          "F_OFD_SETLK|F_SETLKW|F_OFD_SETLKW|LOCK_EX|LOCK_SH|^creat");
      if (std::regex_search(call.line, kWriting))
        found.push_back(call.line);
      continue;
    }
    if ((call.name == "write" || call.name == "writev") && to_console)
      continue;
    found.push_back(call.line);
  }
  return found;
}

class Tree : public TalvenTest {
 protected:
  void SetUp() override {
    TalvenTest::SetUp();
    traces_ = folder_ + ".traces";
    ASSERT_EQ(mkdir(traces_.c_str(), 0700), 0);
  }
  void TearDown() override {
    std::filesystem::remove_all(traces_);
    TalvenTest::TearDown();
  }

  // Runs `command` (a program on PATH, then its arguments) in the folder
  // under strace, which follows every thread and process and records the
  // calls in `traced` into one file per process: `calls` gets them all.
  ProgramRun traced(const std::vector<std::string>& command, const std::string& traced_calls,
                    std::vector<Call>* calls) {
    std::filesystem::remove_all(traces_);
    mkdir(traces_.c_str(), 0700);
    // Each process's calls go to a file of their own (-ff), so that no line
    // is cut by another thread's; -y shows each descriptor's path.
    std::vector<std::string> arguments = {"env", "strace", "-f", "-ff", "-qq", "-y"};
    arguments.insert(arguments.end(), {"-e", "signal=none", "-e", "trace=" + traced_calls});
    arguments.insert(arguments.end(), {"-o", traces_ + "/call"});
    arguments.insert(arguments.end(), command.begin(), command.end());
    RunSettings settings;
    settings.directory = folder_;
    settings.environment = {leak_check_off()};
    ProgramRun r = run_program("/usr/bin/env", arguments, settings);
    calls->clear();
    for (const auto& entry : std::filesystem::directory_iterator(traces_)) {
      std::string text = read_bytes(entry.path().string());
      size_t start = 0;
      while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
          end = text.size();
        calls->push_back(parse_call(text.substr(start, end - start)));
        start = end + 1;
      }
    }
    return r;
  }

  std::string traces_;
};

// ---------------------------------------------------------------------------
// Binary files among text files: left byte for byte as they are, with their
// statistics line and one line each; +b converts them.

struct BinaryFile {
  const char* name;
  std::string bytes;
};

// An uncompressed PDF as a generator writes one: no NUL byte, binary bytes
// in its comment and stream, and a cross-reference table whose lines end in
// a blank by format, at the offsets it names. Trimming a blank moves every
// object after it.
std::string uncompressed_pdf() {
  std::string pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
  std::vector<size_t> offsets;
  std::string content = "BT /F1 12 Tf 72 712 Td (Hello  ) Tj ET  \n";
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  for (size_t i = 0; i < std::size(objects); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    std::string digits = std::to_string(offset);
    pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

std::vector<BinaryFile> binary_files() {
  std::string text;
  for (int i = 0; i < 200; ++i)
    text += "line " + std::to_string(i) + "\t  \r\n";
  std::string utf16_le = "\xff\xfe" + encoded(
                                          "Gr\xc3\xbc\xc3\x9f"
                                          "e  \r\nzwei\t\r\n",
                                          "UTF-16LE");
  // CJK text has no NUL byte in UTF-16: only the mark tells it.
  std::string cjk = "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97";
  std::string marked_le = "\xff\xfe" + encoded(cjk, "UTF-16LE");
  std::string marked_be = "\xfe\xff" + encoded(cjk, "UTF-16BE");
  EXPECT_EQ(marked_le.find('\0'), std::string::npos);
  EXPECT_EQ(marked_be.find('\0'), std::string::npos);
  std::string pdf = uncompressed_pdf();
  EXPECT_EQ(pdf.find('\0'), std::string::npos);
  return {{"archive.gz", gzip_stream(text)},
          {"image.png", kPng},
          {"document.pdf", pdf},
          // Raw keystrokes and terminal codes, no NUL: no text to convert.
          {"keys.bin", "\x01\x02login  \r\n\x04\x17\x7f  \r\n"},
          {"notes-utf16le.txt", utf16_le},
          {"cjk-utf16le.txt", marked_le},
          {"cjk-utf16be.txt", marked_be},
          {"cjk-utf32be.txt", std::string("\0\0\xfe\xff", 4) + encoded(cjk, "UTF-32BE")},
          {"cjk-utf32le.txt", std::string("\xff\xfe\0\0", 4) + encoded(cjk, "UTF-32LE")}};
}

// Each binary file between text files and a folder, in a folder of its own:
// the text files around it are converted, it is not touched at all.
TEST_F(Tree, BinaryFilesAmongTextFilesAreLeftByteForByte) {
  for (const BinaryFile& binary : binary_files()) {
    SCOPED_TRACE(binary.name);
    std::string folder = path(std::string(binary.name) + ".d");
    mkdir(folder.c_str(), 0755);
    mkdir((folder + "/sub").c_str(), 0755);
    write_bytes(folder + "/sub/inner.txt", "inner  \n");
    write_bytes(folder + "/before.txt", "before  \n");
    write_bytes(folder + "/after.txt", "after\t\r\n");
    write_bytes(folder + "/" + binary.name, binary.bytes);
    set_old_date(folder + "/" + binary.name);
    std::string binary_state = state_of(folder + "/" + binary.name);
    let_the_clock_move();

    ProgramRun r = talven({"before.txt", "sub", binary.name, "after.txt"}, in_folder(folder));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, statistics("before.txt", "before  \n") +
                         statistics(binary.name, binary.bytes) +
                         statistics("after.txt", "after\t\r\n"));
    EXPECT_EQ(r.err, "sub is a folder; it was skipped.\n" + binary_message(binary.name));
    EXPECT_TRUE(read_bytes(folder + "/" + binary.name) == binary.bytes);
    EXPECT_EQ(state_of(folder + "/" + binary.name), binary_state);
    EXPECT_EQ(read_bytes(folder + "/before.txt"), "before\r\n\x1a");
    EXPECT_EQ(read_bytes(folder + "/after.txt"), "after\r\n\x1a");
    EXPECT_EQ(read_bytes(folder + "/sub/inner.txt"), "inner  \n");
    EXPECT_EQ(listing(folder).size(), 6u) << "no recovery copy left";
  }
}

// +b converts the binary files named after it, -b skips them again.
TEST_F(Tree, PlusBConvertsBinaryFiles) {
  std::string archive = gzip_stream("text  \r\n");
  make("image.png", kPng);
  make("archive.gz", archive);
  ProgramRun r = talven({"-r", "-z", "+b", "image.png", "-b", "archive.gz"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, statistics("image.png", kPng) + statistics("archive.gz", archive));
  EXPECT_EQ(r.err, binary_message("archive.gz"));
  const char kConverted[] = "\x89PNG\n\x1a\n\0\0\0IHDR\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0\n";
  EXPECT_TRUE(bytes("image.png") == std::string(kConverted, sizeof kConverted - 1));
  EXPECT_TRUE(bytes("archive.gz") == archive);

  // A PDF without a NUL byte too: skipped, and converted under +b.
  std::string pdf = uncompressed_pdf();
  make("document.pdf", pdf);
  r = talven({"-r", "-z", "document.pdf", "+b", "document.pdf"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, binary_message("document.pdf"));
  std::string trimmed = pdf;
  for (size_t at; (at = trimmed.find(" \n")) != std::string::npos;)
    trimmed.erase(at, 1);
  EXPECT_NE(trimmed, pdf);
  EXPECT_TRUE(bytes("document.pdf") == trimmed);
}

// ---------------------------------------------------------------------------
// What is never converted by design (a binary file, a folder, a symbolic link
// under +s) is passed over without failing the run, in a conversion and a
// check alike, and -q silences its line; a name that names no file still
// fails it. A link under +s is never followed, into the tree or out of it;
// without +s both are followed.

struct SkipCase {
  std::vector<std::string> options;
  int exit_code;
  bool listed;  // a.txt listed as one that would change (+l)
  bool said;    // the lines of the skipped operands
  bool links_followed;
};

TEST_F(Tree, SkipsByDesignAreNoFailure) {
  const std::string kText = "a  \n";
  const SkipCase kCases[] = {
      {{"+s"}, 0, false, true, false},
      {{"+s", "-q"}, 0, false, false, false},
      {{"+s", "+l"}, 1, true, true, false},
      {{"+s", "+l", "-q"}, 1, true, false, false},
      // Followed, the dangling link names no file: that fails the run.
      {{}, 4, false, true, true},
      {{"-q"}, 4, false, false, true},
  };
  const std::vector<std::string> operands = {"a.txt",    "image.png", "sub",
                                             "link.txt", "out.txt",   "dangling.txt"};
  for (const SkipCase& c : kCases) {
    std::string trace;
    for (const std::string& option : c.options)
      trace += option + " ";
    SCOPED_TRACE(trace);
    std::filesystem::remove_all(path("tree"));
    std::filesystem::remove_all(path("outside"));
    ASSERT_EQ(mkdir(path("tree").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("tree/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("outside").c_str(), 0755), 0);
    make("tree/a.txt", kText);
    make("tree/b.txt", kText);
    make("tree/image.png", kPng);
    make("outside/victim.txt", kText);
    ASSERT_EQ(symlink("b.txt", path("tree/link.txt").c_str()), 0);
    ASSERT_EQ(symlink("../outside/victim.txt", path("tree/out.txt").c_str()), 0);
    ASSERT_EQ(symlink("nowhere.txt", path("tree/dangling.txt").c_str()), 0);

    std::vector<std::string> arguments = {"-r", "-z"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back("--");
    arguments.insert(arguments.end(), operands.begin(), operands.end());
    ProgramRun r = talven(arguments, in_folder(path("tree")));

    bool listing = c.listed;
    std::string out;
    if (listing) {
      out = "a.txt\n";
    } else {
      out = statistics("a.txt", kText) + statistics("image.png", kPng);
      if (c.links_followed)
        out += statistics("link.txt", kText) + statistics("out.txt", kText);
    }
    std::string err;
    if (c.said) {
      err = binary_message("image.png") + "sub is a folder; it was skipped.\n";
      if (c.links_followed)
        err += "Error extracting directory info for dangling.txt\n";
      else
        err +=
            "link.txt is a symbolic link; it was skipped (-s follows it).\n"
            "out.txt is a symbolic link; it was skipped (-s follows it).\n"
            "dangling.txt is a symbolic link; it was skipped (-s follows it).\n";
    }
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(bytes("tree/a.txt"), listing ? kText : "a\n");
    EXPECT_TRUE(bytes("tree/image.png") == kPng);
    std::string followed = c.links_followed ? "a\n" : kText;
    EXPECT_EQ(bytes("tree/b.txt"), followed);
    EXPECT_EQ(bytes("outside/victim.txt"), followed);
    EXPECT_EQ(status_of(path("tree/link.txt")).st_mode & S_IFMT, S_IFLNK);
    EXPECT_EQ(status_of(path("tree/out.txt")).st_mode & S_IFMT, S_IFLNK);
  }
}

// ---------------------------------------------------------------------------
// The run's own output among the files a shell's pattern hands over: skipped
// with one line, everything else converted.

struct OutputCase {
  const char* redirection;  // as typed after the command
  const char* output_file;  // the file it leads to
  std::string before;       // the output file's contents before the run
  std::string file_after;   // and after it
  std::string out, err;     // what reached the test's own standard output and error
};

TEST_F(Tree, TheRunsOwnOutputIsSkipped) {
  const std::string a = statistics("a.txt", "a  \n");
  const std::string b = statistics("b.txt", "b\n");
  const std::string z = statistics("z.txt", "z\t\n");
  auto skipped = [](const std::string& name) {
    return name + " is where this run's output goes; it was skipped.\n";
  };
  const OutputCase kCases[] = {
      {"> out.txt", "out.txt", "", a + b + z, "", skipped("out.txt")},
      {"2> err.txt", "err.txt", "", skipped("err.txt"), a + b + z, ""},
      // Appended to, with its old contents untouched; each line where it was said.
      {">> log.txt 2>&1", "log.txt", "old  \r\n", "old  \r\n" + a + b + skipped("log.txt") + z, "",
       ""},
  };
  for (const OutputCase& c : kCases) {
    SCOPED_TRACE(c.redirection);
    std::string folder = path(std::string(c.output_file) + ".d");
    mkdir(folder.c_str(), 0755);
    write_bytes(folder + "/a.txt", "a  \n");
    write_bytes(folder + "/b.txt", "b\n");
    write_bytes(folder + "/z.txt", "z\t\n");
    if (!c.before.empty())
      write_bytes(folder + "/" + c.output_file, c.before);
    RunSettings settings;
    settings.directory = folder;
    ProgramRun r = run_program(
        "/bin/sh", {"sh", "-c", std::string("exec '") + TALVEN_PATH + "' '*' " + c.redirection},
        settings);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_bytes(folder + "/" + c.output_file), c.file_after);
    EXPECT_EQ(read_bytes(folder + "/a.txt"), "a\r\n\x1a");
    EXPECT_EQ(read_bytes(folder + "/b.txt"), "b\r\n\x1a");
    EXPECT_EQ(read_bytes(folder + "/z.txt"), "z\r\n\x1a");
  }
}

// ---------------------------------------------------------------------------
// A file whose new contents equal the old ones is neither copied nor written:
// its identity, date and change time stay, under +d too, and strace sees no
// call that writes, cuts, links, removes or renames anything.

struct UnchangedCase {
  std::vector<std::string> options;
  std::string contents;
  mode_t mode;
  bool needs_root;  // as another user, +f makes a read-only file writable for an instant
};

std::string large_lf_text() {
  std::string text;
  while (text.size() < (size_t{6} << 20))
    text += "a line of text as a program's source has it, no blank at its end\n";
  return text;
}

TEST_F(Tree, NothingIsWrittenWhereNothingWouldChange) {
  const UnchangedCase kCases[] = {
      {{"-r", "-z"}, "one\ntwo\n", 0644, false},
      {{"+d", "-r", "-z"}, "one\ntwo\n", 0644, false},
      {{}, "one\r\n\r\ntwo\r\n\x1a", 0644, false},
      {{"+d"}, "one\r\n\r\ntwo\r\n\x1a", 0644, false},
      {{"+t", "-r", "-z"}, "\tindented\n  two\n", 0644, false},
      {{"-z"}, "", 0644, false},
      {{"+f", "-r", "-z"}, "read-only\n", 0444, true},
      // Read and compared on more threads than a small file.
      {{"-r", "-z"}, large_lf_text(), 0644, false},
      {{"+d", "-r", "-z"}, large_lf_text(), 0644, false},
  };
  // A case that needs root is left out only where the test does not run as
  // root, and the test then ends as skipped, not passed.
  std::string left_out;
  int number = 0;
  for (const UnchangedCase& c : kCases) {
    std::string name = "case" + std::to_string(++number) + ".txt";
    SCOPED_TRACE(name);
    if (c.needs_root && geteuid() != 0) {
      left_out += " " + name;
      continue;
    }
    make(name, c.contents, c.mode);
    std::vector<std::string> before = listing(folder_);
    let_the_clock_move();

    std::vector<std::string> command = {TALVEN_PATH};
    command.insert(command.end(), c.options.begin(), c.options.end());
    command.push_back(name);
    std::vector<Call> calls;
    ProgramRun r = traced(command, kChangingCalls, &calls);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, statistics(name, c.contents));
    EXPECT_TRUE(bytes(name) == c.contents);
    EXPECT_EQ(listing(folder_), before);
    EXPECT_EQ(changing_calls(calls, false), std::vector<std::string>{});
    EXPECT_FALSE(calls.empty()) << "strace recorded nothing";
  }
  if (!left_out.empty())
    GTEST_SKIP() << "needs root for" << left_out;
}

// A file whose new contents differ only at its end is written from the block
// where they first differ: strace shows every write's offset.
TEST_F(Tree, WritingStartsWhereTheContentsFirstDiffer) {
  constexpr uint64_t kBlock = uint64_t{1} << 20;  // the rewrite's largest block
  for (uint64_t size : {uint64_t{3000000}, uint64_t{9000000}}) {
    SCOPED_TRACE(size);
    std::string old_contents;
    while (old_contents.size() < size - 16)
      old_contents += "abcdefghijklmnopqrstuvwxyz0123456789\n";
    std::string new_contents = old_contents + "the end\n";
    old_contents += "the end  \n";
    make("big.txt", old_contents);
    std::string file = path("big.txt");

    std::vector<Call> calls;
    ProgramRun r = traced({TALVEN_PATH, "-r", "-z", "big.txt"}, kChangingCalls, &calls);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(bytes("big.txt") == new_contents);
    static const std::regex kPwrite(R"(, (\d+), (\d+)\) = (\d+)$)");
    uint64_t written = 0;
    int writes = 0;
    for (const Call& call : calls) {
      if (call.first.find("<" + file + ">") == std::string::npos)
        continue;
      EXPECT_NE(call.name, "write") << "a write at no given offset: " << call.line;
      std::smatch match;
      if (call.name != "pwrite64" || !std::regex_search(call.line, match, kPwrite))
        continue;
      ++writes;
      uint64_t offset = std::stoull(match[2]);
      written += std::stoull(match[3]);
      EXPECT_GE(offset, old_contents.size() - kBlock) << call.line;
    }
    EXPECT_GE(writes, 1);
    EXPECT_LE(written, kBlock);
  }
}

// ---------------------------------------------------------------------------
// Check mode (+l): the names of the files that would change, one a line, and
// nothing else on standard output; binary files and folders said on standard
// error without raising the result; 8 for a file that could not be found or
// read, after every other file was looked at. Nothing is opened for writing, locked, copied or
// written.

struct TreeFile {
  std::string name;  // a name ending in '/' is a folder
  std::string bytes;
  mode_t mode = 0644;
};

struct CheckCase {
  const char* what;
  std::vector<TreeFile> files;
  std::vector<std::string> operands;
  int user;  // -1: root
  std::string out, err;
  int exit_code;
};

TEST_F(Tree, CheckModeListsWhatWouldChangeAndWritesNothing) {
  std::string archive = gzip_stream("text\r\n");
  const CheckCase kCases[] = {
      {"clean", {{"a.txt", "a\n"}, {"b.txt", "b\n"}}, {"a.txt", "b.txt"}, -1, "", "", 0},
      {"one file needs a change",
       {{"a.txt", "a\n"}, {"b.txt", "b  \n"}, {"c.txt", "c\n"}},
       {"a.txt", "b.txt", "c.txt"},
       -1,
       "b.txt\n",
       "",
       1},
      {"an unreadable file among files that need a change",
       {{"a.txt", "a  \n"}, {"secret.txt", "s  \n", 0600}, {"c.txt", "c\r\n"}},
       {"a.txt", "secret.txt", "c.txt"},
       kNobody,
       "a.txt\nc.txt\n",
       "Error opening secret.txt\n",
       8},
      {"a binary file and a folder among clean files",
       {{"a.txt", "a\n"}, {"b.gz", archive}, {"sub/", ""}, {"c.txt", "c\n"}},
       {"a.txt", "b.gz", "sub", "c.txt"},
       -1,
       "",
       binary_message("b.gz") + "sub is a folder; it was skipped.\n",
       0},
      {"what is no text, and a read-only file that needs a change",
       {{"a.txt", "a \n", 0444}, {"b.gz", archive}, {"sub/", ""}},
       {"b.gz", "sub", "a.txt"},
       -1,
       "a.txt\n",
       binary_message("b.gz") + "sub is a folder; it was skipped.\n",
       1},
      // A name that names no file could not be checked: the check fails.
      {"a missing name among files that need a change",
       {{"a.txt", "a \n"}},
       {"missing.txt", "a.txt"},
       -1,
       "a.txt\n",
       "Error extracting directory info for missing.txt\n",
       8},
  };
  chmod(folder_.c_str(), 0755);  // the other user finds its files
  std::string left_out;          // cases that need root, where the test does not run as root
  std::string talven_path = program_any_user_can_run(TALVEN_PATH);
  for (const CheckCase& c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.user >= 0 && geteuid() != 0) {
      left_out += std::string(" \"") + c.what + "\"";
      continue;
    }
    std::filesystem::remove_all(folder_);
    mkdir(folder_.c_str(), 0755);
    for (const TreeFile& file : c.files) {
      if (file.name.back() == '/')
        mkdir(path(file.name).c_str(), 0755);
      else
        make(file.name, file.bytes, file.mode);
    }
    std::vector<std::string> before = listing(folder_);
    let_the_clock_move();

    std::vector<std::string> command;
    if (c.user >= 0) {
      std::string id = std::to_string(c.user);
      command = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
    }
    command.insert(command.end(), {talven_path, "+l", "-r", "-z"});
    command.insert(command.end(), c.operands.begin(), c.operands.end());
    std::vector<Call> calls;
    ProgramRun r = traced(command, std::string(kChangingCalls) + "," + kOpeningCalls, &calls);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(listing(folder_), before);
    EXPECT_EQ(changing_calls(calls, true), std::vector<std::string>{});
    EXPECT_FALSE(calls.empty()) << "strace recorded nothing";
  }
  if (!left_out.empty())
    GTEST_SKIP() << "needs root for" << left_out;
}

// +w says, for each file that would change, where and why, a line for each
// finding as compilers give theirs, with the name as it was typed; a file
// with many findings ends in a count, and a file read a window at a time
// says the same as one read whole. What +l alone says, and the result
// codes, stay; without +l, +w does nothing.
TEST_F(Tree, CheckFindingsSayWhereAndWhy) {
  make("clean.txt", "a\n");
  make("two words.txt", "int a;  \r\n\tb;\n");
  std::string many;
  for (int i = 0; i < 25; ++i)
    many += "x\r\n";
  make("many.txt", many);
  std::string big;
  for (int i = 0; i < (17 << 20) / 4; ++i)
    big += "abc\n";
  big += "end \n";
  make("big.txt", big);
  make("b.gz", gzip_stream("text\r\n"));
  std::vector<std::string> files = {"clean.txt", "two words.txt", "many.txt", "b.gz", "big.txt"};
  std::vector<std::string> before = listing(folder_);
  let_the_clock_move();

  std::vector<std::string> findings = {"+l", "+w", "-r", "-z", "-t"};
  findings.insert(findings.end(), files.begin(), files.end());
  ProgramRun r = talven(findings);
  std::string expected =
      "two words.txt:1:7: trailing blanks\n"
      "two words.txt:1: CR LF line end, LF wanted\n"
      "two words.txt:2:1: tab in the indentation, blanks wanted\n";
  for (int line = 1; line <= 20; ++line)
    expected += "many.txt:" + std::to_string(line) + ": CR LF line end, LF wanted\n";
  expected += "many.txt: and 5 more findings\n";
  expected += "big.txt:" + std::to_string((17 << 20) / 4 + 1) + ":4: trailing blanks\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, binary_message("b.gz"));
  EXPECT_EQ(r.exit_code, 1);

  std::vector<std::string> names = {"+l", "-r", "-z", "-t"};
  names.insert(names.end(), files.begin(), files.end());
  r = talven(names);
  EXPECT_EQ(r.out, "two words.txt\nmany.txt\nbig.txt\n");
  EXPECT_EQ(r.exit_code, 1);

  r = talven({"+l", "+w", "-r", "-z", "clean.txt"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(listing(folder_), before);

  // Without +l, +w changes nothing about a conversion.
  r = talven({"+w", "-r", "-z", "two words.txt"});
  EXPECT_EQ(r.out, statistics("two words.txt", "int a;  \r\n\tb;\n"));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(bytes("two words.txt"), "int a;\n        b;\n");
}

}  // namespace
