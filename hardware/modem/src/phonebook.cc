// The SIM phonebook as a phone suite reads it: +CPBS with its test form and the storage check,
// +CPBR with its test form, one index or a range. Names follow the TE character set (+CSCS:
// UCS2 gives hex), numbers are written as dialled. The +CPBS query is the interpreter's.
#include <cstdlib>

#include "hardware/modem/interpreter.h"

namespace modem {
namespace {

// Longest number and name a record holds (EF ADN with 32-byte records).
constexpr int kNumberLength = 40;
constexpr int kNameLength = 18;

std::string Unquote(const std::string& s) {
  return s.size() >= 2 && s.front() == '"' && s.back() == '"' ? s.substr(1, s.size() - 2) : s;
}

// A decimal argument, or -1 when it is not one.
int Number(const std::string& s) {
  if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::atoi(s.c_str());
}

}  // namespace

std::optional<bool> Interpreter::ExecutePhonebook(const std::string& name, bool query, bool test,
                                                  const std::vector<std::string>& a, std::string& out) {
  auto fail = [&](int cme) {
    out += CmeError(cme);
    error_written_ = true;
    return false;
  };
  if (name == "+CPBS") {
    if (test) {
      out += Info("+CPBS: (\"SM\")");
      return true;
    }
    // Only the SIM's phonebook is there; the query and "SM" go on to the interpreter.
    if (!query && (a.empty() || Unquote(a[0]) != "SM")) return fail(a.empty() ? 4 : 3);
    return std::nullopt;
  }
  if (name != "+CPBR") return std::nullopt;
  if (!SimUsable(out)) return error_written_ = true, false;
  const int total = sim_.phonebook_total;
  if (test) {
    out += Info("+CPBR: (1-" + std::to_string(total) + ")," + std::to_string(kNumberLength) + "," +
                std::to_string(kNameLength));
    return true;
  }
  if (query || a.empty() || a[0].empty() || a.size() > 2) return fail(4);
  int first = Number(a[0]);
  int last = a.size() == 2 ? Number(a[1]) : first;
  if (first < 1 || last < first || last > total) return fail(21);
  for (auto it = sim_.phonebook.lower_bound(first); it != sim_.phonebook.end() && it->first <= last; ++it) {
    const PhonebookEntry& e = it->second;
    std::string text = charset_ == "UCS2" ? TextToUcs2Hex(e.name) : e.name;
    out += Info("+CPBR: " + std::to_string(it->first) + ",\"" + e.number + "\"," + std::to_string(e.type) + ",\"" +
                text + "\"");
  }
  return true;
}

}  // namespace modem
