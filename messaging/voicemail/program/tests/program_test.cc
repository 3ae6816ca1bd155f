// The voicemail program as a second process of the device, driven through the probe, with the
// messages put in the store by the msgstore tool (a third process): the list of the Inbox's
// voicemails newest first, kept in step with the store, delete, and the single instance.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <regex>
#include <memory>
#include <string>
#include <vector>

#include "media/codec/clipsource/tests/fixture.h"
#include "platform/devices/devices.h"
#include "platform/kernel/text.h"
#include "platform/media/wav_file.h"
#include "platform/registry/registry.h"
#include "platform/testing/eventually.h"
#include "platform/testing/testing.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/gdi/draw.h"
#include "platform/ui/probe/probe.h"
#include "platform/window/window.h"
#include "radio/ril/radiolink/tests/booted_radio.h"

namespace {

using platform::testing::Eventually;

constexpr char16_t kUiKey[] = u"SOFTWARE\\Quillux\\Quillux MMS UA\\Config\\UI";
constexpr char16_t kTypeKey[] = u"Software\\Microsoft\\Inbox\\MsgTypes\\IPM\\VoiceMail";

void PutString(HKEY root, const char16_t* path, const char16_t* name, const std::u16string& value) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyEx(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition), ERROR_SUCCESS);
  RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegFlushKey(key);
  RegCloseKey(key);
}

// The program's device: a plain one, or one with the radio booted (devmgr's driver over the
// simulated modem) for the tests that reach the modem.
struct PlainDevice : ::testing::Test {
  platform::testing::TestDevice device_;
};

