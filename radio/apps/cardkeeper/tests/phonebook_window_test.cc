// The phonebook window over an in-memory SIM, driven through the probe: the list loaded in chunks
// and sorted by name, a new entry written to the first free index and listed, the entry checks
// and the SIM-full error in message boxes with the dialog left open, the delete asked and done,
// and a store that does not open.
#include "radio/apps/cardkeeper/phonebook_window.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/probe/probe.h"
#include "platform/pim/contacts.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/telephony/phone.h"
#include "radio/apps/cardkeeper/copy_windows.h"
#include "radio/apps/cardkeeper/list_view.h"
#include "radio/apps/cardkeeper/tools_windows.h"
#include "radio/apps/cardkeeper/tests/fake_sim_manager.h"

namespace cardkeeper {
namespace {

// Up to 1500 tries 20 ms apart, about 30 s, then one last look. Needed after nearly every request,
// since the window answers on its own thread; callers have to check the result.
bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 1500; ++i) {
    if (done()) return true;
    Sleep(20);
  }
  return done();
}

class PhonebookWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_.capacity = 250;
    // Names run against the indexes: index 1 is "l", index 12 is "a". The number ends in the index
    // modulo 10, so index 12 has 555002 and index 10 has 555000. A list in SIM order therefore
    // cannot pass for one sorted by name.
    for (uint32_t i = 1; i <= 12; ++i) {
      sim_.entries[i] = {u"55500" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)), 0, 1,
                         std::u16string(1, static_cast<char16_t>(u'a' + (12 - i)))};
    }
    // Index 3 is "j", row 9 in name order. Its "+" sorts before the digits, which the column test
    // relies on.
    sim_.entries[3].number = u"+123";
    platform::ClearMessageBoxesShown();
  }
  // The window's thread is joined before the responder is removed, so a box raised while closing
  // is still answered. The window object goes last, when nothing runs in it any more.
  void TearDown() override {
    // Both may be null: a test can fail before Start, or run a window of its own as the store
    // error test does.
    if (HWND hwnd = window_ ? window_->window() : nullptr) PostMessage(hwnd, WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
    platform::ui::StopProbe();
    platform::SetMessageBoxResponder(nullptr);
    window_.reset();
  }
  // For a window without USIM fields. ChooserTest has its own variant, since the fields must be
  // set before the thread starts.
  void Start(uint32_t loads = 1) {
    window_ = std::make_unique<CPhonebookWindow>(sim_, nullptr);
    thread_ = std::thread([this] { window_->Run(); });
    ASSERT_TRUE(WaitUntil([&] { return window_->loads() >= loads; }));
  }
  // Counts from the window's creation: Start waits for load 1, so the first reload is load 2.
  void AwaitLoads(uint32_t loads) { ASSERT_TRUE(WaitUntil([&] { return window_->loads() >= loads; })); }
  // Fails with the request and the probe's answer. The ASSERT leaves this helper alone, not the
  // calling test.
  static void Act(const std::string& request) {
    std::string answer;
    ASSERT_TRUE(platform::ui::Act(request, &answer)) << request << ": " << answer;
  }
  // "Menu" on the right soft key, then one of its commands once the menu is open. The soft keys
  // come back only once the menu of a command chosen before has closed on the window's thread.
  static void Choose(int command) {
    std::string answer;
    // Both steps are retried for that reason, and the last refusal is printed when time runs out.
    ASSERT_TRUE(WaitUntil([&] { return platform::ui::Act("softkey 1", &answer); })) << answer;
    ASSERT_TRUE(WaitUntil([&] { return platform::ui::Act("menu " + std::to_string(command), &answer); })) << answer;
  }
  // Returns null after a timeout instead of failing, as ASSERT cannot be used in a function with a
  // result; callers check the handle.
  HWND AwaitDialog() {
    HWND dialog = nullptr;
    WaitUntil([&] { return (dialog = window_->entry_dialog()) != nullptr; });
    return dialog;
  }
  // The rows as "name<TAB>number" (the "Name" and "Phone" columns), in the list's order.
  std::vector<std::u16string> ListTexts() {
    HWND list = GetDlgItem(window_->window(), kIdcList);
    std::vector<std::u16string> texts;
    // SendMessage returns once the window's thread has handled it, so the count comes from the
    // control itself and not from the window's own rows.
    const auto count = static_cast<int>(SendMessage(list, LVM_GETITEMCOUNT, 0, 0));
    // Column 0, the SIM index, is left out.
    for (int i = 0; i < count; ++i) texts.push_back(CellText(list, i, 1) + u"\t" + CellText(list, i, 2));
    return texts;
  }
  static bool Shown(const std::string& text) { return platform::ui::Snapshot().find(text) != std::string::npos; }
  // Everything shown since the last clear, in order, so comparing the whole vector also rules out
  // extra boxes.
  static std::vector<std::u16string> BoxTexts() {
    std::vector<std::u16string> texts;
    for (const auto& box : platform::MessageBoxesShown()) texts.push_back(box.text);
    return texts;
  }
  // Opens the entry dialog from the window's left soft key and fills it in.
  HWND NewEntry(const std::string& name, const std::string& number) {
    Act("softkey 0");
    HWND dialog = AwaitDialog();
    EXPECT_TRUE(dialog) << platform::ui::Snapshot();
    Act("settext 1010 " + name);
    // An empty number is not typed at all, which leaves the field blank for the "no number" case.
    if (!number.empty()) Act("settext 1011 " + number);
    return dialog;
  }

  platform::testing::TestDevice phone_;
  testing::FakeSimManager sim_;
  std::unique_ptr<CPhonebookWindow> window_;
  std::thread thread_;
};

