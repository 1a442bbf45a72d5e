#include "vek/vek.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Client {
  std::string identifier;
  std::string status;
};

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_blank(line[i]))
      ++i;
    size_t start = i;
    while (i < line.size() && !is_blank(line[i]))
      ++i;
    if (i > start)
      words.push_back(line.substr(start, i - start));
  }
  return words;
}

std::string strip(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && is_blank(text[begin]))
    ++begin;
  while (end > begin && is_blank(text[end - 1]))
    --end;
  return text.substr(begin, end - begin);
}

// Finds `object` in the catalog and collects its clients. Returns 0 when it
// is there, 1 when it is not, 3 when the catalog cannot be read or is malformed.
int read_catalog(const char* path, const std::string& object, std::vector<Client>* clients) {
  std::ifstream catalog(path, std::ios::binary);
  if (!catalog) {
    std::fprintf(stderr, "vek: cannot read the catalog %s: %s\n", path, std::strerror(errno));
    return 3;
  }
  bool seen_object = false;  // some object line came before
  bool wanted = false;       // the last object line named `object`
  bool found = false;
  std::string line;
  for (int number = 1; std::getline(catalog, line); ++number) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    std::vector<std::string> words = split_words(line);
    if (words.empty() || words[0][0] == '#')
      continue;
    if (words[0] == "object") {
      std::string name = strip(strip(line).substr(6));
      wanted = !found && name == object;
      found = found || wanted;
      seen_object = true;
      continue;
    }
    // A client belongs to the object line before it: with none, only an
    // object line can stand here.
    if (!seen_object) {
      std::fprintf(stderr, "vek: %s, line %d: expected \"object NAME\" before the first client\n",
                   path, number);
      return 3;
    }
    if (words.size() < 2) {
      std::fprintf(stderr, "vek: %s, line %d: expected \"object NAME\" or \"CLIENT STATUS\"\n",
                   path, number);
      return 3;
    }
    if (wanted)
      clients->push_back({words[0], words[1]});
  }
  return found ? 0 : 1;
}

}  // namespace

int vek_main(int argc, char** argv) {
  if (argc < 4 || std::strcmp(argv[1], "list") != 0 ||
      (std::strcmp(argv[argc - 1], "/ws") != 0 && std::strcmp(argv[argc - 1], "/WS") != 0)) {
    std::fputs("usage: vek list OBJECT /ws\n", stderr);
    return 2;
  }
  // An object name with blanks arrives in several words.
  std::string object = argv[2];
  for (int i = 3; i < argc - 1; ++i)
    object += std::string(" ") + argv[i];

  const char* path = std::getenv("VEK_CATALOG");
  if (path == nullptr || *path == '\0')
    path = kDefaultCatalog;
  std::vector<Client> clients;
  int code = read_catalog(path, object, &clients);
  if (code == 1)
    std::fprintf(stderr, "vek: object %s is not in the catalog %s\n", object.c_str(), path);
  if (code != 0)
    return code;

  std::printf("Global name   %s\n", object.c_str());
  std::printf("Clients       %zu\n\n", clients.size());
  std::printf("%-12s  %-4s  %3s  %s\n", "WS_ID", "Kind", "Seq", "Status");
  for (size_t i = 0; i < clients.size(); ++i) {
    std::printf("%-12s  %-4s  %3zu  %s\n", clients[i].identifier.c_str(), "WS", i + 1,
                clients[i].status.c_str());
  }
  // A report cut short (a full disk, a size limit) must not pass for a whole
  // one: the reader would take the clients missing from it for clients
  // without the object.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "vek: cannot write the report: %s\n", std::strerror(errno));
    return 4;
  }
  return 0;
}