template <class Device>
class ProgramFixture : public Device {
 protected:
  void SetUp() override {
    Device::SetUp();
    if (::testing::Test::HasFatalFailure()) return;
    // As voicemail.reg has them.
    PutString(HKEY_LOCAL_MACHINE, kUiKey, u"VoiceMailClassName", u"IPM.VoiceMail");
    PutString(HKEY_LOCAL_MACHINE, kUiKey, u"VoiceMailAccountName", u"VoiceMail");
    PutString(HKEY_LOCAL_MACHINE, kUiKey, u"SMSAccountName", u"SMS");
    PutString(HKEY_LOCAL_MACHINE, kUiKey, u"SMSClassName", u"IPM.SMStext");
    PutString(HKEY_LOCAL_MACHINE, kUiKey, u"MMSAccountName", u"MMS");
    PutString(HKEY_LOCAL_MACHINE, kUiKey, u"MMSClassName", u"IPM.MMS");
    PutString(HKEY_CURRENT_USER, kTypeKey, u"Name", u"Voicemail");
  }
  void TearDown() override {
    if (program_ != nullptr) {
      HWND window = FindWindow(u"PLAY_SOUND_IN_VOICEMAIL", nullptr);
      if (window != nullptr) PostMessage(window, WM_CLOSE, 0, 0);
      const int status = program_->Wait();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    Device::TearDown();
  }
  // Runs msgstore on the device; the first line of its output (an added message's id).
  std::string Tool(const std::string& args) {
    int status = 0;
    const std::string out = platform::testing::RunCommand(
        "PHONE_DEVICE='" + this->device_.Folder().string() + "' '" MSGSTORE_TOOL "' " + args, &status);
    EXPECT_EQ(status, 0) << args << "\n" << out;
    return out.substr(0, out.find('\n'));
  }
  // A voicemail whose body holds `amr` as its one part, "audio/amr" named voice.amr (the body file
  // made by python's email package).
  std::string VoicemailWithAudio(const std::string& subject, int transport, const std::vector<uint8_t>& amr) {
    const auto folder = this->device_.Folder() / "host";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "voice.amr", std::ios::binary)
        .write(reinterpret_cast<const char*>(amr.data()), static_cast<std::streamsize>(amr.size()));
    int status = 0;
    const std::string out = platform::testing::RunCommand(
        "python3 -c 'import sys\n"
        "from email.mime.multipart import MIMEMultipart\n"
        "from email.mime.audio import MIMEAudio\n"
        "m = MIMEMultipart(\"related\")\n"
        "p = MIMEAudio(open(sys.argv[1], \"rb\").read(), \"amr\", name=\"voice.amr\")\n"
        "p[\"Content-Location\"] = \"voice.amr\"\n"
        "m.attach(p)\n"
        "open(sys.argv[2], \"wb\").write(m.as_bytes())' '" +
            (folder / "voice.amr").string() + "' '" + (folder / "body.mms").string() + "' 2>&1",
        &status);
    EXPECT_EQ(status, 0) << out;
    return Tool("add --folder Inbox --class IPM.VoiceMail --subject " + subject + " --transport " +
                std::to_string(transport) + " --body '" + (folder / "body.mms").string() + "'");
  }
  // Lines of the device's debug log that contain `fragment`.
  int LogLines(const std::string& fragment) {
    std::ifstream log(this->device_.Folder() / "debug.log");
    int lines = 0;
    for (std::string line; std::getline(log, line);) lines += line.find(fragment) != std::string::npos ? 1 : 0;
    return lines;
  }
  bool CallBackOpen() { return Tree().find("id=997 ") != std::string::npos; }
  // Chooses call back in the menu; true once its dialog is open.
  bool OpenCallBack() {
    if (Ask("softkey 1") != "ok") return false;
    OpenMenu(41145);
    return Ask("menu 41145") == "ok" && Eventually([&] { return CallBackOpen(); });
  }
  // The progress bar's labels ("elapsed total") as the probe reads them.
  std::string Progress() {
    const std::string tree = Tree();
    const size_t at = tree.find(" TOOLBAR_PROGRESSBAR_CLASS ");
    if (at == std::string::npos) return {};
    const size_t text = tree.find("text=\"", at);
    return text == std::string::npos ? std::string() : tree.substr(text + 6, tree.find('"', text + 6) - text - 6);
  }
  std::string Voicemail(const std::string& subject, int transport) {
    return Tool("add --folder Inbox --class IPM.VoiceMail --subject " + subject + " --transport " +
                std::to_string(transport));
  }
  void Start() {
    program_ = std::make_unique<platform::testing::DeviceProcess>(this->device_.Folder(), VOICEMAIL_PROGRAM);
    ASSERT_GT(program_->pid(), 0);
    ASSERT_TRUE(Eventually([&] { return Tree().find("id=41158 ") != std::string::npos; })) << Tree();
  }
  std::string Ask(const std::string& request) {
    std::string answer;
    platform::ui::Ask(static_cast<DWORD>(program_->pid()), request, &answer);
    return answer;
  }
  std::string Tree() { return Ask("tree"); }
  // The list's rows, top first, as the probe shows them.
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    const std::string tree = Tree();
    size_t at = tree.find("id=41158 ");
    if (at == std::string::npos) return rows;
    size_t line = tree.find('\n', at);
    while (line != std::string::npos) {
      const size_t next = tree.find('\n', line + 1);
      const std::string text = tree.substr(line + 1, next == std::string::npos ? std::string::npos : next - line - 1);
      const size_t quote = text.find('"');
      if (text.find("selected=") == std::string::npos || quote == std::string::npos) break;
      rows.push_back(text.substr(quote + 1, text.rfind('"') - quote - 1));
      line = next;
    }
    return rows;
  }
  bool RowsAre(const std::vector<std::string>& expected) {
    return Eventually([&] { return Rows() == expected; });
  }
  std::string Listed(const std::string& folder) {
    int status = 0;
    return platform::testing::RunCommand(
        "PHONE_DEVICE='" + this->device_.Folder().string() + "' '" MSGSTORE_TOOL "' list \"" + folder + "\"", &status);
  }

  // The menu lines of the open pop-up menu ("menu ID flags=F "TEXT"") once it shows `command`.
  std::string OpenMenu(int command) {
    std::string tree;
    Eventually([&] {
      tree = Tree();
      return tree.find("menu " + std::to_string(command) + " ") != std::string::npos;
    });
    return tree;
  }
  static std::string MenuLine(const std::string& tree, int command) {
    const size_t at = tree.find("menu " + std::to_string(command) + " ");
    return at == std::string::npos ? std::string() : tree.substr(at, tree.find('\n', at) - at);
  }
  // The composer stand-in's record: its command lines and the last hand-over file's records.
  std::vector<std::string> ComposerStarts() {
    std::ifstream log(this->device_.Folder() / "fs" / "Quilmc.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }
  std::vector<uint8_t> HandOver() {
    std::ifstream in(this->device_.Folder() / "fs" / "Quilmc.handover", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  static std::vector<uint8_t> Records(const std::vector<std::u16string>& records) {
    std::vector<uint8_t> out;
    for (const auto& text : records) {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(text.size() >> (8 * i)));
      for (const char16_t unit : text) {
        out.push_back(static_cast<uint8_t>(unit & 0xFF));
        out.push_back(static_cast<uint8_t>(unit >> 8));
      }
    }
    return out;
  }
  static std::vector<std::u16string> Parse(const std::vector<uint8_t>& bytes) {
    std::vector<std::u16string> records;
    size_t at = 0;
    while (at + 4 <= bytes.size()) {
      const uint32_t count = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
      at += 4;
      std::u16string text;
      for (uint32_t i = 0; i < count && at + 1 < bytes.size(); ++i, at += 2) {
        text.push_back(static_cast<char16_t>(bytes[at] | bytes[at + 1] << 8));
      }
      records.push_back(text);
    }
    return records;
  }

  std::unique_ptr<platform::testing::DeviceProcess> program_;
};
using VoicemailProgramTest = ProgramFixture<PlainDevice>;

class VoicemailCallBackTest : public ProgramFixture<ril_test::BootedRadioTest> {
 protected:
  bool Dialled(const std::string& prefix) const {
    for (const auto& line : modem_->Transcript()) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
};

TEST_F(VoicemailProgramTest, ListsOnlyTheInboxVoicemailsNewestFirst) {
  Tool("add --folder Inbox --class IPM.SMStext --subject text");
  Tool("add --folder Inbox --class IPM.MMS --subject picture");
  Voicemail("oldest", 100);
  Voicemail("newest", 300);
  Voicemail("middle", 200);
  Tool("add --folder Drafts --class IPM.VoiceMail --subject draft --transport 400");
  Start();
  EXPECT_TRUE(RowsAre({"newest", "middle", "oldest"})) << Tree();
}

TEST_F(VoicemailProgramTest, WithoutAVoicemailClassTheListIsEmpty) {
  PutString(HKEY_LOCAL_MACHINE, kUiKey, u"VoiceMailClassName", u"");
  Voicemail("one", 100);
  Start();
  EXPECT_TRUE(RowsAre({})) << Tree();
}

TEST_F(VoicemailProgramTest, StoreChangesFromAnotherProcessKeepTheListInStep) {
  Voicemail("oldest", 100);
  const std::string newest = Voicemail("newest", 300);
  Start();
  ASSERT_TRUE(RowsAre({"newest", "oldest"})) << Tree();
  // A new one goes in time order, a text message not at all.
  Voicemail("middle", 200);
  Tool("add --folder Inbox --class IPM.SMStext --subject text --transport 250");
  EXPECT_TRUE(RowsAre({"newest", "middle", "oldest"})) << Tree();
  // A flags change leaves the order; a move to Deleted Items takes the row out and selects the
  // one above it (here the first, which takes the selection).
  Tool("set " + newest + " --flags 1");
  Tool("move " + newest + " --to \"Deleted Items\"");
  EXPECT_TRUE(RowsAre({"middle", "oldest"})) << Tree();
  EXPECT_TRUE(Eventually([&] { return Tree().find("row 0 selected=1") != std::string::npos; })) << Tree();
  // One that comes back is listed again.
  Tool("move " + newest + " --to Inbox");
  EXPECT_TRUE(RowsAre({"newest", "middle", "oldest"})) << Tree();
}

TEST_F(VoicemailProgramTest, IdsThatDifferOnlyInTheirSerialAreTwoRows) {
  const std::string first = Tool("add --folder Inbox --class IPM.VoiceMail --subject first --transport 100 --stamp 77");
  const std::string second = Tool("add --folder Inbox --class IPM.VoiceMail --subject second --transport 200 --stamp 77");
  ASSERT_EQ(first.size(), second.size());
  ASSERT_EQ(first.substr(0, first.size() - 8), second.substr(0, second.size() - 8));
  Start();
  ASSERT_TRUE(RowsAre({"second", "first"})) << Tree();
  Tool("delete " + second);
  EXPECT_TRUE(RowsAre({"first"})) << Tree();
  Tool("move " + first + " --to \"Deleted Items\"");
  EXPECT_TRUE(RowsAre({})) << Tree();
}

TEST_F(VoicemailProgramTest, DeleteAsksThenMovesTheMessageAndSelectsTheRowAbove) {
  Voicemail("oldest", 100);
  const std::string middle = Voicemail("middle", 200);
  Voicemail("newest", 300);
  Start();
  ASSERT_TRUE(RowsAre({"newest", "middle", "oldest"})) << Tree();
  ASSERT_EQ(Ask("select 41158 1"), "ok");
  ASSERT_TRUE(Eventually([&] { return Tree().find("row 1 selected=1") != std::string::npos; })) << Tree();
  // The device's answer script answers the box; its log keeps what the box asked.
  const auto answer_with = [](int answer) {
    std::ofstream(platform::MessageBoxScriptPath()) << "Voicemail\t" << answer << "\n";
  };
  const auto asked = [] {
    std::ifstream log(platform::MessageBoxLogPath());
    int count = 0;
    for (std::string line; std::getline(log, line);) {
      count += line.find("\tVoicemail\tDelete this voicemail?\t") != std::string::npos ? 1 : 0;
    }
    return count;
  };
  // No changes nothing.
  answer_with(IDNO);
  ASSERT_EQ(Ask("softkey 0"), "ok");
  ASSERT_TRUE(Eventually([&] { return asked() >= 1; }));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"newest", "middle", "oldest"}));
  EXPECT_NE(Tree().find("row 1 selected=1"), std::string::npos);
  EXPECT_NE(Listed("Inbox").find(middle), std::string::npos);
  // Yes moves it to Deleted Items; the row leaves and the one above is selected.
  answer_with(IDYES);
  ASSERT_EQ(Ask("softkey 0"), "ok");
  EXPECT_TRUE(RowsAre({"newest", "oldest"})) << Tree();
  EXPECT_TRUE(Eventually([&] { return Tree().find("row 0 selected=1") != std::string::npos; })) << Tree();
  EXPECT_EQ(asked(), 2);
  EXPECT_NE(Listed("Deleted Items").find(middle), std::string::npos) << Listed("Deleted Items");
  EXPECT_EQ(Listed("Inbox").find(middle), std::string::npos);
}