TEST_F(PhonebookWindowTest, ListsTheSimSortedByNameWithTheMenuBar) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const auto texts = ListTexts();
  ASSERT_EQ(texts.size(), 12u);
  EXPECT_EQ(texts.front(), u"a\t555002") << "index 12 holds the first name";
  // "j" is the tenth letter, so row 9, and belongs to index 12 - 9 = 3.
  EXPECT_EQ(texts[9], u"j\t+123");
  EXPECT_EQ(texts.back(), u"l\t555001");
  const auto rows = window_->Rows();
  ASSERT_EQ(rows.size(), 12u);
  // The row keeps the SIM index it came from, which later edits and deletes use.
  EXPECT_EQ(rows.front().index, 12u);
  const std::string tree = platform::ui::Snapshot();
  EXPECT_NE(tree.find("softkey 0 enabled=1 \"New\""), std::string::npos) << tree;
  EXPECT_NE(tree.find("softkey 1 enabled=1 \"Menu\""), std::string::npos) << tree;
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(PhonebookWindowTest, NewEntryGoesToTheFirstFreeIndexAndIsListed) {
  // Removed before the window starts, which makes 5 the first gap instead of 13.
  sim_.entries.erase(5);
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(ListTexts().size(), 11u);
  ASSERT_NO_FATAL_FAILURE(NewEntry("Ann", "+4420"));
  const std::string tree = platform::ui::Snapshot();
  // Both labels in one search: the dialog's soft keys have replaced "New" and "Menu" together.
  EXPECT_NE(tree.find("softkey 0 enabled=1 \"Save\"\nsoftkey 1 enabled=1 \"Cancel\""), std::string::npos) << tree;
  Act("softkey 0");
  ASSERT_NO_FATAL_FAILURE(AwaitLoads(2));
  // The list control is polled as well, rather than relying on the load count for what it shows.
  ASSERT_TRUE(WaitUntil([&] { return ListTexts().size() == 12u; }));
  ASSERT_TRUE(sim_.entries.count(5));
  EXPECT_EQ(sim_.entries[5].text, u"Ann");
  EXPECT_EQ(sim_.entries[5].number, u"+4420");
  // Address type 1 follows from the leading "+"; the edit test gets 0 for a number without it.
  EXPECT_EQ(sim_.entries[5].address_type, 1u);
  // Capitals sort before small letters, so "Ann" comes ahead of "a".
  EXPECT_EQ(ListTexts().front(), u"Ann\t+4420");
  EXPECT_EQ(window_->entry_dialog(), nullptr) << "the dialog ended";
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(PhonebookWindowTest, RefusedEntriesKeepTheDialogOpen) {
  struct Case {
    const char* legend;
    std::string name;
    std::string number;
    std::u16string box;
  };
  // The lengths sit just past the limit. 21 digits exceed the 20 allowed. The seven Chinese
  // characters are refused although seven is below 14, so for such names the limit is no plain
  // character count.
  const Case cases[] = {
      {"no number", "Bob", "", u"Phone number cannot be left empty."},
      {"number longer than the SIM's 20", "Bob", "123456789012345678901", u"Maximum length for phone numbers has been exceeded."},
      {"Chinese name of 7 characters at 14", "\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD", "1",
       u"Maximum length for names has been exceeded."},
  };
  ASSERT_NO_FATAL_FAILURE(Start());
  for (const Case& c : cases) {
    // Cleared for each case, otherwise the boxes of earlier cases would be compared too.
    platform::ClearMessageBoxesShown();
    HWND dialog = NewEntry(c.name, c.number);
    Act("softkey 0");
    ASSERT_TRUE(WaitUntil([] { return !platform::MessageBoxesShown().empty(); })) << c.legend;
    EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{c.box}) << c.legend;
    // The handle from before saving must still be valid: the same dialog stays open and the text
    // can be corrected.
    EXPECT_TRUE(IsWindow(dialog)) << c.legend;
    // Cancelled so that the next case can open a dialog of its own from the "New" soft key.
    Act("softkey 1");
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(dialog); })) << c.legend;
  }
  EXPECT_EQ(sim_.entries.size(), 12u);
}

TEST_F(PhonebookWindowTest, InternationalNumberOfTwentyOneCharactersIsTaken) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // One "+" and 20 digits: the sign does not count against the 20, while 21 digits are refused in
  // the test above.
  ASSERT_NO_FATAL_FAILURE(NewEntry("Intl", "+12345678901234567890"));
  Act("softkey 0");
  // Indexes 1 to 12 are taken, so the entry goes to 13. Entry returns no value until it is
  // written.
  ASSERT_TRUE(WaitUntil([&] { return sim_.Entry(13).has_value(); }));
  EXPECT_EQ(sim_.Entry(13)->number, u"+12345678901234567890");
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(PhonebookWindowTest, FullSimShowsTheErrorAndWritesNothing) {
  // As many places as entries, so there is no free index left.
  sim_.capacity = 12;
  ASSERT_NO_FATAL_FAILURE(Start());
  HWND dialog = NewEntry("Zoe", "777");
  Act("softkey 0");
  ASSERT_TRUE(WaitUntil([] { return !platform::MessageBoxesShown().empty(); }));
  EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{u"The SIM is full. Delete some SIM contacts and try again."});
  EXPECT_EQ(platform::MessageBoxesShown().front().caption, u"SIM Manager");
  // The dialog stays after the failed write, so the typed entry is not lost.
  EXPECT_TRUE(IsWindow(dialog));
  EXPECT_EQ(sim_.entries.size(), 12u);
}

