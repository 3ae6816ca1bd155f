// The Time Zones and TTY pages in this process's sheet, as the Phone sheet's host shows them,
// over the audio device WAV1: that the device manager of this process loads: what they show at
// start, what OK writes (and does not), and the refusal of a TTY change.
#include <gtest/gtest.h>

#include <memory>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "platform/devices/device_manager.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "platform/ui/probe/probe.h"
#include "platform/ui/probe/tree_line.h"
#include "platform/ui/propsheet/propsheet.h"
#include "platform/ui/propsheet/shellext.h"
#include "platform/testing/eventually.h"

namespace {

constexpr CLSID kClsid = {0x2C51FDE9, 0x39A0, 0x4DF7, {0x8C, 0x59, 0x9A, 0x41, 0xEE, 0x06, 0x04, 0x97}};
// The tests write this key under HKEY_LOCAL_MACHINE. Its Show and Hide values choose the page the
// extension adds, and a test must set them before RunSheet.
constexpr char16_t kSettings[] = u"SOFTWARE\\OEM\\Callprefs";
constexpr char16_t kWaveKey[] = u"Drivers\\BuiltIn\\WaveDev";
constexpr char16_t kRilKey[] = u"Drivers\\BuiltIn\\RIL";

// One record as WAV1: returns it. WaveMessages casts the raw bytes to an array of these, so field
// order and the 20-byte size must match what the driver writes.
struct WaveMessage {
  DWORD device, message, user, parameter1, parameter2;
};

// The callback that AddPages calls for a page. The LPARAM carries the address of RunSheet's
// vector, and TRUE tells the extension that the page was accepted.
BOOL AddPage(HPROPSHEETPAGE page, LPARAM pages) {
  reinterpret_cast<std::vector<HPROPSHEETPAGE>*>(pages)->push_back(page);
  return TRUE;
}

// The tree line of control `id`, empty while there is none.
std::string LineOf(int id) { return platform::ui::TreeLineOf(platform::ui::Snapshot(), id); }

using platform::testing::Eventually;

// Each test selects one page through the registry, calls StartAudio if it needs the driver, and
// then calls RunSheet. Results are checked after RunSheet returns, when the sheet thread has
// ended.
class CallprefsPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(platform::com::RegisterServerModule(u"\\Windows\\Callprefs.dll"), S_OK);
    // RunSheet insists on exactly one page, so the More page is kept out while another page is
    // under test. MorePageTest turns this back to 0.
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettings, u"HideMorePage", 1);
    // The tests compare the exact number of boxes and index them from 0, so the list must start
    // empty.
    platform::ClearMessageBoxesShown();
  }
  // Releases in reverse order of use: the probe stops first, then the handle to WAV1: closes
  // before the manager that loaded the device goes, and the extension's library is unloaded while
  // COM is still initialized. A test that never called StartAudio has an invalid handle and a null
  // manager, and both steps then do nothing.
  void TearDown() override {
    platform::ui::StopProbe();
    if (wave_ != INVALID_HANDLE_VALUE) CloseHandle(wave_);
    manager_.reset();
    CoFreeUnusedLibraries();
    CoUninitialize();
  }
  // Imports the driver's registry entries, loads the one driver they name and opens it. The import
  // must come before LoadAll, and InstallInProcess before CreateFile, so that the WAV1: name can
  // be resolved. Tests that set values under kWaveKey do so before this call.
  void StartAudio() {
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportFile(WAVEDEV_REG, &error), ERROR_SUCCESS) << error.message;
    manager_ = std::make_unique<platform::devices::DeviceManager>();
    manager_->InstallInProcess();
    ASSERT_EQ(manager_->LoadAll(), 1u);
    wave_ = CreateFile(u"WAV1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(wave_, INVALID_HANDLE_VALUE);
  }
  // The messages WAV1: took, oldest first.
  std::vector<WaveMessage> WaveMessages() {
    // There is room for 32 records, or 640 bytes. The driver reports the bytes it wrote, so 40
    // bytes returned become 2 records. Reading does not empty the driver's list: a second call in
    // the same test returns the earlier messages again, followed by the new ones.
    std::vector<WaveMessage> records(32);
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(wave_, 0x001D0010, nullptr, 0, records.data(),
                                static_cast<DWORD>(records.size() * sizeof(WaveMessage)), &returned, nullptr));
    records.resize(returned / sizeof(WaveMessage));
    return records;
  }

  // Shows the sheet on its own thread with the extension's pages, waits for control `id`, runs
  // `drive` on it, then presses OK and waits for the sheet's end.
  void RunSheet(int id, const std::function<void(const std::string& line)>& drive) {
    // The assertions that can leave this method stand before the thread starts. After that point
    // only EXPECT is used, because returning with an unjoined std::thread would terminate the
    // process.
    IShellPropSheetExt* ext = nullptr;
    ASSERT_EQ(CoCreateInstance(kClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IShellPropSheetExt,
                               reinterpret_cast<void**>(&ext)),
              S_OK);
    std::vector<HPROPSHEETPAGE> pages;
    ext->AddPages(AddPage, reinterpret_cast<LPARAM>(&pages));
    ext->Release();
    // A second page would mean that another Show or Hide value is also in effect, and
    // header.nPages below is fixed at 1.
    ASSERT_EQ(pages.size(), 1u);
    // PropertySheet blocks until the sheet closes, so it runs on its own thread while the test
    // thread drives the controls. The captured pages stay valid because of the join below.
    std::thread sheet([&] {
      PROPSHEETHEADER header{};
      header.dwSize = sizeof header;
      header.pszCaption = u"Phone";
      header.nPages = 1;
      header.phpage = pages.data();
      PropertySheet(&header);
    });
    std::string line;
    // The lambda keeps the line it found, so `drive` gets the control's state at start. If the
    // control does not appear in time, the test is marked as failed and `drive` runs with an empty
    // line.
    EXPECT_TRUE(Eventually([&] { return !(line = LineOf(id)).empty(); }));
    // An ASSERT inside `drive` returns from the lambda alone, so OK is still pressed and the
    // thread is still joined.
    drive(line);
    std::string answer;
    EXPECT_TRUE(platform::ui::Act("click 1", &answer)) << answer;
    // What OK writes or sends is complete once the thread has ended, so callers may read the
    // registry, the driver and the message boxes without waiting.
    sheet.join();
  }
  // Sets the box to the given state instead of toggling it, so asking for the state it already has
  // leaves it as it is.
  void Check(int id, bool on) {
    std::string answer;
    EXPECT_TRUE(platform::ui::Act("check " + std::to_string(id) + (on ? " 1" : " 0"), &answer)) << answer;
  }

  // Declared first, so it is constructed before the device manager and destroyed after it.
  platform::testing::TestDevice device_;
  std::unique_ptr<platform::devices::DeviceManager> manager_;
  HANDLE wave_ = INVALID_HANDLE_VALUE;
};

