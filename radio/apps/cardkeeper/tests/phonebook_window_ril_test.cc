// The phonebook window over the platform's SIM manager and its RIL session, through the real
// Radiolink driver and the simulated modem's SIM in this process, driven through the probe: the
// card's phonebook read in chunks by RIL_ReadPhonebookEntries and listed with "+" for its
// international numbers, a new entry written by the SIM manager that the modem's phonebook (its EF
// ADN) holds, a delete that frees the entry, and a card that is not there.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <span>
#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/probe/probe.h"
#include "platform/registry/registry.h"
#include "platform/telephony/phone.h"
#include "radio/apps/cardkeeper/phonebook_window.h"
#include "radio/apps/cardkeeper/platform_sim_manager.h"
#include "radio/apps/cardkeeper/sim_codec.h"
#include "radio/apps/cardkeeper/sim_numbers.h"
#include "radio/apps/cardkeeper/tools_windows.h"
#include "radio/apps/cardkeeper/usim_phonebook.h"
#include "radio/ril/driver/tests/proxy_link.h"

namespace cardkeeper {
namespace {

// Polls from the test's thread while the window works on its own: 1500 tries with 20 ms between
// them give up to about 30 s. The last call after the loop catches a condition met during the
// final sleep. The result must be checked by the caller, since a timeout is just false.
bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 1500; ++i) {
    if (done()) return true;
    Sleep(20);
  }
  return done();
}