TEST_F(VoicemailProgramTest, PlayingAVoicemailWithoutAudioChangesNothing) {
  const std::string id = Voicemail("silent", 100);
  Start();
  ASSERT_TRUE(RowsAre({"silent"})) << Tree();
  ASSERT_EQ(Ask("key 13"), "ok");
  ASSERT_EQ(Ask("key 13"), "ok");
  EXPECT_EQ(Rows(), std::vector<std::string>{"silent"});
  const std::string listed = Listed("Inbox");
  EXPECT_NE(listed.find(id + " class=IPM.VoiceMail subject=silent sender= flags=0x0 "), std::string::npos) << listed;
}

TEST_F(VoicemailProgramTest, TheMenuPausesNamesTheVoicemailTypeAndFollowsThePolicy) {
  Voicemail("one", 100);
  Start();
  ASSERT_TRUE(RowsAre({"one"})) << Tree();
  // Every opening shows the type's name in item 41148, from the template each time.
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(Ask("softkey 1"), "ok");
    const std::string tree = OpenMenu(41148);
    EXPECT_NE(MenuLine(tree, 41148).find("\"Reply as Voicemail\""), std::string::npos) << tree;
    for (const int command : {41145, 41146, 41147, 41148, 41149}) {
      EXPECT_NE(MenuLine(tree, command).find("flags=0 "), std::string::npos) << command << "\n" << tree;
    }
    // Choosing an item closes the menu (a reply to a message without sender starts the composer).
    ASSERT_EQ(Ask("menu 41148"), "ok");
    ASSERT_TRUE(Eventually([&] { return Tree().find("menu 41148 ") == std::string::npos; })) << Tree();
  }
  // Policy 181 at 0 greys the replies and the forward; call back stays.
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Security\\Policies\\Policies", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                           &key, &disposition),
            ERROR_SUCCESS);
  const DWORD off = 0;
  RegSetValueEx(key, u"00001033", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off);
  RegFlushKey(key);
  RegCloseKey(key);
  ASSERT_EQ(Ask("softkey 1"), "ok");
  const std::string tree = OpenMenu(41148);
  for (const int command : {41146, 41147, 41148, 41149}) {
    EXPECT_NE(MenuLine(tree, command).find("flags=1 "), std::string::npos) << command << "\n" << tree;
  }
  EXPECT_NE(MenuLine(tree, 41145).find("flags=0 "), std::string::npos) << tree;
  // Call back without a sender starts the phone program without arguments and closes the menu.
  ASSERT_EQ(Ask("menu 41145"), "ok");
  EXPECT_TRUE(Eventually([&] { return Tree().find("menu 41145 ") == std::string::npos; })) << Tree();
  EXPECT_TRUE(Eventually([&] { return LogLines("cprog: started with \"\"") == 1; }));
}

