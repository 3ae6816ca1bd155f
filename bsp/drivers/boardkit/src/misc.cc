/*
 * Answers the miscellaneous device's control codes and does the jobs its threads and its Init rely
 * on: finding an SMS gateway number on the SIM, watching the cable, keeping the clock across a
 * loss, and deleting optional applications. The SIM search is driven by callbacks: a ready
 * notification asks for the file's description, that result starts the record reads, and each
 * further result either ends the search with a number or asks for the next record. The cable watch
 * is a loop that gets its waiting and its stop test from the caller. Clock save and restore share
 * one table of fields and a signature in the registry.
 */
#include "bsp/boardkit/misc.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "hardware/board/areas.h"
#include "hardware/board/interrupts.h"
#include "hardware/board/memory_map.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/power/power.h"
#include "platform/registry/registry.h"

namespace bsp::misc {
namespace {

#define MISC_TRACE(...) BSP_TRACE(0x20, ::bsp::kLevelAlways, (__VA_ARGS__))

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Copies the bytes because the data need not be aligned for a 32-bit read. The caller has to check
// that offset + 4 lies within the data.
uint32_t Word(const BYTE* data, size_t offset) {
  uint32_t value;
  std::memcpy(&value, data + offset, 4);
  return value;
}

constexpr size_t kResultHeader = 16;  // size, parameter mask, SW1, SW2

}  // namespace

BOOL MiscIoControl(DWORD code, const BYTE* in, DWORD in_length, BYTE* out, DWORD out_length) {
  struct Sized {
    DWORD code;
    const char* name;
    bool output;  // the size is the output's
    DWORD length;
  };
  // The length has to match exactly, so a site list of 2691 bytes is refused just as one of 2693
  // is. The get codes are checked against the output buffer, the set codes against the input.
  static constexpr Sized kSized[] = {
      {IOCTL_GET_WLAN_STATICS, "IOCTL_GET_WLAN_STATICS", true, 100},
      {IOCTL_SET_WLAN_STATICS, "IOCTL_SET_WLAN_STATICS", false, 100},
      {IOCTL_GET_WLAN_SITE_LIST, "IOCTL_GET_WLAN_SITE_LIST", true, 2692},
      {IOCTL_SET_WLAN_SITE_LIST, "IOCTL_SET_WLAN_SITE_LIST", false, 2692},
  };
  MISC_TRACE("+MIS_IOControl \r\n");
  // Sets the last error in advance for a code that no branch knows. It is not cleared on success,
  // so the last error means something only when FALSE is returned.
  BOOL result = Fail(ERROR_NOT_SUPPORTED);
  if (code == IOCTL_MISC_SET_DEBUG_MESSAGE_CONTROL) {
    BSP_TRACE(0x20, kLevelWarning, ("IOCTL_MISC_SET_DEBUG_MESSAGE_CONTROL\r\n"));
    result = TRUE;
  } else if (code == IOCTL_MISC_GET_DEBUG_MESSAGE_CONTROL) {
    BSP_TRACE(0x20, kLevelWarning, ("IOCTL_MISC_GET_DEBUG_MESSAGE_CONTROL\r\n"));
    if (out == nullptr || out_length < 12) {
      result = Fail(ERROR_INVALID_PARAMETER);
    } else {
      // Bytes 4 to 11 are cleared, which is why 12 are demanded; the first four stay as the caller
      // left them.
      std::memset(out + 4, 0, 8);
      result = TRUE;
    }
  } else {
    for (const auto& row : kSized) {
      if (row.code != code) continue;
      BSP_TRACE(0x20, kLevelWarning, ("%s\r\n", row.name));
      const bool fits = row.output ? (out != nullptr && out_length == row.length)
                                   : (in != nullptr && in_length == row.length);
      result = fits ? TRUE : Fail(ERROR_INVALID_PARAMETER);
    }
  }
  MISC_TRACE("-MIS_IOControl \r\n");
  return result;
}

// Turns a type byte and packed digits, low nibble first, into text. The bytes 91 21 43 F5 give
// "+12345": the 9 in the type's high nibble adds the plus, then come 1 2, 3 4 and 5, and the F
// ends the number. On false with a size above 0, out is an empty string.
bool ParseSmsGatewayAddr(char* out, size_t size, const uint8_t* address, size_t length) {
  if (size == 0) return false;
  out[0] = '\0';
  if (address == nullptr || length == 0) return false;
  size_t n = 0;
  if ((address[0] >> 4) == 0x9 && n + 1 < size) out[n++] = '+';
  for (size_t i = 1; i < length; ++i) {
    for (uint8_t nibble : {static_cast<uint8_t>(address[i] & 0xF), static_cast<uint8_t>(address[i] >> 4)}) {
      // One place stays reserved for the terminator. A full buffer ends the number just as the
      // filler F does, so a number that is too long comes back shortened and with true.
      if (nibble == 0xF || n + 1 >= size) {
        out[n] = '\0';
        return true;
      }
      // Only 0xC to 0xE get here, since F was handled above. The digits gathered so far are
      // dropped, so that no partial number is left in out.
      if (nibble >= 0xC) {
        MISC_TRACE("ParseSmsGatewayAddr():unknown character!!\r\n");
        out[0] = '\0';
        return false;
      }
      out[n++] = nibble <= 9 ? static_cast<char>('0' + nibble) : (nibble == 0xA ? '*' : '#');
    }
  }
  out[n] = '\0';
  return true;
}

SmspSearch::SmspSearch(bool enabled, Send send, Done done)
    : enabled_(enabled), send_(std::move(send)), done_(std::move(done)) {}

void SmspSearch::OnNotify(DWORD code, const BYTE* data, DWORD size) {
  MISC_TRACE("RilNotify,dwCode=%x,cbData=%x\r\n", code, size);
  if (code != kRilNotifyRadioEquipmentStateChanged) return;
  MISC_TRACE("RIL_NOTIFY_RADIOEQUIPMENTSTATECHANGED...\r\n");
  // {size, parameter mask, equipment state, radio support, ready state}
  if (data == nullptr || size < 20) return;
  // The mask must be exactly 4, not merely contain that bit, and the ready state must have bit 8
  // set. Once the search has ended, later notifications do not start it again.
  if (Word(data, 4) != 4 || (Word(data, 16) & 8) == 0 || !enabled_ || ended_) return;
  // A GET RESPONSE already on its way is not asked again.
  if (response_id_ > 0 || record_id_ > 0) return;
  // The 15 bytes asked for are the length OnResult insists on. If the send fails, response_id_
  // stays 0 and the next ready notification tries again.
  const HRESULT id = send_(SimCommand{kSimGetResponse, kFileSmsp, 0, 0, 15});
  if (id > 0) response_id_ = id;
}

// A positive return is the id by which OnResult recognises the answer. Without one no result would
// arrive to carry the search on, so it ends here with no number.
void SmspSearch::ReadRecord() {
  const HRESULT id =
      send_(SimCommand{kSimReadRecord, kFileSmsp, record_index_, 4, record_length_});
  if (id > 0) {
    record_id_ = id;
  } else {
    End(std::nullopt);
  }
}

void SmspSearch::End(std::optional<std::string> number) {
  // Set before the callback runs, so that a notification or result arriving from inside it is
  // already ignored and the search reports once.
  ended_ = true;
  if (done_) done_(std::move(number));
}

// Serves both stages, told apart by the command id; results of other commands fall through without
// effect. The id is cleared before the result is judged, so an answer is taken once.
void SmspSearch::OnResult(DWORD result_code, HRESULT command_id, const BYTE* data, DWORD size) {
  MISC_TRACE("HookRIL::result: dwCode=%d, hrCmdID=%d, lpData=%p, cbData=%d \r\n",
             static_cast<int>(result_code), static_cast<int>(command_id),
             static_cast<const void*>(data), static_cast<int>(size));
  if (!enabled_ || ended_ || command_id <= 0) return;
  const bool ok = result_code == 1 && data != nullptr && size >= kResultHeader;
  if (command_id == response_id_) {
    // With the id cleared, an error below leaves the search open: the next ready notification may
    // send the request again.
    response_id_ = 0;
    if (result_code != 1) {
      MISC_TRACE("InternalRILResultCallBack():Get error resp for HK_RIL_SIMCMD_GETRESPONSE_SMSP(2)\r\n");
      return;
    }
    const uint32_t sw1 = ok ? Word(data, 8) : 0;
    // The size must be 31, the 16-byte header and 15 bytes of response. That makes the reads of
    // response[2], [3] and [14] below stay inside the data.
    if (!ok || (sw1 != 0x90 && sw1 != 0x91 && sw1 != 0x9F) || size != kResultHeader + 15) {
      MISC_TRACE("InternalRILResultCallBack():Get error resp for HK_RIL_SIMCMD_GETRESPONSE_SMSP(1)\r\n");
      return;
    }
    const BYTE* response = data + kResultHeader;
    record_length_ = response[14];
    // The file size is stored high byte first. Bytes 00 54 are 84; with a record length of 28 that
    // makes 3 records.
    const uint32_t file_size = (uint32_t{response[2]} << 8) | response[3];
    // A SIM that reports records of length 0 has none to read.
    record_count_ = record_length_ == 0 ? 0 : file_size / record_length_;
    if (record_count_ == 0) {
      End(std::nullopt);
      return;
    }
    // Record numbers start at 1, so the last valid index equals record_count_.
    record_index_ = 1;
    ReadRecord();
    return;
  }
  if (command_id != record_id_) return;
  record_id_ = 0;
  if (ok) {
    const BYTE* record = data + kResultHeader;
    const size_t length = size - kResultHeader;
    // The protocol identifier is the third byte from the end, the destination address (length
    // byte, type, 10 bytes of digits) starts 27 bytes from the end: shorter records have neither.
    if (length >= 27 && record[length - 3] == 0x32 && record[length - 27] != 0xFF) {
      const uint8_t* address = record + length - 26;
      // The length byte counts the type as well, so 11 is the type and its 10 bytes of digits. The
      // cap keeps a larger value from running into the fields behind the address.
      const size_t address_length = record[length - 27] < 11 ? record[length - 27] : 11;
      char number[kMaxGatewayChars + 1];
      // An address with a type but no digits can parse to an empty string; it does not count as
      // found, and the search moves on.
      if (ParseSmsGatewayAddr(number, sizeof number, address, address_length) && number[0]) {
        End(std::string(number));
        return;
      }
    }
  }
  // A failed read or an unsuitable record costs only that record. With 3 records the index goes 1,
  // 2, 3, and the step to 4 ends the search without a number.
  if (++record_index_ <= record_count_) {
    ReadRecord();
  } else {
    End(std::nullopt);
  }
}

// Without a number both switches are written as 0 and the short code as an empty string, so values
// from an earlier SIM do not linger. A failed write is traced and the remaining ones are still
// tried.
void SetSmspToRegistry(const std::optional<std::string>& number) {
  static constexpr char16_t kKey[] = u"System\\Inbox\\Settings";
  const DWORD allow = number ? 1 : 0;
  for (const char16_t* name : {u"AllowSMStoSMTPAddress", u"AllowSMStoSMTPConcatenation"}) {
    const bool set = RegSetDword(HKEY_LOCAL_MACHINE, kKey, name, allow);
    const std::string ascii(name, name + std::char_traits<char16_t>::length(name));
    if (set) {
      MISC_TRACE("SetSmspToRegistry():set %s to %d\r\n", ascii.c_str(), static_cast<int>(allow));
    } else {
      MISC_TRACE("SetSmspToRegistry():failed to set %s to %d!!\r\n", ascii.c_str(),
                 static_cast<int>(allow));
    }
  }
  const std::string text = number.value_or("");
  const std::u16string wide(text.begin(), text.end());
  if (RegSetString(HKEY_LOCAL_MACHINE, kKey, u"SMStoSMTPShortCode", wide.c_str())) {
    MISC_TRACE("SetSmspToRegistry():set cszSms2SmtpGatewayAddr to %s\r\n", text.c_str());
  } else {
    MISC_TRACE("SetSmspToRegistry():failed to set cszSms2SmtpGatewayAddr to %s\r\n", text.c_str());
  }
}

// Returns 0 for no cable, and otherwise 2 or 1 by the level of pin 28, which is read only when the
// modem page reports a cable.
uint32_t CableStateNow() {
  if (board::LoadAreaWord(board::kModemPageAddress + board::kModemCablePresent) == 0) return 0;
  return GpioIsHigh(28) ? 2 : 1;
}

void CableWatch::Publish(uint32_t state) {
  DriverGlobals& g = Globals();
  // Both flags are stored before any event is set, so that a waiter woken by one finds the new
  // state. State 0 clears both.
  Store(g.CableTypeTwoFlag, state == 2 ? 1u : 0u);
  Store(g.CableTypeOneFlag, state == 1 ? 1u : 0u);
  auto set = [](const char16_t* name) {
    // Opens the event if the name exists and creates it otherwise. The handle is closed at once,
    // so the signal lasts only if someone else holds the event open.
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, name);
    if (event != nullptr) {
      SetEvent(event);
      CloseHandle(event);
    }
  };
  set(u"USBPlugEvent");
  SetInterruptEvent(20);
  SetInterruptEvent(21);
  if (state == 2 || (Load(g.PowerStateFlags) & 0x1110000) != 0) PowerPolicyNotify(6, 0);
  set(u"CableChangeNotifyKeylight");
  set(u"CableChangeNotifyBacklight");
  ++changes_;
}

