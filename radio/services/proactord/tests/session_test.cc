// The session and the "AP15:" protocol without a radio: what each command is answered with (the
// terminal response as the modem would get it), the posts to the user interface, the IOCTLs'
// buffer checks and the trusted-only test entry.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/testing/hex.h"
#include "platform/testing/testing.h"
#include "radio/services/proactord/session.h"

namespace proactord {
namespace {

using platform::testing::BytesOfHex;

constexpr char kSessionMenu[] = "D01B81030125008202818285044D656E758F04014162638F0402446566";
constexpr char kSelect[] = "D0158103022400820281828F04014162638F0402446566";

class FakeHost : public SessionHost {
 public:
  bool PostToUi(uint32_t message, uint32_t size) override {
    posts.emplace_back(message, size);
    return reachable;
  }
  void Trace(std::u16string_view line) override { lines.emplace_back(line); }
  void OnSetUpMenu(const std::u16string& title, bool removed) override { menus.emplace_back(removed ? u"-" : title); }

  bool reachable = true;
  std::vector<std::pair<uint32_t, uint32_t>> posts;
  std::vector<std::u16string> lines;
  std::vector<std::u16string> menus;
};

class SessionTest : public ::testing::Test {
 protected:
  void Command(const char* hex) {
    auto bytes = BytesOfHex(hex);
    session.OnStkCommand(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  BOOL Ioctl(DWORD code, std::vector<uint8_t> in, std::vector<uint8_t>& out, bool trusted = false) {
    DWORD actual = 0;
    return session.IoControl(code, in.empty() ? nullptr : in.data(), static_cast<DWORD>(in.size()),
                             out.empty() ? nullptr : out.data(), static_cast<DWORD>(out.size()), &actual, trusted);
  }

  platform::testing::TestDevice device_;
  stk::CStkFunc func{false};
  FakeHost host;
  CStkSession session{func, host};
};

TEST_F(SessionTest, MenuIsAnsweredLoggedAndAnnounced) {
  Command(kSessionMenu);
  EXPECT_EQ(func.LastSent(), BytesOfHex("810301250002028281030100"));
  EXPECT_EQ(host.lines, (std::vector<std::u16string>{u"Proactord: menu \"Menu\"", u"Proactord: item 1 \"Abc\"",
                                                       u"Proactord: item 2 \"Def\""}));
  EXPECT_EQ(host.menus, std::vector<std::u16string>{u"Menu"});
  ASSERT_EQ(host.posts.size(), 1u);
  EXPECT_EQ(host.posts[0], std::make_pair(WM_STK_MENU, session.MenuRecordSize()));
  std::vector<uint8_t> size(4);
  ASSERT_TRUE(Ioctl(IOCTL_STK_GET_MENU_SIZE, {}, size));
  uint32_t n = 0;
  std::memcpy(&n, size.data(), 4);
  EXPECT_EQ(n, 2u * 5 + 6 + 2 * (2 * 4 + 4) + 8);
  std::vector<uint8_t> record(n);
  EXPECT_TRUE(Ioctl(IOCTL_STK_GET_MENU, {}, record));
  EXPECT_EQ(record[0], 2u);
  std::vector<uint8_t> short_record(n - 1);
  EXPECT_FALSE(Ioctl(IOCTL_STK_GET_MENU, {}, short_record));
  // Choosing item 2 sends the menu selection envelope.
  std::vector<uint8_t> none;
  EXPECT_TRUE(Ioctl(IOCTL_STK_SELECT_ITEM, {1, kChosen}, none));
  EXPECT_EQ(func.LastSent(), BytesOfHex("D30782020181900102"));
  // An index past the items sends nothing.
  EXPECT_TRUE(Ioctl(IOCTL_STK_SELECT_ITEM, {7, kChosen}, none));
  EXPECT_EQ(func.LastSent(), BytesOfHex("D30782020181900102"));
}

TEST_F(SessionTest, SelectItemAnswers) {
  struct Case {
    uint8_t index, action;
    const char* sent;
  } cases[] = {
      {1, kChosen, "810302240002028281030100900102"},
      {0, kHelp, "810302240002028281030113900101"},
      {0, kBackward, "810302240002028281030111"},
      {0, kEndedByUser, "810302240002028281030110"},
      {0, kNoResponse, "810302240002028281030112"},
  };
  std::vector<uint8_t> none;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    Command(kSelect);
    EXPECT_TRUE(Ioctl(IOCTL_STK_SELECT_ITEM, {c.index, c.action}, none));
    EXPECT_EQ(func.LastSent(), BytesOfHex(c.sent));
  }
  // Without a user interface to show it, the SIM hears at once that nobody answered.
  host.reachable = false;
  Command(kSelect);
  EXPECT_EQ(func.LastSent(), BytesOfHex("810302240002028281030112"));
}

TEST_F(SessionTest, EveryOtherCommandGetsItsResponse) {
  struct Case {
    const char* command;
    const char* sent;
  } cases[] = {
      // TIMER MANAGEMENT (not run by this service): beyond the terminal's capabilities.
      {"D00E8103012780820281028D03044869", "810301278002028281030130"},
      // A frame longer than its bytes: no details to answer with.
      {"D00F8103012180820281028D0304", ""},
      // A menu whose title runs past the command: data not understood.
      {"D00C81030125008202818285054142", "810301250002028281030132"},
      // No device identities: values missing.
      {"D0058103052180", "810305218002028281030136"},
      // A menu without items.
      {"D00D81030125008202818285024142", "810301250002028281030136"},
      // Nothing readable: the response without record.
      {"D1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Command(c.command);
    EXPECT_EQ(func.LastSent(), BytesOfHex(c.sent));
  }
}

TEST_F(SessionTest, BuffersAreCheckedAndTheTestEntryIsTrustedOnly) {
  Command(kSessionMenu);
  std::vector<uint8_t> none, one(1), small(3);
  EXPECT_FALSE(Ioctl(IOCTL_STK_GET_MENU_SIZE, {}, small));
  EXPECT_FALSE(Ioctl(IOCTL_STK_GET_MENU_ITEM_NEXT_ACTION, {0}, one));  // no next actions
  EXPECT_FALSE(Ioctl(IOCTL_STK_GET_MENU_ITEM_NEXT_ACTION, {}, one));
  EXPECT_FALSE(Ioctl(IOCTL_STK_SELECT_ITEM, {1}, none));
  EXPECT_FALSE(Ioctl(IOCTL_STK_SET_UI_WINDOW, {1, 2}, none));
  EXPECT_TRUE(Ioctl(IOCTL_STK_SET_UI_WINDOW, {0x34, 0x12, 0, 0}, none));
  EXPECT_EQ(session.UiWindow(), 0x1234u);
  EXPECT_FALSE(Ioctl(0x8015A0FC, {}, none));
  // The inject entry: only a trusted caller, only with the 4-byte code.
  std::vector<uint8_t> text = BytesOfHex("D00E8103092780820281028D03044869");
  EXPECT_FALSE(Ioctl(IOCTL_STK_DEBUG_INJECT, {0x01, 0x00, 0x20, 0x00}, text));
  EXPECT_EQ(func.LastSent(), BytesOfHex("810301250002028281030100"));
  EXPECT_FALSE(Ioctl(IOCTL_STK_DEBUG_INJECT, {0x01, 0x00, 0x20}, text, true));
  EXPECT_TRUE(Ioctl(IOCTL_STK_DEBUG_INJECT, {0x01, 0x00, 0x20, 0x00}, text, true));
  EXPECT_EQ(func.LastSent(), BytesOfHex("810309278002028281030130"));
}

}  // namespace
}  // namespace proactord