TEST_F(PhonebookWindowTest, EditRewritesTheSelectedEntryAtItsIndex) {
  ASSERT_NO_FATAL_FAILURE(Start());
  Act("select 1000 9");  // "j", index 3
  ASSERT_NO_FATAL_FAILURE(Choose(kCmdEdit));
  HWND dialog = AwaitDialog();
  ASSERT_TRUE(dialog);
  // Both fields are read before typing, to show that the dialog opened with the selected entry and
  // not blank.
  char16_t text[64] = {};
  GetDlgItemText(dialog, kIdcName, text, 64);
  EXPECT_EQ(std::u16string(text), u"j");
  GetDlgItemText(dialog, kIdcNumber, text, 64);
  EXPECT_EQ(std::u16string(text), u"+123");
  Act("settext 1010 Jo");
  Act("settext 1011 0049");
  Act("softkey 0");
  // Polled at index 3, the entry's own place; the unchanged count below rules out a copy at index
  // 13.
  ASSERT_TRUE(WaitUntil([&] {
    auto entry = sim_.Entry(3);
    return entry && entry->text == u"Jo";
  }));
  EXPECT_EQ(sim_.entries[3].number, u"0049");
  // The new number has no "+", so the address type is 0.
  EXPECT_EQ(sim_.entries[3].address_type, 0u);
  EXPECT_EQ(sim_.entries.size(), 12u) << "no new entry";
  // The list follows the write with a reload, hence a second wait. "Jo" moves from row 9 to the
  // top, as capitals come first.
  ASSERT_TRUE(WaitUntil([&] { return ListTexts().front() == u"Jo\t0049"; }));
  EXPECT_EQ(ListTexts().size(), 12u);
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(PhonebookWindowTest, DeleteAsksAndRemovesTheSelectedEntry) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // Needed before the command: the question appears on the window's thread and gets its answer
  // from here.
  platform::SetMessageBoxResponder([](const platform::MessageBoxRecord&) { return IDYES; });
  Act("select 1000 1");
  ASSERT_NO_FATAL_FAILURE(Choose(kCmdDelete));
  ASSERT_NO_FATAL_FAILURE(AwaitLoads(2));
  ASSERT_TRUE(WaitUntil([&] { return ListTexts().size() == 11u; }));
  EXPECT_EQ(sim_.entries.count(11), 0u) << "row 1 is \"b\", index 11";
  EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{u"Delete the selected entry from the SIM?"});
  // "c" moved up into row 1. It is index 10, whose number ends in 10 % 10 = 0.
  EXPECT_EQ(ListTexts()[1], u"c\t555000");
}

TEST_F(PhonebookWindowTest, SelectAllAndDeleteEmptiesTheSim) {
  ASSERT_NO_FATAL_FAILURE(Start());
  platform::SetMessageBoxResponder([](const platform::MessageBoxRecord&) { return IDYES; });
  ASSERT_NO_FATAL_FAILURE(Choose(kCmdSelectAll));
  HWND list = GetDlgItem(window_->window(), kIdcList);
  // The selection is made on the window's thread. Waiting for all twelve keeps the delete from
  // taking a part of them.
  ASSERT_TRUE(WaitUntil([&] { return SendMessage(list, LVM_GETSELECTEDCOUNT, 0, 0) == 12; }));
  ASSERT_NO_FATAL_FAILURE(Choose(kCmdDelete));
  ASSERT_TRUE(WaitUntil([&] { return ListTexts().empty(); }));
  EXPECT_TRUE(sim_.entries.empty());
  // One question covers the whole selection, not one per entry.
  EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{u"Delete the selected entry from the SIM?"}) << "asked once";
}

TEST_F(PhonebookWindowTest, DeleteAnsweredNoKeepsTheEntry) {
  ASSERT_NO_FATAL_FAILURE(Start());
  platform::SetMessageBoxResponder([](const platform::MessageBoxRecord&) { return IDNO; });
  Act("select 1000 0");
  ASSERT_NO_FATAL_FAILURE(Choose(kCmdDelete));
  // Waits for the recorded answer and not just for the box, so the SIM is checked after the
  // question has been answered with No.
  ASSERT_TRUE(WaitUntil([] { return platform::MessageBoxesShown().size() == 1 && platform::MessageBoxesShown()[0].answer; }));
  EXPECT_EQ(sim_.entries.size(), 12u);
}

TEST_F(PhonebookWindowTest, ReloadKeepsTheSelectedEntry) {
  ASSERT_NO_FATAL_FAILURE(Start());
  Act("select 1000 3");  // "d", index 9
  // Stored directly, past the window. "0" sorts before the letters, so the new entry takes row 0
  // and pushes the others down.
  sim_.entries[40] = {u"999", 0, 1, u"0 first"};
  // Tells the window what the direct change did not; this is what starts the reload.
  sim_.Notify(kSimNotifyEntryStored, 40, kSimPhonebookStorage);
  ASSERT_TRUE(WaitUntil([&] { return ListTexts().size() == 13u; }));
  HWND list = GetDlgItem(window_->window(), kIdcList);
  // The selection follows the entry, not the row: "d" was row 3 and is now row 4, still with index
  // 9.
  EXPECT_EQ(SelectedRow(list), 4) << "\"d\" moved down by the new first row";
  EXPECT_EQ(CellText(list, 4, 0), u"9");
}

TEST_F(PhonebookWindowTest, EntryStoredElsewhereReloadsTheList) {
  ASSERT_NO_FATAL_FAILURE(Start());
  sim_.entries[40] = {u"999", 0, 1, u"Elsewhere"};
  sim_.Notify(kSimNotifyEntryStored, 40, kSimPhonebookStorage);
  ASSERT_NO_FATAL_FAILURE(AwaitLoads(2));
  // The load count shows that a reload took place, the row count that the control has it.
  ASSERT_TRUE(WaitUntil([&] { return ListTexts().size() == 13u; }));
  EXPECT_EQ(ListTexts().front(), u"Elsewhere\t999");
}

TEST_F(PhonebookWindowTest, StoreThatDoesNotOpenShowsTheError) {
  sim_.open_error = kSimErrorNoSim;
  CPhonebookWindow window(sim_, nullptr);
  // Called on the test's thread without a second one, because Run returns the error at once when
  // the store does not open. window_ stays null, so TearDown has nothing to close.
  EXPECT_EQ(window.Run(), kSimErrorNoSim);
  EXPECT_EQ(window.window(), nullptr);
  EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{u"SIM isn't inserted into the phone. "});
}

// ---- the list: sort, keys, enabling, activation ---------------------------------------------------