// Waits without limit for a first line event, then until 200 ms pass without another, and only
// then reads the state. Events at 0, 150 and 300 ms lead to a single reading at about 500 ms.
void CableWatch::Run(const Wait& wait, const Running& running) {
  while (running()) {
    if (!wait(INFINITE)) continue;
    while (running() && wait(200)) {
    }
    // The quiet wait ends in the same way on a stop as on a time-out, so the stop is tested again
    // before anything is published.
    if (!running()) return;
    const uint32_t now = CableStateNow();
    // A cable pulled and put back within the quiet time reads the same as before and causes no
    // events.
    if (now == state_) continue;
    Publish(now);
    state_ = now;
  }
}

namespace {

constexpr char16_t kRtcKey[] = u"SOFTWARE\\ZYL\\CheckRTC";

// Ties a registry value to a SYSTEMTIME member, so that SaveRtc and RestoreRtc cannot disagree on
// names; ascii is the name for the traces.
struct RtcField {
  const char16_t* name;
  const char* ascii;
  WORD SYSTEMTIME::*field;
};
constexpr RtcField kRtcFields[] = {
    {u"RTCYear", "RTCYear", &SYSTEMTIME::wYear},
    {u"RTCMonth", "RTCMonth", &SYSTEMTIME::wMonth},
    {u"RTCDayOfWeek", "RTCDayOfWeek", &SYSTEMTIME::wDayOfWeek},
    {u"RTCDay", "RTCDay", &SYSTEMTIME::wDay},
    {u"RTCHour", "RTCHour", &SYSTEMTIME::wHour},
    {u"RTCMinute", "RTCMinute", &SYSTEMTIME::wMinute},
    {u"RTCSecond", "RTCSecond", &SYSTEMTIME::wSecond},
    {u"RTCMilliseconds", "RTCMilliseconds", &SYSTEMTIME::wMilliseconds},
};

}  // namespace

