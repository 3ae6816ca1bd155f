/*
 * Turns a command line into either values in the caller's variables or an exit code. The argv form
 * of Parse drops the program name and passes the rest to the vector form, which runs CLI11 and
 * translates its exceptions into printed text and a code. Options must be declared on the parser
 * before Parse is called.
 */
#include "tools/cli/cli.h"

#include <algorithm>
#include <cstdio>

namespace tools::cli {

// program_ is declared before app_ in the class and so is built first; app_ reads it here.
App::App(std::string program, std::string description)
    : program_(std::move(program)), app_(std::move(description), program_) {
  app_.set_help_flag("-h,--help", "Print this help and exit");
  // New options inherit this setting, so it has to come before the caller adds any; the help then
  // shows their default values.
  app_.option_defaults()->always_capture_default();
}

std::optional<int> App::Parse(int argc, const char* const* argv) {
  // With argc 3 this copies argv[1] and argv[2]; with argc 0 the range is empty.
  return Parse(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + std::max(argc, 0)));
}

std::optional<int> App::Parse(std::vector<std::string> args) {
  // CLI11 takes its arguments last first.
  std::reverse(args.begin(), args.end());
  try {
    // Both help requests are themselves kinds of ParseError in CLI11, so their handlers must stand
    // before the general one, or help would end as a usage error.
    app_.parse(args);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app_.help().c_str(), stdout);
    std::fflush(stdout);
    return kExitOk;
  } catch (const CLI::CallForAllHelp&) {
    std::fputs(app_.help("", CLI::AppFormatMode::All).c_str(), stdout);
    std::fflush(stdout);
    return kExitOk;
  } catch (const CLI::ParseError& error) {
    std::fprintf(stderr, "%s: %s\nRun with --help for more information.\n", program_.c_str(),
                 error.what());
    return kExitUsage;
  }
  return std::nullopt;
}

int App::Fail(const std::string& message) const {
  std::fprintf(stderr, "%s: %s\n", program_.c_str(), message.c_str());
  return kExitFailed;
}

}  // namespace tools::cli