// Starting from 2 tells a skipped write from a written "off": the box shows unchecked, and if OK
// stored that state the value would become 0. It has to remain 2.
TEST_F(CallprefsPagesTest, TimeZonesWritesNitzEnableOnlyWhenChanged) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettings, u"ShowNitzPage", 1);
  struct Case {
    const char* name;
    DWORD start;
    bool check;
    bool shown_checked;
    DWORD after;
  };
  const std::vector<Case> cases = {
      {"2 shows off, unchanged writes nothing", 2, false, false, 2},
      {"2 checked writes 1", 2, true, false, 1},
      {"1 unchecked writes 0", 1, false, true, 0},
      {"1 left on writes nothing", 1, true, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The sheet of the case before has left its own result in this value, so each case sets its
    // start again.
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kRilKey, u"NITZEnable", c.start);
    RunSheet(1230, [&](const std::string& line) {
      EXPECT_NE(line.find("text=\"Automatic change time zone and clock.\""), std::string::npos) << line;
      EXPECT_NE(line.find(c.shown_checked ? "checked=1" : "checked=0"), std::string::npos) << line;
      Check(1230, c.check);
    });
    // The default of 99 is not an expected result, so a deleted value fails here and is not taken
    // for 0.
    EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kRilKey, u"NITZEnable", 99), c.after);
  }
}

// A stored mode of 2 is shown as unchecked, and OK on the untouched page still sends a change to
// 0. This differs from a stored 1, where an untouched page sends nothing, as the next test checks.
TEST_F(CallprefsPagesTest, TtyModeTwoShowsOffAndApplyingUnchangedSendsOff) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettings, u"ShowTtyPage", 1);
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kWaveKey, u"TtyMode", 2);
  StartAudio();
  RunSheet(1007, [](const std::string& line) {
    EXPECT_NE(line.find("text=\"Enable TTY support\""), std::string::npos) << line;
    EXPECT_NE(line.find("checked=0"), std::string::npos) << line;
  });
  const auto messages = WaveMessages();
  // Opening the page produces message 136, and applying a change produces message 135 with the new
  // state in parameter1. Here both appear, in that order.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].message, 136u);
  EXPECT_EQ(messages[1].message, 135u);
  EXPECT_EQ(messages[1].parameter1, 0u);
  EXPECT_EQ(messages[1].device, 0u);
  EXPECT_EQ(messages[1].parameter2, 0u);
  EXPECT_TRUE(platform::MessageBoxesShown().empty());
}

TEST_F(CallprefsPagesTest, TtyOnIsSentAndAnUnchangedPageSendsNothing) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettings, u"ShowTtyPage", 1);
  StartAudio();
  RunSheet(1007, [&](const std::string&) { Check(1007, true); });
  auto messages = WaveMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].message, 135u);
  EXPECT_EQ(messages[1].parameter1, 1u);

  // The second sheet asks the driver again and must show the state that the first sheet sent.
  RunSheet(1007, [](const std::string& line) { EXPECT_NE(line.find("checked=1"), std::string::npos) << line; });
  messages = WaveMessages();
  // The driver's list runs on across sheets: 136 and 135 from the first one, then a single 136
  // from the second. A third entry of 135 would mean that the untouched page had sent a change.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[2].message, 136u);
}

