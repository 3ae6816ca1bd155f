// Every program and tool called as a user would: no arguments, --help, an unknown option, a bad
// value, a missing file, a directory. Each row checks the exit code (0 done or help, 1 failed,
// 2 bad command line) and the words of the answer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/tests/run.h"

namespace {

namespace fs = std::filesystem;

// Gives each test its own device folder and input files, made before it runs and removed after.
// The tests run programs through tools_test::Run and judge them by exit code, output and, for
// some, what is left in the folder.
class InvocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tools-invocation-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    tmp_ = pattern;
    // `dev` starts as a bare folder, which regtool and msgstore accept as a device. `empty` is
    // passed as a \Windows without programs, and `dir` is given where a file is wanted.
    fs::create_directories(tmp_ / "dev");
    fs::create_directories(tmp_ / "empty");
    fs::create_directories(tmp_ / "dir");
    std::ofstream(tmp_ / "bad.scn") << "# a scenario\nnot-a-step x\n";
    std::ofstream(tmp_ / "bad.reg") << "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=bogus\n";
    std::ofstream(tmp_ / "good.reg") << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Tools]\n\"Name\"=\"value\"\n";
  }
  void TearDown() override { fs::remove_all(tmp_); }

  // "{tmp}" in an argument is the test's folder.
  std::vector<std::string> Expand(std::vector<std::string> args) const {
    for (auto& a : args) {
      // A placeholder may stand inside an argument, as in {tmp}/none.reg, or more than once. The
      // search restarts at the front, which ends because the folder's name holds no {tmp}.
      for (size_t at = a.find("{tmp}"); at != std::string::npos; at = a.find("{tmp}")) {
        a.replace(at, 5, tmp_.string());
      }
    }
    return args;
  }

  fs::path tmp_;
};

// One call and what it must answer. Rows are filled by position, so a row that sets `absent` has
// to write `with_device` as well; new fields belong at the end with a default.
struct Row {
  const char* program;
  std::vector<std::string> args;
  int exit;
  // Searched for as a part, not compared whole: the folder's name changes with each run, so texts
  // stop before a path or start after its changing part.
  const char* answer;        // a part of standard output (exit 0) or standard error
  bool with_device = false;  // PHONE_DEVICE is {tmp}/dev; otherwise it is not set
  const char* absent = "";   // a path under {tmp} that must not exist afterwards
};

