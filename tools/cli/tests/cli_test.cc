/*
 * Checks the command-line wrapper through a small demo program: which exit code each command line
 * gives, which stream the text goes to, and which values arrive in the bound variables. ParseDemo
 * builds a fresh parser for each command line and returns everything observed in a Parsed, so no
 * case depends on another. The tests of Parse go through it, while the test of Fail builds its own
 * App.
 */
#include "tools/cli/cli.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct Parsed {
  // Empty when the program would go on, otherwise the code it would end with.
  std::optional<int> exit;
  std::string out;
  std::string err;
  std::string sim;
  int count = 0;
  std::vector<std::string> files;
};

// A program with an option of a fixed set, a number in a range and positional files.
Parsed ParseDemo(const std::vector<std::string>& args) {
  tools::cli::App app("demo", "A demo program");
  Parsed p;
  // Set before the option is added, so that it is the default captured for the help and the value
  // left when --sim is absent.
  p.sim = "ready";
  app.Parser().add_option("--sim", p.sim, "SIM state")->check(CLI::IsMember({"ready", "pin"}));
  app.Parser().add_option("--count", p.count, "How many")->check(CLI::Range(1, 9));
  app.Parser().add_option("files", p.files, "Files");
  // GoogleTest allows one capture of a stream at a time, so both must be collected again below
  // before the next call of ParseDemo.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  p.exit = app.Parse(args);
  p.out = testing::internal::GetCapturedStdout();
  p.err = testing::internal::GetCapturedStderr();
  return p;
}

TEST(CliTest, ExitCodesAndMessages) {
  struct Row {
    const char* legend;
    std::vector<std::string> args;
    std::optional<int> exit;
    const char* err;  // a part of standard error ("" for none)
  } rows[] = {
      {"nothing given", {}, std::nullopt, ""},
      {"values in their sets", {"--sim", "pin", "--count", "3", "a", "b"}, std::nullopt, ""},
      {"help", {"--help"}, 0, ""},
      {"short help", {"-h", "--bogus"}, 0, ""},
      {"unknown option", {"--bogus"}, 2, "demo: The following argument was not expected: --bogus"},
      {"missing value", {"--sim"}, 2, "demo: --sim: 1 required"},
      {"value out of its set", {"--sim", "bogus"}, 2, "demo: --sim: bogus not in {ready,pin}"},
      {"number out of range", {"--count", "10"}, 2, "demo: --count: Value 10 not in range"},
      {"not a number", {"--count", "x"}, 2, "demo: --count"},
  };
  // The row with "-h" and "--bogus" shows that a help request wins over an unknown option: it ends
  // with 0, not 2.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.legend);
    const Parsed p = ParseDemo(row.args);
    EXPECT_EQ(p.exit, row.exit);
    // An empty string is found at position 0 of any text, so rows with "" pass here whatever was
    // printed; for the help rows the check below requires the stream to be empty.
    EXPECT_NE(p.err.find(row.err), std::string::npos) << p.err;
    if (row.exit == 2) {
      EXPECT_NE(p.err.find("Run with --help"), std::string::npos);
    }
    if (row.exit == 0) {
      EXPECT_NE(p.out.find("Usage: demo"), std::string::npos) << p.out;
      EXPECT_NE(p.out.find("--sim"), std::string::npos);
      EXPECT_TRUE(p.err.empty());
    }
  }
}

TEST(CliTest, ValuesReachTheProgram) {
  const Parsed p = ParseDemo({"--sim", "pin", "--count", "3", "a", "b"});
  EXPECT_EQ(p.sim, "pin");
  EXPECT_EQ(p.count, 3);
  EXPECT_EQ(p.files, (std::vector<std::string>{"a", "b"}));
  // A second, separate parse: the "pin" given above must not carry over into it.
  EXPECT_EQ(ParseDemo({}).sim, "ready") << "the default stays";
}

TEST(CliTest, FailNamesTheProgram) {
  tools::cli::App app("demo", "");
  testing::internal::CaptureStderr();
  EXPECT_EQ(app.Fail("no such key"), tools::cli::kExitFailed);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "demo: no such key\n");
}

}  // namespace
