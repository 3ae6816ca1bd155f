// The launcher's lines: each names its program, log lines by pid, the boot summary, and the
// programs' own output captured through the console.
#include "tools/phone/report.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "tools/phone/console.h"

namespace {

// The row "41: devmgr: 5 devices up" loses its second "devmgr:" because the tag devmgr.exe[41]
// already says it, while "41: a: b" keeps "a:", which is not the program's name. An empty text
// still gets its tag. A zero, negative or partly numeric pid is no pid, so those lines pass
// through unchanged.
TEST(ReportTest, LogLinesNameTheirProgram) {
  phone::ProcessNames names;
  names.Add(41, "devmgr.exe");
  struct Row {
    const char* line;
    const char* shown;
  } rows[] = {
      {"41: Radiolink: ready on COM6", "devmgr.exe[41]: Radiolink: ready on COM6"},
      {"41: ", "devmgr.exe[41]: "},
      {"41: a: b", "devmgr.exe[41]: a: b"},
      {"41: devmgr: 5 devices up", "devmgr.exe[41]: 5 devices up"},
      // Not "PID: text": shown as it is.
      {"no pid here", "no pid here"},
      {": x", ": x"},
      {"4x1: x", "4x1: x"},
      {"-3: x", "-3: x"},
      {"0: x", "0: x"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(phone::ShowLogLine(row.line, names), row.shown);
  }
}

TEST(ReportTest, AProcessNotStartedByTheLauncherIsNamedByItsProgram) {
  phone::ProcessNames names;
  // The name comes from the link to the running binary, so the test holds whatever the test binary
  // is called. Nothing was added to names, so Of has to find it from the pid alone.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  EXPECT_EQ(names.Of(::getpid()), self);
  EXPECT_EQ(phone::ShowLogLine(std::to_string(::getpid()) + ": hello", names),
            self + "[" + std::to_string(::getpid()) + "]: hello");
}

TEST(ReportTest, RadioStateAsTheDriverWritesIt) {
  struct Row {
    const char* text;
    std::optional<std::string> radio;
  } rows[] = {
      {"Radiolink: SIM ready, ready state 0x1f, driver state 0x4d",
       "SIM ready, ready state 0x1f, driver state 0x4d"},
      {"Radiolink: ready state 0x03", "ready state 0x03"},
      {"Radiolink: ready on COM6", std::nullopt},
      {"rilstate: SIM ready, ready state 0x1f", std::nullopt},
      {"Radiolink:", std::nullopt},
  };
  // Both the "Radiolink:" prefix and a ready state are needed: "ready on COM6" has the prefix but
  // no state, and the rilstate line has a state but another prefix.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(phone::RadioReport(row.text), row.radio);
  }
}

TEST(ReportTest, BootSummary) {
  EXPECT_EQ(phone::BootSummary({{"modemsim.exe", 12}, {"devmgr.exe", 14}}, "SIM ready, ready state 0x1f",
                               "/d", "/d/debug.log"),
            "up: modemsim.exe[12], devmgr.exe[14]; radio: SIM ready, ready state 0x1f; device /d, log "
            "/d/debug.log");
  EXPECT_EQ(phone::BootSummary({}, std::nullopt, "/d", "/d/debug.log"),
            "up: nothing; radio: no state from the driver; device /d, log /d/debug.log");
}

TEST(ConsoleTest, AProgramsOutputAndErrorsAreNamedByIt) {
  // The name is compared without its ".exe". A line that would be empty after the cut stays whole,
  // as the next check shows.
  EXPECT_EQ(phone::WithoutOwnName("modemsim: COM6 on /dev/pts/3", "modemsim.exe"), "COM6 on /dev/pts/3");
  EXPECT_EQ(phone::WithoutOwnName("modemsim: ", "modemsim.exe"), "modemsim: ");
  EXPECT_EQ(phone::WithoutOwnName("rilstate: x", "modemsim.exe"), "rilstate: x");
  EXPECT_EQ(phone::WithoutOwnName("sipdump: x", "sipdump"), "x");

  // The capture spans the console's whole life, so what it writes up to its destruction is in the
  // text searched below.
  testing::internal::CaptureStdout();
  pid_t pid = 0;
  {
    phone::Console console;
    // The callback forks by itself and hands the child's pid back to Spawn. If execl fails, _exit
    // leaves the child without running the exit handlers or flushing the buffers it copied from
    // the test.
    pid = console.Spawn("sh.exe", [] {
      const pid_t child = ::fork();
      if (child == 0) {
        ::execl("/bin/sh", "sh", "-c", "echo 'sh: one'; echo two >&2; printf three", nullptr);
        ::_exit(127);
      }
      return child;
    });
    ASSERT_GT(pid, 0);
    // Waiting for the shell first means all three words are written before Stop, the unterminated
    // "three" included.
    int status = 0;
    ::waitpid(pid, &status, 0);
    console.Say("after");
    console.Stop();
  }
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string tag = "sh.exe[" + std::to_string(pid) + "]: ";
  // Each line is searched for separately, so the order in which output and errors arrive does not
  // matter. "sh: one" appears as "one", its own name cut.
  EXPECT_NE(out.find(tag + "one\n"), std::string::npos) << out;
  EXPECT_NE(out.find(tag + "two\n"), std::string::npos) << out;
  EXPECT_NE(out.find(tag + "three\n"), std::string::npos) << "a last line without newline\n" << out;
  EXPECT_NE(out.find("after\n"), std::string::npos) << out;
}

}  // namespace