// All rows run one after another in the same folder, so what one row leaves is seen by the next: a
// {tmp}/link left behind would also fail later rows that name `link` in `absent`. A failed row
// does not stop the others, as the checks are EXPECT and not ASSERT.
TEST_F(InvocationTest, Table) {
  const Row rows[] = {
      // Help, for every program: usage on standard output, exit 0, nothing started.
      {"phone.exe", {"--help"}, 0, "Usage: phone.exe"},
      {"modemsim.exe", {"--help"}, 0, "Usage: modemsim"},
      {"rilstate.exe", {"--help"}, 0, "Usage: rilstate", true},
      {"rilclient.exe", {"--help"}, 0, "Usage: rilclient", true},
      {"rilhost", {"--help"}, 0, "Usage: rilhost"},
      {"regtool.exe", {"--help"}, 0, "Usage: regtool"},
      {"msgstore.exe", {"--help"}, 0, "Usage: msgstore"},
      {"sipdump", {"-h"}, 0, "Usage: sipdump"},
      {"devmgr.exe", {"--help"}, 0, "Usage: devmgr", true},
      {"svchost.exe", {"--help"}, 0, "Usage: svchost", true},
      {"ptybridge.exe", {"--help"}, 0, "Usage: ptybridge"},
      {"camview.exe", {"--help"}, 0, "Usage: camview"},
      {"boardsim.exe", {"--help"}, 0, "Usage: boardsim", true},
      {"gpsfix.exe", {"--help"}, 0, "Usage: gpsfix", true},

      // No arguments where some are needed.
      {"phone.exe", {}, 2, "phone.exe: --device is required"},
      {"modemsim.exe", {}, 2, "modemsim: one of --com or --link is required"},
      {"rilhost", {}, 2, "rilhost: --modem is required"},
      {"regtool.exe", {}, 2, "regtool: A subcommand is required"},
      {"msgstore.exe", {}, 2, "msgstore: A subcommand is required"},
      {"msgstore.exe", {"--device", "{tmp}/dev", "add"}, 2, "msgstore: --folder is required"},
      {"msgstore.exe", {"--device", "{tmp}/dev", "add", "--folder", "Inbox", "--type", "9"}, 2,
       "msgstore: --type: Value 9 not in range 1 to 7"},
      {"msgstore.exe", {"--device", "{tmp}/dev", "add", "--folder", "Inbox", "--body", "{tmp}/none.dat"}, 2,
       "msgstore: --body: File does not exist: "},
      {"sipdump", {}, 2, "sipdump: files is required"},
      {"ptybridge.exe", {}, 2, "ptybridge: device is required"},

      // Unknown options.
      {"phone.exe", {"--device", "{tmp}/d", "--windows", "{tmp}/empty", "--bogus"}, 2,
       "phone.exe: The following argument was not expected: --bogus", false, "d"},
      {"modemsim.exe", {"--bogus"}, 2, "modemsim: The following argument was not expected: --bogus"},
      {"rilstate.exe", {"--bogus"}, 2, "rilstate: The following argument was not expected: --bogus", true},
      {"rilclient.exe", {"--bogus"}, 2, "rilclient: The following argument was not expected: --bogus", true},
      {"devmgr.exe", {"-x"}, 2, "devmgr: The following argument was not expected: -x", true},
      {"boardsim.exe", {"now"}, 2, "boardsim: The following argument was not expected: now", true},
      {"regtool.exe", {"list"}, 2, "regtool: A subcommand is required"},

      // Missing and bad values.
      {"modemsim.exe", {"--sim", "bogus", "--link", "{tmp}/link"}, 2,
       "modemsim: --sim: bogus not in {ready,pin,puk,absent}", false, "link"},
      {"modemsim.exe", {"--link"}, 2, "modemsim: --link: 1 required"},
      {"modemsim.exe", {"--com", "COMX"}, 2, "modemsim: --com: not a COM port name (COMn): COMX"},
      {"modemsim.exe", {"--com", "COM6", "--link", "{tmp}/link"}, 2, "modemsim: --com excludes --link", false, "link"},
      {"modemsim.exe", {"--link", "{tmp}/link", "--pdp-address", "10.2.3"}, 2, "modemsim: --pdp-address", false,
       "link"},
      {"modemsim.exe", {"--link", "{tmp}/link", "--escape-guard-ms", "60001"}, 2,
       "modemsim: --escape-guard-ms: Value 60001 not in range 0 to 60000", false, "link"},
      {"rilstate.exe", {"--pin", "1234"}, 2, "rilstate: The following arguments were not expected", true},
      {"rilstate.exe", {"--timeout-ms", "soon"}, 2, "rilstate: --timeout-ms", true},
      {"sipdump", {"-e", "bogus", "{tmp}/good.reg"}, 2, "sipdump: --encode: bogus not in {full,compact,received}"},
      {"ptybridge.exe", {"COM8:", "0"}, 2, "ptybridge: interval: Value 0 not in range 1 to 60000"},
      {"camview.exe", {"{tmp}/c.png", "2"}, 2, "camview: frames: Value 2 not in range 3 to 10000", false, "c.png"},
      {"camview.exe", {"{tmp}/c.png", "5", "vp8"}, 2, "camview: codec: vp8 not in {mpeg4,h263}", false, "c.png"},
      {"gpsfix.exe", {"-1"}, 2, "gpsfix: positions", true},
      {"regtool.exe", {"--device", "{tmp}/dev", "export", "HKXX\\A"}, 2, "regtool: key: no such root: HKXX"},

      // Missing files and directories.
      {"modemsim.exe", {"--link", "{tmp}/link", "--scenario", "{tmp}/none.scn"}, 2,
       "modemsim: --scenario: File does not exist: ", false, "link"},
      {"modemsim.exe", {"--link", "{tmp}/link", "--scenario", "{tmp}/dir"}, 2,
       "modemsim: --scenario: File is actually a directory: ", false, "link"},
      {"sipdump", {"{tmp}/none.pcap"}, 2, "sipdump: files: File does not exist: "},
      {"sipdump", {"{tmp}/dir"}, 2, "sipdump: files: File is actually a directory: "},
      {"regtool.exe", {"--device", "{tmp}/dev", "import", "{tmp}/none.reg"}, 2,
       "regtool: files: File does not exist: "},
      {"regtool.exe", {"--device", "{tmp}/dev", "import", "{tmp}/dir"}, 2,
       "regtool: files: File is actually a directory: "},
      {"phone.exe", {"--device", "{tmp}/d", "--windows", "{tmp}/none"}, 2,
       "phone.exe: --windows: Directory does not exist: ", false, "d"},
      {"phone.exe", {"--device", "{tmp}/d", "--windows", "{tmp}/dir", "--registrar", "{tmp}/none.cfg"}, 2,
       "phone.exe: --registrar: File does not exist: ", false, "d"},

      // Failures of what was asked, in words.
      {"modemsim.exe", {"--link", "{tmp}/link", "--scenario", "{tmp}/bad.scn"}, 1,
       "modemsim: " /* path */, false, "link"},
      {"phone.exe", {"--device", "{tmp}/d", "--windows", "{tmp}/empty"}, 1, "no programs of the device in ", false,
       "d"},
      {"regtool.exe", {"export", "HKLM"}, 2, "regtool: no device: give --device FOLDER or set PHONE_DEVICE"},
      {"regtool.exe", {"--device", "{tmp}/none", "export", "HKLM"}, 1, "regtool: no device at ", false, "none"},
      {"regtool.exe", {"--device", "{tmp}/dev", "export", "HKLM\\No\\Such"}, 1, "regtool: HKLM\\No\\Such: no such key"},
      {"regtool.exe", {"--device", "{tmp}/dev", "import", "{tmp}/bad.reg"}, 1, "bad.reg:3: "},
      {"msgstore.exe", {"list"}, 2, "msgstore: no device: give --device FOLDER or set PHONE_DEVICE"},
      {"msgstore.exe", {"--device", "{tmp}/none", "list"}, 1, "msgstore: no device at ", false, "none"},
      {"msgstore.exe", {"--device", "{tmp}/dev", "list", "Attic"}, 1, "msgstore: no such folder: Attic"},
      {"msgstore.exe", {"--device", "{tmp}/dev", "delete", "00ff"}, 1, "msgstore: no such message: 00ff"},
      {"msgstore.exe", {"--device", "{tmp}/dev", "move", "xyz", "--to", "Inbox"}, 1, "msgstore: not an entry id: xyz"},
      {"rilhost", {"--modem", "{tmp}/none", "--timeout-ms", "100"}, 1, "rilhost: cannot open "},
      {"ptybridge.exe", {"COM8:"}, 1, "ptybridge: cannot open COM8:", true},
  };
  for (const auto& row : rows) {
    const auto args = Expand(row.args);
    SCOPED_TRACE(std::string(row.program) + " " + ::testing::PrintToString(args));
    // nullopt takes the variable out, so a PHONE_DEVICE set in the shell that runs the tests
    // cannot turn a `no device` row into another result. PHONE_WINDOWS points at the build's
    // folder for each row.
    const std::map<std::string, std::optional<std::string>> env = {
        {"PHONE_DEVICE", row.with_device ? std::optional<std::string>((tmp_ / "dev").string()) : std::nullopt},
        {"PHONE_WINDOWS", tools_test::Windows().string()}};
    // The default limit of 10 seconds applies. A program that keeps running instead of refusing is
    // killed and gives -1, which no row expects.
    const auto result = tools_test::Run(row.program, args, env);
    EXPECT_EQ(result.exit, row.exit) << result.out << result.err;
    // Help is a success and belongs on standard output; refusals and failures belong on standard
    // error, where a script reading the output does not take them for data.
    const std::string& answer = row.exit == 0 ? result.out : result.err;
    EXPECT_NE(answer.find(row.answer), std::string::npos) << "out: " << result.out << "err: " << result.err;
    if (row.exit == 2) {
      EXPECT_NE(result.err.find("Run with --help for more information."), std::string::npos) << result.err;
    }
    if (row.exit != 0) {
      // A failed call prints no results; modemsim.exe alone is let off and may write something
      // before it fails.
      EXPECT_TRUE(result.out.empty() || std::string(row.program) == "modemsim.exe") << result.out;
    }
    // An empty `absent` must be passed over: joined to `tmp_` it would name the folder itself,
    // which exists.
    if (*row.absent != 0) {
      // symlink_status looks at the link itself. fs::exists on the path would follow it and miss a
      // link whose target has gone.
      EXPECT_FALSE(fs::exists(fs::symlink_status(tmp_ / row.absent))) << row.absent;
    }
  }
}

