// The one command-line parser of the device's programs and tools, over CLI11, so that every
// program answers its arguments alike:
//   --help / -h     usage on standard output, exit 0
//   a bad command line (unknown option, missing value, value out of its set, missing argument)
//                   "<program>: <what is wrong>" and "Run with --help for more information." on
//                   standard error, exit 2
// A program declares its options on App::Parser() and calls Parse() before it does anything
// else; Parse() returning an exit code means "stop now with it". Nothing here throws out of
// Parse().
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tools::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the program ran and what it was asked failed
inline constexpr int kExitUsage = 2;   // the command line was wrong; nothing was done

class App {
 public:
  App(std::string program, std::string description);

  CLI::App& Parser() { return app_; }
  const std::string& Program() const { return program_; }

  // Parses argv[1..argc); nullopt to go on, else the exit code to end with (help or error
  // already printed).
  [[nodiscard]] std::optional<int> Parse(int argc, const char* const* argv);
  [[nodiscard]] std::optional<int> Parse(std::vector<std::string> args);

  // Prints "<program>: <message>" on standard error and returns kExitFailed.
  int Fail(const std::string& message) const;

 private:
  std::string program_;
  CLI::App app_;
};

}  // namespace tools::cli