TEST_F(VoicemailProgramTest, ReplyAndForwardHandTheRecordsToTheComposer) {
  Tool("add --folder Inbox --class IPM.VoiceMail --subject \"RE: Call me\" --sender +15550001 --transport 100");
  Start();
  ASSERT_TRUE(RowsAre({"RE: Call me"})) << Tree();
  // Reply by SMS: no subject, the SMS account and class, an empty body.
  ASSERT_EQ(Ask("softkey 1"), "ok");
  OpenMenu(41147);
  ASSERT_EQ(Ask("menu 41147"), "ok");
  ASSERT_TRUE(Eventually([&] { return ComposerStarts().size() == 1 && !HandOver().empty(); }));
  EXPECT_EQ(HandOver(), Records({u"+15550001", u"", u"SMS", u"IPM.SMStext", u""}));
  const std::string command = ComposerStarts()[0];
  ASSERT_GE(command.size(), 2u);
  EXPECT_EQ(command.front(), '"');
  EXPECT_EQ(command.back(), '"');
  EXPECT_NE(command.find("ReComposer.tmp"), std::string::npos) << command;
  // Reply by MMS: the reply prefix once, the MMS account and class.
  ASSERT_EQ(Ask("softkey 1"), "ok");
  OpenMenu(41146);
  ASSERT_EQ(Ask("menu 41146"), "ok");
  ASSERT_TRUE(Eventually([&] { return ComposerStarts().size() == 2; }));
  ASSERT_TRUE(Eventually([&] { return Parse(HandOver()).size() == 5 && Parse(HandOver())[2] == u"MMS"; }));
  EXPECT_EQ(Parse(HandOver()), (std::vector<std::u16string>{u"+15550001", u"RE: Call me", u"MMS", u"IPM.MMS", u""}));
  // Forward: the marker, the forward prefix, the body file with the twelve values, the
  // message's own class and the voicemail account.
  ASSERT_EQ(Ask("softkey 1"), "ok");
  OpenMenu(41149);
  ASSERT_EQ(Ask("menu 41149"), "ok");
  ASSERT_TRUE(Eventually([&] { return ComposerStarts().size() == 3; }));
  ASSERT_TRUE(Eventually([&] { return Parse(HandOver()).size() == 5 && Parse(HandOver())[3] == u"IPM.VoiceMail"; }));
  const auto records = Parse(HandOver());
  EXPECT_EQ(records[1], u"FW: Call me");
  EXPECT_EQ(records[2], u"VoiceMail");
  EXPECT_EQ(records[4], u"");
  const std::string address = platform::ToUtf8(records[0]);
  EXPECT_TRUE(std::regex_match(address, std::regex(R"(.*\\[0-9]+\.dat=1 : 1 : 1 : 1 : 1 : -?\d+ : -?\d+ : -?\d+ :-?\d+ : -?\d+ : -?\d+ : -?\d+)")))
      << address;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kUiKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD marker = 0, size = sizeof marker, type = 0;
  EXPECT_EQ(RegQueryValueEx(key, u"Quillux_IPC_Name", nullptr, &type, reinterpret_cast<BYTE*>(&marker), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(marker, 4096u);
}

TEST_F(VoicemailCallBackTest, CallBackShowsTheNumberAndBackPlacesTheCall) {
  Tool("add --folder Inbox --class IPM.VoiceMail --subject later --sender +15550009 --transport 100");
  Start();
  ASSERT_TRUE(RowsAre({"later"})) << Tree();
  ASSERT_TRUE(OpenCallBack()) << Tree();
  const std::string tree = Tree();
  const size_t edit = tree.find("id=997 ");
  EXPECT_NE(tree.substr(edit, tree.find('\n', edit) - edit).find("text=\"+15550009\""), std::string::npos) << tree;
  // Back with a number calls it through the phone library and the driver: the modem dials it.
  ASSERT_EQ(Ask("key 27"), "ok");
  EXPECT_TRUE(Eventually([&] { return LogLines("phone: make call +15550009") == 1; }));
  EXPECT_TRUE(Eventually([&] { return Dialled("ATD+15550009"); })) << Log();
  EXPECT_TRUE(Eventually([&] { return !CallBackOpen(); })) << Tree();
  // With the number cleared, Back calls nothing and the dialog stays until it is cancelled.
  ASSERT_TRUE(OpenCallBack()) << Tree();
  ASSERT_EQ(Ask("settext 997 "), "ok");
  ASSERT_EQ(Ask("key 27"), "ok");
  EXPECT_TRUE(CallBackOpen()) << Tree();
  ASSERT_EQ(Ask("softkey 1"), "ok");
  EXPECT_TRUE(Eventually([&] { return !CallBackOpen(); })) << Tree();
  EXPECT_EQ(LogLines("phone: make call"), 1);
  int dials = 0;
  for (const auto& line : modem_->Transcript()) dials += line.rfind("ATD", 0) == 0 ? 1 : 0;
  EXPECT_EQ(dials, 1);
}

// A window line of the probe's tree: its handle, style and rectangle on the screen.
struct TreeWindow {
  HWND hwnd = nullptr;
  unsigned long style = 0;
  RECT rect{};
};
TreeWindow WindowOnLine(const std::string& tree, const std::string& fragment) {
  TreeWindow window;
  const size_t at = tree.find(fragment);
  if (at == std::string::npos) return window;
  const size_t start = tree.rfind('\n', at) + 1;
  const std::string line = tree.substr(start, tree.find('\n', at) - start);
  unsigned long long handle = 0;
  LONG l = 0, t = 0, r = 0, b = 0;
  std::smatch m;
  if (std::regex_search(line, m, std::regex(R"(^\s*(0x[0-9a-f]+) .* style=(0x[0-9a-f]+|0) rect=(-?\d+),(-?\d+),(-?\d+),(-?\d+))"))) {
    handle = std::stoull(m[1], nullptr, 16);
    window.style = std::stoul(m[2], nullptr, 16);
    l = std::stoi(m[3]), t = std::stoi(m[4]), r = std::stoi(m[5]), b = std::stoi(m[6]);
  }
  window.hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(handle));
  window.rect = RECT{l, t, r, b};
  return window;
}

TEST_F(VoicemailProgramTest, TheCallBackDialogShrinksAndScrollsWithTheInputPanel) {
  Tool("add --folder Inbox --class IPM.VoiceMail --subject later --sender +15550009 --transport 100");
  Start();
  ASSERT_TRUE(RowsAre({"later"})) << Tree();
  ASSERT_TRUE(OpenCallBack()) << Tree();
  const std::string before = Tree();
  const TreeWindow dialog = WindowOnLine(before, "text=\"Call back\"");
  const TreeWindow edit = WindowOnLine(before, " id=997 ");
  ASSERT_NE(dialog.hwnd, nullptr) << before;
  EXPECT_EQ(dialog.style & WS_VSCROLL, 0u) << before;
  // Up, the panel's 80 pixels come off the dialog's height, which no longer holds the lowest
  // control: the dialog scrolls.
  ASSERT_EQ(Ask("sip 1"), "ok");
  ASSERT_TRUE(Eventually([&] {
    return WindowOnLine(Tree(), "text=\"Call back\"").rect.bottom == dialog.rect.bottom - 80;
  })) << Tree();
  EXPECT_NE(WindowOnLine(Tree(), "text=\"Call back\"").style & WS_VSCROLL, 0u) << Tree();
  // A line down moves the controls up by ten pixels (96 dpi); a line up back again.
  PostMessage(dialog.hwnd, WM_VSCROLL, MAKEWPARAM(SB_LINEDOWN, 0), 0);
  EXPECT_TRUE(Eventually([&] { return WindowOnLine(Tree(), " id=997 ").rect.top == edit.rect.top - 10; })) << Tree();
  PostMessage(dialog.hwnd, WM_VSCROLL, MAKEWPARAM(SB_LINEUP, 0), 0);
  EXPECT_TRUE(Eventually([&] { return WindowOnLine(Tree(), " id=997 ").rect.top == edit.rect.top; })) << Tree();
  PostMessage(dialog.hwnd, WM_VSCROLL, MAKEWPARAM(SB_LINEDOWN, 0), 0);
  EXPECT_TRUE(Eventually([&] { return WindowOnLine(Tree(), " id=997 ").rect.top == edit.rect.top - 10; })) << Tree();
  // Down again, the dialog has its height back, no scroll bar and the controls where they were.
  ASSERT_EQ(Ask("sip 0"), "ok");
  EXPECT_TRUE(Eventually([&] {
    const std::string tree = Tree();
    const TreeWindow now = WindowOnLine(tree, "text=\"Call back\"");
    return now.rect.bottom == dialog.rect.bottom && (now.style & WS_VSCROLL) == 0 &&
           WindowOnLine(tree, " id=997 ").rect.top == edit.rect.top;
  })) << Tree();
  ASSERT_EQ(Ask("softkey 1"), "ok");
  EXPECT_TRUE(Eventually([&] { return !CallBackOpen(); })) << Tree();
}

TEST_F(VoicemailProgramTest, TheListsOwnerDrawsTheRows) {
  Tool("add --folder Inbox --class IPM.VoiceMail --subject older --sender +15550001 --transport 100");
  Tool("add --folder Inbox --class IPM.VoiceMail --subject newer --sender +15550002 --transport 200");
  Start();
  ASSERT_TRUE(RowsAre({"newer", "older"})) << Tree();
  const TreeWindow list = WindowOnLine(Tree(), " id=41158 ");
  const int width = list.rect.right - list.rect.left, height = list.rect.bottom - list.rect.top;
  ASSERT_GT(width, 0);
  const auto png = device_.Folder() / "list.png", raw = device_.Folder() / "list.rgb";
  ASSERT_EQ(Ask("window 41158 " + png.string()), "ok");
  int status = 0;
  const std::string errors = platform::testing::RunCommand(
      "ffmpeg -v error -y -i '" + png.string() + "' -f rawvideo -pix_fmt rgb24 '" + raw.string() + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << errors;
  std::ifstream in(raw, std::ios::binary);
  const std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
  ASSERT_EQ(bytes.size(), static_cast<size_t>(width) * height * 3);
  const auto pixel = [&](int x, int y) {
    const size_t at = (static_cast<size_t>(y) * width + x) * 3;
    return RGB(static_cast<uint8_t>(bytes[at]), static_cast<uint8_t>(bytes[at + 1]), static_cast<uint8_t>(bytes[at + 2]));
  };
  const COLORREF highlight = pixel(2, 2), window = pixel(2, height - 1);
  EXPECT_EQ(window, GetSysColor(COLOR_WINDOW));
  EXPECT_NE(highlight, window) << std::hex << highlight << " " << GetSysColor(COLOR_HIGHLIGHT);
  // The selected first row is the highlight down to its bottom line; the rows are 27 pixels.
  int band = 0;
  while (band < height && pixel(2, band) == highlight) ++band;
  EXPECT_EQ(band, 26);
  EXPECT_NE(pixel(2, 26), highlight);
  EXPECT_EQ(pixel(2, 27 + 2), window);
  EXPECT_EQ(pixel(2, 53), pixel(2, 26));  // the second row's bottom line
  // Text in the second row: the sender (upper middle), the date (upper right), the subject
  // (lower middle); the icon column left of them stays empty.
  const auto inked = [&](int left, int top, int right, int bottom) {
    int count = 0;
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) count += pixel(x, y) != window ? 1 : 0;
    }
    return count;
  };
  EXPECT_GT(inked(30, 27, width / 2, 27 + 13), 0);
  EXPECT_GT(inked(width / 2, 27, width, 27 + 13), 0);
  EXPECT_GT(inked(30, 27 + 13, width / 2, 52), 0);
  EXPECT_EQ(inked(0, 27, 30, 52), 0);
  // Below the rows nothing but the list's background.
  EXPECT_EQ(inked(0, 54, width, height), 0);
}