// RefuseTtyMode makes the driver reject the change. RunSheet returns only when the sheet thread
// ends, so reaching the checks below also shows that the refusal does not keep the sheet open.
TEST_F(CallprefsPagesTest, RefusedTtyChangeShowsMessage154AndThePageEnds) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettings, u"ShowTtyPage", 1);
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kWaveKey, u"RefuseTtyMode", 1);
  StartAudio();
  RunSheet(1007, [&](const std::string&) { Check(1007, true); });
  const auto boxes = platform::MessageBoxesShown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Unable to change TTY mode, Please try again.");
  EXPECT_EQ(boxes[0].caption, u"TTY");
  EXPECT_EQ(boxes[0].type, 0x40030u);
}

// StartAudio is left out on purpose, so there is no WAV1: to ask or to change. The box falls back
// to unchecked, and the failed change gives the same text as a refused one.
TEST_F(CallprefsPagesTest, WithoutTheAudioDeviceTheBoxIsOffAndAChangeFails) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettings, u"ShowTtyPage", 1);
  RunSheet(1007, [&](const std::string& line) {
    EXPECT_NE(line.find("checked=0"), std::string::npos) << line;
    Check(1007, true);
  });
  const auto boxes = platform::MessageBoxesShown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Unable to change TTY mode, Please try again.");
}

// ---- More ----

constexpr char16_t kPickupKey[] = u"ControlPanel\\AutoPickUp";
constexpr char16_t kPhoneKey[] = u"ControlPanel\\Phone";
constexpr char16_t kBroadcastKey[] = u"ControlPanel\\CellBroadcast";
// The key under HKEY_LOCAL_MACHINE where the records given to the SMS library are found: Count
// holds their number, and Record0, Record1 and so on hold the bytes.
constexpr char16_t kSmsKey[] = u"Software\\CallprefsTest\\Sms";
// The default for registry reads where 0 is a valid result. A value that does not exist comes back
// as 0xDEAD, which lets a test check that it was deleted.
constexpr DWORD kMissing = 0xDEAD;

DWORD Cu(const char16_t* key, const char16_t* name) {
  return platform::reg::ReadDword(HKEY_CURRENT_USER, key, name, kMissing);
}

// The records the SMS library was given, in order, as 32-bit words.
std::vector<std::vector<uint32_t>> SmsRecords() {
  std::vector<std::vector<uint32_t>> records;
  const DWORD count = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kSmsKey, u"Count", 0);
  HKEY key = nullptr;
  // With no key there were no records, so the result is empty and not an error. Tests that expect
  // nothing to be sent rely on this.
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSmsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return records;
  for (DWORD i = 0; i < count; ++i) {
    // 2100 words are 8400 bytes, far above the largest record expected here, which has 50 ranges
    // and 420 bytes. A record that did not fit would fail the query below.
    std::vector<uint32_t> words(2100);
    DWORD bytes = static_cast<DWORD>(words.size() * 4);
    const std::u16string name = u"Record" + platform::ToUtf16(std::to_string(i));
    EXPECT_EQ(RegQueryValueEx(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(words.data()), &bytes),
              ERROR_SUCCESS);
    // The query has replaced the buffer size with the stored size, so a record of 28 bytes is cut
    // to 7 words.
    words.resize(bytes / 4);
    records.push_back(std::move(words));
  }
  RegCloseKey(key);
  return records;
}

// Stores channel `d` under its own itemN key. It does not touch TotalItems, which the test must
// set to cover the items, and it writes no Name, so the row shows an empty text.
void AddChannel(int d, DWORD number, DWORD checked) {
  const std::u16string key = std::u16string(kBroadcastKey) + u"\\item" + platform::ToUtf16(std::to_string(d));
  platform::reg::WriteDword(HKEY_CURRENT_USER, key, u"Number", number);
  platform::reg::WriteDword(HKEY_CURRENT_USER, key, u"bChecked", checked);
}

