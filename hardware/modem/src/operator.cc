// The simulated modem's operator selection (+COPS): the mode, the format of the operator in the
// answers (0 long, 1 short, 2 numeric) and the network's one operator.
#include <cstdlib>

#include "hardware/modem/interpreter.h"

namespace modem {

std::optional<bool> Interpreter::ExecuteOperator(const std::string& name, bool query, bool test,
                                                 const std::vector<std::string>& a, std::string& out) {
  if (name != "+COPS") return std::nullopt;
  Network& n = network_;
  auto oper = [&] { return n.cops_format == 2 ? n.numeric : n.operator_name; };
  if (test) {
    out += Info("+COPS: (2,\"" + n.operator_name + "\",\"" + n.operator_name + "\",\"" + n.numeric +
                "\"),,(0-4),(0-2)");
    return true;
  }
  if (query) {
    if (n.cops_mode == 2) {
      out += Info("+COPS: 2");
    } else {
      out += Info("+COPS: " + std::to_string(n.cops_mode) + "," + std::to_string(n.cops_format) + ",\"" + oper() + "\"");
    }
    return true;
  }
  int mode = a.empty() || a[0].empty() ? 0 : std::atoi(a[0].c_str());
  if (mode < 0 || mode > 4) {
    out += CmeError(3);
    error_written_ = true;
    return false;
  }
  if (a.size() > 1 && !a[1].empty()) {
    int format = std::atoi(a[1].c_str());
    if (format < 0 || format > 2) {
      out += CmeError(3);
      error_written_ = true;
      return false;
    }
    n.cops_format = format;
  }
  // A manual selection names the network's operator in the format given.
  if ((mode == 1 || mode == 4) && a.size() > 2 && a[2] != n.numeric && a[2] != n.operator_name) {
    if (mode == 1) {
      out += CmeError(30);
      error_written_ = true;
      return false;
    }
    mode = 0;
  }
  if (mode != 3) n.cops_mode = mode == 4 ? 1 : mode;
  return true;
}

}  // namespace modem