TEST_F(VoicemailProgramTest, ASecondStartBringsTheFirstForwardAndEndsWithZero) {
  Start();
  platform::testing::DeviceProcess second(device_.Folder(), VOICEMAIL_PROGRAM);
  const int status = second.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  HWND first = FindWindow(u"PLAY_SOUND_IN_VOICEMAIL", u"Voicemail");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetForegroundWindow(), first);
  const std::string png = (device_.Folder() / "voicemail.png").string();
  ASSERT_EQ(Ask("screenshot " + png), "ok");
}

}  // namespace

// The device's defaults for playback, as the launcher imports them from \Windows at boot.
class VoicemailPlaybackTest : public VoicemailProgramTest {
 protected:
  void SetUp() override {
    VoicemailProgramTest::SetUp();
    for (const char* name : {"Clipsource.reg", "Tonedecode.reg"}) {
      platform::reg::ImportError error;
      ASSERT_EQ(platform::reg::ImportFile(platform::testing::WindowsFolder() / name, &error), ERROR_SUCCESS)
          << name << ":" << error.line << ": " << error.message;
    }
  }
  // ffmpeg's decode of the host file `path` as 8 kHz mono samples.
  static std::vector<int16_t> FfmpegDecode(const std::filesystem::path& path) {
    const auto raw = path.parent_path() / "ffmpeg.raw";
    int status = 0;
    const std::string errors = platform::testing::RunCommand(
        "ffmpeg -v error -xerror -y -i '" + path.string() + "' -f s16le -ar 8000 -ac 1 '" + raw.string() + "' 2>&1",
        &status);
    EXPECT_EQ(status, 0) << errors;
    std::ifstream in(raw, std::ios::binary);
    const std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }
};

