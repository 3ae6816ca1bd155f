// \Windows\Quilmc.exe for tests: the composer stand-in. It records its command line in
// "\Quilmc.log" (one line per start, UTF-8) and copies the hand-over file its command line names
// (in double quotes) to "\Quilmc.handover", since the program may write the next one over it.
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"

int main() {
  const std::u16string command(platform::WideView(GetCommandLineW()));
  const platform::Device& device = platform::Device::Current();
  const auto log = device.MapPath(u"\\Quilmc.log");
  if (!log) return 1;
  std::ofstream(*log, std::ios::app) << platform::ToUtf8(command) << "\n";
  std::u16string hand_over = command;
  if (hand_over.size() >= 2 && hand_over.front() == u'"' && hand_over.back() == u'"') {
    hand_over = hand_over.substr(1, hand_over.size() - 2);
  }
  const auto source = device.MapPath(hand_over);
  const auto copy = device.MapPath(u"\\Quilmc.handover");
  if (!source || !copy) return 1;
  std::error_code error;
  std::filesystem::copy_file(*source, *copy, std::filesystem::copy_options::overwrite_existing, error);
  return error ? 1 : 0;
}