// Drives the More page, the channel dialog opened from it and the editor opened from that dialog.
// The inner dialogs run on the sheet's thread, so the tests poll for their effects instead of
// reading them at once.
class MorePageTest : public CallprefsPagesTest {
 protected:
  void SetUp() override {
    CallprefsPagesTest::SetUp();
    // The base SetUp hides this page, so the value must be changed after that call.
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettings, u"HideMorePage", 0);
  }
  // Rows count from 0: row 3 of the ring list, control 203, stands for 4 rings.
  void Select(int id, int row) { Act("select " + std::to_string(id) + " " + std::to_string(row)); }
  void Act(const std::string& request) {
    std::string answer;
    EXPECT_TRUE(platform::ui::Act(request, &answer)) << request << ": " << answer;
  }
  // Posts `command` to the dialog that holds control `id`.
  void Post(int id, WPARAM command) {
    // The tree line starts with the window handle in hexadecimal. If the control is gone the line
    // is empty, the handle stays 0 and the assertion below stops the helper.
    unsigned long long handle = 0;
    std::sscanf(LineOf(id).c_str(), " %llx", &handle);
    HWND dialog = GetParent(reinterpret_cast<HWND>(static_cast<uintptr_t>(handle)));
    ASSERT_NE(dialog, nullptr) << id;
    // PostMessage returns before the dialog has handled the command, so callers must wait for the
    // result with RowsAre, Shows, ConfirmBoxes or Eventually before they go on.
    PostMessage(dialog, WM_COMMAND, command, 0);
  }
  bool Shows(int id, const std::string& text) {
    return Eventually([&] { return LineOf(id).find(text) != std::string::npos; });
  }
  // The rows of the channel list as the tree shows them.
  std::string Rows() {
    // Finds the line of list 229 and collects the lines after it up to the first one that is not a
    // row. Indentation is cut, so a result looks like: row 0 selected=0 checked=1 "50", with a
    // newline after each row. A closed dialog and an empty list both give an empty string.
    const std::string tree = platform::ui::Snapshot();
    const size_t at = tree.find(" id=229 ");
    if (at == std::string::npos) return "";
    std::string rows;
    std::istringstream lines(tree.substr(tree.find('\n', at) + 1));
    for (std::string line; std::getline(lines, line);) {
      const size_t row = line.find("row ");
      if (row == std::string::npos) break;
      rows += line.substr(row) + "\n";
    }
    return rows;
  }
  // Compares the whole text, so order, selection, check state and the final newline all have to
  // match.
  bool RowsAre(const std::string& rows) {
    return Eventually([&] { return Rows() == rows; });
  }
  // The channel dialog of the More page, opened with broadcast on.
  void OpenChannels() {
    // The button 215 is disabled while broadcast is off, so the box must be checked before the
    // click.
    Check(214, true);
    Act("click 215");
    ASSERT_TRUE(Eventually([&] { return !LineOf(229).empty(); }));
  }
  // Presses nothing: it waits until at least `count` boxes have been recorded. The count runs from
  // SetUp, so a second box in the same test needs 2.
  void ConfirmBoxes(size_t count) {
    ASSERT_TRUE(Eventually([&] { return platform::MessageBoxesShown().size() >= count; }));
  }
  // The SIM's lists as the driver copies them; the identifier list's size limits the selection.
  void Sim(const std::vector<DWORD>& cbmi, DWORD low, DWORD high, DWORD size = 0) {
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettings, u"EnableSIMCellBroadcast", 1);
    // A `size` of 0 means the length of the list. A larger one leaves room for further channels:
    // one identifier with size 5 lets the test add more before the limit is reached.
    platform::reg::WriteDword(HKEY_CURRENT_USER, kBroadcastKey, u"CBMI_Size",
                              size != 0 ? size : static_cast<DWORD>(cbmi.size()));
    platform::reg::WriteDword(HKEY_CURRENT_USER, kBroadcastKey, u"CBMIR_Size", 1);
    for (size_t i = 0; i < cbmi.size(); ++i) {
      platform::reg::WriteDword(HKEY_CURRENT_USER, u"ControlPanel\\CellBroadcast\\CBMI",
                                u"CBMI" + platform::ToUtf16(std::to_string(i)), cbmi[i]);
    }
    // The single range includes both ends, so 4352 to 4352 is one channel. A low end above the
    // high end, such as 60 to 59, adds none.
    platform::reg::WriteDword(HKEY_CURRENT_USER, u"ControlPanel\\CellBroadcast\\CBMIR", u"CBMIRMin0", low);
    platform::reg::WriteDword(HKEY_CURRENT_USER, u"ControlPanel\\CellBroadcast\\CBMIR", u"CBMIRMax0", high);
  }
  // The default "-" tells an item without a Name from one whose name is empty.
  std::u16string ItemName(int d) {
    return platform::reg::ReadString(HKEY_CURRENT_USER,
                                     std::u16string(kBroadcastKey) + u"\\item" + platform::ToUtf16(std::to_string(d)),
                                     u"Name", u"-");
  }
  DWORD Item(int d, const char16_t* name) {
    return platform::reg::ReadDword(HKEY_CURRENT_USER,
                                    std::u16string(kBroadcastKey) + u"\\item" + platform::ToUtf16(std::to_string(d)),
                                    name, kMissing);
  }
};

// The stored 99 is there so that its deletion can be seen. OK writes both pickup values even
// though nothing was changed, and 3 is the ring count shown when none is stored.
TEST_F(MorePageTest, PickupOffShowsThreeRingsAndDeletesAutoAns) {
  platform::reg::WriteDword(HKEY_CURRENT_USER, kPhoneKey, u"AutoAns", 99);
  RunSheet(203, [&](const std::string& line) {
    EXPECT_NE(line.find("enabled=0"), std::string::npos) << line;
    EXPECT_NE(line.find("\"3\""), std::string::npos) << line;
    EXPECT_NE(LineOf(212).find("checked=0"), std::string::npos);
  });
  EXPECT_EQ(Cu(kPickupKey, u"AutoPickUp"), 0u);
  EXPECT_EQ(Cu(kPickupKey, u"Ring"), 3u);
  EXPECT_EQ(Cu(kPhoneKey, u"AutoAns"), kMissing);
}