// The window runs its message loop on thread_, so the tests reach it through the probe, through
// posted messages and by polling. Tests start the modem before the window, because session_ must
// be initialized by the time the window reads the card.
class PhonebookWindowRilTest : public ril::harness::ProxyLinkTest {
 protected:
  // kNoPhonebook is a present card whose phonebook has 0 places; kAbsent is no card at all. The
  // first gives an empty list without a message, the second an error.
  enum class Card { kPhonebook, kNoPhonebook, kAbsent };
  // The three strings are raw file contents, whole records joined end to end. An empty string
  // leaves that file as the simulated SIM has it. The ASSERTs leave just this function, so callers
  // wrap it in ASSERT_NO_FATAL_FAILURE.
  void StartModem(Card card = Card::kPhonebook, std::string msisdn = {}, std::string sdn = {}, std::string ext3 = {}) {
    Options options;
    // Captured by copy, so the stored function does not depend on the lifetime of the parameters.
    options.modem = [card, msisdn, sdn, ext3](modem::Interpreter& m) {
      // 28 is the record length, the size MsisdnRecord produces; four such records make a file of
      // 112 bytes.
      if (!msisdn.empty()) m.sim().files[kEfMsisdn] = {28, msisdn};
      if (!sdn.empty()) m.sim().files[kEfSdn] = {28, sdn};
      if (!ext3.empty()) m.sim().files[kEfExt3] = {13, ext3};
      m.sim().phonebook_total = 12;
      // Keyed by SIM index, with gaps at 1, 3, 4 and 6 so that the first free record is 1. Type
      // 145 goes with a number in international form, 129 with the others. The names are not in
      // index order, which lets the tests see the sort.
      m.sim().phonebook = {{2, {"+491711234567", 145, "Zora"}}, {5, {"0301234", 129, "Anton"}}, {7, {"112", 129, "Mia"}}};
      // Kept apart from the map, so it has to be set to the same count by hand: the window stops
      // reading once it has found this many entries.
      m.sim().phonebook_used = 3;
      if (card == Card::kNoPhonebook) {
        m.sim().phonebook_total = 0;
        m.sim().phonebook.clear();
        m.sim().phonebook_used = 0;
      }
      if (card == Card::kAbsent) m.sim().lock = modem::SimCard::Lock::kAbsent;
    };
    Start(options);
    // The wait is skipped for an absent card, which has no phonebook to become ready. For the
    // others it keeps the window from asking before the driver can answer.
    if (card != Card::kAbsent) ASSERT_TRUE(driver_->WaitForReadyState(ril::kReadyPhonebook, ril::harness::kLongWait));
    ASSERT_TRUE(session_.Initialize(kRilClassesPhonebookWindow));
  }
  // The order matters: the window is closed and its thread joined before the window object goes,
  // and the session ends after the window that holds a pointer to it. The base class takes down
  // the driver and modem last.
  void TearDown() override {
    // Posted, because the window belongs to another thread. Both pointers can be null when a test
    // stops before the window exists.
    if (HWND hwnd = window_ ? window_->window() : nullptr) PostMessage(hwnd, WM_CLOSE, 0, 0);
    // One test joins the thread itself, and joining it a second time would throw.
    if (thread_.joinable()) thread_.join();
    platform::ui::StopProbe();
    window_.reset();
    session_.Deinitialize();
    ProxyLinkTest::TearDown();
  }
  // Returns once the window has counted `loads` loads, so a test can look at the rows straight
  // away.
  void Open(uint32_t loads = 1) {
    window_ = std::make_unique<CPhonebookWindow>(sim_, nullptr);
    // Session and factory are handed over before the thread starts, so Run finds them in place
    // without any locking.
    window_->set_phonebook_session(&session_);
    // Makes a new session for every call, with a callback that ignores what it is told.
    window_->set_sessions([] { return std::make_unique<CSimRil>([](uint32_t) {}); });
    thread_ = std::thread([this] { window_->Run(); });
    ASSERT_TRUE(WaitUntil([&] { return window_->loads() >= loads; }));
  }
  // A refused request fails the test with the probe's answer. The ASSERT returns from this helper
  // alone; the calling test goes on unless it checks for fatal failures.
  static void Act(const std::string& request) {
    std::string answer;
    ASSERT_TRUE(platform::ui::Act(request, &answer)) << request << ": " << answer;
  }
  // "Menu" on the right soft key, then one of its commands once the menu is open.
  static void Choose(int command) {
    Act("softkey 1");
    std::string answer;
    // Repeated until accepted, because the soft key's menu opens later, on the window's thread.
    ASSERT_TRUE(WaitUntil([&] { return platform::ui::Act("menu " + std::to_string(command), &answer); })) << answer;
  }
  // Creates the key when it is missing, so it can be called before anything else has written the
  // configuration. Tests call it before Open, so the value is there when the window starts.
  static void SetConfig(const char16_t* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kConfigKey, 0, nullptr, 0, 0, nullptr, &key, nullptr), ERROR_SUCCESS);
    RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
  }
  std::map<int, modem::PhonebookEntry> ModemPhonebook() {
    std::map<int, modem::PhonebookEntry> book;
    // The map is copied inside WithInterpreter, and the checks then work on that copy while the
    // modem goes on.
    modem_->WithInterpreter([&](modem::Interpreter& m) { book = m.sim().phonebook; });
    return book;
  }
  // The window's rows in list order as "name/number", so one comparison covers order, names and
  // the "+".
  std::vector<std::u16string> Names() {
    std::vector<std::u16string> names;
    for (const auto& row : window_->Rows()) names.push_back(row.name + u"/" + row.number);
    return names;
  }

  // Declared first and so destroyed last, after the window, the SIM manager and the session that
  // run on the device.
  platform::testing::TestDevice phone_;
  CSimRil session_{[](uint32_t) {}};
  PlatformSimManager sim_;
  std::unique_ptr<CPhonebookWindow> window_;
  std::thread thread_;
};

