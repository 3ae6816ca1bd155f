// regtool: the device registry from the command line (device from PHONE_DEVICE).
//
//   regtool import FILE.reg...      applies each file in one transaction; stops at the first bad one
//   regtool export ROOT[\path]     prints the key and its subtree as .reg text
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/registry.h"
#include "platform/text.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: regtool import FILE.reg... | regtool export ROOT[\\path]\n");
  return 2;
}

HKEY RootOf(std::string_view name) {
  if (name == "HKEY_LOCAL_MACHINE" || name == "HKLM") return HKEY_LOCAL_MACHINE;
  if (name == "HKEY_CURRENT_USER" || name == "HKCU") return HKEY_CURRENT_USER;
  if (name == "HKEY_CLASSES_ROOT" || name == "HKCR") return HKEY_CLASSES_ROOT;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string_view command = argv[1];
  if (command == "import") {
    for (int i = 2; i < argc; ++i) {
      platform::reg::ImportError error;
      if (platform::reg::ImportFile(argv[i], &error) != ERROR_SUCCESS) {
        std::fprintf(stderr, "%s:%zu: %s\n", argv[i], error.line, error.message.c_str());
        return 1;
      }
    }
    return 0;
  }
  if (command == "export" && argc == 3) {
    const std::string_view path = argv[2];
    const size_t slash = path.find('\\');
    HKEY root = RootOf(path.substr(0, slash));
    if (root == nullptr) return Usage();
    std::string text;
    const std::u16string subkey =
        slash == std::string_view::npos ? u"" : platform::ToUtf16(path.substr(slash + 1));
    const LONG error = platform::reg::ExportText(root, subkey, &text);
    if (error != ERROR_SUCCESS) {
      std::fprintf(stderr, "regtool: %s: error %d\n", argv[2], static_cast<int>(error));
      return 1;
    }
    std::fputs(text.c_str(), stdout);
    return 0;
  }
  return Usage();
}