// AutoAns is the ring count times the base: 4 rings with the default base of 5 give 20, and with
// base 2 they give 8.
TEST_F(MorePageTest, PickupOnWritesRingsAndAutoAnsFromTheBase) {
  struct Case {
    const char* name;
    std::optional<DWORD> base;
    DWORD auto_ans;
  };
  const std::vector<Case> cases = {{"base missing", std::nullopt, 20}, {"base 0 counts as 5", 0, 20}, {"base 2", 2, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case without a base must come first, because the later cases leave AutoAnsBase in the
    // registry.
    if (c.base) platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettings, u"AutoAnsBase", *c.base);
    // The case before stored 1. Starting from 0 again makes the check below enable the ring list
    // each time.
    platform::reg::WriteDword(HKEY_CURRENT_USER, kPickupKey, u"AutoPickUp", 0);
    RunSheet(203, [&](const std::string&) {
      Check(212, true);
      EXPECT_NE(LineOf(203).find("enabled=1"), std::string::npos) << LineOf(203);
      Select(203, 3);
    });
    EXPECT_EQ(Cu(kPickupKey, u"AutoPickUp"), 1u);
    EXPECT_EQ(Cu(kPickupKey, u"Ring"), 4u);
    EXPECT_EQ(Cu(kPhoneKey, u"AutoAns"), c.auto_ans);
  }
}

TEST_F(MorePageTest, StoredPickupIsShownAndABadRingCountShowsTheDefault) {
  platform::reg::WriteDword(HKEY_CURRENT_USER, kPickupKey, u"AutoPickUp", 1);
  platform::reg::WriteDword(HKEY_CURRENT_USER, kPickupKey, u"Ring", 7);
  RunSheet(203, [&](const std::string& line) {
    EXPECT_NE(line.find("\"7\""), std::string::npos) << line;
    EXPECT_NE(LineOf(212).find("checked=1"), std::string::npos);
  });
  // 7 rings times the default base of 5.
  EXPECT_EQ(Cu(kPhoneKey, u"AutoAns"), 35u);
  // 11 is not accepted as a ring count. The page shows 3, and OK then replaces the stored 11 with
  // it.
  platform::reg::WriteDword(HKEY_CURRENT_USER, kPickupKey, u"Ring", 11);
  RunSheet(203, [&](const std::string& line) { EXPECT_NE(line.find("\"3\""), std::string::npos) << line; });
  EXPECT_EQ(Cu(kPickupKey, u"Ring"), 3u);
}

// 120 checked channels and the channel list (CH0): the stop record, then 50, 50 and 21 ranges,
// the last one 0..0, in the language's bit.
TEST_F(MorePageTest, NormalModeSendsTheChannelsInChunksOfFifty) {
  platform::reg::WriteDword(HKEY_CURRENT_USER, kBroadcastKey, u"Enable", 1);
  platform::reg::WriteDword(HKEY_CURRENT_USER, kBroadcastKey, u"CH0", 1);
  platform::reg::WriteDword(HKEY_CURRENT_USER, kBroadcastKey, u"Language", 1);
  platform::reg::WriteDword(HKEY_CURRENT_USER, kBroadcastKey, u"TotalItems", 121);
  // Item d gets number 1000 + d, except item 60, which is unchecked and has a number that would
  // stand out if it were sent.
  for (int d = 0; d < 121; ++d) AddChannel(d, d == 60 ? 9999 : 1000 + d, d == 60 ? 0 : 1);
  RunSheet(214, [&](const std::string& line) {
    EXPECT_NE(line.find("checked=1"), std::string::npos) << line;
    EXPECT_NE(LineOf(215).find("enabled=1"), std::string::npos);
  });
  const auto records = SmsRecords();
  ASSERT_EQ(records.size(), 4u);
  // The first word is the record's size in bytes: 7 words make 28.
  EXPECT_EQ(records[0], (std::vector<uint32_t>{28, 5, 1, 0, 0, 0, 0xFFFF}));
  std::vector<uint32_t> sent;
  const uint32_t counts[] = {50, 50, 21};
  // A record has five header words, with size, 7, range count, language bit and 1, followed by a
  // first and last number for each range. The third one has 21 ranges, so 20 + 8 * 21 = 188 bytes
  // or 47 words. Language 1 is sent as 0x4.
  for (int r = 0; r < 3; ++r) {
    const auto& record = records[r + 1];
    ASSERT_EQ(record.size(), 5 + 2 * counts[r]);
    EXPECT_EQ(record[0], 20 + 8 * counts[r]);
    EXPECT_EQ((std::vector<uint32_t>(record.begin() + 1, record.begin() + 5)),
              (std::vector<uint32_t>{7, counts[r], 0x4, 1}));
    for (uint32_t i = 0; i < counts[r]; ++i) {
      // A single channel travels as a range that starts and ends at its own number.
      EXPECT_EQ(record[5 + 2 * i], record[6 + 2 * i]);
      sent.push_back(record[5 + 2 * i]);
    }
  }
  ASSERT_EQ(sent.size(), 121u);
  // 1059 is followed directly by 1061, so item 60 was skipped without leaving a gap. The final 0
  // comes from CH0.
  EXPECT_EQ(sent[59], 1059u);
  EXPECT_EQ(sent[60], 1061u);
  EXPECT_EQ(sent.back(), 0u);
  EXPECT_EQ(Cu(kBroadcastKey, u"Enable"), 1u);
}