TEST_F(PhonebookWindowRilTest, ListsWritesAndDeletesTheCardsPhonebook) {
  ASSERT_NO_FATAL_FAILURE(StartModem());
  platform::ClearMessageBoxesShown();
  ASSERT_NO_FATAL_FAILURE(Open());
  // Sorted by name: the SIM indexes behind these rows are 5, 7 and 2.
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Anton/0301234", u"Mia/112", u"Zora/+491711234567"}));
  EXPECT_TRUE(Sent("AT+CPBR=1,10")) << "the first chunk on the window's RIL session";
  // Indexes 2, 5 and 7 all fall in the first chunk of ten, which makes up the used count of 3, so
  // records 11 and 12 are not asked for.
  EXPECT_FALSE(Sent("AT+CPBR=11,12")) << "the used count was reached";
  // A row carries its SIM index, not its place in the list; edits and deletes depend on that.
  EXPECT_EQ(window_->Rows()[2].index, 2u);

  Act("softkey 0");
  ASSERT_TRUE(WaitUntil([&] { return window_->entry_dialog() != nullptr; }));
  // 1010 is the name field and 1011 the number field of the entry dialog.
  Act("settext 1010 Bea");
  Act("settext 1011 +4420123");
  Act("softkey 0");
  ASSERT_TRUE(WaitUntil([&] { return Names().size() == 4u; }));
  EXPECT_EQ(Names()[1], u"Bea/+4420123");
  EXPECT_EQ(window_->Rows()[1].index, 1u) << "the first free record";
  auto book = ModemPhonebook();
  ASSERT_TRUE(book.count(1));
  EXPECT_EQ(book[1].name, "Bea");
  EXPECT_EQ(book[1].number, "+4420123");
  // The leading "+" of the typed number became type 145 on the card.
  EXPECT_EQ(book[1].type, 145);

  // Set before the delete is chosen, as the question comes up on the window's thread and is
  // answered by this function.
  platform::SetMessageBoxResponder([](const platform::MessageBoxRecord&) { return IDYES; });
  // Row 2 of Anton, Bea, Mia, Zora; the new entry moved Mia down by one.
  Act("select 1000 2");  // Mia
  ASSERT_NO_FATAL_FAILURE(Choose(kCmdDelete));
  ASSERT_TRUE(WaitUntil([&] { return Names().size() == 3u; }));
  platform::SetMessageBoxResponder(nullptr);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Anton/0301234", u"Bea/+4420123", u"Zora/+491711234567"}));
  EXPECT_EQ(ModemPhonebook().count(7), 0u);
  // The count runs from the clear at the start, so it also shows that listing and adding raised no
  // box.
  ASSERT_EQ(platform::MessageBoxesShown().size(), 1u) << "the delete's question alone";
}

TEST_F(PhonebookWindowRilTest, CardWithoutPhonebookPlacesListsNothing) {
  ASSERT_NO_FATAL_FAILURE(StartModem(Card::kNoPhonebook));
  platform::ClearMessageBoxesShown();
  // Taken after the driver's start-up traffic, so the checks below see just what the window
  // caused.
  size_t from = modem_->Transcript().size();
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_TRUE(window_->Rows().empty());
  EXPECT_TRUE(platform::MessageBoxesShown().empty());
  EXPECT_FALSE(Sent("AT+CPBR=1,10", from)) << "nothing to read";
  // The storage query was sent and reported 0 places, which is why no read follows.
  EXPECT_TRUE(Sent("AT+CPBS?", from));
}

TEST_F(PhonebookWindowRilTest, AbsentCardShowsTheSimManagersError) {
  ASSERT_NO_FATAL_FAILURE(StartModem(Card::kAbsent));
  platform::ClearMessageBoxesShown();
  // A load that ends in an error counts too, otherwise this wait would time out. The box is
  // expected to be there by then, as nothing waits for it below.
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_TRUE(window_->Rows().empty());
  const auto boxes = platform::MessageBoxesShown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"SIM isn't inserted into the phone. ");
}

// Builds one 28-byte own-number or service-number record. The buffer starts as 0xFF, so whatever
// the encoder leaves alone reads as unused. EXPECT is used because ASSERT cannot stand in a
// function that returns a value.
std::string MsisdnRecord(std::u16string name, std::u16string number) {
  std::vector<uint8_t> r(28, 0xFF);
  EXPECT_TRUE(EncodeAdnNumber(r, name, number, 14));
  return std::string(r.begin(), r.end());
}

// A plain substring search in the probe's tree. Cells of a row are joined by an escaped tab there,
// which is why the tests search for a backslash and a "t".
bool Shown(const std::string& text) { return platform::ui::Snapshot().find(text) != std::string::npos; }