TEST_F(PhonebookWindowTest, HeadersFlipTheDirectionAndSortByTheirColumn) {
  ASSERT_NO_FATAL_FAILURE(Start());
  HWND list = GetDlgItem(window_->window(), kIdcList);
  struct Step {
    int column;
    std::u16string first;  // the first row's "#", "Name" or "Phone" cell of the column
    std::u16string last;
  };
  // Name ascending at the start; its header flips to descending and back; "#" flips again and
  // sorts by the index as a number (12 after 9); "Phone" by its text.
  const Step steps[] = {{1, u"l", u"a"}, {1, u"a", u"l"}, {0, u"12", u"1"}, {0, u"1", u"12"}, {2, u"555009", u"+123"}};
  for (const Step& step : steps) {
    Act("column 1000 " + std::to_string(step.column));
    EXPECT_TRUE(WaitUntil([&] { return CellText(list, 0, step.column) == step.first; }))
        << step.column << ": " << platform::ToUtf8(CellText(list, 0, step.column));
    // Row 11 is the last of the twelve, so both ends are checked after each click.
    EXPECT_EQ(CellText(list, 11, step.column), step.last);
  }
  EXPECT_EQ(ListTexts().size(), 12u);
}

TEST_F(PhonebookWindowTest, DownOnTheLastRowWrapsToTheFirstAndUpBack) {
  ASSERT_NO_FATAL_FAILURE(Start());
  HWND list = GetDlgItem(window_->window(), kIdcList);
  // A row in the middle first, to show that an ordinary step still moves by one.
  Act("select 1000 5");
  Act("key 40");  // Down
  ASSERT_TRUE(WaitUntil([&] { return SelectedRow(list) == 6; })) << "one row down";
  // Row 11 is the last one, so the next Down has to wrap.
  Act("select 1000 11");
  Act("key 40");
  ASSERT_TRUE(WaitUntil([&] { return SelectedRow(list) == 0; })) << "from the last to the first";
  Act("key 38");  // Up
  ASSERT_TRUE(WaitUntil([&] { return SelectedRow(list) == 11; })) << "from the first to the last";
  Act("key 38");
  ASSERT_TRUE(WaitUntil([&] { return SelectedRow(list) == 10; }));
}

TEST_F(PhonebookWindowTest, EntryCommandsNeedARow) {
  // Emptied before the start, so the first load leaves no row to select.
  sim_.entries.clear();
  ASSERT_NO_FATAL_FAILURE(Start());
  Act("softkey 1");
  ASSERT_TRUE(WaitUntil([] { return Shown("menu 40003 "); })) << platform::ui::Snapshot();
  // Flag 1 is the greyed state of a menu item, 0 an enabled one.
  for (UINT command : {kCmdEdit, kCmdDelete, kCmdCall, kCmdSend, kCmdSaveToContacts}) {
    EXPECT_TRUE(Shown("menu " + std::to_string(command) + " flags=1 ")) << command << "\n" << platform::ui::Snapshot();
  }
  EXPECT_TRUE(Shown("menu 40021 flags=0 ")) << "Contacts to SIM needs no row";
  EXPECT_TRUE(Shown("menu 40008 flags=0 ")) << "Refresh once loaded";
  // Refresh also closes the open menu, and the second load shows that it was carried out.
  Act("menu 40008");
  ASSERT_NO_FATAL_FAILURE(AwaitLoads(2));

  sim_.entries[4] = {u"0700", 0, 1, u"Home"};
  ASSERT_NO_FATAL_FAILURE(Choose(kCmdRefresh));
  ASSERT_NO_FATAL_FAILURE(AwaitLoads(3));
  ASSERT_EQ(ListTexts(), std::vector<std::u16string>{u"Home\t0700"});
  Act("softkey 1");
  // Nothing selected this row in the test: the load did it, which enables Edit.
  ASSERT_TRUE(WaitUntil([] { return Shown("menu 40003 flags=0 "); })) << "a row is selected after a load";
  Act("menu 40008");
}

TEST_F(PhonebookWindowTest, EnterOnARowOpensItsEdit) {
  ASSERT_NO_FATAL_FAILURE(Start());
  Act("select 1000 9");  // "j", index 3
  // 13 is the Enter key; it opens the same dialog as the Edit command.
  Act("key 13");
  HWND dialog = AwaitDialog();
  ASSERT_TRUE(dialog);
  char16_t text[64] = {};
  GetDlgItemText(dialog, kIdcName, text, 64);
  EXPECT_EQ(std::u16string(text), u"j");
  Act("softkey 1");  // Cancel
  ASSERT_TRUE(WaitUntil([&] { return window_->entry_dialog() == nullptr; }));
  // Cancel leaves the SIM entry as it was.
  EXPECT_EQ(sim_.entries[3].text, u"j");
}

// ---- the call and send choosers ------------------------------------------------------------------

// The USIM fields of the entries, by SIM index.
class TestExtras : public UsimExtras {
 public:
  // An empty string stands for a field the entry does not have, and the choosers then show no row
  // for it.
  struct Fields {
    std::u16string phone2, phone3, email;
  };
  std::map<uint32_t, Fields> fields;
  // Looks before indexing, so asking for an unknown entry adds nothing to the map. The three
  // outputs are overwritten in either case, with empty strings for an unknown entry.
  void Read(uint32_t index, std::u16string& phone2, std::u16string& phone3, std::u16string& email) override {
    const Fields f = fields.count(index) ? fields[index] : Fields{};
    phone2 = f.phone2;
    phone3 = f.phone3;
    email = f.email;
  }
  // Writes are dropped; the chooser tests just read.
  void Write(uint32_t, bool, std::u16string_view, std::u16string_view) override {}
};

