// Identification and the TE character set, as a generic AT client (a phone-suite program over
// the pty) asks for them before anything else: +CSCS with its query and test forms, +CGMR.
#include "hardware/modem/interpreter.h"

namespace modem {
namespace {

// "HEX": phonebook texts as the hex of the SIM's alpha identifier (the driver's choice).
const char* const kCharsets[] = {"GSM", "IRA", "UCS2", "HEX"};

std::string Unquoted(const std::string& s) {
  return s.size() >= 2 && s.front() == '"' && s.back() == '"' ? s.substr(1, s.size() - 2) : s;
}

}  // namespace

std::string Interpreter::TextToUcs2Hex(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : text) {
    hex += "00";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0xF];
  }
  return hex;
}

std::string Interpreter::Ucs2HexToText(std::string_view hex) {
  std::string text;
  for (size_t i = 0; i + 4 <= hex.size(); i += 4) {
    unsigned value = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = hex[i + k];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return {};
      value = value << 4 | static_cast<unsigned>(d);
    }
    text += value < 0x100 ? static_cast<char>(value) : '?';
  }
  return text;
}

std::optional<bool> Interpreter::ExecuteIdentity(const std::string& name, bool query, bool test,
                                                 const std::vector<std::string>& a, std::string& out) {
  if (name == "+CSCS") {
    if (test) {
      out += Info("+CSCS: (\"GSM\",\"IRA\",\"UCS2\")");
      return true;
    }
    if (query) {
      out += Info("+CSCS: \"" + charset_ + "\"");
      return true;
    }
    std::string wanted = a.empty() ? std::string() : Unquoted(a[0]);
    for (const char* c : kCharsets) {
      if (wanted == c) {
        charset_ = wanted;
        return true;
      }
    }
    return false;
  }
  if (name == "+CGMR" && !test) {
    out += Info("Simulated 1.0");
    return true;
  }
  return std::nullopt;
}

}  // namespace modem
