// regtool: the registry of an existing device from the command line.
//
//   regtool [--device FOLDER] import FILE.reg...   applies each file in one transaction; stops at
//                                                  the first bad one
//   regtool [--device FOLDER] export ROOT[\path]   prints the key and its subtree as .reg text
//
// The device is --device, else PHONE_DEVICE. It must exist: only the launcher makes devices, so
// a mistyped folder is an error rather than a new, empty device.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "tools/cli/cli.h"

namespace {

HKEY RootOf(std::string_view name) {
  if (name == "HKEY_LOCAL_MACHINE" || name == "HKLM") return HKEY_LOCAL_MACHINE;
  if (name == "HKEY_CURRENT_USER" || name == "HKCU") return HKEY_CURRENT_USER;
  if (name == "HKEY_CLASSES_ROOT" || name == "HKCR") return HKEY_CLASSES_ROOT;
  return nullptr;
}

std::string ErrorWords(LONG error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return "no such key";
    case ERROR_ACCESS_DENIED:
      return "access denied";
    case ERROR_INVALID_DATA:
      return "invalid data";
    case ERROR_INVALID_PARAMETER:
      return "invalid key name";
    default:
      return "registry error " + std::to_string(error);
  }
}

}  // namespace

int main(int argc, char** argv) {
  tools::cli::App app("regtool", "The registry of an existing device.");
  auto& cli = app.Parser();
  std::string device;
  cli.add_option("--device", device, "Device folder (default: PHONE_DEVICE)");
  std::vector<std::string> files;
  auto* import = cli.add_subcommand("import", "Apply .reg files, each in one transaction");
  import->add_option("files", files, ".reg files")->required()->check(CLI::ExistingFile);
  std::string key;
  auto* export_key = cli.add_subcommand("export", "Print a key and its subtree as .reg text");
  export_key->add_option("key", key, "ROOT[\\path], ROOT one of HKLM, HKCU, HKCR or their long names")
      ->required()
      ->check(CLI::Validator(
          [](std::string& v) {
            return RootOf(std::string_view(v).substr(0, v.find('\\'))) != nullptr
                       ? std::string()
                       : "no such root: " + v.substr(0, v.find('\\'));
          },
          "KEY"));
  cli.require_subcommand(1);
  if (auto code = app.Parse(argc, argv)) return *code;

  if (device.empty()) {
    const char* from_environment = std::getenv("PHONE_DEVICE");
    if (from_environment == nullptr || *from_environment == 0) {
      std::fprintf(stderr,
                   "regtool: no device: give --device FOLDER or set PHONE_DEVICE\n"
                   "Run with --help for more information.\n");
      return tools::cli::kExitUsage;
    }
    device = from_environment;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(device, ec)) {
    return app.Fail("no device at " + device + " (scripts/run or phone.exe makes one)");
  }
  ::setenv("PHONE_DEVICE", std::filesystem::absolute(device).c_str(), 1);

  if (*import) {
    for (const auto& file : files) {
      platform::reg::ImportError error;
      if (platform::reg::ImportFile(file, &error) != ERROR_SUCCESS) {
        return app.Fail(file + ":" + std::to_string(error.line) + ": " + error.message);
      }
    }
    return tools::cli::kExitOk;
  }
  const size_t slash = key.find('\\');
  const std::u16string subkey = slash == std::string::npos ? u"" : platform::ToUtf16(key.substr(slash + 1));
  std::string text;
  const LONG error = platform::reg::ExportText(RootOf(std::string_view(key).substr(0, slash)), subkey, &text);
  if (error != ERROR_SUCCESS) return app.Fail(key + ": " + ErrorWords(error));
  std::fputs(text.c_str(), stdout);
  return tools::cli::kExitOk;
}