class ChooserTest : public PhonebookWindowTest {
 protected:
  // The recorded call requests are not part of the fixture, so they are cleared to let the tests
  // count from zero.
  void SetUp() override {
    PhonebookWindowTest::SetUp();
    platform::telephony::ClearPhoneMakeCallRequests();
  }
  void StartWithExtras() {
    window_ = std::make_unique<CPhonebookWindow>(sim_, nullptr);
    // Set before the thread starts, so the window has the fields from its first command on.
    window_->set_usim_extras(&extras_);
    thread_ = std::thread([this] { window_->Run(); });
    ASSERT_NO_FATAL_FAILURE(AwaitLoads(1));
  }
  // The command line the messaging program recorded last, once it is `expected` (the program
  // counts its start before it records the line), else the last one seen.
  static std::u16string AwaitTmailCommandLine(const std::u16string& expected) {
    std::u16string line;
    WaitUntil([&] {
      HKEY key = nullptr;
      // The key may not exist until the program has been started; false simply means another try.
      if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"\\Software\\Tests\\tmail", 0, 0, &key) != ERROR_SUCCESS) return false;
      char16_t text[600] = {};
      // The size is both input and output of the query, so it is set anew in every round. The
      // zeroed buffer keeps the text terminated.
      DWORD type = 0, bytes = sizeof text;
      if (RegQueryValueEx(key, u"CommandLine", nullptr, &type, reinterpret_cast<LPBYTE>(text), &bytes) == ERROR_SUCCESS) {
        line = text;
      }
      RegCloseKey(key);
      return line == expected;
    });
    // Returned even after a timeout, so the caller's comparison prints what was recorded instead.
    return line;
  }
  TestExtras extras_;
};

TEST_F(ChooserTest, AnEntryWithOneNumberIsDialledAtOnce) {
  ASSERT_NO_FATAL_FAILURE(StartWithExtras());
  Act("select 1000 9");  // "j", index 3, +123
  ASSERT_NO_FATAL_FAILURE(Choose(kCmdCall));
  ASSERT_TRUE(WaitUntil([] { return platform::telephony::PhoneMakeCallRequests().size() == 1; }));
  const auto call = platform::telephony::PhoneMakeCallRequests()[0];
  EXPECT_EQ(call.size, 24u);
  EXPECT_EQ(call.flags, 0x41u);
  EXPECT_EQ(call.number, u"+123");
  EXPECT_TRUE(call.called_party);
  EXPECT_FALSE(call.app_name);
  EXPECT_FALSE(call.comment);
  // This device has no radio: the phone library refuses the dial, and the window says so.
  ASSERT_TRUE(WaitUntil([] { return !platform::MessageBoxesShown().empty(); }));
  EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{u"An error occurs."});
  // A lone number is dialled without asking; the dialog for choosing never came up.
  EXPECT_FALSE(Shown("\"Phone Number\"")) << "no chooser";

  // The Talk key calls the selected row too.
  Act("select 1000 0");  // "a", index 12
  Act("key 114");
  ASSERT_TRUE(WaitUntil([] { return platform::telephony::PhoneMakeCallRequests().size() == 2; }));
  EXPECT_EQ(platform::telephony::PhoneMakeCallRequests()[1].number, u"555002");
}

TEST_F(ChooserTest, TheCallChooserOffersTheAdditionalNumbers) {
  // Two numbers and an e-mail for "j"; the empty third number must not give a row.
  extras_.fields[3] = {u"0700", u"", u"j@example.org"};
  // Answers the error box that follows the dial, as this device has no radio.
  platform::SetMessageBoxResponder([](const platform::MessageBoxRecord&) { return IDOK; });
  ASSERT_NO_FATAL_FAILURE(StartWithExtras());
  Act("select 1000 9");
  ASSERT_NO_FATAL_FAILURE(Choose(kCmdCall));
  ASSERT_TRUE(WaitUntil([] { return Shown("softkey 0 enabled=1 \"Call\""); })) << platform::ui::Snapshot();
  EXPECT_TRUE(Shown("\"Name: j\""));
  EXPECT_TRUE(Shown("\"+123\""));
  EXPECT_TRUE(Shown("\"0700\""));
  EXPECT_FALSE(Shown("\"j@example.org\"")) << "a call offers numbers only";
  // Row 0 is the SIM number +123, row 1 the additional 0700.
  Act("select 1030 1");
  Act("softkey 0");
  ASSERT_TRUE(WaitUntil([] { return platform::telephony::PhoneMakeCallRequests().size() == 1; }));
  EXPECT_EQ(platform::telephony::PhoneMakeCallRequests()[0].number, u"0700");

  // Cancel dials nothing.
  ASSERT_TRUE(WaitUntil([] { return !Shown("softkey 0 enabled=1 \"Call\""); }));
  ASSERT_NO_FATAL_FAILURE(Choose(kCmdCall));
  ASSERT_TRUE(WaitUntil([] { return Shown("softkey 0 enabled=1 \"Call\""); }));
  Act("softkey 1");
  ASSERT_TRUE(WaitUntil([] { return !Shown("softkey 0 enabled=1 \"Call\""); }));
  // Still the one request from the first round.
  EXPECT_EQ(platform::telephony::PhoneMakeCallRequests().size(), 1u);
}

TEST_F(ChooserTest, TheSendChooserStartsTheMessagingProgram) {
  // The second number is empty this time, so 0800 follows +123 directly as row 1 and the e-mail is
  // row 2.
  extras_.fields[3] = {u"", u"0800", u"j@example.org"};
  ASSERT_NO_FATAL_FAILURE(StartWithExtras());
  Act("select 1000 9");
  ASSERT_NO_FATAL_FAILURE(Choose(kCmdSend));
  ASSERT_TRUE(WaitUntil([] { return Shown("softkey 0 enabled=1 \"Select\""); })) << platform::ui::Snapshot();
  EXPECT_TRUE(Shown("\"0800\""));
  EXPECT_TRUE(Shown("\"j@example.org\"")) << "a message offers the e-mail too";
  Act("select 1030 2");  // +123, 0800, the e-mail
  Act("softkey 0");
  // An e-mail address leads to a mailto: line with the entry's name before the address.
  EXPECT_EQ(AwaitTmailCommandLine(u"mailto:j<j@example.org>"), u"mailto:j<j@example.org>");

  ASSERT_TRUE(WaitUntil([] { return !Shown("softkey 0 enabled=1 \"Select\""); }));
  ASSERT_NO_FATAL_FAILURE(Choose(kCmdSend));
  ASSERT_TRUE(WaitUntil([] { return Shown("softkey 0 enabled=1 \"Select\""); }));
  Act("select 1030 1");
  Act("softkey 0");
  // A number goes to the SMS service instead, with name and number in one quoted recipient.
  EXPECT_EQ(AwaitTmailCommandLine(u"-service \"SMS\" -to \"j<0800>\""), u"-service \"SMS\" -to \"j<0800>\"");
  EXPECT_TRUE(platform::telephony::PhoneMakeCallRequests().empty());
}

