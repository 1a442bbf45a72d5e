#include "launcher/clients.h"

#include <unordered_set>

namespace {

// White space as Regina's word functions and comparisons take it (C's
// isspace in the "C" locale).
bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Word `n` (from 1) of `line`, "" when it has fewer.
std::string_view word(std::string_view line, int n) {
  size_t i = 0;
  for (;;) {
    while (i < line.size() && is_white(line[i]))
      ++i;
    if (i == line.size())
      return {};
    size_t start = i;
    while (i < line.size() && !is_white(line[i]))
      ++i;
    if (--n == 0)
      return line.substr(start, i - start);
  }
}

// REXX translate(): a to z upper-cased, every other byte as it is.
std::string upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

bool blank(std::string_view line) {
  for (char c : line) {
    if (!is_white(c))
      return false;
  }
  return true;
}

// Regina's bound on an exponent: a number whose exponent passes it is no
// number, and compares as a string.
constexpr long long kMaxExponent = 999999999;

}  // namespace

std::vector<std::string> listed_clients(const std::vector<std::string_view>& lines) {
  std::vector<std::string> clients;
  for (std::string_view line : lines) {
    size_t mark = line.find('\x1a');
    if (mark != std::string_view::npos) {
      line = line.substr(0, mark);
      if (!blank(line))
        clients.push_back(upper(word(line, 1)));
      break;
    }
    if (blank(line))
      break;
    clients.push_back(upper(word(line, 1)));
  }
  return clients;
}

InstalledClients installed_clients(const std::vector<std::string_view>& lines) {
  InstalledClients shown;
  size_t i = 0;
  for (; i < lines.size(); ++i) {
    std::string line = upper(lines[i]);
    if (word(line, 1) == "GLOBAL" && word(line, 2) == "NAME")
      shown.object_shown = true;
    if (word(line, 1) == "WS_ID" && word(line, 4) == "STATUS")
      break;
  }
  // Every line after the header is a client row.
  for (++i; i < lines.size(); ++i) {
    std::string line = upper(lines[i]);
    if (word(line, 4) == "INRU")
      shown.clients.emplace_back(word(line, 1));
  }
  return shown;
}

// Parses `client` as Regina parses a number: a sign, digits with at most one
// point, an exponent; leading zeros dropped. The key holds the significant
// digits without trailing zeros and the power of ten that goes with them.
std::string client_key(std::string_view client) {
  std::string name(1, 'S');
  name.append(client);
  size_t i = 0;
  size_t end = client.size();
  if (i == end)
    return name;
  bool negative = false;
  if (client[i] == '-' || client[i] == '+') {
    negative = client[i] == '-';
    if (++i == end)
      return name;
  }
  bool digit_seen = false;
  while (i < end && client[i] == '0') {
    ++i;
    digit_seen = true;
  }
  std::string digits;
  long long exponent = 0;  // of the value as 0.DIGITS times ten to it
  bool point = false;
  for (; i < end; ++i) {
    char c = client[i];
    if (c == '.') {
      if (point)
        return name;
      point = true;
      continue;
    }
    if (!is_digit(c))
      break;
    digit_seen = true;
    if (c == '0' && digits.empty()) {
      --exponent;  // zeros right after the point
    } else {
      digits.push_back(c);
      if (!point)
        ++exponent;
    }
  }
  if (i < end) {
    if (client[i] != 'e' && client[i] != 'E')
      return name;
    if (++i == end)
      return name;
    long long sign = 1;
    if (client[i] == '+' || client[i] == '-') {
      sign = client[i] == '-' ? -1 : 1;
      if (++i == end)
        return name;
    }
    long long power = 0;
    for (; i < end; ++i) {
      if (!is_digit(client[i]))
        return name;
      if (power > kMaxExponent / 10)
        return name;
      power = power * 10 + (client[i] - '0');
      if (sign * (exponent + sign * power) - 1 > kMaxExponent)
        return name;
    }
    exponent += sign * power;
  }
  if (digits.empty()) {
    if (!digit_seen)
      return name;
    return "N0";
  }
  size_t significant = digits.find_last_not_of('0') + 1;
  digits.resize(significant);
  return std::string("N") + (negative ? "-" : "") + digits + "E" + std::to_string(exponent);
}

size_t mark_missing(const std::vector<std::string>& side, const std::vector<std::string>& other,
                    std::vector<bool>* missing) {
  // A name equals only the same bytes, a number only a number of the same
  // value: a set of the other side's names and one of its numbers' keys.
  std::unordered_set<std::string_view> names;
  std::unordered_set<std::string> numbers;
  names.reserve(other.size());
  for (const std::string& client : other) {
    std::string key = client_key(client);
    if (key[0] == 'S')
      names.insert(client);
    else
      numbers.insert(std::move(key));
  }
  missing->assign(side.size(), false);
  size_t count = 0;
  for (size_t i = 0; i < side.size(); ++i) {
    std::string key = client_key(side[i]);
    bool there = key[0] == 'S' ? names.count(side[i]) != 0 : numbers.count(key) != 0;
    if (!there) {
      (*missing)[i] = true;
      ++count;
    }
  }
  return count;
}