// Four own-number records, the second without a name (OwnNo_Record2 names it), the fourth empty:
// the list, an erase that writes 0xFF over record 3, an edit written to record 1.
TEST_F(PhonebookWindowRilTest, OwnNumbersAreListedErasedAndEdited) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kConfigKey, 0, nullptr, 0, 0, nullptr, &key, nullptr), ERROR_SUCCESS);
  const std::u16string office = u"Office";
  // The size is in bytes and includes the terminator: 6 letters and a zero, 7 units of 2 bytes,
  // make 14.
  RegSetValueEx(key, u"OwnNo_Record2", 0, REG_SZ, reinterpret_cast<const BYTE*>(office.c_str()), 14);
  RegCloseKey(key);
  ASSERT_NO_FATAL_FAILURE(StartModem(Card::kPhonebook, MsisdnRecord(u"Me", u"+4915112345678") + MsisdnRecord(u"", u"0301234") +
                                               MsisdnRecord(u"Fax", u"+3312") + std::string(28, '\xFF')));
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_NO_FATAL_FAILURE(Choose(kCmdOwnNumbers));
  // Waits for the row of the last record; with it shown, the three rows before it can be checked
  // without waiting.
  ASSERT_TRUE(WaitUntil([] { return Shown("\"4\\t\\t\""); })) << platform::ui::Snapshot();
  EXPECT_TRUE(Shown("\"1\\tMe\\t+4915112345678\""));
  EXPECT_TRUE(Shown("\"2\\tOffice\\t0301234\""));
  EXPECT_TRUE(Shown("\"3\\tFax\\t+3312\""));

  platform::SetMessageBoxResponder([](const platform::MessageBoxRecord&) { return IDYES; });
  // Rows count from 0 and records from 1, so row 2 is record 3, the Fax number.
  Act("select 1020 2");
  ASSERT_NO_FATAL_FAILURE(Choose(kCmdOwnErase));
  // An erased record keeps its row, with both cells empty.
  ASSERT_TRUE(WaitUntil([] { return Shown("\"3\\t\\t\""); })) << platform::ui::Snapshot();
  platform::SetMessageBoxResponder(nullptr);
  std::string file;
  modem_->WithInterpreter([&](modem::Interpreter& m) { file = m.sim().files[kEfMsisdn].second; });
  ASSERT_EQ(file.size(), 112u);
  // Record 3 starts at 2 * 28 = 56. The size check before it shows that the file did not shrink.
  EXPECT_EQ(file.substr(56, 28), std::string(28, '\xFF'));

  Act("select 1020 0");
  Act("softkey 0");  // Edit
  ASSERT_TRUE(WaitUntil([] { return Shown("id=1021"); }));
  Act("settext 1021 Home");
  Act("settext 1022 0700");
  Act("softkey 0");  // Save
  ASSERT_TRUE(WaitUntil([] { return Shown("\"1\\tHome\\t0700\""); })) << platform::ui::Snapshot();
  modem_->WithInterpreter([&](modem::Interpreter& m) { file = m.sim().files[kEfMsisdn].second; });
  // Compared byte for byte with a freshly encoded record, so leftovers of the longer old number
  // would be noticed.
  EXPECT_EQ(file.substr(0, 28), MsisdnRecord(u"Home", u"0700"));
  Act("softkey 1");  // Menu of the own numbers
  std::string answer;
  ASSERT_TRUE(WaitUntil([&] { return platform::ui::Act("menu " + std::to_string(kCmdOwnRefresh), &answer); }));
  ASSERT_TRUE(WaitUntil([] { return Shown("\"1\\tHome\\t0700\""); })) << "read again from the card";
}

