// Part extraction through the container library on any body file: the bytes are the file, the
// parts go into a part directory, and nothing may be written outside it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "messaging/voicemail/content/message.h"
#include "platform/kernel/kernel.h"
#include "platform/mms/mm1.h"
#include "platform/testing/testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  static platform::testing::TestDevice device;
  // Held for the whole run: the content code loads and frees the library on every call, and a
  // coverage-instrumented module must not leave while the fuzzer counts its edges.
  static const HMODULE library = LoadLibrary(reinterpret_cast<LPCWSTR>(platform::mms::kMm1LibraryName));
  if (library == nullptr) __builtin_trap();
  const fs::path root = device.device().FileRoot();
  std::error_code error;
  fs::remove_all(root, error);
  fs::create_directories(root / "parts");
  std::ofstream(root / "body.mms", std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  messaging::voicemail::MessageContent content;
  messaging::voicemail::ExtractMessage(&content, u"\\body.mms", u"\\parts\\", false);
  for (const auto& entry : fs::directory_iterator(root)) {
    if (entry.path().filename() != "parts" && entry.path().filename() != "body.mms") __builtin_trap();
  }
  return 0;
}
