// Stands in for the shell's programs in tests: appends its own file name and its command line
// to started.txt in the device's file root, one line per start.
#include <filesystem>
#include <fstream>

#include "platform/kernel/device.h"

int main(int argc, char** argv) {
  std::ofstream out(platform::Device::Current().FileRoot() / "started.txt", std::ios::app);
  out << std::filesystem::path(argv[0]).filename().string();
  for (int i = 1; i < argc; ++i) out << ' ' << argv[i];
  out << '\n';
  return 0;
}