// The own number above the list, read on the window's RIL session, and the session's two events:
// an own-number change made by another session (the driver broadcasts it) shows the new number,
// the phonebook event reads the list again.
TEST_F(PhonebookWindowRilTest, OwnNumberLabelAndTheSessionsEvents) {
  // Record 1 is empty and record 2 holds the number, so the label has to pass over the empty
  // record.
  ASSERT_NO_FATAL_FAILURE(StartModem(Card::kPhonebook, std::string(28, '\xFF') + MsisdnRecord(u"Me", u"+4915112345678")));
  ASSERT_NO_FATAL_FAILURE(Open());
  // Waited for separately, since the label may be filled in after the list has loaded.
  ASSERT_TRUE(WaitUntil([&] { return window_->OwnNumber() == u"+4915112345678"; }));
  ASSERT_TRUE(WaitUntil([] { return Shown("\"My No. +4915112345678\""); })) << platform::ui::Snapshot();

  // The callback issues the code it is given as an IoControl on a handle of its own, without
  // buffers, and closes that handle again.
  CSimRil writer([this](uint32_t code) {
    uint64_t open = device_->Open(u"RIL1:");
    uint32_t actual = 0;
    device_->IoControl(open, code, nullptr, 0, nullptr, 0, &actual);
    device_->Close(open);
  });
  ASSERT_TRUE(writer.Initialize(0));
  ASSERT_TRUE(writer.GetRecordInfo(kEfMsisdn));
  const std::string record = MsisdnRecord(u"Me", u"0700");
  // Fills record 1, which was empty. It now comes before record 2, so the label changes from
  // +4915112345678 to 0700.
  ASSERT_TRUE(writer.UpdateRecord(1, kEfMsisdn, std::span(reinterpret_cast<const uint8_t*>(record.data()), record.size())));
  ASSERT_TRUE(WaitUntil([] { return Shown("\"My No. 0700\""); })) << platform::ui::Snapshot();
  writer.Deinitialize();

  // Read before the change, so that the wait below needs a load newer than this one.
  const uint32_t loads = window_->loads();
  modem_->WithInterpreter([](modem::Interpreter& m) {
    // Changed directly in the modem, with the used count kept in step; the window learns of it
    // through the event sent next.
    m.sim().phonebook[9] = {"555", 129, "Added"};
    ++m.sim().phonebook_used;
  });
  const int32_t adn_changed = -3;
  // The event is handed straight to the session on the test's thread, without going through the
  // driver.
  session_.OnNotify(ril::kNotifySimDataChange, &adn_changed, sizeof adn_changed);
  ASSERT_TRUE(WaitUntil([&] { return window_->loads() > loads && Names().size() == 4u; }));
  EXPECT_EQ(Names().front(), u"Added/555");
}

// The configuration: without Enable_SDN the service numbers are not offered, Disable_OwnNumber
// leaves out the own numbers, CToSim_Type 1 the options; with Enable_PBCMsg a change made away
// from the phone is told at start.
TEST_F(PhonebookWindowRilTest, TheConfigurationShapesTheMenuAndTellsAnOutsideChange) {
  ASSERT_NO_FATAL_FAILURE(SetConfig(u"Disable_OwnNumber", 1));
  ASSERT_NO_FATAL_FAILURE(SetConfig(u"CToSim_Type", 1));
  ASSERT_NO_FATAL_FAILURE(SetConfig(u"Enable_PBCMsg", 1));
  platform::ClearMessageBoxesShown();
  // In place before the window opens, because the box comes up during its start.
  platform::SetMessageBoxResponder([](const platform::MessageBoxRecord&) { return IDOK; });
  ASSERT_NO_FATAL_FAILURE(StartModem());
  // Set after the modem is ready and before the window asks for it with AT+CPBC.
  modem_->WithInterpreter([](modem::Interpreter& m) { m.sim().phonebook_changed = true; });
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_TRUE(WaitUntil([] { return !platform::MessageBoxesShown().empty(); }));
  EXPECT_EQ(platform::MessageBoxesShown()[0].text, u"Address book data is updated. Please check.");
  EXPECT_TRUE(Sent("AT+CPBC"));
  platform::SetMessageBoxResponder(nullptr);
  Act("softkey 1");
  // One command that must be present is awaited first; without an open menu, the checks for
  // missing commands would pass for nothing.
  ASSERT_TRUE(WaitUntil([] { return Shown("menu 40030 "); })) << platform::ui::Snapshot();
  EXPECT_FALSE(Shown("menu 40038 ")) << "no service numbers";
  EXPECT_FALSE(Shown("menu 40034 ")) << "no own numbers";
  EXPECT_FALSE(Shown("menu 40031 ")) << "no options";
  // Choosing Refresh closes the menu before the test ends.
  Act("menu 40008");
}

