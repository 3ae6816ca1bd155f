// A stand-in of the messaging application for the tests: started as "tmail.exe APICL: <tid>
// <size>", it opens the request block by name, keeps what it found under HKLM\Software\Tests\tmail
// ("Runs", "CommandLine", "Code", "Size"), writes the result that "Result" names (default 0) at
// offset 0 and sets the request's event.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "shell/setup/mailstart.h"
#include "shell/setup/setup.h"

namespace {

constexpr char16_t kKey[] = u"\\Software\\Tests\\tmail";

std::u16string Named(const char* format, unsigned long id) {
  char name[64];
  std::snprintf(name, sizeof name, format, id);
  return platform::ToUtf16(name);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace shell::setup;
  WriteDword(kKey, u"Runs", ReadDword(kKey, u"Runs").value_or(0) + 1);
  WriteString(kKey, u"CommandLine", GetCommandLineW());
  if (argc != 4 || std::strcmp(argv[1], "APICL:") != 0) return 2;
  const unsigned long tid = std::strtoul(argv[2], nullptr, 10);
  const unsigned long size = std::strtoul(argv[3], nullptr, 10);
  platform::UniqueHandle mapping(OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, Named("MAILAPP_SB_FILE_%lx", tid).c_str()));
  if (!mapping) return 3;
  auto* view = static_cast<uint8_t*>(MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, size));
  if (view == nullptr) return 4;
  if (const auto request = ParseMailAppBlock(view, size)) {
    WriteDword(kKey, u"Code", request->code);
    WriteDword(kKey, u"Size", static_cast<DWORD>(size));
  }
  const uint32_t result = ReadDword(kKey, u"Result").value_or(0);
  std::memcpy(view, &result, sizeof result);
  UnmapViewOfFile(view);
  platform::UniqueHandle event(OpenEvent(EVENT_ALL_ACCESS, FALSE, Named("MAILAPP_EVT_%lx", tid).c_str()));
  if (event) SetEvent(event.get());
  return 0;
}
