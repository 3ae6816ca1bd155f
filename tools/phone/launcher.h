// Pieces of the `phone` launcher that tests drive: the command line and the boot report.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace phone {

struct Options {
  std::filesystem::path device;
  std::filesystem::path windows;
};

// `--device <folder> --windows <folder>`; nullopt with `error` set for anything else.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error);

// The deliverables built into \Windows (programs and modules), sorted: "NAME.exe", "NAME.dll".
std::vector<std::string> Deliverables(const std::filesystem::path& windows);

// The registry default files in \Windows (*.reg), sorted by name.
std::vector<std::filesystem::path> DefaultFiles(const std::filesystem::path& windows);

// Reads whatever lines were appended to `log` since `*offset` and moves it on; a partial last
// line stays for the next call.
std::vector<std::string> NewLines(const std::filesystem::path& log, uint64_t* offset);

}  // namespace phone
