// cplhost: the control panel's stand-in. Loads applet libraries, initialises them and lists their
// applets (caption, description, data, id name) on standard output and in the device's debug
// output; --open starts one applet as a double-click would.
//   cplhost [--open LIBRARY:INDEX] [LIBRARY...]     (default: Panelhost.dll Speakdial.dll)
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/cpl/cpl.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/text.h"
#include "tools/cli/cli.h"

int main(int argc, char** argv) {
  tools::cli::App app("cplhost", "Lists the applets of control-panel applet libraries.");
  std::vector<std::string> libraries;
  std::string open;
  app.Parser().add_option("libraries", libraries, "applet libraries (Panelhost.dll ...)");
  app.Parser().add_option("--open", open, "double-click applet INDEX of LIBRARY (LIBRARY:INDEX)");
  if (const auto exit = app.Parse(argc, argv)) return *exit;
  // Filled in after parsing, so names given on the command line replace this pair instead of
  // adding to it.
  if (libraries.empty()) libraries = {"Panelhost.dll", "Speakdial.dll"};

  // The last failure decides the exit code: later successes do not reset it, and a library that
  // fails to load does not keep the next ones from being listed.
  int status = tools::cli::kExitOk;
  for (const auto& name : libraries) {
    auto library = platform::cpl::AppletLibrary::Load(platform::ToUtf16(name));
    if (!library) {
      status = app.Fail(name + ": not an applet library");
      continue;
    }
    // A refused Init is reported but leaves status alone; the library is then neither listed nor
    // opened.
    if (!library->Init()) {
      std::printf("cplhost: %s: not shown (initialisation refused)\n", name.c_str());
      platform::DebugPrintf("cplhost: %s: not shown", name.c_str());
      continue;
    }
    const auto applets = library->List();
    std::printf("cplhost: %s: %zu applet(s)\n", name.c_str(), applets.size());
    platform::DebugPrintf("cplhost: %s: %zu applet(s)", name.c_str(), applets.size());
    for (const auto& a : applets) {
      const std::string line = "cplhost: " + name + " " + std::to_string(a.index) + " \"" + platform::ToUtf8(a.name) +
                               "\" \"" + platform::ToUtf8(a.info) + "\" data " + std::to_string(a.data) + " id " +
                               platform::ToUtf8(a.idName) + (a.icon ? " icon" : " no-icon");
      std::printf("%s\n", line.c_str());
      // Passed through %s because captions come from the library, and a percent sign in one would
      // otherwise be read as a format.
      platform::DebugPrintf("%s", line.c_str());
    }
    // The colon ends the name and the match is exact: --open Panelhost.dll:2 matches an entry
    // spelt Panelhost.dll and leaves "2" as the index.
    const std::string prefix = name + ":";
    if (open.starts_with(prefix)) {
      const std::string index = open.substr(prefix.size());
      // Digits only, three at most, keep std::stoi from throwing: "12" and "007" pass, while an
      // empty index, "-1" and "1000" are refused.
      if (index.empty() || index.find_first_not_of("0123456789") != std::string::npos || index.size() > 3) {
        status = app.Fail("--open " + open + ": not an applet index");
      } else {
        const LONG answer = library->DoubleClick(std::stoi(index));
        std::printf("cplhost: %s opened: %ld\n", open.c_str(), static_cast<long>(answer));
      }
    }
  }
  std::fflush(stdout);
  return status;
}
