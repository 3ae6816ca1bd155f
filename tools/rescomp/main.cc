// rescomp: compiles a module's resource script into the C++ source that links its resources
// into the module (and, on request, the bare resource container and a depfile for the build).
//
//   rescomp SCRIPT.rc --output OUT.cc [--binary OUT.res] [--depfile OUT.d] [-I DIR]...
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/cli/cli.h"
#include "tools/rescomp/compiler.h"

namespace {

// Make-style dependency line, spaces escaped.
std::string Escape(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == ' ' || c == '#') out.push_back('\\');
    if (c == '$') out.push_back('$');
    out.push_back(c);
  }
  return out;
}

// Writes a sibling .tmp file and renames it over the target, so a failed write leaves the previous
// target as it was.
bool Write(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".tmp";
  {
    // The inner scope closes the stream, which flushes its buffer, before the rename below.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  tools::cli::App app("rescomp", "Compiles a resource script into a module's resources.");
  auto& cli = app.Parser();
  std::string script;
  std::string output;
  std::string binary;
  std::string depfile;
  std::vector<std::string> includes;
  cli.add_option("script", script, "the resource script")->required();
  cli.add_option("--output,-o", output, "the C++ source to write")->required();
  cli.add_option("--binary", binary, "also write the resource container itself");
  cli.add_option("--depfile", depfile, "write the files read, for the build");
  cli.add_option("-I,--include", includes, "folders searched for headers and files");
  if (auto code = app.Parse(argc, argv)) return *code;

  std::vector<std::filesystem::path> dirs(includes.begin(), includes.end());
  const auto result = tools::rescomp::CompileFile(script, dirs);
  if (!result.ok) {
    // The message already starts with the script's name, mostly with a line number too, so it is
    // printed as it stands.
    std::fprintf(stderr, "%s\n", result.error.c_str());
    return tools::cli::kExitFailed;
  }
  const auto container = platform::ui::format::WriteContainer(result.resources);
  // Only the script's file name goes into the generated header comment, so the output does not
  // vary with the folder the script is given in.
  if (!Write(output, tools::rescomp::EmitSource(container, std::filesystem::path(script).filename().string()))) {
    return app.Fail("cannot write " + output);
  }
  if (!binary.empty() && !Write(binary, std::string(container.begin(), container.end()))) {
    return app.Fail("cannot write " + binary);
  }
  if (!depfile.empty()) {
    // The target stays as spelled in --output, since the build matches it by that name; inputs
    // become absolute and so do not depend on the working directory.
    std::string deps = Escape(output) + ":";
    for (const auto& input : result.inputs) deps += " " + Escape(std::filesystem::absolute(input).string());
    deps += "\n";
    if (!Write(depfile, deps)) return app.Fail("cannot write " + depfile);
  }
  return tools::cli::kExitOk;
}
