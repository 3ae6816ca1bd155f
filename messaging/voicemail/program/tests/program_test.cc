// The voicemail program as a second process of the device, driven through the probe, with the
// messages put in the store by the msgstore tool (a third process): the list of the Inbox's
// voicemails newest first, kept in step with the store, delete, and the single instance.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/testing/eventually.h"
#include "platform/testing/testing.h"
#include "platform/ui/probe/probe.h"
#include "platform/window/window.h"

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

class VoicemailProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PutString(HKEY_LOCAL_MACHINE, kUiKey, u"VoiceMailClassName", u"IPM.VoiceMail");
    PutString(HKEY_CURRENT_USER, kTypeKey, u"Name", u"Voicemail");
  }
  void TearDown() override {
    if (program_ == nullptr) return;
    HWND window = FindWindow(u"PLAY_SOUND_IN_VOICEMAIL", nullptr);
    if (window != nullptr) PostMessage(window, WM_CLOSE, 0, 0);
    const int status = program_->Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // Runs msgstore on the device; the first line of its output (an added message's id).
  std::string Tool(const std::string& args) {
    int status = 0;
    const std::string out = platform::testing::RunCommand(
        "PHONE_DEVICE='" + device_.Folder().string() + "' '" MSGSTORE_TOOL "' " + args, &status);
    EXPECT_EQ(status, 0) << args << "\n" << out;
    return out.substr(0, out.find('\n'));
  }
  std::string Voicemail(const std::string& subject, int transport) {
    return Tool("add --folder Inbox --class IPM.VoiceMail --subject " + subject + " --transport " +
                std::to_string(transport));
  }
  void Start() {
    program_ = std::make_unique<platform::testing::DeviceProcess>(device_.Folder(), VOICEMAIL_PROGRAM);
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
        "PHONE_DEVICE='" + device_.Folder().string() + "' '" MSGSTORE_TOOL "' list \"" + folder + "\"", &status);
  }

  platform::testing::TestDevice device_;
  std::unique_ptr<platform::testing::DeviceProcess> program_;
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
