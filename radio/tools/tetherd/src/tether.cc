/*
 * Bridges a computer's serial port to the phone's data channel, answering modem commands itself or
 * passing them to the radio. CPcPort cuts incoming bytes into command lines until a call connects,
 * and from then on copies them to CDataChannelPort, which copies the other way. A dial runs
 * through CModemRil, which has the data channel opened, calls the number and records the call in
 * the registry. The connect notification then switches the computer's port to data mode. The three
 * objects reach one another through the shared Tether, whose channel id, context and flags steer
 * the later steps.
 */
#include "radio/tools/tetherd/tether.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/devices/devices.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_io.h"
#include "platform/kernel/text.h"
#include "platform/power/power.h"
#include "platform/registry/registry.h"
#include "radio/ril/families/registry/values.h"
#include "radio/tools/tetherd/at_commands.h"
#include "radio/tools/tetherd/transports.h"

namespace tetherd {

namespace {

using radio::tools::kRilResultOk;

std::u16string Wide(std::string_view text) { return platform::ToUtf16(text); }

// HKLM values of the program's key (and of the RIL's, for `Contexts`).
class Key {
 public:
  // The path is copied because a string view need not end in a zero, which the registry calls
  // require. A failed open leaves key_ null, and the other methods then do nothing or return an
  // empty result, so callers need to test ok() only when they must tell the two apart.
  Key(std::u16string_view path, bool create) {
    std::u16string p(path);
    LONG rc = create ? RegCreateKeyEx(HKEY_LOCAL_MACHINE, p.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                                      nullptr)
                     : RegOpenKeyEx(HKEY_LOCAL_MACHINE, p.c_str(), 0, KEY_ALL_ACCESS, &key_);
    if (rc != ERROR_SUCCESS) key_ = nullptr;
  }
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  bool ok() const { return key_ != nullptr; }
  // A missing value, another type or another size all give nullopt, so callers choose their own
  // default with value_or.
  std::optional<DWORD> Dword(const char16_t* name) const {
    DWORD type = 0, value = 0, size = sizeof value;
    if (key_ == nullptr ||
        RegQueryValueEx(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value) {
      return std::nullopt;
    }
    return value;
  }
  // A string of at most `max_bytes` bytes (with its terminator); empty when absent or longer.
  std::u16string String(const char16_t* name, DWORD max_bytes) const {
    char16_t buffer[130] = {};
    // The buffer is zeroed and its last character is kept out of reach: 130 characters are 260
    // bytes, of which at most 258 are read. A value stored without a terminator therefore still
    // ends inside the buffer.
    DWORD type = 0, size = std::min<DWORD>(max_bytes, sizeof buffer - 2);
    if (key_ == nullptr ||
        RegQueryValueEx(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
      return {};
    }
    return std::u16string(platform::WideView(buffer));
  }
  void SetDword(const char16_t* name, DWORD value) {
    if (key_ != nullptr) RegSetValueEx(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  void Delete(const char16_t* name) {
    if (key_ != nullptr) RegDeleteValue(key_, name);
  }
  void Flush() {
    if (key_ != nullptr) RegFlushKey(key_);
  }

 private:
  HKEY key_ = nullptr;
};

const std::u16string& ChannelIdName() {
  static const std::u16string name = Wide(ril::registry::kChannelId.name);
  return name;
}
const std::u16string& SharedKey() {
  static const std::u16string key = Wide(ril::registry::kChannelId.key);
  return key;
}

// Removes the two values that a successful Dial writes, so that the registry no longer shows a
// call of the computer's.
void DeleteCallValues() {
  Key key(SharedKey(), true);
  key.Delete(u"Connected");
  key.Delete(ChannelIdName().c_str());
}

// Free data channels as the RIL driver reports them: bit 0x4 counts 100, 0x2 10, 0x1 1.
uint32_t QueryFreeChannels() {
  HANDLE ril = CreateFile(u"RIL1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  if (ril == INVALID_HANDLE_VALUE || ril == nullptr) return 0;
  DWORD bits = 0, got = 0;
  // A failed request is treated like an answer with no free channel.
  if (!DeviceIoControl(ril, kIoctlFreeChannels, nullptr, 0, &bits, sizeof bits, &got, nullptr)) bits = 0;
  CloseHandle(ril);
  // Bits 0x6 give 110 and bits 0x3 give 11. Since a higher bit outweighs the lower ones together,
  // the caller can find the highest free channel with plain comparisons.
  return ((bits & 0x4) ? 100 : 0) + ((bits & 0x2) ? 10 : 0) + ((bits & 0x1) ? 1 : 0);
}

}  // namespace

// ---- the computer's port ----------------------------------------------------------------------

CPcPort::CPcPort(Tether& tether) : tether_(tether) {
  DCB& dcb = Settings();
  dcb.fParity = 0;
  dcb.fOutxCtsFlow = 1;
  dcb.fTXContinueOnXoff = 0;
  dcb.XonLim = 512;
  dcb.XoffLim = 128;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  dcb.ErrorChar = dcb.EofChar = dcb.EvtChar = 0x0D;
  SetReadBufferSize(65536);
}

// Closing here runs this class's ClosePort with its notice to the port holder; once the base
// destructor runs, that override can no longer be reached.
CPcPort::~CPcPort() { ClosePort(); }

// Answers are logged in command mode only, which keeps the payload of a call out of the log.
bool CPcPort::WriteLogged(std::string_view bytes) {
  bool ok = WriteBlock(bytes.data(), static_cast<DWORD>(bytes.size()), nullptr);
  if (ok && !InDataMode()) AppendLog(bytes);
  return ok;
}

// The file is opened and closed for each piece of text. Logging is best effort: without a mapped
// path, or when the file can't be opened, the text is dropped and the caller goes on.
void CPcPort::AppendLog(std::string_view bytes) {
  std::optional<std::filesystem::path> path = platform::Device::Current().MapPath(tether_.log_path);
  if (!path) return;
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  std::ofstream out(*path, std::ios::binary | std::ios::app);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void CPcPort::OnReceive(const uint8_t* bytes, DWORD length) {
  if (length == 0) return;
  std::string_view chunk(reinterpret_cast<const char*>(bytes), length);
  if (InDataMode()) {
    // The hangup chunk is consumed here and is not sent on to the data channel.
    if (IsHangupChunk(chunk)) {
      LocalHangup();
    } else {
      tether_.data.WriteBlock(chunk.data(), length, nullptr);
    }
    return;
  }
  // A dialler may send a command a character at a time: a line is what came up to its CR.
  for (size_t i = 0; i < chunk.size(); ++i) {
    char c = chunk[i];
    // The rest of an overlong line is skipped up to and including its CR, so that its tail is not
    // taken for a new command.
    if (overlong_) {
      overlong_ = c != '\r';
      continue;
    }
    // Drops the LF that follows the CR of the previous line: "AT\r\n" yields the single command
    // "AT\r", and the LF does not begin the next one.
    if (line_.empty() && (c == '\n' || c == '\0')) continue;
    if (c != '\r') {
      // Room is kept for the CR, so a finished line has at most kMaxLine characters with it. A
      // longer line is thrown away without an answer.
      if (line_.size() + 1 >= kMaxLine) {
        line_.clear();
        overlong_ = true;
      } else {
        line_.push_back(c);
      }
      continue;
    }
    line_.push_back(c);
    std::string line;
    // The swap empties line_ before the command runs, so the next command starts clean whichever
    // way this loop is left.
    line.swap(line_);
    OnCommand(line);
    // Bytes behind a dial that connected are not commands.
    if (InDataMode()) return;
  }
}

void CPcPort::ClosePort() {
  // The state has to be read before the base class closes the port. Closing twice therefore posts
  // a single notice, and a launched session posts none.
  const bool was_open = IsOpen();
  BB_CCommRx::ClosePort();
  if (was_open && !tether_.launched) TellPortHolder(1);
}

void CPcPort::Control(DWORD code) {
  if (HANDLE h = Handle()) DeviceIoControl(h, code, nullptr, 0, nullptr, 0, nullptr, nullptr);
}

// Ends the call at the computer's request. Data mode goes off first, so the answer is logged and
// later bytes are read as commands. The local_hangup flag must be set before the radio hangs up,
// because OnDevSpecific uses it up to tell this hangup from one by the network. The link hook is
// told even when the radio reports failure.
bool CPcPort::LocalHangup() {
  SetDataMode(false);
  tether_.local_hangup = 1;
  DeleteCallValues();
  bool ok = tether_.radio.Hangup();
  WriteLogged(ok ? kOk : kError);
  if (tether_.hooks.link) tether_.hooks.link(false);
  return ok;
}

// Logs the line, then carries out what ClassifyCommand made of it. The number given to OnForward
// selects the request: 51 sends the command's own text, 61727 asks for the signal quality, and the
// others go out as a record holding just that code.
void CPcPort::OnCommand(std::string_view line) {
  AppendLog(LogText(line));
  Command command = ClassifyCommand(line, tether_.launched);
  switch (command.action) {
    case Action::kDrop: return;
    case Action::kOk: WriteLogged(kOk); return;
    case Action::kError: WriteLogged(kError); return;
    case Action::kForward:
      // OnForward takes only a code, so the text travels through this member.
      pending_ = command.text;
      OnForward(51);
      return;
    case Action::kCapabilities: OnForward(3104); return;
    case Action::kAudio: OnForward(3105); return;
    case Action::kSignal: OnForward(61727); return;
    case Action::kModel: OnModelQuery(); return;
    case Action::kManufacturer: OnManufacturerQuery(); return;
    case Action::kRevision: OnRevisionQuery(); return;
    case Action::kBattery: OnBatteryQuery(); return;
    case Action::kDial: OnDial(command.text); return;
    case Action::kSetContext: OnSetContext(command.text); return;
    case Action::kSetBearer: OnSetBearer(command.text); return;
  }
}

// Sends one request to the radio and writes the reply in the form that belongs to its code. The
// return value tells whether the request succeeded, not whether anything was written: a successful
// request with an empty reply writes nothing and returns true.
bool CPcPort::OnForward(uint32_t code) {
  uint32_t result = 0;
  std::string data;
  if (code == 51) {
    uint8_t record[264] = {};
    record[0] = 51;
    // The text starts at byte 4 and takes at most 259 bytes, up to byte 262. Byte 263 of the
    // zeroed record stays zero and ends the text; anything longer is cut.
    std::memcpy(record + 4, pending_.data(), std::min<size_t>(pending_.size(), 259));
    // DevSpecific returns true for any nonzero result, so the result itself must be compared as
    // well.
    if (!tether_.radio.DevSpecific(record, sizeof record, result, data) || result != kRilResultOk) {
      WriteLogged(kForwardFailed);
      return false;
    }
    std::string answer = ForwardedAnswer(reinterpret_cast<const uint8_t*>(data.data()),
                                         static_cast<uint32_t>(data.size()));
    if (!answer.empty()) WriteLogged(answer);
    return true;
  }
  bool ok;
  if (code == 61727) {
    ok = tether_.radio.SignalQuality(data);
  } else {
    const uint32_t record[2] = {code, 0};
    ok = tether_.radio.DevSpecific(record, sizeof record, result, data) && result == kRilResultOk;
  }
  if (!ok) {
    WriteLogged(kError);
    return false;
  }
  if (data.empty()) return true;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  auto size = static_cast<uint32_t>(data.size());
  // Code 3104 takes the last branch. A reply that its formatter can't read comes back as nullopt
  // and is answered with an error.
  std::optional<std::string> answer = code == 61727 ? SignalAnswer(bytes, size)
                                      : code == 3105 ? AudioAnswer(bytes, size)
                                                     : LengthTextAnswer(bytes, size);
  if (!answer) {
    WriteLogged(kError);
    return false;
  }
  WriteLogged(*answer);
  return true;
}

bool CPcPort::OnManufacturerQuery() {
  WriteLogged("ZYL" + std::string(kOk));
  return true;
}

bool CPcPort::OnBatteryQuery() {
  SYSTEM_POWER_STATUS_EX2 status{};
  // These starting values are the answer "2,0" when the power status can't be read.
  int bcs = 2;
  int bcl = 0;
  if (GetSystemPowerStatusEx2(&status, sizeof status, TRUE) != 0) {
    // The battery flag is tested before the mains: flag 4 gives 3 even while charging, and flag
    // 255 (unknown) gives 2. With any other flag, mains power gives 1 and battery power 0, so a
    // phone on the mains at 80 percent answers "1,80".
    bcs = status.BatteryFlag == 4 ? 3 : status.BatteryFlag == 255 ? 2 : status.ACLineStatus == 1 ? 1 : 0;
    bcl = status.BatteryLifePercent;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%d,%d", bcs, bcl);
  WriteLogged(text + std::string(kOk));
  return true;
}

bool CPcPort::OnRevisionQuery() {
  uint16_t in = 0x1000;
  uint8_t block[260] = {};
  DWORD got = 0;
  std::string revision;
  if (KernelIoControl(kIoctlVersionBlock, &in, sizeof in, block, sizeof block, &got)) {
    std::u16string text;
    for (size_t i = 0; i < 15; ++i) {
      // The text is UTF-16 with the low byte first, starting at byte 44. Fifteen characters reach
      // byte 73 at most, well within the block, and a zero ends the text earlier. If the request
      // fails, the answer is the bare OK.
      char16_t c = static_cast<char16_t>(block[44 + 2 * i] | block[45 + 2 * i] << 8);
      if (c == 0) break;
      text.push_back(c);
    }
    revision = platform::ToUtf8(text);
  }
  WriteLogged(revision + std::string(kOk));
  return true;
}

bool CPcPort::OnModelQuery() {
  // The key is opened without creating it; a missing key or value gives an empty model and so a
  // bare OK.
  Key key(kTetherdKey, false);
  std::string model = platform::ToUtf8(key.String(u"Model", 256));
  if (model.size() > 15) model.resize(15);
  WriteLogged(model + std::string(kOk));
  return true;
}

void CPcPort::OnDial(std::string_view text) {
  // A successful dial is not answered here: the connect text comes from CModemRil::OnConnect when
  // the radio reports the call.
  if (!tether_.radio.Dial(ReadDialText(text))) WriteLogged(kError);
}

void CPcPort::OnSetContext(std::string_view text) {
  ContextArgs args = ReadContextArgs(text);
  if (args.error) {
    WriteLogged(kError);
    return;
  }
  if (!args.context) return;
  {
    // The context and its flag change together under the lock, since ApplyContext reads both. They
    // are only stored here and reach the radio with the next dial that applies a context.
    std::lock_guard lock(tether_.context_lock);
    tether_.pc_context = *args.context;
    tether_.pc_context_given = true;
  }
  WriteLogged(kOk);
}

void CPcPort::OnSetBearer(std::string_view text) {
  std::optional<radio::tools::RilBearerSvcInfo> bearer = ReadBearerArgs(text);
  if (!bearer) return;
  // A bearer accepted here sets the radio's state to 2, which makes a later circuit dial keep it
  // instead of setting the default one.
  WriteLogged(tether_.radio.SetBearer(&*bearer) ? kOk : kError);
}

// Hangs up the radio and answers, but unlike LocalHangup leaves data mode, the local_hangup flag
// and the link hook alone.
bool CPcPort::OnHangupRequest() {
  bool ok = tether_.radio.Hangup();
  WriteLogged(ok ? kOk : kError);
  return ok;
}

// ---- the data channel -------------------------------------------------------------------------

CDataChannelPort::CDataChannelPort(Tether& tether) : tether_(tether) { SetReaderPriority(100); }

CDataChannelPort::~CDataChannelPort() { ClosePort(); }

void CDataChannelPort::ClosePort() {
  const bool was_open = IsOpen();
  BB_CCommRx::ClosePort();
  if (was_open && !tether_.launched) TellPortHolder(1);
}

void CDataChannelPort::OnReceive(const uint8_t* bytes, DWORD length) {
  // Before the connect, bytes of the channel are dropped so that they don't mix with command
  // answers.
  if (!tether_.pc.InDataMode()) return;
  tether_.pc.WriteBlock(bytes, length, nullptr);
}

bool CDataChannelPort::OpenChannelPort(const std::u16string& name) {
  return OpenPort(name.c_str(), CBR_115200) != nullptr;
}

// Chooses and opens the port for a call, and leaves in channel_id the number from which Dial
// builds its dial string. With a "PDP" prefix in the registry, the port is the prefix plus a
// digit; without one it is COM9: and the channel comes from the RIL driver's free channels. When
// no channel can be had, the no_channel hook is called and the dial fails.
bool CDataChannelPort::OpenDataChannel(bool packet) {
  SetReadBufferSize(65536);
  Key key(kTetherdKey, true);
  if (!key.ok()) {
    if (OpenChannelPort(u"COM9:")) {
      tether_.channel_index = 0;
      return true;
    }
    if (tether_.hooks.no_channel) tether_.hooks.no_channel();
    return false;
  }
  std::u16string prefix = key.String(u"PDP", 32);
  Key ril(u"Comm\\Cellular\\RIL", false);
  std::optional<DWORD> contexts = ril.Dword(u"Contexts");
  auto warn = [this] {
    platform::DebugPrintf("Tetherd: Please end data call first!");
    if (tether_.hooks.no_channel) tether_.hooks.no_channel();
    return false;
  };
  if (!prefix.empty()) {
    // A circuit call uses port 9 of the prefix. Channel id 0 makes Dial send the number as the
    // computer typed it.
    if (!packet) {
      if (!OpenChannelPort(prefix + u"9:")) return false;
      tether_.channel_id = 0;
      tether_.channel_index = 3;
      return true;
    }
    // A missing count is taken as 0, which skips the loop and ends in the warning.
    uint32_t count = contexts.value_or(0);
    if (count == 1) tether_.single_context = true;
    // At most the nine packet channels of the driver.
    for (uint32_t n = std::min<uint32_t>(count, 9); n >= 1; --n) {
      if (!OpenChannelPort(prefix + Wide(std::to_string(n)) + u":")) continue;
      tether_.channel_id = n;
      tether_.channel_index = n - 1;
      return tether_.radio.ApplyContext(n);
    }
    return warn();
  }
  if (!contexts) tether_.single_context = true;
  uint32_t channel = 0;
  // A CDMA call needs no free packet channel and no context; its channel stays 0, so the number is
  // dialled as typed.
  if (!tether_.cdma) {
    uint32_t free = QueryFreeChannels();
    // The highest free channel wins: 111 gives 3, 11 gives 2, 1 gives 1, and 0 ends in the
    // warning.
    if (free >= 100) channel = 3;
    else if (free >= 10) channel = 2;
    else if (free == 1) channel = 1;
    else return warn();
  }
  tether_.channel_id = channel;
  OpenChannelPort(u"COM9:");
  if (!tether_.cdma && !tether_.radio.ApplyContext(channel)) return false;
  tether_.channel_index = 0;
  return true;
}

// ---- the radio ----------------------------------------------------------------------------------

CModemRil::CModemRil(Tether& tether) : tether_(tether) {
  // This is how the activated-context queries of OnDisconnect and RequestActivatedContexts, which
  // don't wait, reach the link hook.
  activated_.SetListener([this](bool any) {
    if (tether_.hooks.link) tether_.hooks.link(any);
  });
}

CModemRil::~CModemRil() { Deinit(); }

// Sets the context for a channel before it is dialled. A context given by the computer comes
// first; otherwise the preset access point replaces the one in the radio's own record, and without
// either that record is used unchanged.
bool CModemRil::ApplyContext(uint32_t channel_id) {
  platform::RilGprsContext record = context_set_.Own();
  {
    std::lock_guard lock(tether_.context_lock);
    if (tether_.pc_context_given) {
      record = tether_.pc_context;
    } else if (!tether_.preset_apn.empty()) {
      // The field is cleared first so that a shorter name leaves no tail of the previous one; at
      // most 63 characters are copied.
      std::fill(std::begin(record.access_point), std::end(record.access_point), u'\0');
      std::copy_n(tether_.preset_apn.begin(), std::min<size_t>(tether_.preset_apn.size(), 63), record.access_point);
    }
  }
  // The opened channel replaces whatever id the record carried, including one from the computer.
  record.context_id = channel_id;
  if (context_set_.Execute(&record, kRadioWaitMs) != static_cast<platform::RilHresult>(kRilResultOk)) return false;
  // The state tells Hangup and Dial what was set up: 1 a packet context, 2 a bearer, 0 nothing.
  context_set_state_ = 1;
  return true;
}

// Accepts null, which Dial passes when the computer has chosen no bearer. Success resets
// channel_id to 0, so the next number goes out as typed.
bool CModemRil::SetBearer(const radio::tools::RilBearerSvcInfo* bearer) {
  if (bearer_set_.Execute(bearer, kRadioWaitMs) != static_cast<platform::RilHresult>(kRilResultOk)) return false;
  context_set_state_ = 2;
  tether_.channel_id = 0;
  return true;
}

void CModemRil::QueryCallWaiting() {
  if (cw_query_.Execute(radio::tools::kInfoClassVoice, kRadioWaitMs) == static_cast<platform::RilHresult>(kRilResultOk)) {
    call_waiting_classes_ = cw_query_.Value();
  } else {
    // The -1 marks a failed query, and Dial then leaves call waiting untouched.
    call_waiting_classes_ = -1;
  }
}

// Opens the channel, prepares the bearer and call waiting for a circuit call, dials, and records
// the outcome. The cdma flag has to be settled before OpenDataChannel, which reads it. A true
// result means that the radio accepted the dial; the connection is reported later through
// OnConnect.
bool CModemRil::Dial(std::string_view text) {
  if (tether_.multi_nai) {
    Key dun(kTetherdKey, true);
    dun.SetDword(u"TetherdDUN", 1);
    dun.Flush();
  }
  const std::string& address = tether_.gprs_address;
  // A packet dial contains the GPRS address and ends in '#'. The emptiness test comes first
  // because back() must not be called on an empty text.
  bool packet = !text.empty() && text.find(address) != std::string_view::npos && text.back() == '#';
  if (!packet && text.find("#777") != std::string_view::npos) tether_.cdma = true;
  if (!tether_.data.OpenDataChannel(packet)) return false;
  if (!packet) {
    // State 2 means that a bearer is already set, and the default must not overwrite it.
    if (!tether_.cdma && context_set_state_ != 2) {
      if (!SetBearer(nullptr)) return false;
    }
    Key key(kTetherdKey, true);
    // A missing value counts as 1, so call waiting is switched off during circuit calls unless the
    // registry says otherwise.
    if (key.Dword(u"CCWADisable").value_or(1) == 1) {
      QueryCallWaiting();
      if (call_waiting_classes_ >= 0 && (call_waiting_classes_ & radio::tools::kInfoClassVoice) != 0 &&
          cw_set_.Execute(radio::tools::kInfoClassVoice, radio::tools::kSvcStatusDisabled, kRadioWaitMs) ==
              static_cast<platform::RilHresult>(kRilResultOk)) {
        // Set only when call waiting was on and has really been switched off, so that Hangup
        // doesn't enable it for a user who had it off.
        call_waiting_restore_ = 1;
      }
    }
  }
  // Read only now, because SetBearer above may have reset it to 0.
  uint32_t channel = tether_.channel_id;
  // Channel 2 is dialled as "*99***2#" whatever number the computer gave; channel 0 keeps the
  // computer's text.
  std::string number = channel == 0 ? std::string(text) : "*99***" + std::to_string(channel) + "#";
  bool ok = dial_.Execute(number, radio::tools::kCallTypeData, 0, kDialWaitMs) ==
            static_cast<platform::RilHresult>(kRilResultOk);
  // Only a dial the radio accepted is recorded: the driver treats the recorded context as
  // the computer's.
  Key key(SharedKey(), true);
  if (ok) {
    key.SetDword(ChannelIdName().c_str(), channel);
    key.SetDword(u"Connected", 1);
  } else {
    key.Delete(ChannelIdName().c_str());
    key.Delete(u"Connected");
  }
  return ok;
}

// Ends the call in the way it was set up, then restores call waiting, closes the data channel and
// resets the state. That clean-up also runs when the radio refuses, and the result reports only
// the radio's part. Once the session is stopping, nothing is done here.
bool CModemRil::Hangup() {
  if (tether_.stopping) return false;
  bool ok = false;
  const auto done = static_cast<platform::RilHresult>(kRilResultOk);
  if (context_set_state_ == 1) {
    ok = activation_.Execute(tether_.channel_id, false, kRadioWaitMs) == done;
  } else if (tether_.bluetooth_mode) {
    if (tether_.phone_data_link) {
      bool deactivated = activation_.Execute(1, false, kRadioWaitMs) == done;
      // The hangup stands left of the || so that it is sent even when the context was already
      // deactivated; either success is enough.
      ok = hangup_.Execute(kRadioWaitMs) == done || deactivated;
    }
  } else if (call_list_.Execute(kRadioWaitMs) == static_cast<platform::RilHresult>(kRilResultOk) &&
             call_list_.HasDataCall()) {
    ok = hangup_.Execute(kRadioWaitMs) == static_cast<platform::RilHresult>(kRilResultOk);
  }
  // The exchange takes the flag, so call waiting is restored once even if Hangup runs again.
  if (call_waiting_restore_.exchange(0) != 0) {
    (void)cw_set_.Execute(radio::tools::kInfoClassVoice, radio::tools::kSvcStatusEnabled, kRadioWaitMs);
  }
  // Tested again because the session may have begun stopping during the radio waits above; its
  // destructor closes the port itself.
  if (!tether_.stopping) tether_.data.ClosePort();
  context_set_state_ = 0;
  if (tether_.hooks.hung_up) tether_.hooks.hung_up();
  return ok;
}

void CModemRil::RequestActivatedContexts() { (void)activated_.Execute(0); }

void CModemRil::ReadCallList() { (void)call_list_.Execute(kRadioWaitMs); }

void CModemRil::SetTetherMode(uint32_t value) { (void)tether_mode_.SetTetherMode(value, 0); }

namespace {
// The ready bits (0x2 SIM answered, 0x8 unlocked) of an equipment-state record whose mask has
// the ready state; nullopt otherwise.
std::optional<uint32_t> ReadyBits(const uint8_t* data, uint32_t size) {
  // The record needs 20 bytes because the last word read starts at byte 16. A ready word of 0xB
  // yields 0xA, as other bits are masked off.
  if (size < 20 || (radio::tools::RilWord(data, size, 4) & 0x4) == 0) return std::nullopt;
  return radio::tools::RilWord(data, size, 16) & 0xA;
}
}  // namespace

void CModemRil::OnEquipmentStateChanged(const uint8_t* data, uint32_t size) {
  std::optional<uint32_t> bits = ReadyBits(data, size);
  if (bits && tether_.hooks.radio_ready) tether_.hooks.radio_ready(*bits);
}

// A radio that appears is asked for its equipment state, and the answer reaches the hook through
// EquipmentStateCmd::OnData. One that goes away is reported at once as not ready.
void CModemRil::OnRadioPresenceChanged(uint32_t present) {
  if (present == 1) {
    (void)equipment_.Execute(0);
  } else if (tether_.hooks.radio_ready) {
    tether_.hooks.radio_ready(0);
  }
}

void CModemRil::EquipmentStateCmd::OnData(const uint8_t* data, uint32_t size) {
  std::optional<uint32_t> bits = ReadyBits(data, size);
  if (bits && tether_.hooks.radio_ready) tether_.hooks.radio_ready(*bits);
}

// Hands back the raw result in code and copies the reply. True means only that the result is not
// zero, so callers must still compare it with kRilResultOk.
bool CModemRil::DevSpecific(const void* record, uint32_t size, uint32_t& code, std::string& data) {
  code = static_cast<uint32_t>(forward_.Execute(record, size, kForwardWaitMs));
  std::vector<uint8_t> bytes = forward_.Data();
  data.assign(bytes.begin(), bytes.end());
  return code != 0;
}

bool CModemRil::SignalQuality(std::string& data) {
  if (forward_.GetSignalQuality(kForwardWaitMs) != static_cast<platform::RilHresult>(kRilResultOk)) return false;
  std::vector<uint8_t> bytes = forward_.Data();
  data.assign(bytes.begin(), bytes.end());
  return true;
}

void CModemRil::OnConnect(const uint8_t* data, uint32_t size) {
  if ((radio::tools::RilWord(data, size, 4) & 0x1) == 0 || radio::tools::RilWord(data, size, 8) != radio::tools::kCallTypeData) {
    return;
  }
  // Data mode is on before the pause, so bytes arriving meanwhile are already passed through. It
  // also means that WriteLogged sends the connect text without logging it.
  tether_.pc.SetDataMode(true);
  if (tether_.hooks.link) tether_.hooks.link(true);
  Sleep(kConnectPauseMs);
  tether_.pc.WriteLogged(kConnect);
}

void CModemRil::OnDisconnect(uint32_t) {
  // The activated-context list decides whether the link is still up (not waited for here).
  (void)activated_.Execute(0);
}

void CModemRil::OnDevSpecific(uint32_t code, const uint8_t* data, uint32_t size) {
  // Two words are read, the channel and its state, hence at least 8 bytes. Only state 0 of this
  // session's own channel goes further.
  if (code != kNotifyDataChannelState || size < 8) return;
  if (radio::tools::RilWord(data, size, 0) != tether_.channel_id || radio::tools::RilWord(data, size, 4) != 0) return;
  // Uses up the flag that LocalHangup set: one local hangup silences one such notification, and
  // the next counts as a disconnect by the other side.
  if (tether_.local_hangup.exchange(0) != 0) return;
  if (!tether_.stopping && tether_.hooks.remote_disconnect) tether_.hooks.remote_disconnect();
}

// ---- the session --------------------------------------------------------------------------------

Tether::Tether(TetherHooks h) : hooks(std::move(h)) {}

void Tether::DeleteLog() {
  std::optional<std::filesystem::path> path = platform::Device::Current().MapPath(log_path);
  std::error_code ec;
  if (path) std::filesystem::remove(*path, ec);
}

Tether::~Tether() {
  // Set before anything is closed, so that a Hangup or a channel notification arriving during the
  // teardown returns early and does not call the hooks.
  stopping = true;
  pc.ClosePort();
  data.ClosePort();
  radio.Deinit();
}

}  // namespace tetherd