TEST_F(VoicemailPlaybackTest, TheSelectedVoicemailsAmrPartPlaysToTheEnd) {
  const std::vector<uint8_t> amr = clipsource::testing::EncodeAmrNb(100);  // 2 s of a tone
  ASSERT_GT(amr.size(), 6u);
  const std::string id = VoicemailWithAudio("spoken", 100, amr);
  Start();
  ASSERT_TRUE(RowsAre({"spoken"})) << Tree();
  ASSERT_EQ(Ask("key 13"), "ok");
  // Every label the play bar shows, from the start to the idle bar at the end of the file.
  std::vector<std::string> shown;
  for (int polls = 0; polls < 20000; ++polls) {
    const std::string now = Progress();
    if (shown.empty() || shown.back() != now) shown.push_back(now);
    if (std::find(shown.begin(), shown.end(), "00:01 00:02") != shown.end() && now == "00:00 00:02") break;
  }
  // The bar at the very end of the file may be caught between the last tick and the end, and the
  // empty bar of the first moment of the play may have gone before the first look at it.
  std::erase(shown, "00:02 00:02");
  if (!shown.empty() && shown.front() == "00:00 00:00") shown.erase(shown.begin());
  EXPECT_EQ(shown, (std::vector<std::string>{"00:00 00:02", "00:01 00:02", "00:00 00:02"}));
  // ffprobe counts the frames of 20 ms that make the bar's total.
  int status = 0;
  const std::string frames = platform::testing::RunCommand(
      "ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" +
          (device_.Folder() / "host" / "voice.amr").string() + "'",
      &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::stoi(frames) * 20, 2000) << frames;
  // The sound that reached wave out is the whole file, as ffmpeg's own decoder hears it.
  const auto reference = FfmpegDecode(device_.Folder() / "host" / "voice.amr");
  ASSERT_EQ(reference.size(), 16000u);
  std::string error;
  const auto played = platform::media::ReadWavFile(device_.Folder() / "audio" / "wave-out.wav", &error);
  ASSERT_TRUE(played) << error;
  EXPECT_EQ(played->rate, 8000u);
  ASSERT_GE(played->samples.size(), reference.size());
  double energy_played = 0, energy_reference = 0, product = 0;
  for (size_t i = 0; i < reference.size(); ++i) {
    energy_played += static_cast<double>(played->samples[i]) * played->samples[i];
    energy_reference += static_cast<double>(reference[i]) * reference[i];
    product += static_cast<double>(played->samples[i]) * reference[i];
  }
  ASSERT_GT(energy_played, 0);
  EXPECT_GT(product / std::sqrt(energy_played * energy_reference), 0.9);
  // Played, the message is read.
  EXPECT_TRUE(Eventually([&] { return Listed("Inbox").find(id + " class=IPM.VoiceMail subject=spoken sender= flags=0x1 ") != std::string::npos; }))
      << Listed("Inbox");
}

