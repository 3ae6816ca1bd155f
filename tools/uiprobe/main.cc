// uiprobe: the user interface of a running process of a device, from a shell.
//
//   uiprobe [--device FOLDER] [--pid PID] REQUEST...   sends one probe request (see
//                                                      platform/ui/probe/probe.h: tree, click ID,
//                                                      settext ID TEXT, screenshot PATH ...) to the
//                                                      process PID (default: the newest process with
//                                                      a probe) and prints the answer
//   uiprobe [--device FOLDER] wait [--class C] [--title T] [--timeout MS]
//                                                      waits for a top-level window; prints its handle
//
// Exit 0 when the request was done, 1 when it failed (the probe's "error: ..." on standard error).
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/kernel/text.h"
#include "platform/ui/probe/probe.h"
#include "tools/cli/cli.h"

int main(int argc, char** argv) {
  tools::cli::App app("uiprobe", "The user interface of a running process of a device.");
  auto& cli = app.Parser();
  std::string device;
  DWORD pid = 0;
  cli.add_option("--device", device, "Device folder (default: PHONE_DEVICE)");
  cli.add_option("--pid", pid, "Process to ask (default: the newest process with a probe)");
  std::string cls, title;
  unsigned timeout = 5000;
  auto* wait = cli.add_subcommand("wait", "Wait for a top-level window");
  wait->add_option("--class", cls, "Window class");
  wait->add_option("--title", title, "Window title");
  wait->add_option("--timeout", timeout, "Milliseconds to wait (default 5000)");
  std::vector<std::string> words;
  cli.add_option("request", words, "The request and its arguments");
  if (auto code = app.Parse(argc, argv)) return *code;

  if (device.empty()) {
    const char* from_environment = std::getenv("PHONE_DEVICE");
    if (from_environment == nullptr || *from_environment == 0) {
      std::fprintf(stderr,
                   "uiprobe: no device: give --device FOLDER or set PHONE_DEVICE\n"
                   "Run with --help for more information.\n");
      return tools::cli::kExitUsage;
    }
    device = from_environment;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(device, ec)) return app.Fail("no device at " + device);
  ::setenv("PHONE_DEVICE", std::filesystem::absolute(device).c_str(), 1);

  if (*wait) {
    HWND hwnd = platform::ui::WaitForWindow(platform::ToUtf16(cls), platform::ToUtf16(title), timeout);
    if (hwnd == nullptr) return app.Fail("no such window within " + std::to_string(timeout) + " ms");
    std::printf("%#llx\n", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(hwnd)));
    return tools::cli::kExitOk;
  }
  if (words.empty()) {
    std::fprintf(stderr, "uiprobe: a request is needed\nRun with --help for more information.\n");
    return tools::cli::kExitUsage;
  }
  std::string request;
  for (const auto& w : words) request += (request.empty() ? "" : " ") + w;
  std::string answer;
  if (!platform::ui::Ask(pid, request, &answer)) {
    std::fprintf(stderr, "uiprobe: %s\n", answer.c_str());
    return tools::cli::kExitFailed;
  }
  std::fputs(answer.c_str(), stdout);
  if (!answer.empty() && answer.back() != '\n') std::fputc('\n', stdout);
  return tools::cli::kExitOk;
}
