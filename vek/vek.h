// vek: a stand-in for the distribution tool that KALDERUM asks which clients
// have an object installed. It knows one command,
//
//   vek list OBJECT /ws
//
// and answers it from a plain-text catalog: the file named by the environment
// variable VEK_CATALOG, or vek-catalog.txt in the current folder. Catalog:
//
//   # a comment; blank lines are ignored too
//   object OFFICE.SUITE.2024
//     WS0001  INRU
//     WS0003  PEND
//
// "object NAME" starts an object (NAME is the rest of the line, stripped, and
// matched exactly); each other line names one client of the last object: its
// identifier and its status, the first two words. INRU is the status of a
// client with the object installed. CR LF line ends are accepted.
//
// The report on standard output, for the object above:
//
//   Global name   OFFICE.SUITE.2024
//   Clients       2
//
//   WS_ID         Kind  Seq  Status
//   WS0001        WS      1  INRU
//   WS0003        WS      2  PEND
//
// An object that is not in the catalog gives a message on standard error, no
// report and exit code 1; a wrong command line 2; an unreadable or malformed
// catalog 3; a report that could not be written whole (a full disk, a size
// limit) a message and 4.
#ifndef VEK_VEK_H_
#define VEK_VEK_H_

constexpr char kDefaultCatalog[] = "vek-catalog.txt";

int vek_main(int argc, char** argv);

#endif  // VEK_VEK_H_