// ---- copies to and from the contacts store -------------------------------------------------------

class CopyWindowTest : public PhonebookWindowTest {
 protected:
  // Opens the contacts store on the test's side, so tests can prepare contacts and check the
  // results without the window. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    PhonebookWindowTest::SetUp();
    ASSERT_EQ(contacts_.Logon(), S_OK);
    ASSERT_EQ(contacts_.OpenFolder(platform::pim::kFolderContacts), S_OK);
  }
  // Add gets a pointer, and the contact is returned afterwards, so callers can use its oid to find
  // it again. file_as is set as well because the tests search by it.
  platform::pim::Contact AddContact(const std::u16string& last, const std::u16string& mobile) {
    platform::pim::Contact c;
    c.last_name = last;
    c.file_as = last;
    c.phone(platform::pim::Phone::kMobile) = mobile;
    EXPECT_EQ(contacts_.Add(&c), S_OK);
    return c;
  }
  static void SetConfig(const char16_t* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kConfigKey, 0, nullptr, 0, 0, nullptr, &key, nullptr), ERROR_SUCCESS);
    RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
  }
  // The dialog titled `title` (a dialog has its owner as parent: the probe's tree lists it).
  static HWND DialogTitled(const std::string& title) {
    std::istringstream tree(platform::ui::Snapshot());
    std::string line;
    while (std::getline(tree, line)) {
      const size_t at = line.find("0x");
      // Skips lines without a handle and those that are not dialogs, so a button or label with the
      // same text is not taken for the window.
      if (at == std::string::npos || line.find(" Dialog id=") == std::string::npos) continue;
      if (line.find("text=\"" + title + "\"") == std::string::npos) continue;
      // stoull stops at the first character that is not a hex digit, so the rest of the line does
      // no harm.
      return reinterpret_cast<HWND>(static_cast<uintptr_t>(std::stoull(line.substr(at), nullptr, 16)));
    }
    return nullptr;
  }
  // Null after a timeout; callers assert on the handle.
  static HWND AwaitWindow(const std::string& title) {
    HWND found = nullptr;
    WaitUntil([&] { return (found = DialogTitled(title)) != nullptr; });
    return found;
  }
  static std::u16string ItemText(HWND dialog, int id) {
    char16_t text[512] = {};
    GetDlgItemText(dialog, id, text, 512);
    return text;
  }
  static int Rows(HWND list) { return static_cast<int>(SendMessage(list, LVM_GETITEMCOUNT, 0, 0)); }
  static void SetChecked(HWND list, int row, bool on) {
    LVITEM item{};
    // A list view keeps its check box as a state image: 2 is checked, 1 unchecked.
    item.state = INDEXTOSTATEIMAGEMASK(on ? 2 : 1);
    // Limits the change to the check box, so selection and focus stay as they are.
    item.stateMask = LVIS_STATEIMAGEMASK;
    SendMessage(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  }
  static std::u16string Cell(HWND list, int row, int column) { return CellText(list, row, column); }
  int ContactCount() {
    // Stays -1 when Count fails, which no expected count equals.
    int count = -1;
    contacts_.Count(&count);
    return count;
  }
  platform::pim::ContactsStore contacts_;
};

TEST_F(CopyWindowTest, SaveToContactsAsksAboutADuplicateAndSummarises) {
  // Same name as SIM index 12 but another number, so the copy meets a duplicate and the result
  // shows which number won.
  AddContact(u"a", u"000");
  ASSERT_NO_FATAL_FAILURE(Start());
  Act("select 1000 0");  // "a", index 12
  ASSERT_NO_FATAL_FAILURE(Choose(kCmdSaveToContacts));
  HWND question = AwaitWindow("SIM Manager");
  ASSERT_TRUE(question) << platform::ui::Snapshot();
  // The dialog can be found before its controls exist, so the text is awaited before it is read.
  ASSERT_TRUE(WaitUntil([&] { return GetDlgItem(question, kIdcQuestionText) != nullptr; }));
  EXPECT_EQ(ItemText(question, kIdcQuestionText), u"\"a\" already exists in Contacts. Do you want to overwrite it?");
  EXPECT_EQ(ItemText(question, kIdcApplyToAll), u"Apply to all");
  Act("softkey 0");  // Yes
  ASSERT_TRUE(WaitUntil([] { return !platform::MessageBoxesShown().empty(); }));
  // The overwritten contact is counted on its own line, not among the new ones.
  EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{u"Contact(s) successfully added.\n\n - 0 new item(s).\n - 1 item(s) "
                                                    u"overwritten.\n - 0 item(s) already exists."});
  EXPECT_EQ(platform::MessageBoxesShown().front().caption, u"Info");
  platform::pim::Contact got;
  ASSERT_EQ(contacts_.Find(u"a", platform::pim::kMatchFileAs, &got), S_OK);
  // The SIM's number has replaced 000, and the count below shows that no second contact was added.
  EXPECT_EQ(got.phone(platform::pim::Phone::kMobile), u"555002");
  EXPECT_EQ(ContactCount(), 1);
}

TEST_F(CopyWindowTest, SelectAllSavesEveryEntryToContacts) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(Choose(kCmdSelectAll));
  ASSERT_NO_FATAL_FAILURE(Choose(kCmdSaveToContacts));
  ASSERT_TRUE(WaitUntil([] { return !platform::MessageBoxesShown().empty(); }));
  // The store began empty, so twelve entries give twelve new contacts and no question.
  EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{u"Contact(s) successfully added.\n\n - 12 new item(s).\n - 0 item(s) "
                                                    u"overwritten.\n - 0 item(s) already exists."});
  EXPECT_EQ(ContactCount(), 12);
  platform::pim::Contact got;
  ASSERT_EQ(contacts_.Find(u"j", platform::pim::kMatchFileAs, &got), S_OK);
  EXPECT_EQ(got.phone(platform::pim::Phone::kMobile), u"+123");
}