// The SIM information over the platform's SIM manager: the phonebook's size and fill, the limits
// of the driver's +CPBF answer and the SIM's message storage.
TEST_F(PhonebookWindowRilTest, SimInformationComesFromTheDriver) {
  ASSERT_NO_FATAL_FAILURE(StartModem());
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_NO_FATAL_FAILURE(Choose(kCmdSimInformation));
  // 12 and 3 are the total and used counts that StartModem gave the SIM.
  ASSERT_TRUE(WaitUntil([] { return Shown("\"Total phonebook size:\\t12\""); })) << platform::ui::Snapshot();
  EXPECT_TRUE(Shown("\"No. of phonebook entries:\\t3\""));
  EXPECT_TRUE(Shown("\"Max. length for name:\\t18\""));
  EXPECT_TRUE(Shown("\"Max. length for phone number:\\t20\""));
  // The label alone is checked; the capacity itself is left open.
  EXPECT_TRUE(Shown("\"SMS message storage capacity:\\t")) << platform::ui::Snapshot();
  EXPECT_TRUE(Sent("AT+CSMS?;+CPMS?"));
  Act("softkey 0");  // OK
  ASSERT_TRUE(WaitUntil([] { return !Shown("\"Total phonebook size:"); }));
}

// A USIM whose entry 5 (Anton) has a second number: the window's USIM session reads it at the call,
// the chooser offers both numbers, and the one chosen is dialled at the modem.
TEST_F(PhonebookWindowRilTest, TheCallChooserOffersTheUsimsSecondNumber) {
  // Written as 19 bytes and then filled with 0xFF to 32, the record length the file is registered
  // with below. StartModem has no parameter for such files, so this test sets its own options.
  std::string pbr = {'\xA8', 5, '\xC0', 3, 0x4F, 0x3A, 1, '\xA9', 10, '\xCA', 3, 0x4F, 0x50, 5, '\xC4', 3, 0x4F, 0x11, 6};
  pbr.resize(32, '\xFF');
  Options options;
  options.modem = [pbr](modem::Interpreter& m) {
    m.sim().type = 2;
    m.sim().usim_files[0x4F30] = {32, pbr};
    // Three files without content: 250 records of 2 bytes, 10 of 22 and 10 of 17, filled with 0xFF
    // so that the writer below finds free room.
    m.sim().phonebook_files[1] = {2, std::string(250 * 2, '\xFF')};
    m.sim().phonebook_files[2] = {22, std::string(10 * 22, '\xFF')};
    m.sim().phonebook_files[6] = {17, std::string(10 * 17, '\xFF')};
    m.sim().phonebook_total = 12;
    m.sim().phonebook = {{2, {"+491711234567", 145, "Zora"}}, {5, {"0301234", 129, "Anton"}}, {7, {"112", 129, "Mia"}}};
    m.sim().phonebook_used = 3;
  };
  Start(options);
  ASSERT_TRUE(driver_->WaitForReadyState(ril::kReadyPhonebook, ril::harness::kLongWait));
  ASSERT_TRUE(session_.Initialize(kRilClassesPhonebookWindow));
  {
    // A separate session stores the second number and is gone before the window's session starts,
    // so the number offered later must have come from the card.
    CUsimPhonebook writer([](uint32_t) {});
    ASSERT_TRUE(writer.Initialize(0));
    // The structure is loaded before the write, which has to find the file for entry 5's extra
    // number.
    writer.LoadStructure({});
    ASSERT_TRUE(writer.WriteExtraField(5, kSlotAnr1, kNoRecord, u"0700"));
    writer.Deinitialize();
  }
  // A local that the window points to, so it must outlive the window's thread; the test therefore
  // closes the window itself at its end.
  CUsimPhonebook usim([](uint32_t) {});
  ASSERT_TRUE(usim.Initialize(0));
  // Done by hand instead of through Open, because the USIM session has to be set before the thread
  // starts.
  window_ = std::make_unique<CPhonebookWindow>(sim_, nullptr);
  window_->set_phonebook_session(&session_);
  window_->set_usim_session(&usim);
  thread_ = std::thread([this] { window_->Run(); });
  ASSERT_TRUE(WaitUntil([&] { return window_->loads() >= 1; }));
  platform::telephony::ClearPhoneMakeCallRequests();
  Act("select 1000 0");  // Anton
  ASSERT_NO_FATAL_FAILURE(Choose(kCmdCall));
  ASSERT_TRUE(WaitUntil([] { return Shown("softkey 0 enabled=1 \"Call\""); })) << platform::ui::Snapshot();
  EXPECT_TRUE(Shown("\"0301234\""));
  EXPECT_TRUE(Shown("\"0700\""));
  const size_t from = modem_->Transcript().size();
  // Row 0 is the entry's own number 0301234, row 1 the additional 0700.
  Act("select 1030 1");
  Act("softkey 0");
  EXPECT_TRUE(WaitUntil([&] { return Sent("ATD0700;", from); })) << platform::ui::Snapshot();
  PostMessage(window_->window(), WM_CLOSE, 0, 0);
  // Joined before the USIM session is ended, so the window cannot use it afterwards. TearDown then
  // finds nothing to join.
  thread_.join();
  usim.Deinitialize();
}

