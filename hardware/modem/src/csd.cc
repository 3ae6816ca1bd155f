// The simulated modem's circuit-data settings: each setting command keeps its fields (an empty
// field keeps the value before), its read form answers them, its test form the ranges.
#include <cstdlib>

#include "hardware/modem/interpreter.h"

namespace modem {
namespace {

struct Setting {
  const char* name;
  std::vector<std::string> defaults;
  const char* ranges;  // the "=?" answer after the prefix
};

const Setting kSettings[] = {
    {"+CHST", {"0", "0"}, "(0-4),(0,1,4,8,12)"},
    {"+CHSN", {"0", "0", "0", "0"}, "(0-7),(0-4),(0-4),(0,1,4,8,12)"},
    {"+CHSU", {"0"}, "(0,1)"},
    {"+CBST", {"7", "0", "1"}, "(0-134),(0-7),(0-3)"},
    {"+CRLP", {"61", "61", "48", "6"}, "(0-61),(0-61),(39-255),(1-255)"},
    {"+DS", {"0", "0", "2048", "32"}, "(0-3),(0-1),(512-4096),(6-250)"},
    {"+ES", {"3", "0", "2"}, "(0-4),(0-4),(0-6)"},
};

bool Numeric(const std::string& field) {
  if (field.empty() || field.size() > 9) return false;
  for (char c : field) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool Interpreter::ExecuteCsd(const std::string& name, bool query, bool test, const std::vector<std::string>& a,
                             std::string& out, bool& ok) {
  ok = true;
  if (name == "+CHSC") {
    // The current call's HSCSD parameters: no call, nothing allocated.
    out += Info("+CHSC: 0,0,0,0");
    return true;
  }
  const Setting* setting = nullptr;
  for (const Setting& s : kSettings) {
    if (name == s.name) setting = &s;
  }
  if (!setting) return false;
  std::vector<std::string>& values = csd_settings_[name];
  if (values.empty()) values = setting->defaults;
  if (test) {
    out += Info(name + ": " + setting->ranges);
    return true;
  }
  if (query) {
    std::string line = name + ": ";
    for (size_t i = 0; i < values.size(); ++i) line += (i ? "," : "") + values[i];
    out += Info(line);
    return true;
  }
  // +CRLP takes a version and T4 beyond the defaults; the others their own fields only.
  const size_t most = name == "+CRLP" ? 6 : setting->defaults.size();
  if (a.size() > most) {
    out += CmeError(4);
    error_written_ = true;
    ok = false;
    return true;
  }
  std::vector<std::string> next = values;
  next.resize(std::max(next.size(), a.size()));
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].empty()) continue;
    if (!Numeric(a[i])) {
      out += CmeError(4);
      error_written_ = true;
      ok = false;
      return true;
    }
    next[i] = a[i];
  }
  values = next;
  return true;
}

}  // namespace modem