TEST_F(CopyWindowTest, ContactsToSimCountsFreeEntriesAndStopsWhenTheSimIsFull) {
  SetConfig(u"Mobile_Tel_Flag", 1);
  // Fifteen places with twelve taken leave three free for five contacts.
  sim_.capacity = 15;
  for (auto name : {u"Vic", u"Wes", u"Xan", u"Yul", u"Zed"}) AddContact(name, u"07 11");
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(Choose(kCmdContactsToSim));
  HWND dialog = AwaitWindow("Contacts to SIM");
  ASSERT_TRUE(dialog);
  HWND counter = GetDlgItem(dialog, kIdcCounter);
  // Checked contacts against free places. The five start out checked, which is two more than fit.
  ASSERT_TRUE(WaitUntil([&] { return ItemText(dialog, kIdcCounter) == u"(5 / 3)"; })) << platform::ui::Snapshot();
  // The counter is bold, weight 700, while more is checked than fits, and returns to 400 at 3 of
  // 3.
  EXPECT_EQ(CounterWeight(counter), 700);
  HWND list = GetDlgItem(dialog, kIdcSelectList);
  EXPECT_EQ(Rows(list), 5);
  SetChecked(list, 0, false);
  SetChecked(list, 1, false);
  EXPECT_EQ(ItemText(dialog, kIdcCounter), u"(3 / 3)");
  EXPECT_EQ(CounterWeight(counter), 400);
  // Checks the five again, so that saving runs into the full SIM.
  ASSERT_NO_FATAL_FAILURE(Choose(kCmdCheckAll));
  EXPECT_TRUE(WaitUntil([&] { return ItemText(dialog, kIdcCounter) == u"(5 / 3)"; }));
  Act("softkey 0");  // Save
  ASSERT_TRUE(WaitUntil([] { return platform::MessageBoxesShown().size() >= 2; }));
  // The full SIM ends the copy, yet the summary still follows and counts the three that were
  // written.
  EXPECT_EQ(BoxTexts(), (std::vector<std::u16string>{u"The SIM is full. Delete some SIM contacts and try again.",
                                                     u"Contact(s) successfully added.\n\n - 3 new item(s).\n - 0 item(s) "
                                                     u"overwritten.\n - 0 item(s) already exists."}));
  EXPECT_EQ(sim_.entries.size(), 15u);
  // Written in the list's order to the free places 13, 14 and 15; Yul and Zed are left out.
  EXPECT_EQ(sim_.entries.at(13).text, u"Vic");
  // The space in "07 11" was dropped on the way to the SIM.
  EXPECT_EQ(sim_.entries.at(13).number, u"0711");
  EXPECT_EQ(sim_.entries.at(15).text, u"Xan");
  ASSERT_TRUE(WaitUntil([&] { return ListTexts().size() == 15u; }));
}

TEST_F(CopyWindowTest, ContactsToSimAsksBeforeOverwritingAnEntryOfTheSameName) {
  SetConfig(u"Mobile_Tel_Flag", 1);
  AddContact(u"b", u"123");
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(Choose(kCmdContactsToSim));
  HWND dialog = AwaitWindow("Contacts to SIM");
  ASSERT_TRUE(dialog);
  // 250 places less 12 entries leave 238.
  ASSERT_TRUE(WaitUntil([&] { return ItemText(dialog, kIdcCounter) == u"(1 / 238)"; })) << platform::ui::Snapshot();
  Act("softkey 0");
  HWND question = AwaitWindow("SIM Manager");
  ASSERT_TRUE(question);
  ASSERT_TRUE(WaitUntil([&] { return GetDlgItem(question, kIdcQuestionText) != nullptr; }));
  EXPECT_EQ(ItemText(question, kIdcQuestionText), u"\"b\" already exists in SIM card. Do you want to overwrite it?");
  Act("softkey 1");  // No
  ASSERT_TRUE(WaitUntil([] { return !platform::MessageBoxesShown().empty(); }));
  // An entry kept by the answer No is counted as already existing.
  EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{u"Contact(s) successfully added.\n\n - 0 new item(s).\n - 0 item(s) "
                                                    u"overwritten.\n - 1 item(s) already exists."});
  // "b" is index 11, and it still has its old number rather than 123.
  EXPECT_EQ(sim_.entries.at(11).number, u"555001");
}

TEST_F(CopyWindowTest, DeleteContactsRemovesTheCheckedContactsAfterTheWarning) {
  // Kept for its oid, by which the contact is looked up at the end.
  const auto keep = AddContact(u"Keep", u"1");
  AddContact(u"Drop1", u"2");
  AddContact(u"Drop2", u"");
  platform::SetMessageBoxResponder([](const platform::MessageBoxRecord&) { return IDYES; });
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(Choose(kCmdDeleteContacts));
  HWND dialog = AwaitWindow("Delete Contacts");
  ASSERT_TRUE(dialog) << platform::ui::Snapshot();
  HWND list = GetDlgItem(dialog, kIdcDeleteList);
  // The contact without a number, Drop2, is listed too, which makes three.
  ASSERT_TRUE(WaitUntil([&] { return Rows(list) == 3; }));
  // The contacts start out checked. Row 0 is Keep, the one added first, although Drop1 would come
  // before it by name.
  SetChecked(list, 0, false);
  Act("softkey 0");
  ASSERT_TRUE(WaitUntil([&] { return ContactCount() == 1; }));
  EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{u"The selected items will be permanently deleted from the Contacts.\nContinue?"});
  EXPECT_EQ(platform::MessageBoxesShown().front().caption, u"Warning");
  platform::pim::Contact got;
  EXPECT_EQ(contacts_.ItemFromOid(keep.oid, &got), S_OK);
  EXPECT_TRUE(WaitUntil([] { return DialogTitled("Delete Contacts") == nullptr; }));
}