// The stored channel is checked but must not be sent once broadcast is off. Unlike the SIM mode,
// this mode shows no notice.
TEST_F(MorePageTest, BroadcastSwitchedOffSendsOnlyTheStopRecord) {
  platform::reg::WriteDword(HKEY_CURRENT_USER, kBroadcastKey, u"Enable", 1);
  platform::reg::WriteDword(HKEY_CURRENT_USER, kBroadcastKey, u"TotalItems", 1);
  AddChannel(0, 50, 1);
  RunSheet(214, [&](const std::string&) {
    Check(214, false);
    EXPECT_NE(LineOf(215).find("enabled=0"), std::string::npos);
  });
  const auto records = SmsRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], (std::vector<uint32_t>{28, 5, 1, 0, 0, 0, 0xFFFF}));
  EXPECT_EQ(Cu(kBroadcastKey, u"Enable"), 0u);
  EXPECT_TRUE(platform::MessageBoxesShown().empty());
}

TEST_F(MorePageTest, HiddenFunctionsHideTheirGroups) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettings, u"HiddenFDNFunction", 1);
  RunSheet(214, [&](const std::string& line) {
    EXPECT_NE(line.find("visible=1"), std::string::npos) << line;
    EXPECT_NE(LineOf(216).find("visible=0"), std::string::npos);
    EXPECT_NE(LineOf(217).find("visible=0"), std::string::npos);
  });
  // The registry keeps the first setting, so it is reset here; otherwise both groups would be
  // hidden in the second sheet.
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettings, u"HiddenFDNFunction", 0);
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettings, u"HiddenBCFunction", 1);
  RunSheet(217, [&](const std::string& line) {
    EXPECT_NE(line.find("visible=1"), std::string::npos) << line;
    for (int id : {213, 214, 215}) EXPECT_NE(LineOf(id).find("visible=0"), std::string::npos) << id;
  });
}

// The SIM mode without a radio: the SIM's lists become the channels, switching broadcast off
// shows the notice and deletes the SIM list without new values; no SMS-library record is sent.
TEST_F(MorePageTest, SimModeImportsTheSimListsAndClearsThemWhenSwitchedOff) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettings, u"EnableSIMCellBroadcast", 1);
  platform::reg::WriteDword(HKEY_CURRENT_USER, kBroadcastKey, u"CBMI_Size", 1);
  platform::reg::WriteDword(HKEY_CURRENT_USER, kBroadcastKey, u"CBMIR_Size", 1);
  platform::reg::WriteDword(HKEY_CURRENT_USER, u"ControlPanel\\CellBroadcast\\CBMI", u"CBMI0", 50);
  platform::reg::WriteDword(HKEY_CURRENT_USER, u"ControlPanel\\CellBroadcast\\CBMIR", u"CBMIRMin0", 4352);
  platform::reg::WriteDword(HKEY_CURRENT_USER, u"ControlPanel\\CellBroadcast\\CBMIR", u"CBMIRMax0", 4355);
  RunSheet(214, [&](const std::string& line) {
    EXPECT_NE(line.find("checked=1"), std::string::npos) << line;
    Check(214, false);
  });
  // One identifier plus the range 4352 to 4355, which is four channels, makes 5 items. They remain
  // stored although the SIM list itself is deleted.
  EXPECT_EQ(Cu(kBroadcastKey, u"TotalItems"), 5u);
  EXPECT_EQ(Cu(kBroadcastKey, u"Enable"), 0u);
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyEx(HKEY_CURRENT_USER, u"ControlPanel\\CellBroadcast\\CBMI", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_TRUE(SmsRecords().empty());
  const auto boxes = platform::MessageBoxesShown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"To disable cell broadcast, the channel settings will be cleared.");
  EXPECT_EQ(boxes[0].caption, u"Channels");
  EXPECT_EQ(boxes[0].type, 0x40u);
}

// No list sizes are stored, so the import brings no channels, and OK shows the notice once.
TEST_F(MorePageTest, SimModeWithBroadcastOnAndNoChannelsSaysSo) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettings, u"EnableSIMCellBroadcast", 1);
  RunSheet(214, [&](const std::string&) { Check(214, true); });
  const auto boxes = platform::MessageBoxesShown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"There is no any channel in list, cell broadcast will not be enabled.");
  EXPECT_EQ(Cu(kBroadcastKey, u"Enable"), 1u);
}