TEST_F(VoicemailPlaybackTest, EnterPlaysTheSelectedRowAndKeepsItSelected) {
  // Row 1 lasts 3 s, row 0 1 s: the play bar's total tells which one plays.
  const std::string first = VoicemailWithAudio("first", 100, clipsource::testing::EncodeAmrNb(150));
  const std::string second = VoicemailWithAudio("second", 200, clipsource::testing::EncodeAmrNb(50));
  Start();
  ASSERT_TRUE(RowsAre({"second", "first"})) << Tree();
  const auto selected = [&](int row) {
    const std::string tree = Tree();
    return tree.find("row " + std::to_string(row) + " selected=1") != std::string::npos &&
           tree.find("row " + std::to_string(1 - row) + " selected=1") == std::string::npos;
  };
  const auto read = [&](const std::string& id, const std::string& subject) {
    return Listed("Inbox").find(id + " class=IPM.VoiceMail subject=" + subject + " sender= flags=0x1 ") !=
           std::string::npos;
  };
  ASSERT_TRUE(Eventually([&] { return selected(0); })) << Tree();
  // Down selects row 1; Enter plays it and leaves it selected.
  ASSERT_EQ(Ask("key 40"), "ok");
  ASSERT_TRUE(Eventually([&] { return selected(1); })) << Tree();
  ASSERT_EQ(Ask("key 13"), "ok");
  EXPECT_TRUE(Eventually([&] { return Progress().ends_with(" 00:03"); })) << Progress();
  EXPECT_TRUE(Eventually([&] { return read(first, "first"); })) << Listed("Inbox");
  EXPECT_TRUE(selected(1)) << Tree();
  EXPECT_FALSE(read(second, "second")) << Listed("Inbox");
  // Up to row 0 resets the bar; the probe's select of row 1 and Enter play row 1 again.
  ASSERT_EQ(Ask("key 38"), "ok");
  ASSERT_TRUE(Eventually([&] { return selected(0) && Progress() == "00:00 00:00"; })) << Tree();
  ASSERT_EQ(Ask("select 41158 1"), "ok");
  ASSERT_TRUE(Eventually([&] { return selected(1); })) << Tree();
  ASSERT_EQ(Ask("key 13"), "ok");
  EXPECT_TRUE(Eventually([&] { return Progress().ends_with(" 00:03"); })) << Progress();
  EXPECT_TRUE(selected(1)) << Tree();
  EXPECT_FALSE(read(second, "second")) << Listed("Inbox");
}

