// Runs a program of the build's \Windows with its output captured, for the invocation tables.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tools_test {

struct Result {
  int exit = -1;         // -1: killed after the time limit
  std::string out, err;  // standard output and error
};

// `program` from \Windows with `args`, the environment of this process changed by `env` (a
// value of nullopt removes the variable), ended after `limit_ms` if it is still running.
Result Run(const std::string& program, const std::vector<std::string>& args,
           const std::map<std::string, std::optional<std::string>>& env = {}, uint32_t limit_ms = 10000);

std::filesystem::path Windows();

}  // namespace tools_test
