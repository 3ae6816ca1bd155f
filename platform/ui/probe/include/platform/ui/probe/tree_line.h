// Reading the probe's window tree ("tree" request): the line of one control.
#pragma once

#include <sstream>
#include <string>

namespace platform::ui {

// The tree line of control `id` ("... id=ID style=..."), empty without one.
inline std::string TreeLineOf(const std::string& tree, int id) {
  std::istringstream lines(tree);
  const std::string key = " id=" + std::to_string(id) + " ";
  for (std::string line; std::getline(lines, line);) {
    if (line.find(key) != std::string::npos) return line;
  }
  return "";
}

}  // namespace platform::ui