TEST_F(VoicemailPlaybackTest, AnUnreadableAudioPartPlaysNothing) {
  const std::vector<uint8_t> broken = {'#', '!', 'A', 'M', 'R', '\n', 0x44, 0x44, 0x44};
  const std::string id = VoicemailWithAudio("broken", 100, broken);
  Start();
  ASSERT_TRUE(RowsAre({"broken"})) << Tree();
  ASSERT_EQ(Ask("key 13"), "ok");
  ASSERT_EQ(Ask("key 13"), "ok");
  EXPECT_EQ(Progress(), "00:00 00:00");
  EXPECT_EQ(Rows(), std::vector<std::string>{"broken"});
  EXPECT_NE(Listed("Inbox").find(id + " class=IPM.VoiceMail subject=broken sender= flags=0x0 "), std::string::npos)
      << Listed("Inbox");
}

// A device whose device manager holds the backlight driver (BKL1:) besides the radio; the
// playback filters registered as at boot.
class VoicemailBacklightTest : public ProgramFixture<ril_test::BootedRadioTest> {
 protected:
  void BeforeBoot() override {
    for (const std::filesystem::path& file : {std::filesystem::path(GLOWDRV_REG),
                                              platform::testing::WindowsFolder() / "Clipsource.reg",
                                              platform::testing::WindowsFolder() / "Tonedecode.reg"}) {
      platform::reg::ImportError error;
      ASSERT_EQ(platform::reg::ImportFile(file, &error), ERROR_SUCCESS) << file << ":" << error.line << ": " << error.message;
    }
  }
  // Asks the backlight driver for its power state, or sets it (`code` IOCTL_POWER_SET with
  // `state`); the state it reports, -1 when it cannot be asked.
  static int Backlight(DWORD code = IOCTL_POWER_GET, DWORD state = 0) {
    HANDLE bkl = CreateFile(u"BKL1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (bkl == INVALID_HANDLE_VALUE) return -1;
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(bkl, code, nullptr, 0, &state, sizeof state, &returned, nullptr);
    CloseHandle(bkl);
    return ok ? static_cast<int>(state) : -1;
  }
  bool BacklightAt(int state) { return Eventually([&] { return Backlight() == state; }); }
};

TEST_F(VoicemailBacklightTest, PlayingHoldsTheBacklightOnUntilTheEndAnotherSelectionOrClose) {
  const std::vector<uint8_t> amr = clipsource::testing::EncodeAmrNb(50);
  VoicemailWithAudio("first", 100, amr);
  VoicemailWithAudio("second", 200, amr);
  Start();
  ASSERT_TRUE(RowsAre({"second", "first"})) << Tree();
  // The backlight off (as the idle timer leaves it) before anything asks for it.
  ASSERT_EQ(Backlight(IOCTL_POWER_SET, 4), 4);
  ASSERT_TRUE(BacklightAt(4)) << Backlight();
  // Played to the end of the file: on while playing, off again at the end.
  ASSERT_EQ(Ask("key 13"), "ok");
  EXPECT_TRUE(BacklightAt(0)) << Backlight();
  EXPECT_TRUE(Eventually([&] { return Progress() == "00:00 00:01"; })) << Progress();
  EXPECT_TRUE(BacklightAt(4)) << Backlight();
  // Another selection stops the playing message and gives the backlight back.
  ASSERT_EQ(Ask("key 13"), "ok");
  EXPECT_TRUE(BacklightAt(0)) << Backlight();
  ASSERT_EQ(Ask("select 41158 1"), "ok");
  EXPECT_TRUE(BacklightAt(4)) << Backlight();
  // Closed while playing.
  ASSERT_EQ(Ask("key 13"), "ok");
  EXPECT_TRUE(BacklightAt(0)) << Backlight();
  PostMessage(FindWindow(u"PLAY_SOUND_IN_VOICEMAIL", nullptr), WM_CLOSE, 0, 0);
  const int status = program_->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  program_.reset();
  EXPECT_TRUE(BacklightAt(4)) << Backlight();
}

TEST_F(VoicemailPlaybackTest, PlayAfterOpeningTheMenuGoesOnWhereItStood) {
  VoicemailWithAudio("long", 100, clipsource::testing::EncodeAmrNb(200));  // 4 s
  Start();
  ASSERT_TRUE(RowsAre({"long"})) << Tree();
  ASSERT_EQ(Ask("key 13"), "ok");
  ASSERT_TRUE(Eventually([&] { return Progress() == "00:01 00:04"; })) << Progress();
  // Opening the menu pauses the player (the engine keeps the file loaded).
  ASSERT_EQ(Ask("softkey 1"), "ok");
  OpenMenu(41145);
  // Call back without a sender only starts the phone program.
  ASSERT_EQ(Ask("menu 41145"), "ok");
  ASSERT_TRUE(Eventually([&] { return Tree().find("menu 41145 ") == std::string::npos; })) << Tree();
  const std::string paused = Progress();
  EXPECT_NE(paused.rfind("00:00", 0), 0u) << paused;
  // Played again, it goes on from where it stood: the elapsed time never starts over before the end.
  ASSERT_EQ(Ask("key 13"), "ok");
  std::vector<std::string> shown{paused};
  for (int polls = 0; polls < 40000; ++polls) {
    const std::string now = Progress();
    if (shown.back() != now) shown.push_back(now);
    if (std::find(shown.begin(), shown.end(), "00:03 00:04") != shown.end() && now == "00:00 00:04") break;
  }
  std::erase(shown, "00:04 00:04");
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown.back(), "00:00 00:04");
  for (size_t i = 1; i + 1 < shown.size(); ++i) EXPECT_GT(shown[i], shown[i - 1]) << i;
}
