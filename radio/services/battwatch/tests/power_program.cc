// Power.exe as the tests see it: the power settings program, which a tap on the battery icon
// starts; this stand-in appends its command line to "Power.starts" in the device's folder, one
// line per start, and ends.
#include <fstream>
#include <string>

#include "platform/kernel/device.h"

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
  std::ofstream out(platform::Device::Current().Folder() / "Power.starts", std::ios::app);
  out << line << "\n";
  return out ? 0 : 1;
}