// A new channel in the normal editor: the number field keeps 123 of 1234 typed; Cancel stores
// like OK: the item, CH0 and the language, which the page then sends with channel 0.
TEST_F(MorePageTest, NormalChannelDialogAddsAChannelAndCancelStoresIt) {
  RunSheet(214, [&](const std::string&) {
    OpenChannels();
    // With the channel dialog open, 216 is its channel list box, stored as CH0, and 218 its
    // language list, stored as Language.
    Check(216, true);
    Select(218, 2);
    Act("click 230");
    ASSERT_TRUE(Eventually([&] { return !LineOf(233).empty(); }));
    Act("settext 232 News");
    // Typing sends single characters, so the field's length limit applies to them.
    Act("type 233 1234");
    EXPECT_TRUE(Shows(233, "text=\"123\"")) << LineOf(233);
    Post(232, IDOK);
    EXPECT_TRUE(RowsAre("row 0 selected=0 checked=0 \"News\"\n")) << Rows();
    Post(229, IDCANCEL);
    ASSERT_TRUE(Eventually([&] { return LineOf(229).empty(); }));
  });
  EXPECT_EQ(Cu(kBroadcastKey, u"TotalItems"), 1u);
  EXPECT_EQ(ItemName(0), u"News");
  EXPECT_EQ(Item(0, u"Number"), 123u);
  EXPECT_EQ(Item(0, u"bChecked"), 0u);
  EXPECT_EQ(Cu(kBroadcastKey, u"CH0"), 1u);
  EXPECT_EQ(Cu(kBroadcastKey, u"Language"), 2u);
  const auto records = SmsRecords();
  ASSERT_EQ(records.size(), 2u);
  // The new channel is unchecked, so the one range sent is 0 to 0 from CH0. Language 2 appears as
  // 0x8.
  EXPECT_EQ(records[1], (std::vector<uint32_t>{28, 7, 1, 0x8, 1, 0, 0}));
}

TEST_F(MorePageTest, DeletingTheLastRowDropsItsItemKey) {
  platform::reg::WriteDword(HKEY_CURRENT_USER, kBroadcastKey, u"TotalItems", 2);
  AddChannel(0, 50, 1);
  AddChannel(1, 60, 1);
  RunSheet(214, [&](const std::string&) {
    OpenChannels();
    EXPECT_TRUE(RowsAre("row 0 selected=0 checked=1 \"\"\nrow 1 selected=0 checked=1 \"\"\n")) << Rows();
    Act("hold 229 1");
    // Command 902 of the row's menu deletes, and 901 edits. The test does not answer the question
    // box itself; the deletion goes ahead once the box has been recorded.
    Act("menu 902");
    EXPECT_TRUE(RowsAre("row 0 selected=0 checked=1 \"\"\n")) << Rows();
    Post(229, IDOK);
    ASSERT_TRUE(Eventually([&] { return LineOf(229).empty(); }));
  });
  const auto boxes = platform::MessageBoxesShown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Selected item will be permanently deleted. \r\nContinue?");
  EXPECT_EQ(boxes[0].caption, u"Delete");
  EXPECT_EQ(boxes[0].type, 0x24u);
  EXPECT_EQ(Cu(kBroadcastKey, u"TotalItems"), 1u);
  EXPECT_EQ(Item(0, u"Number"), 50u);
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyEx(HKEY_CURRENT_USER, u"ControlPanel\\CellBroadcast\\item1", 0, KEY_READ, &key), ERROR_SUCCESS);
}

// SIM mode: editing 50 into 4352, which is listed already, removes the row of 50.
TEST_F(MorePageTest, SimChannelEditedIntoAListedNumberIsMerged) {
  // The identifier 50 and the one-channel range give two rows, both checked.
  Sim({50}, 4352, 4352);
  RunSheet(214, [&](const std::string&) {
    OpenChannels();
    const std::string tree = platform::ui::Snapshot();
    const size_t receive = tree.find("\"Receive channel list\"");
    ASSERT_NE(receive, std::string::npos);
    EXPECT_NE(tree.substr(tree.rfind('\n', receive)).find("visible=0"), std::string::npos);
    EXPECT_TRUE(RowsAre("row 0 selected=1 checked=1 \"50\"\nrow 1 selected=0 checked=1 \"4352\"\n")) << Rows();
    Act("hold 229 0");
    Act("menu 901");
    // In SIM mode the editor takes the number in field 232 and hides 233, which holds the number
    // in the normal editor.
    ASSERT_TRUE(Shows(232, "text=\"50\""));
    EXPECT_NE(LineOf(233).find("visible=0"), std::string::npos);
    Act("settext 232 4352");
    Post(232, IDOK);
    EXPECT_TRUE(RowsAre("row 0 selected=1 checked=1 \"4352\"\n")) << Rows();
    Post(229, IDOK);
    ASSERT_TRUE(Eventually([&] { return LineOf(229).empty(); }));
  });
  EXPECT_EQ(Cu(kBroadcastKey, u"TotalItems"), 1u);
  EXPECT_EQ(Item(0, u"Number"), 4352u);
  EXPECT_EQ(Cu(kBroadcastKey, u"Language"), 16u);
  // OK also writes the channels back to the SIM's identifier list, where 4352 now takes the place
  // of 50.
  EXPECT_EQ(platform::reg::ReadDword(HKEY_CURRENT_USER, u"ControlPanel\\CellBroadcast\\CBMI", u"CBMI0", kMissing),
            4352u);
}

