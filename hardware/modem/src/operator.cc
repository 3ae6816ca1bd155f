// The simulated modem's network side: operator selection (+COPS, in the format set: 0 long, 1
// short, 2 numeric), the operator list of the network, the SIM's preferred operators (+CPOL), the
// subscriber number (+CNUM) and advice of charge (+CAOC, +CACM, +CAMM, +CPUC; the settings need
// PIN2).
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "hardware/modem/interpreter.h"

namespace modem {

std::string Interpreter::RegistrationLocation() const {
  char text[32];
  // The mask keeps the area code to four digits: 0x1A2B with cell 0x1234567 gives
  // "1A2B","01234567".
  std::snprintf(text, sizeof text, "\"%04X\",\"%08X\"", network_.lac & 0xFFFF, network_.cell);
  return text;
}

// Returns nullopt for a command not handled here, true when it was carried out, and false when it
// was refused with the error already appended to out.
std::optional<bool> Interpreter::ExecuteOperator(const std::string& name, bool query, bool test,
                                                 const std::vector<std::string>& a, std::string& out) {
  Network& n = network_;
  auto fail = [&](int cme) {
    out += CmeError(cme);
    error_written_ = true;
    return false;
  };
  if (name == "+CNUM") {
    // The number type follows the leading plus: 145 marks an international number, 129 any other.
    out += Info("+CNUM: \"\",\"" + n.own_number + "\"," + (n.own_number.rfind('+', 0) == 0 ? "145" : "129"));
    return true;
  }
  if (name == "+CPOL") {
    if (query) {
      std::string lines;
      for (const Network::Preferred& p : n.preferred) {
        if (!lines.empty()) lines += "\r\n";
        lines += "+CPOL: " + std::to_string(p.index) + ",2,\"" + p.numeric + "\"," + std::to_string(p.gsm) + "," +
                 std::to_string(p.compact) + "," + std::to_string(p.utran);
      }
      if (!lines.empty()) out += Info(lines);
      return true;
    }
    if (test) {
      out += Info("+CPOL: (1-8),(0-2)");
      return true;
    }
    // "=,format" sets the answers' format (numeric only here); "=index" deletes; else adds.
    if (a.empty() || (a.size() == 2 && a[0].empty())) return true;
    int index = a[0].empty() ? 0 : std::atoi(a[0].c_str());
    // Removing the old entry first makes one step serve both forms: with fewer than three
    // arguments it is the deletion, otherwise the new entry replaces it.
    std::erase_if(n.preferred, [&](const Network::Preferred& p) { return p.index == index; });
    if (a.size() < 3) return true;
    if (a[1] != "2") return fail(3);
    if (index == 0) {
      // Without an index the lowest free one is used: if 1, 2 and 4 are taken, the entry gets 3.
      index = 1;
      while (std::any_of(n.preferred.begin(), n.preferred.end(), [&](const auto& p) { return p.index == index; })) ++index;
    }
    auto flag = [&](size_t i) { return a.size() > i ? std::atoi(a[i].c_str()) : 0; };
    n.preferred.push_back({index, a[2], flag(3), flag(4), flag(5)});
    // The query lists entries in stored order, so sorting here keeps its answer in index order.
    std::sort(n.preferred.begin(), n.preferred.end(), [](const auto& x, const auto& y) { return x.index < y.index; });
    return true;
  }
  if (name == "+CAOC" || name == "+CACM" || name == "+CAMM" || name == "+CPUC") {
    auto hex = [](uint32_t v) {
      char text[8];
      // The mask guarantees six digits, which fit the buffer with the terminator: 0x1FF gives
      // "0001FF".
      std::snprintf(text, sizeof text, "%06X", v & 0xFFFFFF);
      return std::string(text);
    };
    if (query || name == "+CAOC") {
      if (name == "+CAOC") out += Info("+CAOC: \"" + hex(n.ccm) + "\"");
      if (name == "+CACM") out += Info("+CACM: \"" + hex(n.acm) + "\"");
      if (name == "+CAMM") out += Info("+CAMM: \"" + hex(n.acm_max) + "\"");
      if (name == "+CPUC") out += Info("+CPUC: \"" + n.currency + "\",\"" + n.price + "\"");
      return true;
    }
    // Each setting ends with the PIN2.
    size_t pin_at = name == "+CACM" ? 0 : name == "+CAMM" ? 1 : 2;
    // A missing PIN2 answers 17 and a wrong one 16. Passing this check also proves that the
    // arguments before the PIN exist, which the reads of a[0] and a[1] below rely on.
    if (a.size() <= pin_at || a[pin_at].empty()) return fail(17);
    if (a[pin_at] != sim_.pin2) return fail(16);
    if (name == "+CACM") n.acm = 0;
    if (name == "+CAMM") n.acm_max = static_cast<uint32_t>(std::strtoul(a[0].c_str(), nullptr, 10));
    if (name == "+CPUC") {
      n.currency = a[0];
      n.price = a[1];
    }
    return true;
  }
  if (name != "+COPS") return std::nullopt;
  auto oper = [&] { return n.cops_format == 2 ? n.numeric : n.operator_name; };
  if (test) {
    std::string list;
    for (const NetworkOperator& o : n.operators) {
      // An operator is listed once per access technology, so one with two of them gives two
      // entries.
      for (int act : o.acts) {
        list += "(" + std::to_string(o.status) + ",\"" + o.long_name + "\",\"" + o.short_name + "\",\"" + o.numeric +
                "\"," + std::to_string(act) + "),";
      }
    }
    // Each entry already ends in a comma, so the one here produces the double comma that separates
    // the operators from the supported modes and formats.
    out += Info("+COPS: " + list + ",(0-4),(0-2)");
    return true;
  }
  if (query) {
    // Mode 2 means deregistered, so there is no operator to report.
    if (n.cops_mode == 2) {
      out += Info("+COPS: 2");
    } else {
      out += Info("+COPS: " + std::to_string(n.cops_mode) + "," + std::to_string(n.cops_format) + ",\"" + oper() +
                  "\"," + std::to_string(n.act));
    }
    return true;
  }
  int mode = a.empty() || a[0].empty() ? 0 : std::atoi(a[0].c_str());
  if (mode < 0 || mode > 4) return fail(3);
  if (a.size() > 1 && !a[1].empty()) {
    int format = std::atoi(a[1].c_str());
    if (format < 0 || format > 2) return fail(3);
    // Stored before the operator is checked, so the new format stays even if the selection is then
    // refused.
    n.cops_format = format;
  }
  // A manual selection names the network's operator in the format given; the forbidden one and
  // any other is refused.
  if ((mode == 1 || mode == 4) && a.size() > 2 && a[2] != n.numeric && a[2] != n.operator_name) {
    // Mode 4 is manual with automatic fallback: an unknown operator turns it into mode 0, where
    // mode 1 fails with 30.
    if (mode == 1) return fail(30);
    mode = 0;
  }
  // Mode 3 only sets the format, so "=3,2" leaves the selection mode alone. A mode 4 that found
  // its operator is kept as manual, 1.
  if (mode != 3) n.cops_mode = mode == 4 ? 1 : mode;
  return true;
}

}  // namespace modem