bool SaveRtc() {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  HKEY key = nullptr;
  // The key is opened, not created: where it does not exist, nothing is saved.
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kRtcKey, 0, 0, &key) != ERROR_SUCCESS) {
    MISC_TRACE("Failed to open HKEY_LOCAL_MACHINE\\SOFTWARE\\ZYL\\CheckRTC\r\n");
    return false;
  }
  bool all = true;
  for (const auto& f : kRtcFields) {
    if (!RegSetDword(key, nullptr, f.name, now.*f.field)) {
      MISC_TRACE("Failed to set %s\r\n", f.ascii);
      all = false;
    }
  }
  // Written after the fields, so a first save that is cut short leaves no signature and RestoreRtc
  // declines to use it.
  if (!RegSetDword(key, nullptr, u"CheckRTCSignature", kRtcSignature)) {
    MISC_TRACE("Failed to set CheckRTCSignature\r\n");
    all = false;
  }
  // Forces the values to storage now, since they are needed after a loss of power that gives no
  // time for a lazy write.
  RegFlushKey(key);
  RegCloseKey(key);
  MISC_TRACE("RTC is saved\r\n");
  return all;
}

// Returns true only when the clock was really set; a clock that was not lost and a missing
// signature both give false.
bool RestoreRtc() {
  if (Load(Globals().RtcLostFlag) == 0) return false;
  MISC_TRACE("Restore saved RTC because RTC is lost\r\n");
  DWORD signature = 0;
  if (!RegGetDword(HKEY_LOCAL_MACHINE, kRtcKey, u"CheckRTCSignature", &signature)) {
    MISC_TRACE("Failed to get CheckRTCSignature\r\n");
  }
  if (signature != kRtcSignature) {
    MISC_TRACE("We did not save RTC before\r\n");
    return false;
  }
  SYSTEMTIME time{};
  // The current time fills the structure first, so a field that cannot be read, or is too large
  // for a WORD, keeps its present value.
  GetSystemTime(&time);
  for (const auto& f : kRtcFields) {
    DWORD value = 0;
    if (RegGetDword(HKEY_LOCAL_MACHINE, kRtcKey, f.name, &value) && value <= 0xFFFF) {
      time.*f.field = static_cast<WORD>(value);
    } else {
      MISC_TRACE("Failed to get %s\r\n", f.ascii);
    }
  }
  return SetSystemTime(&time) != FALSE;
}