// EF SDN: a number continued by EF EXT3 record 2, a record with neither name nor number (no row).
TEST_F(PhonebookWindowRilTest, ServiceNumbersListTheContinuedNumbers) {
  std::string taxi = MsisdnRecord(u"Taxi", u"12345678901234567890");
  // The record's last byte points to the extension record, here number 2.
  taxi.back() = '\x02';
  std::string ext3(26, '\xFF');
  // Records are 13 bytes long, so offset 13 begins record 2; record 1 stays empty. Its digits 99
  // follow the 20 digits of the main record and give the 22-digit number checked below.
  ext3[13] = 2;
  ext3[14] = 1;
  ext3[15] = '\x99';
  ASSERT_NO_FATAL_FAILURE(SetConfig(u"Enable_SDN", 1));
  ASSERT_NO_FATAL_FAILURE(StartModem(Card::kPhonebook, {}, taxi + std::string(28, '\xFF') + MsisdnRecord(u"Help", u"112"), ext3));
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_NO_FATAL_FAILURE(Choose(kCmdServiceNumbers));
  // The first column holds the record number, so Help shows 3 although it is the second row.
  ASSERT_TRUE(WaitUntil([] { return Shown("\"3\\tHelp\\t112\""); })) << platform::ui::Snapshot();
  EXPECT_TRUE(Shown("\"1\\tTaxi\\t1234567890123456789099\""));
  EXPECT_FALSE(Shown("\"2\\t\\t\"")) << "the empty record gives no row";
  // "Call" on the selected row: the phone library dials it through the driver.
  platform::telephony::ClearPhoneMakeCallRequests();
  const size_t from = modem_->Transcript().size();
  // Row 1, not 2: the empty record between Taxi and Help takes no row.
  Act("select 1023 1");  // Help, 112
  Act("softkey 0");
  ASSERT_TRUE(WaitUntil([] { return platform::telephony::PhoneMakeCallRequests().size() == 1u; }));
  EXPECT_EQ(platform::telephony::PhoneMakeCallRequests()[0].number, u"112");
  EXPECT_EQ(platform::telephony::PhoneMakeCallRequests()[0].flags, 0x41u);
  EXPECT_TRUE(WaitUntil([&] { return Sent("ATD112;", from); }));
  Act("softkey 1");  // Exit
  ASSERT_TRUE(WaitUntil([] { return !Shown("Service Numbers"); }));
}

}  // namespace
}  // namespace cardkeeper