// The table row for the same call checks just the program's name; here the file, the wording and
// the line are checked.
TEST_F(InvocationTest, ModemsimNamesTheBadStepOfItsScenario) {
  const auto result = tools_test::Run("modemsim.exe", Expand({"--link", "{tmp}/link", "--scenario", "{tmp}/bad.scn"}));
  EXPECT_EQ(result.exit, 1);
  EXPECT_NE(result.err.find("bad.scn: bad step at line 2"), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp_ / "link"))) << "the link of a failed start is removed";
}

// Writes with --device and reads back through PHONE_DEVICE, which shows that both lead to the same
// registry.
TEST_F(InvocationTest, RegtoolImportsAndExportsAnExistingDevice) {
  const auto dev = (tmp_ / "dev").string();
  auto result = tools_test::Run("regtool.exe", {"--device", dev, "import", (tmp_ / "good.reg").string()});
  ASSERT_EQ(result.exit, 0) << result.err;
  // PHONE_DEVICE names the same device.
  result = tools_test::Run("regtool.exe", {"export", "HKLM\\Tools"}, {{"PHONE_DEVICE", dev}});
  EXPECT_EQ(result.exit, 0) << result.err;
  EXPECT_NE(result.out.find("[HKEY_LOCAL_MACHINE\\Tools]"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\"Name\"=\"value\""), std::string::npos) << result.out;
}

