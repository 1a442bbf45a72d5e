/*
 * Tests list parsing, report parsing and the marking of missing clients with fixed cases. It then
 * checks client_key against REXX "=" itself: a REXX program runs in the interpreter, its clientkey
 * routine is answered through key_of, a registered external function that calls client_key, and
 * the program must report no disagreements.
 */
#include "launcher/clients.h"

#include <gtest/gtest.h>

#define INCL_RXFUNC
#include <rexxsaa.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The views point into texts. Each call here passes a vector that lives until the end of the full
// expression that uses the result.
std::vector<std::string_view> lines(const std::vector<std::string>& texts) {
  return std::vector<std::string_view>(texts.begin(), texts.end());
}

struct ListCase {
  std::vector<std::string> lines;
  std::vector<std::string> clients;
};

TEST(ListedClients, TakeTheFirstWordOfEachLineUpToABlankLineOrAControlZ) {
  const ListCase cases[] = {
      {{}, {}},
      {{"ws1", "Ws2  office 7", "\tws3\tx"}, {"WS1", "WS2", "WS3"}},
      {{"ws1", "", "ws2"}, {"WS1"}},
      {{"ws1", " \t \r\f", "ws2"}, {"WS1"}},
      {{"ws1", "ws2\x1a", "ws3"}, {"WS1", "WS2"}},
      {{"ws1", "  \x1aws2"}, {"WS1"}},
      {{"\x1a"}, {}},
      {{"ws1", "ws1"}, {"WS1", "WS1"}},
      {{"\xc3\xa9t\xc3\xa9"}, {"\xc3\xa9T\xc3\xa9"}},  // a to z alone
  };
  for (const ListCase& c : cases)
    EXPECT_EQ(listed_clients(lines(c.lines)), c.clients) << testing::PrintToString(c.lines);
}

TEST(InstalledClients, TakeTheInstalledRowsAfterTheHeader) {
  // Case does not matter: ws_id ... status is taken as the header, and inru in the last row
  // counts. Global name Y, after the header, is only a row without INRU.
  InstalledClients shown = installed_clients(lines({
      "Global name X",
      "ws_id kind seq status",
      "ws1 WS 1 INRU",
      "ws2 WS 2 pend",
      "Global name Y",
      "ws3 WS 3 inru extra",
  }));
  EXPECT_TRUE(shown.object_shown);
  EXPECT_EQ(shown.clients, (std::vector<std::string>{"WS1", "WS3"}));

  // The object named only after the header is not seen; a report without
  // a header has no clients.
  EXPECT_FALSE(installed_clients(lines({"WS_ID a b STATUS", "GLOBAL NAME"})).object_shown);
  shown = installed_clients(lines({"GLOBAL  NAME", "WS1 WS 1 INRU"}));
  EXPECT_TRUE(shown.object_shown);
  EXPECT_TRUE(shown.clients.empty());
}

TEST(MarkMissing, CountsAndMarksTheClientsTheOtherSideLacks) {
  std::vector<bool> missing;
  // 007 and 7 both give the key N7E1. 1E2 and 100.0 both give N1E3: the digits 1000 are trimmed to
  // 1 and the exponent is 3. LS1 is a name the other side lacks, so only it is marked, and the
  // repeated WS1 is matched each time.
  EXPECT_EQ(mark_missing({"WS1", "007", "LS1", "WS1", "1E2"}, {"7", "WS1", "100.0"}, &missing), 1u);
  EXPECT_EQ(missing, (std::vector<bool>{false, false, true, false, false}));
}

// REXX "=" itself decides: Regina runs tests/data/vornik/clientkey_check.rex,
// which compares every pair of a table of identifiers both ways, with its
// clientkey routine answered by client_key.
APIRET APIENTRY key_of(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING value) {
  // Any other argument count is refused with a nonzero return.
  if (argc != 1)
    return 40;
  std::string key = client_key(std::string_view(argv[0].strptr, argv[0].strlength));
  // The interpreter's result buffer is kept when it is long enough for the key; otherwise one is
  // allocated from the interpreter's own allocator, with one byte to spare.
  if (value->strptr == nullptr || value->strlength < key.size())
    value->strptr = static_cast<char*>(RexxAllocateMemory(static_cast<ULONG>(key.size()) + 1));
  std::memcpy(value->strptr, key.data(), key.size());
  value->strlength = static_cast<ULONG>(key.size());
  return 0;
}

TEST(ClientKey, IsEqualExactlyWhenRexxEqualSays) {
  std::ifstream file(CLIENTKEY_CHECK, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  // A clientkey label is appended so that the program's calls to clientkey return what
  // ClientKeyOf, and so client_key, gives.
  std::string source = text.str() + "\nclientkey: return ClientKeyOf(arg(1))\n";
  ASSERT_EQ(RexxRegisterFunctionExe("ClientKeyOf", key_of), static_cast<APIRET>(RXFUNC_OK));
  RXSTRING instore[2];
  MAKERXSTRING(instore[0], source.data(), source.size());
  // An empty second RXSTRING makes RexxStart run the source held in the first one. RexxStart may
  // leave a tokenized image in it, which is freed below.
  MAKERXSTRING(instore[1], nullptr, 0);
  short result_code = -1;
  RXSTRING result;
  MAKERXSTRING(result, nullptr, 0);
  // The program's output is captured so the disagreement count can be searched for, and shown when
  // a check fails.
  testing::internal::CaptureStdout();
  APIRET started = RexxStart(0, nullptr, "clientkey_check", instore, "SYSTEM", RXCOMMAND, nullptr,
                             &result_code, &result);
  std::string said = testing::internal::GetCapturedStdout();
  // The function is deregistered and the buffers are freed before the checks, so no registration
  // outlives this test.
  RexxDeregisterFunction("ClientKeyOf");
  if (instore[1].strptr != nullptr)
    RexxFreeMemory(instore[1].strptr);
  if (result.strptr != nullptr)
    RexxFreeMemory(result.strptr);
  EXPECT_EQ(started, 0u);
  EXPECT_EQ(result_code, 0) << said;
  EXPECT_NE(said.find(" 0 disagreements"), std::string::npos) << said;
}

}  // namespace