// Each set bit removes its entries; bit 0x02 has two, a link and a class, so flags of 0x03 remove
// three things. A failure is traced and the rest still go.
void DoApSwitch(uint32_t flags, const std::u16string& today_item) {
  MISC_TRACE("+DoApSwitch\r\n");
  struct Entry {
    uint32_t bit;
    HKEY root;  // null: a file
    std::u16string path;
  };
  const std::u16string programs = u"\\Windows\\Start Menu\\Programs\\";
  const Entry entries[] = {
      {0x01, nullptr, programs + u"Linkpanel.lnk"},
      {0x02, nullptr, programs + u"SIM Manager.lnk"},
      {0x02, HKEY_CLASSES_ROOT, u"CLSID\\{B20FAFCD-C31D-4b7e-A2D5-7EF0EF35DFB7}"},
      {0x04, HKEY_LOCAL_MACHINE, u"Software\\ZYL\\Panelhost"},
      {0x08, HKEY_LOCAL_MACHINE, u"Services\\Proactord"},
      {0x10, HKEY_LOCAL_MACHINE, u"Services\\USSD"},
      {0x20, HKEY_LOCAL_MACHINE, u"Services\\WirelessService"},
      {0x40, HKEY_CLASSES_ROOT, u"CLSID\\{2C51FDE9-39A0-4df7-8C59-9A41EE060497}\\InProcServer32"},
      {0x80, HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Today\\Items\\" + today_item},
  };
  for (const Entry& e : entries) {
    // With an empty item the path would stop at the Items key itself instead of naming one entry
    // below it.
    if ((flags & e.bit) == 0 || (e.bit == 0x80 && today_item.empty())) continue;
    const std::string name = platform::ToUtf8(e.path);
    if (e.root != nullptr) {
      if (RegDeleteKey(e.root, e.path.c_str()) != ERROR_SUCCESS) {
        MISC_TRACE("DoApSwitch: can not delete reg: %s\r\n", name.c_str());
      }
      continue;
    }
    const auto file = platform::Device::Current().MapPath(e.path);
    std::error_code error;
    // The error_code form does not throw. It also returns false for a file that does not exist, so
    // a link removed on an earlier boot is traced as well.
    if (!file || !std::filesystem::remove(*file, error)) {
      MISC_TRACE("DoApSwitch: can not delete link: %s\r\n", name.c_str());
    }
  }
  MISC_TRACE("-DoApSwitch\r\n");
}

}  // namespace bsp::misc