TEST_F(CopyWindowTest, DeleteContactsAnsweredNoOrWithNothingCheckedKeepsEveryContact) {
  AddContact(u"Keep", u"1");
  platform::SetMessageBoxResponder([](const platform::MessageBoxRecord&) { return IDNO; });
  ASSERT_NO_FATAL_FAILURE(Start());
  // The first round has the contact checked and answers No; the second checks nothing, so there is
  // no question to answer.
  for (bool uncheck : {false, true}) {
    platform::ClearMessageBoxesShown();
    ASSERT_NO_FATAL_FAILURE(Choose(kCmdDeleteContacts));
    HWND dialog = AwaitWindow("Delete Contacts");
    ASSERT_TRUE(dialog);
    HWND list = GetDlgItem(dialog, kIdcDeleteList);
    ASSERT_TRUE(WaitUntil([&] { return Rows(list) == 1; }));
    if (uncheck) {
      ASSERT_NO_FATAL_FAILURE(Choose(kCmdUncheckAll));
      // The tree must show the cleared box before Delete is pressed, otherwise the second round
      // would still ask.
      ASSERT_TRUE(WaitUntil([&] { return platform::ui::Snapshot().find("checked=0 \"Keep\\t1\"") != std::string::npos; }))
          << platform::ui::Snapshot();
    }
    Act("softkey 0");
    ASSERT_TRUE(WaitUntil([] { return DialogTitled("Delete Contacts") == nullptr; }));
    // With nothing checked the dialog closes without asking. In both rounds the contact stays.
    EXPECT_EQ(BoxTexts().size(), uncheck ? 0u : 1u);
    EXPECT_EQ(ContactCount(), 1);
  }
}

TEST_F(CopyWindowTest, SimInformationListsTheSimsValues) {
  // Each round opens a window of its own, after the setting has been written.
  for (DWORD disable : {0u, 1u}) {
    SetConfig(u"Disable_SMS_Total_Item", disable);
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(Choose(kCmdSimInformation));
    HWND dialog = AwaitWindow("SIM Information");
    ASSERT_TRUE(dialog) << platform::ui::Snapshot();
    HWND list = GetDlgItem(dialog, kIdcInfoList);
    // The message capacity is the last row, so leaving it out shortens the list without shifting
    // the other four.
    ASSERT_EQ(Rows(list), disable ? 4 : 5);
    const std::u16string labels[] = {u"Total phonebook size:", u"No. of phonebook entries:", u"Max. length for name:",
                                     u"Max. length for phone number:", u"SMS message storage capacity:"};
    // The first two follow from the fixture: capacity 250 and twelve entries.
    const std::u16string values[] = {u"250", u"12", u"14", u"20", u"30"};
    for (int i = 0; i < Rows(list); ++i) {
      EXPECT_EQ(Cell(list, i, 0), labels[i]);
      EXPECT_EQ(Cell(list, i, 1), values[i]);
    }
    Act("softkey 0");
    ASSERT_TRUE(WaitUntil([] { return DialogTitled("SIM Information") == nullptr; }));
    PostMessage(window_->window(), WM_CLOSE, 0, 0);
    // Start assigns a new thread in the next round, and assigning to one that is still joinable
    // would end the process.
    thread_.join();
    window_.reset();
  }
}

TEST_F(CopyWindowTest, OptionsWithEveryBoxUncheckedStoreOnlyMobile) {
  // Two types are switched on first, so that unchecking every box really changes something.
  SetConfig(u"Home_Tel_Flag", 1);
  SetConfig(u"Pager_Flag", 1);
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(Choose(kCmdOptions));
  HWND dialog = AwaitWindow("Options");
  ASSERT_TRUE(dialog);
  HWND list = GetDlgItem(dialog, kIdcTypeList);
  ASSERT_EQ(Rows(list), 10);
  EXPECT_EQ(Cell(list, 2, 0), u"Home tel");
  // The stored flag shows as a checked box; the cell for its mark is empty.
  EXPECT_NE(platform::ui::Snapshot().find("checked=1 \"Pager\\t\""), std::string::npos) << platform::ui::Snapshot();
  for (int i = 0; i < 10; ++i) SetChecked(list, i, false);
  Act("softkey 0");  // OK
  ASSERT_TRUE(WaitUntil([] { return DialogTitled("Options") == nullptr; }));
  // With no type left the first one, mobile, is switched on in place of an empty choice, so a copy
  // still has a number to take.
  EXPECT_EQ(LoadConfig().type_flags, (std::array<uint32_t, kPhoneTypes>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(CopyWindowTest, OptionsEditTheSelectedTypesMark) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(Choose(kCmdOptions));
  HWND dialog = AwaitWindow("Options");
  ASSERT_TRUE(dialog);
  HWND list = GetDlgItem(dialog, kIdcTypeList);
  // Row 2 is "Home tel"; the same position is its place in type_marks and type_flags.
  Act("select 1016 2");
  Act("softkey 1");  // Edit
  HWND mark = AwaitWindow("Mark");
  ASSERT_TRUE(mark) << platform::ui::Snapshot();
  EXPECT_EQ(ItemText(mark, kIdcTypeName), u"Home tel");
  Act("settext 1018 /Home");
  Act("softkey 0");  // Save
  // A mark holds four characters, so "/Home" is cut to "/Hom" in the list and in the stored
  // configuration.
  ASSERT_TRUE(WaitUntil([&] { return Cell(list, 2, 1) == u"/Hom"; })) << platform::ui::Snapshot();
  // Mark and check box are separate settings: editing the mark does not decide whether the type is
  // used.
  SetChecked(list, 2, true);
  Act("softkey 0");  // OK
  ASSERT_TRUE(WaitUntil([] { return DialogTitled("Options") == nullptr; }));
  const CardkeeperConfig config = LoadConfig();
  EXPECT_EQ(config.type_marks[2], u"/Hom");
  EXPECT_EQ(config.type_flags[2], 1u);
  // With one type checked, mobile is not switched on by itself as in the test above.
  EXPECT_EQ(config.type_flags[0], 0u);
}

}  // namespace
}  // namespace cardkeeper