// SIM mode: 70000 is refused with the range message and an empty field; 65536 is taken.
TEST_F(MorePageTest, SimChannelNumbersStopAt65536) {
  // The empty range leaves one channel, and the size of 5 keeps the selection limit from
  // interfering when a second is added.
  Sim({50}, 60, 59, 5);
  RunSheet(214, [&](const std::string&) {
    OpenChannels();
    Act("click 230");
    ASSERT_TRUE(Eventually([&] { return !LineOf(232).empty(); }));
    // The field drops the x and keeps the digits, which gives 70000. The refused number is cleared
    // but the editor stays open, so the next entry can use the same field.
    Act("type 232 7x0000");
    EXPECT_TRUE(Shows(232, "text=\"70000\"")) << LineOf(232);
    Post(232, IDOK);
    ConfirmBoxes(1);
    EXPECT_TRUE(Shows(232, "text=\"\""));
    Act("settext 232 65536");
    Post(232, IDOK);
    EXPECT_TRUE(RowsAre("row 0 selected=1 checked=1 \"50\"\nrow 1 selected=0 checked=1 \"65536\"\n")) << Rows();
    Post(229, IDOK);
    ASSERT_TRUE(Eventually([&] { return LineOf(229).empty(); }));
  });
  const auto boxes = platform::MessageBoxesShown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"A channel must have a number between 0 and 65536 inclusive.");
  EXPECT_EQ(boxes[0].caption, u"Channels");
  EXPECT_EQ(Item(1, u"Number"), 65536u);
}

// SIM mode, a SIM list of 2 and three channels checked: the dialog stays open with the message.
TEST_F(MorePageTest, SimModeKeepsTheDialogOpenWithMoreChannelsThanTheSimTakes) {
  // Two identifiers and one range channel give three checked rows, while the identifier list's
  // size of 2 sets the limit.
  Sim({50, 60}, 70, 70);
  RunSheet(214, [&](const std::string&) {
    OpenChannels();
    EXPECT_TRUE(Eventually([&] { return Rows().size() > 0 && Rows().find("row 2") != std::string::npos; }));
    Post(229, IDOK);
    ConfirmBoxes(1);
    EXPECT_FALSE(LineOf(229).empty());
    // Deleting the third row brings the selection down to 2, so the next OK is accepted and closes
    // the dialog.
    Act("hold 229 2");
    Act("menu 902");
    EXPECT_TRUE(RowsAre("row 0 selected=1 checked=1 \"50\"\nrow 1 selected=0 checked=1 \"60\"\n")) << Rows();
    Post(229, IDOK);
    ASSERT_TRUE(Eventually([&] { return LineOf(229).empty(); }));
  });
  const auto boxes = platform::MessageBoxesShown();
  // The first box is the limit message, the second the question asked before the row is deleted.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text,
            u"The selected channels are more than 2. The maxmum number of selected channel is 2. Please unchecked "
            u"other channels first.");
  EXPECT_EQ(boxes[0].type, 0x40u);
  EXPECT_EQ(Cu(kBroadcastKey, u"TotalItems"), 2u);
}

// ---- Voice Mail, without a radio ----

TEST_F(CallprefsPagesTest, VoiceMailShowsTheNumberAndReportsFailures) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettings, u"ShowVoiceMailPage", 1);
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, kSettings, u"VoiceMail_AddressString", u"+4917012345");
  RunSheet(1231, [&](const std::string& line) {
    EXPECT_NE(line.find("Voice mail (+4917012345) and default forward condition"), std::string::npos) << line;
    std::string answer;
    EXPECT_TRUE(platform::ui::Act("click 1233", &answer)) << answer;
    // The click leads to two boxes, first the notice and then the failure, since there is no radio
    // to carry out the request. Waiting for both keeps RunSheet from pressing OK too early.
    EXPECT_TRUE(Eventually([] { return platform::MessageBoxesShown().size() >= 2; }));
  });
  const auto boxes = platform::MessageBoxesShown();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, u"Voice mail is disabled and all call forwarding setting is removed.");
  EXPECT_EQ(boxes[0].type, 0x34u);
  EXPECT_EQ(boxes[1].text, u"Voice mail disable error.");
  EXPECT_EQ(boxes[1].caption, u"Network");
}

// No voice-mail number: Enable is refused without removing any forwarding.
TEST_F(CallprefsPagesTest, VoiceMailWithoutANumberRefusesEnable) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettings, u"ShowVoiceMailPage", 1);
  // A stored forwarding entry serves as the marker: if Enable removed forwarding before it noticed
  // the empty number, the check at the end would read an empty string and not +111.
  platform::reg::WriteString(HKEY_CURRENT_USER, u"ControlPanel\\PhoneCallFwd", u"1", u"+111");
  RunSheet(1231, [&](const std::string& line) {
    EXPECT_NE(line.find("Voice mail () and"), std::string::npos) << line;
    std::string answer;
    EXPECT_TRUE(platform::ui::Act("click 1232", &answer)) << answer;
    EXPECT_TRUE(Eventually([] { return platform::MessageBoxesShown().size() >= 2; }));
  });
  const auto boxes = platform::MessageBoxesShown();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, u"Voice mail service is set up and all call forwarding setting is removed.");
  EXPECT_EQ(boxes[1].text, u"Voice mail set up error.");
  EXPECT_EQ(boxes[1].caption, u"Network");
  EXPECT_EQ(boxes[1].type, 0x30u);
  EXPECT_EQ(platform::reg::ReadString(HKEY_CURRENT_USER, u"ControlPanel\\PhoneCallFwd", u"1", u""), u"+111");
}

}  // namespace
