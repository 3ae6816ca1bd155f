// ZYLMessage.exe as the tests see it: the maker's message program shows a text for the message
// number on its command line; this stand-in appends the number to "ZYLMessage.starts" in the
// device's folder, one line per start, and ends.
#include <fstream>
#include <string>

#include "platform/kernel/device.h"

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
  std::ofstream out(platform::Device::Current().Folder() / "ZYLMessage.starts", std::ios::app);
  out << line << "\n";
  return out ? 0 : 1;
}