// Follows one message through add, list, move and delete. Each step uses what the one before left,
// so most of those that later steps need are ASSERTs.
TEST_F(InvocationTest, MsgstoreListsTheSmsStoreOfANewDeviceAndWhatIsAdded) {
  const auto dev = (tmp_ / "dev").string();
  std::ofstream(tmp_ / "body.dat") << "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nhello\r\n";
  auto result = tools_test::Run("msgstore.exe", {"--device", dev, "list"});
  ASSERT_EQ(result.exit, 0) << result.err;
  // Listing a bare folder already shows the SMS store, with Inbox right below its name and no
  // messages.
  EXPECT_NE(result.out.find("store SMS\n  Inbox: 0\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("  Deleted Items: 0\n"), std::string::npos) << result.out;
  // Run starts the program without a shell, so `Hi there` stays one argument without quotes. The
  // device comes from PHONE_DEVICE here and from --device in the other steps.
  result = tools_test::Run("msgstore.exe", {"add", "--folder", "Inbox", "--class", "IPM.SMS", "--subject", "Hi there",
                                            "--sender", "+12025550123", "--flags", "1", "--body",
                                            (tmp_ / "body.dat").string()},
                           {{"PHONE_DEVICE", dev}});
  ASSERT_EQ(result.exit, 0) << result.err;
  // The id is the first line. Without a newline find gives npos and substr keeps the whole output,
  // which the length check then judges.
  const std::string id = result.out.substr(0, result.out.find('\n'));
  ASSERT_EQ(id.size(), 40u) << result.out;
  result = tools_test::Run("msgstore.exe", {"--device", dev, "list", "Inbox"});
  ASSERT_EQ(result.exit, 0) << result.err;
  // Compared whole, so a second message would fail the test. The flags 1 are shown in hex as 0x1,
  // and type=1 appears though no --type was given.
  EXPECT_EQ(result.out, id + " class=IPM.SMS subject=Hi there sender=+12025550123 flags=0x1 type=1\n");
  result = tools_test::Run("msgstore.exe", {"--device", dev, "move", id, "--to", "Deleted Items"});
  ASSERT_EQ(result.exit, 0) << result.err;
  result = tools_test::Run("msgstore.exe", {"--device", dev, "list"});
  // Inbox back at 0 and Deleted Items at 1: the message was moved, not copied.
  EXPECT_NE(result.out.find("  Inbox: 0\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("  Deleted Items: 1\n"), std::string::npos) << result.out;
  // The id from add still names the message after its move.
  result = tools_test::Run("msgstore.exe", {"--device", dev, "delete", id});
  EXPECT_EQ(result.exit, 0) << result.err;
  // Deleting again must fail, which shows that the first delete took the message out.
  result = tools_test::Run("msgstore.exe", {"--device", dev, "delete", id});
  EXPECT_EQ(result.exit, 1);
}

}  // namespace
