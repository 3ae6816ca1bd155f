/*
 * Calls the plug-in's settings functions and checks them against the registry: a test plants
 * values and looks at what a function returns, or calls it and reads back what it stored. Settings
 * gives each test its own device and clears the recorded message boxes and picker requests
 * afterwards. Registration adds a clock moved by hand, so that stamps age without waiting.
 * DialerWorker plays the dialer's window for the functions that send it commands; without one, the
 * same functions are tested for a missing dialer.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/shell/file_picker.h"
#include "platform/testing/testing.h"
#include "platform/window/window.h"
#include "share/plugins/common.h"
#include "share/plugins/sharepadres.h"

namespace share::plugins {
namespace {

// The default fallback marks a value that does not exist, as distinct from one stored as 0.
DWORD Read(std::u16string_view value, DWORD fallback = 0xDEADBEEF) {
  return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kVSDataKey, value, fallback);
}
void Write(std::u16string_view value, DWORD data) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kVSDataKey, value, data);
}
// The fallback text tells a missing string from one stored empty, which the hand-over tests depend
// on.
std::u16string ReadText(std::u16string_view value) {
  return platform::reg::ReadString(HKEY_LOCAL_MACHINE, kVSDataKey, value, u"<missing>");
}
void WriteText(std::u16string_view value, std::u16string_view text) {
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, kVSDataKey, value, text);
}
// A missing key counts as done: the state test deletes values before its first write, when the key
// may not exist yet.
void Delete(const char16_t* value) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kVSDataKey, 0, 0, &key) != ERROR_SUCCESS) return;
  RegDeleteValue(key, value);
  RegCloseKey(key);
}

// The dialer's worker window: records the commands it gets and answers 5652 as the dialer
// does, by writing the check flag it was given.
class DialerWorker {
 public:
  // The class has to be registered before the window is created from it. The object's pointer is
  // attached last, so messages that arrive during creation find no object and go to DefWindowProc.
  explicit DialerWorker(DWORD check_flag) : check_flag_(check_flag) {
    WNDCLASS window_class{};
    window_class.lpfnWndProc = &DialerWorker::WndProc;
    window_class.lpszClassName = kDialerWorkerClass;
    RegisterClass(&window_class);
    window_ = CreateWindow(kDialerWorkerClass, kDialerWorkerTitle, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    SetWindowLongPtr(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~DialerWorker() {
    // The window goes first, because a class cannot be unregistered while a window of it exists.
    // Unregistering lets the next DialerWorker in the same process register the name again.
    DestroyWindow(window_);
    UnregisterClass(kDialerWorkerClass, nullptr);
  }
  std::vector<WPARAM> commands;
  std::u16string checked_path;

 private:
  static LRESULT WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<DialerWorker*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (message == WM_COMMAND && self != nullptr) {
      self->commands.push_back(wparam);
      // The path arrives through the registry and not in the message, and the answer goes back the
      // same way. The flag is therefore written before this returns, so that the sender finds it
      // there when its call comes back.
      if (wparam == IDC_VS_CHECKFILEFORMAT) {
        char16_t path[260];
        if (fnGetCheckFilePath(path)) self->checked_path = path;
        fnSetCheckVSFileFlag(self->check_flag_);
      }
      // A value not used elsewhere, so a test that gets 77 from a sending function knows that this
      // window's answer was passed on.
      return 77;
    }
    return DefWindowProc(hwnd, message, wparam, lparam);
  }
  DWORD check_flag_;
  HWND window_ = nullptr;
};

class Settings : public ::testing::Test {
 protected:
  void SetUp() override { resources_ = LoadLibrary(u"Sharepadres.dll"); }
  void TearDown() override {
    if (resources_ != nullptr) FreeLibrary(resources_);
    // Boxes, responder and requests are kept outside the fixture, so what one test leaves would
    // show up in the next if it were not cleared.
    platform::ClearMessageBoxesShown();
    platform::shell::SetFilePickerResponder(nullptr);
    platform::shell::ClearFilePickerRequests();
    platform::reg::CloseStore();
  }
  platform::testing::TestDevice device_;
  HMODULE resources_ = nullptr;
};

TEST_F(Settings, DefaultsOnADeviceWithoutValuesAndTheirReadingOfOtherValues) {
  // Filled with 9 so that a field the function skipped would not pass for a default.
  VSOptSetting setting{9, 9, 9, 9};
  GetVSOptSetting(&setting);
  EXPECT_EQ(setting.VS_AutoRecord, 1u);
  EXPECT_EQ(setting.VS_ServiceONOFF, 1u);
  EXPECT_EQ(setting.VS_VideoCodecFormat, 1u);  // H.263
  EXPECT_EQ(setting.VS_RecordStorage, 0u);
  // Any nonzero value reads as on (2 is on here, unlike the engine's reading).
  Write(u"VS_AutoRecord", 0);
  Write(u"VS_ServiceONOFF", 2);
  Write(u"VS_VideoCodecFormat", 0);
  Write(u"VS_RecordStorage", 7);
  GetVSOptSetting(&setting);
  EXPECT_EQ(setting.VS_AutoRecord, 0u);
  EXPECT_EQ(setting.VS_ServiceONOFF, 1u);
  EXPECT_EQ(setting.VS_VideoCodecFormat, 0u);
  EXPECT_EQ(setting.VS_RecordStorage, 1u);
  const VSOptSetting stored{1, 0, 1, 0};
  SetVSOptSetting(&stored);
  EXPECT_EQ(Read(u"VS_AutoRecord"), 1u);
  EXPECT_EQ(Read(u"VS_ServiceONOFF"), 0u);
  EXPECT_EQ(Read(u"VS_VideoCodecFormat"), 1u);
  EXPECT_EQ(Read(u"VS_RecordStorage"), 0u);
  // Null is accepted by both functions; there is nothing to compare, the calls just have to
  // return.
  GetVSOptSetting(nullptr);
  SetVSOptSetting(nullptr);
}

TEST_F(Settings, AutomaticShareStateSteps) {
  struct Case {
    std::optional<DWORD> current;
    DWORD requested;
    DWORD result;
    DWORD after;
  };
  // Each row gives the stored state, the requested one, the return value and the state afterwards.
  // In {1, 2, 1, 2} the move from 1 to 2 succeeds; in {5, 2, 0, 5} it is refused, because 2 can be
  // reached from 1 alone. A missing value counts as 0, so requesting 0 is no change and the value
  // stays missing. A number outside the rule, such as 5, is stored as given.
  const Case cases[] = {
      {std::nullopt, 0, 0, 0xDEADBEEF}, {std::nullopt, 2, 0, 0xDEADBEEF}, {std::nullopt, 1, 1, 1},
      {0, 0, 0, 0},  {0, 1, 1, 1},  {0, 2, 0, 0},  {1, 1, 0, 1},  {1, 2, 1, 2},  {1, 0, 1, 0},
      {2, 1, 0, 2},  {2, 2, 0, 2},  {2, 0, 1, 0},  {0, 5, 1, 5},  {5, 2, 0, 5},
  };
  for (const auto& c : cases) {
    Delete(u"VS_AUTOMAKEVSCALL");
    Delete(u"VS_AutoVSMsg");
    if (c.current) Write(u"VS_AUTOMAKEVSCALL", *c.current);
    // Planted as 9 so that an untouched flag can be seen: it turns to 0 on a successful move to 2
    // and stays 9 in the other rows.
    Write(u"VS_AutoVSMsg", 9);
    EXPECT_EQ(fnSetAutoMakeVSCall(c.requested), c.result) << c.requested;
    EXPECT_EQ(Read(u"VS_AUTOMAKEVSCALL"), c.after) << c.requested;
    EXPECT_EQ(Read(u"VS_AutoVSMsg"), c.result == 1 && c.requested == 2 ? 0u : 9u) << c.requested;
    EXPECT_EQ(fnIsAutoMakeVSCall(), c.after == 2 ? TRUE : FALSE);
  }
}

// In state 1 the call returns 1 and does not create VS_AutoVSMsg; in state 2 it returns 0 and sets
// the flag to 1.
TEST_F(Settings, CheckAutoMessageMarksOnlyAnArmedShare) {
  Write(u"VS_AUTOMAKEVSCALL", 1);
  EXPECT_EQ(fnCheckAutoVSMsg(), 1u);
  EXPECT_EQ(Read(u"VS_AutoVSMsg"), 0xDEADBEEFu);
  Write(u"VS_AUTOMAKEVSCALL", 2);
  EXPECT_EQ(fnCheckAutoVSMsg(), 0u);
  EXPECT_EQ(Read(u"VS_AutoVSMsg"), 1u);
}

TEST_F(Settings, HandOverRecordIsWrittenAndReadWithItsLimits) {
  fnInitAndSetVSAutoRecordedVSCallData(PPG_VST_RECORDEDWITHPATH, 4, u"\\My Documents\\clip.3gp");
  // The state value was missing, which counts as 0, so the recorded-clip writer could move it to
  // 1.
  EXPECT_EQ(Read(u"VS_AUTOMAKEVSCALL"), 1u);
  VSAutoCallData data;
  // Every byte is made nonzero first, so the empty strings and the numbers below must have been
  // put there by the reader.
  std::memset(&data, 0x55, sizeof data);
  fnInitAndGetVSAutoVSCallData(&data);
  EXPECT_EQ(data.VS_TYPE, 2u);
  EXPECT_EQ(data.VS_SOURCE, 4u);
  EXPECT_EQ(std::u16string(data.szFilePath), u"\\My Documents\\clip.3gp");
  EXPECT_EQ(std::u16string(data.szContactName), u"");
  EXPECT_EQ(ReadText(u"VS_PHONENUMBER"), u"");  // written, empty

  // 128 characters still read; 129 and the 200 of a too long path read as empty.
  const std::u16string fits(128, u'a'), too_long(129, u'b'), path200(200, u'c');
  WriteText(u"VS_CONTACTNAME", fits);
  WriteText(u"VS_PHONENUMBER", too_long);
  WriteText(u"VS_FILEPATH", path200);
  // The 4 from the first read is still in data, so the 0 expected below shows that a missing
  // number overwrites the field.
  Delete(u"VS_SOURCE");
  fnInitAndGetVSAutoVSCallData(&data);
  EXPECT_EQ(std::u16string(data.szContactName), fits);
  EXPECT_EQ(std::u16string(data.szPhoneNumber), u"");
  EXPECT_EQ(std::u16string(data.szFilePath), u"");
  EXPECT_EQ(data.VS_SOURCE, 0u);
  // 129 characters stored without a terminator (258 bytes) are too long as well.
  {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kVSDataKey, 0, 0, &key), ERROR_SUCCESS);
    const std::u16string bare(129, u'd');
    // Written through the raw call because the length must leave out the terminator. 258 bytes fit
    // the 259-byte read, so it is the character count of 129 that makes this value too long, not a
    // failed query.
    RegSetValueEx(key, u"VS_CONTACTNAME", 0, REG_SZ, reinterpret_cast<const BYTE*>(bare.data()), 258);
    RegCloseKey(key);
  }
  fnInitAndGetVSAutoVSCallData(&data);
  EXPECT_EQ(std::u16string(data.szContactName), u"");
  // A value of another type reads as empty.
  Write(u"VS_FILEPATH", 3);
  fnInitAndGetVSAutoVSCallData(&data);
  EXPECT_EQ(std::u16string(data.szFilePath), u"");

  // The live writer moves the state only from 0; the record is written anyway.
  fnInitAndSetVSAutoLiveVSCallData(PPG_VST_LIVE, 1);
  // The state was already 1, so the request for 1 was refused, yet VS_TYPE went from 2 to 1.
  EXPECT_EQ(Read(u"VS_AUTOMAKEVSCALL"), 1u);
  EXPECT_EQ(Read(u"VS_TYPE"), 1u);
  // The number 3 stored here before was replaced by an empty string, not just left unread.
  EXPECT_EQ(ReadText(u"VS_FILEPATH"), u"");
  fnGetVSAutoVSCallData(nullptr);
}

TEST_F(Settings, ReadersLeaveTheirOutputWhenTheKeyIsMissing) {
  VSAutoCallData data{};
  data.VS_TYPE = 7;
  fnGetVSAutoVSCallData(&data);
  EXPECT_EQ(data.VS_TYPE, 7u);
  char16_t path[260] = u"kept";
  EXPECT_FALSE(fnGetCheckFilePath(path));
  EXPECT_EQ(std::u16string(path), u"kept");
  DWORD flag = 9;
  // This output differs from the others in the test: the call fails but still sets the flag to 0,
  // while path, record and name keep what they held.
  EXPECT_FALSE(fnGetCheckVSFileFlag(&flag));
  EXPECT_EQ(flag, 0u);
  RecData rec{};
  CopyField(rec.szFileName, u"name");
  fnGetRecSaveFileInfo(&rec);
  EXPECT_EQ(std::u16string(rec.szFileName), u"name");
}

TEST_F(Settings, RecordingInfoComesFromItsThreeValues) {
  WriteText(u"VS_RecFilePath", u"\\My Documents\\My Videos\\Video Share\\VS_1.3gp");
  WriteText(u"VS_RecFolderPath", u"Video Share");
  WriteText(u"VS_RecFileName", u"VS_1.3gp");
  RecData rec{};
  // bFilled is not one of the three values read, so the caller's 5 has to survive.
  rec.bFilled = 5;
  fnGetRecSaveFileInfo(&rec);
  EXPECT_EQ(rec.bFilled, 5u);
  EXPECT_EQ(std::u16string(rec.szFilePath), u"\\My Documents\\My Videos\\Video Share\\VS_1.3gp");
  EXPECT_EQ(std::u16string(rec.szFolderPath), u"Video Share");
  EXPECT_EQ(std::u16string(rec.szFileName), u"VS_1.3gp");
}

class Registration : public Settings {
 protected:
  // 2026-03-31 23:59:58.000 UTC.
  static constexpr int64_t kMarch31 = 134116992000000000 + int64_t{89} * 86400 * 10000000 + int64_t{86398} * 10000000;
  // The start time counts units of 100 ns, 10000000 to the second. 89 days after January 1st is
  // March 31st (31 + 28 + 30), and 86398 seconds are 23 * 3600 + 59 * 60 + 58, or 23:59:58. Two
  // seconds remain in the month, so a test picks its side of the boundary by how far it advances
  // the clock.
  std::unique_ptr<platform::ManualClock> clock_ = std::make_unique<platform::ManualClock>(kMarch31);
};

TEST_F(Registration, AStampWithinTheWindowIsTakenOnceAndClearedByTheCheck) {
  VSRegister(3);
  EXPECT_EQ(Read(u"CallNow"), 3u);
  // 23:59:59.5, half a second before the month ends and well within the window of 5000 ms.
  clock_->Advance(1500);  // still March
  DWORD caller = 99;
  EXPECT_TRUE(IsVSRegisteredEx(5000, &caller));
  EXPECT_EQ(caller, 3u);
  EXPECT_EQ(Read(u"CallNow"), 0u);
  EXPECT_NE(Read(u"VSTimeStampL"), 0u);  // Ex keeps the stamp
  // The first check took the caller and set CallNow to 0 but kept the stamp, so restoring CallNow
  // alone is enough for the next check to succeed.
  Write(u"CallNow", 3);
  EXPECT_TRUE(IsVSRegistered(5000, &caller));
  EXPECT_EQ(caller, 3u);
  EXPECT_EQ(Read(u"VSTimeStampH"), 0u);
  EXPECT_EQ(Read(u"VSTimeStampL"), 0u);
  EXPECT_EQ(Read(u"CallNow"), 0u);
  // No time has passed since the successful check; this one fails because that one cleared the
  // stamp, and the caller is set to 0.
  EXPECT_FALSE(IsVSRegistered(5000, &caller));
  EXPECT_EQ(caller, 0u);
  EXPECT_FALSE(IsVSRegistered(5000, nullptr));
}

TEST_F(Registration, AMonthBoundaryOrAnOldStampIsNotRegistered) {
  VSRegister(1);
  clock_->Advance(100);
  // The window includes its end: a stamp 100 ms old fails for 50 and passes for 100.
  EXPECT_FALSE(IsVSRegisteredEx(50, nullptr));  // 100 ms is outside 50
  EXPECT_TRUE(IsVSRegisteredEx(100, nullptr));
  clock_->Advance(2000);  // now April 1st, 2.1 s after the stamp
  DWORD caller = 5;
  // The stamp is 2100 ms old and the window is the largest a DWORD can hold, so age cannot be the
  // reason for the refusal; the change of month is.
  EXPECT_FALSE(IsVSRegistered(0xFFFFFFFF, &caller));
  EXPECT_EQ(caller, 0u);
  DeleteVSKeyValue();
  EXPECT_EQ(Read(u"CallNow"), 0xDEADBEEFu);
}

TEST_F(Registration, AStampInTheFutureIsNotRegistered) {
  clock_->Advance(0);
  SYSTEMTIME now{};
  GetSystemTime(&now);
  // The seconds stand at 58, so subtracting one gives 57 without a borrow from the minutes.
  now.wSecond = static_cast<WORD>(now.wSecond - 1);  // 23:59:57
  FILETIME earlier{};
  SystemTimeToFileTime(&now, &earlier);
  VSRegister(1);
  const DWORD high = Read(u"VSTimeStampH"), low = Read(u"VSTimeStampL");
  // Adds 10000000 units of 100 ns to the low half, which puts the stamp one second after the
  // clock.
  Write(u"VSTimeStampL", low + 10000000);  // one second ahead
  // The window is about 24 days, so one second of distance would fit; the stamp is refused for
  // lying ahead of the clock.
  EXPECT_FALSE(IsVSRegisteredEx(0x7FFFFFFF, nullptr));
  EXPECT_EQ(Read(u"VSTimeStampH"), high);
  // Both halves are replaced by the time one second before the clock. It passes with a window of
  // exactly 1000 ms, which shows that a stamp written by hand is accepted when it lies in the
  // past.
  Write(u"VSTimeStampH", earlier.dwHighDateTime);
  Write(u"VSTimeStampL", earlier.dwLowDateTime);
  EXPECT_TRUE(IsVSRegisteredEx(1000, nullptr));
}

TEST_F(Settings, ClipCheckAsksTheDialerAndShowsTheRefusal) {
  struct Case {
    DWORD flag;
    BOOL result;
    const char16_t* text;
  };
  // The first two flags let the clip pass without a message, so a clip that was not checked counts
  // as shareable. The other two refuse it, each with its own text.
  const Case cases[] = {
      {VS_CHECK_SUPPORTED, TRUE, nullptr},
      {VS_CHECK_NOT_CHECKED, TRUE, nullptr},
      {VS_CHECK_NOT_FOR_SHARE, FALSE, u"The video format is not supported for Video Share."},
      {VS_CHECK_NOT_FOR_RECEIVER, FALSE, u"The video format is not supported by the receiving device."},
  };
  for (const auto& c : cases) {
    // Cleared for each row, so the single box expected below belongs to this flag and not to the
    // row before.
    platform::ClearMessageBoxesShown();
    // Built inside the loop so that each row has its own answer and an empty command list; its
    // destructor removes the window and class before the next row.
    DialerWorker dialer(c.flag);
    EXPECT_EQ(fnHandleChechFileFormatAndErrMsg(u"\\clip.3gp", nullptr), c.result);
    EXPECT_EQ(dialer.commands, std::vector<WPARAM>{IDC_VS_CHECKFILEFORMAT});
    EXPECT_EQ(dialer.checked_path, u"\\clip.3gp");
    const auto boxes = platform::MessageBoxesShown();
    if (c.text == nullptr) {
      EXPECT_TRUE(boxes.empty());
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, c.text);
      EXPECT_EQ(boxes[0].caption, u"Video Share");
    }
  }
}

TEST_F(Settings, WithoutTheDialerTheClipCountsAsShareableAndNothingIsShown) {
  // A refusal left over from an earlier check. With no dialer to answer, the function must reset
  // it to 0, or the old verdict would be applied to this clip. The path is stored all the same.
  Write(u"VS_CHECKFILEPATHFLAG", VS_CHECK_NOT_FOR_SHARE);
  EXPECT_TRUE(fnHandleChechFileFormatAndErrMsg(u"\\clip.3gp", nullptr));
  EXPECT_EQ(Read(u"VS_CHECKFILEPATHFLAG"), 0u);
  EXPECT_EQ(ReadText(u"VS_CHECKFILEPATH"), u"\\clip.3gp");
  EXPECT_TRUE(platform::MessageBoxesShown().empty());
  // With no worker window to send to, the result is 0 and not the 77 a DialerWorker gives.
  EXPECT_EQ(fnSendMakeVSCallWithPhoneNumber(1, 2, 3), 0);
}

TEST_F(Settings, MakeCallGoesToTheDialersWorkerWindow) {
  DialerWorker dialer(0);
  EXPECT_EQ(fnSendMakeVSCallWithPhoneNumber(0, 0, 0), 77);
  EXPECT_EQ(dialer.commands, std::vector<WPARAM>{IDC_VS_MAKEVSCALL});
}

TEST_F(Settings, ThePickerAsksForAClipAndACancelLeavesTheBuffer) {
  char16_t buffer[260] = u"before";
  // With no responder set the picker acts as cancelled, and the buffer keeps its text.
  EXPECT_FALSE(fnGetRecordedRuzorEzidiFilePath(buffer, nullptr));
  EXPECT_EQ(std::u16string(buffer), u"before");
  const auto requests = platform::shell::FilePickerRequests();
  ASSERT_EQ(requests.size(), 1u);
  // The filter is a list of pairs, a label followed by its patterns, here one pair covering both
  // file types.
  EXPECT_EQ(requests[0].filter, (std::vector<std::u16string>{u"All Supported Files", u"*.3gp;*.mp4"}));
  EXPECT_EQ(requests[0].initial_dir, u"\\My Documents\\My Zovadu");
  EXPECT_EQ(requests[0].title, u"Select a video");
  EXPECT_EQ(requests[0].flags, OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST);
  EXPECT_EQ(requests[0].ex_flags, 2u);
  // The limit equals the 260 elements of the buffer passed in.
  EXPECT_EQ(requests[0].max_file, 260u);
  platform::shell::SetFilePickerResponder(
      [](const platform::shell::FilePickerRequest&) { return std::u16string(u"\\My Documents\\My Zovadu\\a.3gp"); });
  EXPECT_TRUE(fnGetRecordedRuzorEzidiFilePath(buffer, nullptr));
  EXPECT_EQ(std::u16string(buffer), u"\\My Documents\\My Zovadu\\a.3gp");
  // A chosen path longer than the buffer is a cancel.
  platform::shell::SetFilePickerResponder(
      [](const platform::shell::FilePickerRequest&) { return std::u16string(300, u'x'); });
  // 300 characters do not fit into 260: the call fails and the path from the previous success
  // stays in the buffer, with no part of the long one copied.
  EXPECT_FALSE(fnGetRecordedRuzorEzidiFilePath(buffer, nullptr));
  EXPECT_EQ(std::u16string(buffer), u"\\My Documents\\My Zovadu\\a.3gp");
}

}  // namespace
}  // namespace share::plugins
