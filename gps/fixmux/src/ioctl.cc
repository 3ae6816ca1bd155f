// The IOCTL contract of GPD0: and the serial-port emulation shared with the multiplexer port.
#include <algorithm>
#include <cstring>

#include "gps/fixmux/caller_buffer.h"
#include "gps/fixmux/src/internal.h"
#include "platform/kernel/clock.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"

namespace gps::fixmux {
namespace {

// Codes let through while the device is in a low-power state. The API call is among them because
// GpsApiCall makes its own test, which still allows a close.
bool PowerCode(DWORD code) {
  return code == IOCTL_GPS_API_CALL || code == IOCTL_POWER_CAPABILITIES || code == IOCTL_POWER_GET ||
         code == IOCTL_POWER_SET || code == IOCTL_POWER_QUERY || code == IOCTL_POWER_RELATIONSHIP;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Call records carry addresses as 8-byte words. Null comes back for a zero address as well as for
// one that cannot be mapped, so a caller that must tell the two apart has to look at the word
// itself, as GpsSetDeviceParam does.
void* CallerPointer(const uint8_t* record, size_t offset, DWORD length) {
  const uint64_t address = ReadU64(record + offset);
  if (address == 0) return nullptr;
  return MapCallerPtr(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), length);
}

// Clears the whole field first, so no old bytes follow a short text, and keeps the last character
// as terminator: a field of 16 takes at most 15 characters of text.
void CopyWide(uint8_t* field, size_t chars, const std::u16string& text) {
  std::memset(field, 0, chars * 2);
  std::memcpy(field, text.data(), std::min(text.size(), chars - 1) * 2);
}

bool SerialNoOp(DWORD code) {
  return (code >= 0x1B0004 && code <= 0x1B0020) || code == 0x1B0028 || code == 0x1B003C ||
         code == 0x1B0044 || code == 0x1B0048 || code == 0x1B004C || code == 0x1B0054;
}

bool SerialPassThrough(DWORD code) {
  return code == 0x1B0024 || code == 0x1B0030 || code == 0x1B0034 || code == 0x1B0038 ||
         code == 0x1B0040 || code == 0x1B0050;
}

// A range test on the numeric codes: a new code numbered between these two would come under the
// client check in ForwardToDriver as well.
bool TimeOrAssistance(DWORD code) { return code >= IOCTL_GPS_TIME_INJECTION && code <= IOCTL_GPS_ASSISTANCE_VALIDITY; }

}  // namespace

BOOL Fixmux::GPD_IOControl(DWORD_PTR open_context, DWORD code, PBYTE in, DWORD in_size, PBYTE out,
                           DWORD out_size, PDWORD returned) {
  Log("GPS: [GPD_IOControl] (0x%08lx, %u, 0x%08lx, %u, 0x%08lx, %u, 0x%08lx)\r\n",
      static_cast<unsigned long>(open_context), code,
      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(in)), in_size,
      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(out)), out_size,
      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(returned)));
  if (PowerState() != 0 && !PowerCode(code)) return Fail(ERROR_DEVICE_NOT_AVAILABLE);
  // Held through the whole switch, so these requests run one at a time. It is taken before
  // driver_lock_, and code that needs both must keep that order.
  std::unique_lock ioctl(ioctl_lock_);
  switch (code) {
    case IOCTL_GPS_API_CALL:
      return GpsApiCall(open_context, in, in_size);
    case IOCTL_POWER_CAPABILITIES: {
      if (out == nullptr || out_size < kPowerCapabilitiesSize) return FALSE;
      uint8_t answer[kPowerCapabilitiesSize] = {};
      answer[0] = 0x11;
      answer[1] = 0x10;
      WriteU32(answer + 44, 1);
      if (!CeSafeCopyMemory(out, answer, sizeof answer)) return FALSE;
      if (returned != nullptr) *returned = kPowerCapabilitiesSize;
      return TRUE;
    }
    case IOCTL_POWER_GET: {
      if (out == nullptr || out_size < 4) return FALSE;
      WriteU32(out, PowerState());
      if (returned != nullptr) *returned = 4;
      return TRUE;
    }
    case IOCTL_POWER_SET: {
      // Both power set and power query take the requested state from the output buffer, not from
      // `in`.
      if (out == nullptr || out_size < 4) return FALSE;
      std::lock_guard guard(driver_lock_);
      SetCurrentPwrState(ReadU32(out));
      return TRUE;
    }
    case IOCTL_POWER_QUERY:
      // Query tests the range and changes nothing; 0 to 4 are accepted.
      if (out == nullptr || out_size < 4) return FALSE;
      return ReadU32(out) <= 4 ? TRUE : Fail(ERROR_INVALID_PARAMETER);
    case IOCTL_POWER_RELATIONSHIP:
      return TRUE;
    case IOCTL_SERVICE_START:
      return ServiceStart();
    case IOCTL_SERVICE_STOP:
      return ServiceStop(false);
    case IOCTL_SERVICE_REFRESH:
      return ServiceRefresh();
    case IOCTL_SERVICE_STATUS:
      return ServiceStatus(out, out_size, returned);
    case IOCTL_GPS_SERVER_BLOCK:
    case IOCTL_GPS_SECURITY_BLOCK:
      return ClientBlockIoctl(open_context, code, in, in_size);
    case IOCTL_GPS_EXTRA_BLOCK: {
      if (out == nullptr || out_size < 44) return Fail(ERROR_INVALID_PARAMETER);
      std::array<BYTE, kExtraBlockSize> block;
      {
        std::lock_guard guard(driver_lock_);
        // Copied to a local so that the lock is not held while the caller's buffer is written.
        block = position_.ExtraBlock();
      }
      std::memcpy(out, block.data(), block.size());
      if (returned != nullptr) *returned = 44;
      return TRUE;
    }
    case IOCTL_GPS_CONTROL_8:
      // The two numbers are the driver's own control code and the least input size. A least size
      // of 0, as in the last two calls, turns the input check off.
      return ForwardToDriver(open_context, code, 8, 292, in, in_size, out, out_size, returned);
    case IOCTL_GPS_CONTROL_4:
      return ForwardToDriver(open_context, code, 4, 4, in, in_size, out, out_size, returned);
    case IOCTL_GPS_TIME_INJECTION:
      return ForwardToDriver(open_context, code, 22, 24, in, in_size, out, out_size, returned);
    case IOCTL_GPS_ASSISTANCE_PART:
      return ForwardToDriver(open_context, code, 20, 12, in, in_size, out, out_size, returned);
    case IOCTL_GPS_AUTO_ASSISTANCE:
      return ForwardToDriver(open_context, code, 21, 8, in, in_size, out, out_size, returned);
    case IOCTL_GPS_INITIATE_ASSISTANCE:
      return ForwardToDriver(open_context, code, 25, 0, in, in_size, out, out_size, returned);
    case IOCTL_GPS_ASSISTANCE_VALIDITY:
      return ForwardToDriver(open_context, code, 26, 0, in, in_size, out, out_size, returned);
    default:
      break;
  }
  // Each notification channel has one code that registers an event and one that reads the latest
  // record. A code that matches neither falls through to the serial emulation.
  for (const ChannelInfo& info : kChannels) {
    if (code == info.event_code) return ChannelEvent(info, in, in_size);
    if (code == info.read_code) return ChannelRead(info, out, out_size, returned);
  }
  // Released first because the emulation can sleep for the poll interval or wait for a cell fix,
  // which would hold up every other request to this device.
  ioctl.unlock();
  return SerialEmulation(code, in, in_size, out, out_size, returned);
}

BOOL Fixmux::COM_IOControl(DWORD_PTR, DWORD code, PBYTE in, DWORD in_size, PBYTE out,
                           DWORD out_size, PDWORD returned) {
  return SerialEmulation(code, in, in_size, out, out_size, returned);
}

// ---- the GPS API call -----------------------------------------------------------------------

BOOL Fixmux::GpsApiCall(DWORD_PTR open_context, PBYTE in, DWORD in_size) {
  CallerBuffer buffer(in, in_size, GetCallerProcessId());
  // Held for the whole call, so the client and context pointers the handlers work with are looked
  // up and used under one lock.
  std::lock_guard guard(driver_lock_);
  ApiOpenContext* context = clients_.FindOpenContext(open_context);
  if (context == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  WORD function = 0;
  if (buffer.Data() != nullptr) std::memcpy(&function, buffer.Data(), sizeof function);
  // GPD_IOControl lets this code pass in low power, so the test is made here, once the function is
  // known. Close stays allowed, so an application can give up its handle.
  if (power_state_ != 0 && function != kGpsClose) return Fail(ERROR_DEVICE_NOT_AVAILABLE);
  const DWORD size = GpsCallSize(function);
  // The size must match the function exactly; an unknown function has size 0 and fails too. The
  // handlers rely on this when they read fields at fixed offsets without checking the length
  // again.
  if (size == 0 || in_size != size) return Fail(ERROR_INVALID_PARAMETER);
  const uint8_t* record = buffer.Data();
  switch (function) {
    case kGpsOpen:
      return GpsOpenDevice(context, record);
    case kGpsClose:
      return GpsCloseDevice(context, record);
    case kGpsGetPosition:
      return GpsGetLocation(context, record);
    case kGpsGetDeviceState:
      return GpsGetDeviceState(record);
    case kGpsSetParam:
      return GpsSetDeviceParam(context, record);
    case kGpsGetParam:
      return GpsGetDeviceParam(context, record);
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }
}

// Finds the client behind a handle and checks its owner. The last error is set before null is
// returned, so callers just return FALSE: `unknown_error` for a handle not in the table,
// ERROR_INVALID_HANDLE for one of another process.
GpsClient* Fixmux::ClientForCall(ApiOpenContext* context, DWORD handle, DWORD unknown_error) {
  GpsClient* client = clients_.FindClient(handle);
  if (client == nullptr) {
    SetLastError(unknown_error);
    return nullptr;
  }
  // A GPS handle works only for the process that opened it.
  if (context == nullptr || client->open_context->owner_process != context->owner_process) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return client;
}

BOOL Fixmux::GpsOpenDevice(ApiOpenContext* context, const uint8_t* record) {
  Log("GPS: [GPSOpenDeviceIntrnl]\r\n");
  auto* result = static_cast<uint8_t*>(CallerPointer(record, offsetof(GpsOpenCall, result), 4));
  if (result == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // Cleared before the remaining checks, so an open that fails after this point leaves the caller
  // with handle 0.
  WriteU32(result, 0);
  const DWORD flags = ReadU32(record + offsetof(GpsOpenCall, flags));
  // A device name is refused: the address must be null, and the flags must be 0 or 1.
  if (ReadU64(record + offsetof(GpsOpenCall, device_name)) != 0 || flags > 1)
    return Fail(ERROR_INVALID_PARAMETER);
  if (service_state_ != kServiceOn) return Fail(ERROR_NOT_READY);
  auto event = [&](size_t offset) {
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(ReadU64(record + offset)));
  };
  GpsClient* client = clients_.CreateClient(context, event(offsetof(GpsOpenCall, new_location_event)),
                                            event(offsetof(GpsOpenCall, device_state_event)), flags,
                                            GetCallerProcessId());
  if (client == nullptr) return Fail(ERROR_OUTOFMEMORY);
  // From here on the handle stands in for the pointer. If the worker cannot start, the client is
  // looked up again, so one that has gone in the meantime is not removed twice.
  const DWORD handle = client->handle;
  if (const DWORD error = StartWorkerThreadIfNeeded(); error != 0) {
    if (GpsClient* again = clients_.FindClient(handle)) clients_.RemoveClient(again);
    return Fail(error);
  }
  WriteU32(result, handle);
  return TRUE;
}

BOOL Fixmux::GpsCloseDevice(ApiOpenContext* context, const uint8_t* record) {
  GpsClient* client = ClientForCall(context, ReadU32(record + offsetof(GpsCloseCall, handle)),
                                    ERROR_INVALID_PARAMETER);
  if (client == nullptr) return FALSE;
  // The client is removed before the worker check, which would otherwise still count it. The event
  // then wakes a poll cycle that waits for a data application, so that it can see the change.
  clients_.RemoveClient(client);
  StopWorkerThreadIfPossible();
  SetEvent(data_application_event_.get());
  return TRUE;
}

BOOL Fixmux::GpsGetLocation(ApiOpenContext* context, const uint8_t* record) {
  auto* position = static_cast<uint8_t*>(
      CallerPointer(record, offsetof(GpsGetPositionCall, position), kGpsPositionSize));
  if (ReadU32(record + offsetof(GpsGetPositionCall, flags)) != 0 || position == nullptr)
    return Fail(ERROR_INVALID_PARAMETER);
  // The position buffer is input as well as output: the caller fills in version and size, and
  // these must be a known pair before anything is written to it.
  const DWORD size = ReadU32(position + 4);
  if (!GpsPositionVersionOk(ReadU32(position), size)) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD handle = ReadU32(record + offsetof(GpsGetPositionCall, handle));
  // Handle 0 is allowed here and asks for a position without a client. Any other handle has to
  // belong to the calling process.
  if (handle != 0 && ClientForCall(context, handle, ERROR_INVALID_PARAMETER) == nullptr) return FALSE;
  const DWORD age = ReadU32(record + offsetof(GpsGetPositionCall, maximum_age_ms));
  position_.Fill(position, age, device_state_ == kDeviceOn);
  return TRUE;
}

BOOL Fixmux::GpsGetDeviceState(const uint8_t* record) {
  auto* device = static_cast<uint8_t*>(
      CallerPointer(record, offsetof(GpsGetDeviceStateCall, device), kGpsDeviceSize));
  if (device == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // As with positions, the caller states version and size in the first two words of the buffer
  // that receives the answer.
  const DWORD version = ReadU32(device);
  const DWORD size = ReadU32(device + 4);
  if (!GpsDeviceVersionOk(version, size)) return Fail(ERROR_INVALID_PARAMETER);
  WriteU32(device + kDeviceServiceState, service_state_);
  WriteU32(device + kDeviceDeviceState, device_state_);
  const FILETIME last_data = position_.LastDataTime();
  std::memcpy(device + kDeviceLastDataTime, &last_data, sizeof last_data);
  // With no driver object, the driver's prefix and friendly name come back as empty texts and the
  // call still succeeds.
  CopyWide(device + kDeviceDriverPrefix, 16, driver_ ? driver_->GetDriverName() : u"");
  CopyWide(device + kDeviceMuxPrefix, 16, mux_prefix_);
  CopyWide(device + kDeviceFriendlyName, 64, driver_ ? driver_->FriendlyName() : u"");
  if (version == 2) {
    // channel_lock_ is taken here with driver_lock_ already held. Other code that needs both must
    // use the same order, or two threads could block each other.
    std::lock_guard guard(channel_lock_);
    // Engine status 2 wipes the rest of the block, so network and satellite data gathered earlier
    // are gone for later queries too, until new records arrive.
    if (status_.engine_status == 2) {
      status_ = DeviceStatusBlock{};
      status_.flags = kStatusEngine;
      status_.engine_status = 2;
    }
    std::memcpy(device + kDeviceStatusOffset, &status_, sizeof status_);
  }
  return TRUE;
}

BOOL Fixmux::GpsSetDeviceParam(ApiOpenContext* context, const uint8_t* record) {
  const DWORD handle = ReadU32(record + offsetof(GpsSetParamCall, handle));
  if (handle == 0) return Fail(ERROR_INVALID_PARAMETER);
  GpsClient* client = ClientForCall(context, handle, ERROR_INVALID_PARAMETER);
  if (client == nullptr) return FALSE;
  const DWORD size = ReadU32(record + offsetof(GpsSetParamCall, data_size));
  // Kept apart from the mapped pointer because a missing address is legal for a cancel, while an
  // address that cannot be mapped is an error for any parameter.
  const bool has_data = ReadU64(record + offsetof(GpsSetParamCall, data)) != 0;
  const auto* data = static_cast<const uint8_t*>(
      has_data ? CallerPointer(record, offsetof(GpsSetParamCall, data), size) : nullptr);
  if (has_data && data == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  switch (ReadU32(record + offsetof(GpsSetParamCall, parameter))) {
    case kParamQueueRequest:
      if (data == nullptr || size < 4) return Fail(ERROR_INVALID_PARAMETER);
      if (!clients_.QueueRequest(ReadU32(data), client)) return Fail(ERROR_INVALID_PARAMETER);
      // A poll cycle that waits for a data application (only state clients so far) serves it.
      SetEvent(data_application_event_.get());
      return TRUE;
    case kParamCancelRequests:
      if (has_data) return Fail(ERROR_INVALID_PARAMETER);
      clients_.RemoveRequestsOf(client);
      return TRUE;
    case kParamFixMode:
      if (data == nullptr || size < 4) return Fail(ERROR_INVALID_PARAMETER);
      client->fix_mode = ReadU32(data);
      return TRUE;
    case kParamFixCount:
      if (data == nullptr || size < 8) return Fail(ERROR_INVALID_PARAMETER);
      client->fix_count = ReadU32(data);
      client->time_between_fixes = ReadU32(data + 4);
      return TRUE;
    case kParamQuality: {
      if (data == nullptr || size < 8) return Fail(ERROR_INVALID_PARAMETER);
      const DWORD accuracy = ReadU32(data);
      const DWORD performance = ReadU32(data + 4);
      // Both values are tested before either is stored, so a refused call leaves the client's
      // quality unchanged: accuracy 500 with performance 256 changes nothing.
      if (accuracy < 1 || accuracy > 1000 || performance > 255) return Fail(ERROR_INVALID_PARAMETER);
      client->accuracy = accuracy;
      client->performance = performance;
      return TRUE;
    }
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }
}

BOOL Fixmux::GpsGetDeviceParam(ApiOpenContext* context, const uint8_t* record) {
  const DWORD handle = ReadU32(record + offsetof(GpsGetParamCall, handle));
  if (handle == 0) return Fail(ERROR_INVALID_PARAMETER);
  GpsClient* client = ClientForCall(context, handle, ERROR_INVALID_PARAMETER);
  if (client == nullptr) return FALSE;
  auto* size = static_cast<uint8_t*>(CallerPointer(record, offsetof(GpsGetParamCall, size), 4));
  if (size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // The size word goes both ways: it brings the room in the data buffer and returns the number of
  // bytes written.
  const DWORD room = ReadU32(size);
  auto* data = static_cast<uint8_t*>(CallerPointer(record, offsetof(GpsGetParamCall, data), room));
  if (data == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  DWORD words[2];
  DWORD count;
  switch (ReadU32(record + offsetof(GpsGetParamCall, parameter))) {
    case kParamFixMode:
      words[0] = client->fix_mode;
      count = 1;
      break;
    case kParamFixCount:
      words[0] = client->fix_count;
      words[1] = client->time_between_fixes;
      count = 2;
      break;
    case kParamQuality:
      words[0] = client->accuracy;
      words[1] = client->performance;
      count = 2;
      break;
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }
  // The fix count needs two words, so a room of 4 fails and a room of 8 passes. On failure neither
  // the data nor the size word is changed.
  if (room < count * 4) return Fail(ERROR_INVALID_PARAMETER);
  std::memcpy(data, words, count * 4);
  WriteU32(size, count * 4);
  return TRUE;
}

// ---- per-client blocks, channels, driver rows --------------------------------------------------

BOOL Fixmux::ClientBlockIoctl(DWORD_PTR open_context, DWORD code, PBYTE in, DWORD in_size) {
  const DWORD needed = code == IOCTL_GPS_SERVER_BLOCK ? kServerBlockSize : 28;
  if (in == nullptr || in_size < needed) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard guard(driver_lock_);
  // Both kinds of block start with the handle of the client they belong to.
  GpsClient* client = clients_.FindClient(ReadU32(in));
  if (client == nullptr) return Fail(ERROR_INVALID_HANDLE);
  ApiOpenContext* context = clients_.FindOpenContext(open_context);
  // A trusted caller may set the block of any client. Others need an open context whose process
  // also owns the client, and get the same error as for an unknown handle.
  if (!IsCallerTrusted() &&
      (context == nullptr || client->open_context->owner_process != context->owner_process))
    return Fail(ERROR_INVALID_HANDLE);
  // The server block is stored with its leading handle; the security block is stored without it,
  // from offset 4.
  if (code == IOCTL_GPS_SERVER_BLOCK) {
    std::memcpy(client->server_block.data(), in, kServerBlockSize);
  } else {
    std::memcpy(client->security_block.data(), in + 4, kSecurityBlockSize);
  }
  return TRUE;
}

BOOL Fixmux::ForwardToDriver(DWORD_PTR open_context, DWORD code, DWORD control, DWORD min_in,
                             PBYTE in, DWORD in_size, PBYTE out, DWORD out_size, PDWORD returned) {
  // The input is checked before the lock is taken and before the driver is looked for, so a short
  // record reports a bad parameter even when no driver is loaded.
  if (min_in != 0 && (in == nullptr || in_size < min_in)) {
    if (code == IOCTL_GPS_ASSISTANCE_PART)
      Log("GPS: [WriteAssistanceDownloadPartIntrnl] ERROR_INVALID_PARAMETER!!\r\n");
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::lock_guard guard(driver_lock_);
  if (TimeOrAssistance(code) && !IsCallerTrusted()) {
    // Time injection and assistance act for a GPS client: only through an open context that
    // holds one of the caller's own.
    ApiOpenContext* context = clients_.FindOpenContext(open_context);
    const bool holds_client =
        context != nullptr && clients_.Clients().Any([&](const GpsClient& c) {
          return c.open_context->owner_process == context->owner_process;
        });
    if (!holds_client) return Fail(ERROR_INVALID_HANDLE);
  }
  if (!driver_) {
    if (code == IOCTL_GPS_ASSISTANCE_PART)
      Log("GPS: [WriteAssistanceDownloadPartIntrnl] ERROR: g_pGPSDriver == NULL\r\n");
    if (code == IOCTL_GPS_INITIATE_ASSISTANCE)
      Log("GPS: [InitiateAssistanceDownloadIntrnl] ERROR: g_pGPSDriver == NULL\r\n");
    return Fail(ERROR_SERVICE_NOT_ACTIVE);
  }
  // For an NMEA stream the control is not passed on: the caller gets FALSE with a last error of 0.
  if (driver_->IsNmeaStream()) return Fail(ERROR_SUCCESS);
  return driver_->Control(control, in, in_size, out, out_size, returned) ? TRUE : FALSE;
}

BOOL Fixmux::ChannelEvent(const ChannelInfo& info, PBYTE in, DWORD in_size) {
  if (info.channel == Channel::kAssistance) {
    Log("GPS: +++ [%s] pBufIn=%lX, dwLenIn=%u\r\n", info.event_handler,
        static_cast<unsigned long>(reinterpret_cast<uintptr_t>(in)), in_size);
  } else {
    Log("GPS: +++ [%s]\r\n", info.event_handler);
  }
  // The caller's event handle is an 8-byte word on this host.
  if (in == nullptr || in_size < sizeof(uint64_t)) return Fail(ERROR_INVALID_PARAMETER);
  const auto caller_event = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(ReadU64(in)));
  HANDLE event = nullptr;
  // A zero word cancels the registration: nothing is duplicated, and below the old event is closed
  // and replaced by null.
  if (caller_event != nullptr) {
    HANDLE source = GetCurrentProcess();
    platform::UniqueHandle process;
    if (GetCallerProcessId() != GetCurrentProcessId()) {
      process.reset(OpenProcess(PROCESS_ALL_ACCESS, FALSE, GetCallerProcessId()));
      if (!process) return FALSE;
      source = process.get();
    }
    // The caller's handle has no meaning in this process, so a duplicate is made. The channel owns
    // it and closes it when it is replaced or when the Fixmux is destroyed.
    if (!DuplicateHandle(source, caller_event, GetCurrentProcess(), &event, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
      return FALSE;
  }
  {
    std::lock_guard guard(channel_lock_);
    NotifyChannel& channel = channels_[static_cast<size_t>(info.channel)];
    if (channel.event != nullptr) CloseHandle(channel.event);
    channel.event = event;
    // A record that came before the registration signals at once, so it is not missed. ChannelRead
    // does not clear `ready`, so registering again signals again even if the record was already
    // read.
    if (channel.ready != 0 && event != nullptr) SetEvent(event);
  }
  Log("GPS: --- [%s]\r\n", info.event_handler);
  return TRUE;
}

// Gives out the channel's latest record without consuming it, so repeated reads return the same
// bytes until the engine stores a new one.
BOOL Fixmux::ChannelRead(const ChannelInfo& info, PBYTE out, DWORD out_size, PDWORD returned) {
  Log("GPS: +++ [%s]\r\n", info.read_handler);
  if (out == nullptr || out_size < info.record_size) return Fail(ERROR_INVALID_PARAMETER);
  {
    std::lock_guard guard(channel_lock_);
    const NotifyChannel& channel = channels_[static_cast<size_t>(info.channel)];
    if (!CeSafeCopyMemory(out, channel.record.data(), info.record_size))
      return Fail(ERROR_INVALID_PARAMETER);
  }
  if (returned != nullptr) *returned = info.record_size;
  Log("GPS: --- [%s]\r\n", info.read_handler);
  return TRUE;
}

// A plain function for the engine to call; `context` must be the Fixmux pointer it was given.
void Fixmux::EngineCallbackEntry(void* context, DWORD code, const void* record, DWORD size) {
  static_cast<Fixmux*>(context)->OnEngineRecord(code, record, size);
}

// Sorts engine records by code. Some go whole into a channel for ChannelRead, while codes 12, 13
// and 15 update the status block that GpsGetDeviceState reports. A record that is too short is
// dropped and leaves the earlier data in place.
void Fixmux::OnEngineRecord(DWORD code, const void* record, DWORD size) {
  if (record == nullptr) return;
  const auto* bytes = static_cast<const uint8_t*>(record);
  // A channel holds one record, so a new one overwrites one that nobody has read. Bytes beyond
  // record_size are ignored, and the cleared tail keeps nothing of an earlier record.
  auto store = [&](Channel which, DWORD record_size) {
    if (size < record_size) return;
    std::lock_guard guard(channel_lock_);
    NotifyChannel& channel = channels_[static_cast<size_t>(which)];
    channel.record.fill(0);
    std::memcpy(channel.record.data(), bytes, record_size);
    channel.ready = 1;
    if (channel.event != nullptr) SetEvent(channel.event);
  };
  bool status_changed = false;
  switch (code) {
    case 10: store(Channel::kLink, 28); break;
    case 11: store(Channel::kEngine, 708); break;
    case 14: store(Channel::kControlWord, 4); break;
    case 24: store(Channel::kTimeInjection, 772); break;
    case 27: store(Channel::kValidity, 12); break;
    case 12:
    case 13: {
      if (size < 4) return;
      std::lock_guard guard(channel_lock_);
      if (code == 12) {
        status_.flags |= kStatusEngine;
        status_.engine_status = ReadU32(bytes);
      } else {
        status_.flags |= kStatusNetwork;
        status_.network_status = ReadU32(bytes);
      }
      status_changed = true;
      break;
    }
    case 15: {
      // 108 bytes are 12 of header and two runs of 48, at offsets 12 and 60.
      if (size < 108) return;
      std::lock_guard guard(channel_lock_);
      status_.flags |= kStatusSatellite;
      std::memcpy(status_.satellite_words, bytes + 4, 8);
      std::memcpy(status_.satellite_first, bytes + 12, 48);
      std::memcpy(status_.satellite_second, bytes + 60, 48);
      status_changed = true;
      break;
    }
    case 23: {
      // {u32 kind, assistance record}: kind 1 keeps the record's first 776 bytes, kind 2 the
      // word at record offset 776.
      if (size < 4 + 780) return;
      const DWORD kind = ReadU32(bytes);
      std::lock_guard guard(channel_lock_);
      NotifyChannel& channel = channels_[static_cast<size_t>(Channel::kAssistance)];
      channel.record.fill(0);
      channel.ready = 1;
      // The bits are tested in turn, so kind 3 is handled as kind 1. With neither bit set, the
      // channel holds an all-zero record and is still marked ready and signalled.
      if (kind & 1) {
        WriteU32(channel.record.data(), 1);
        std::memcpy(channel.record.data() + 4, bytes + 4, 776);
      } else if (kind & 2) {
        WriteU32(channel.record.data(), 2);
        // The word goes to 780, right behind the 4 + 776 bytes that kind 1 uses, so the two kinds
        // do not share data bytes.
        std::memcpy(channel.record.data() + 780, bytes + 4 + 776, 4);
      }
      if (channel.event != nullptr) SetEvent(channel.event);
      break;
    }
    default:
      return;
  }
  // The guards on channel_lock_ ended with their case blocks. Taking driver_lock_ with that lock
  // still held would reverse the order in GpsGetDeviceState and could deadlock.
  if (status_changed) {
    std::lock_guard guard(driver_lock_);
    clients_.SignalDeviceStateToStateClients();
  }
}

void Fixmux::OnCellIdFix(const SYSTEMTIME& utc, double latitude, double longitude) {
  std::lock_guard guard(driver_lock_);
  cell_id_.valid = 1;
  cell_id_.utc_time = utc;
  cell_id_.latitude = latitude;
  cell_id_.longitude = longitude;
  // Releases CellIdRequest. The event is a manual one, so it stays set until the next request
  // resets it.
  SetEvent(cell_id_event_.get());
}

void Fixmux::UpdateGPSPosition(const EnginePositionReport& report) {
  std::lock_guard guard(driver_lock_);
  const PositionCache::UpdateResult result = position_.Update(report);
  // Clients are signalled when the cache accepted something from the report, so a rejected report
  // wakes nobody.
  if (result.accepted > 0) clients_.SignalNewLocationToAll();
  if (result.cell_id) {
    // The log shows millionths of a unit as integers: 47.5 is printed as 47500000.
    Log("AGPS: [UpdateGPSPosition] CID reference location Received! Loc: lat = %9d, lon = %9d\r\n",
        static_cast<int>(result.latitude * 1e6), static_cast<int>(result.longitude * 1e6));
    // OnCellIdFix takes driver_lock_ again, which works because the mutex is recursive.
    OnCellIdFix(result.utc_time, result.latitude, result.longitude);
  }
}

// ---- serial emulation -------------------------------------------------------------------------

BOOL Fixmux::SerialEmulation(DWORD code, PBYTE in, DWORD in_size, PBYTE out, DWORD out_size,
                             PDWORD returned) {
  if (SerialNoOp(code)) return TRUE;
  if (code == 0x1B002C) {
    if (out != nullptr && out_size >= 4) WriteU32(out, 3);
    // The delay comes before the answer returns, so a caller that loops on this code is held to
    // one pass per poll interval. No lock of this function is held during it.
    platform::SleepMs(poll_interval_);
    return TRUE;
  }
  if (SerialPassThrough(code)) {
    if (smd_port_ != nullptr)
      return DeviceIoControl(smd_port_, code, in, in_size, out, out_size, returned, nullptr);
    if (returned != nullptr) *returned = out_size;
    return TRUE;
  }
  if (code == IOCTL_PSL_NOTIFY) {
    DEVICE_PSL_NOTIFY notice;
    // The size must match exactly, and the notice is copied before its fields are tested, so the
    // caller cannot change it in between.
    if (in_size != sizeof notice || !CeSafeCopyMemory(&notice, in, sizeof notice))
      return Fail(ERROR_INVALID_PARAMETER);
    if (notice.dwFlags == DLL_PROCESS_EXITING) {
      // Only the device manager tells of a process's end: a notice from a client could drop
      // another process's readers.
      if (!IsCallerTrusted()) return Fail(ERROR_ACCESS_DENIED);
      std::lock_guard guard(driver_lock_);
      const size_t removed = clients_.RemoveReadersOf(notice.dwProcessId);
      Log("GPS: [SerialEmulation] process %u exiting: %zu NMEA readers removed\r\n", notice.dwProcessId, removed);
      // The process that ended may have held the last readers, so the worker is checked once they
      // are gone. Notices with other flags are accepted without effect.
      StopWorkerThreadIfPossible();
    }
    return TRUE;
  }
  if (code == IOCTL_SERVICE_STATUS) return ServiceStatus(out, out_size, returned);
  // With any other output size this code is not taken as a cell request and goes on to the driver
  // below, where the caller has to be trusted.
  if (code == IOCTL_GPS_CELL_ID && out_size == sizeof(CellIdReply))
    return CellIdRequest(out, out_size, returned);
  if (!IsCallerTrusted()) return Fail(ERROR_ACCESS_DENIED);
  std::lock_guard guard(driver_lock_);
  if (!driver_) return Fail(ERROR_NOT_READY);
  return driver_->Control(code, in, in_size, out, out_size, returned) ? TRUE : FALSE;
}

BOOL Fixmux::CellIdRequest(PBYTE out, DWORD, PDWORD returned) {
  {
    std::lock_guard guard(driver_lock_);
    // The old fix is cleared and the event reset under one lock, before the wait. A fix from an
    // earlier request can therefore not answer this one, and one that arrives after the lock is
    // released is not lost.
    cell_id_ = CellIdReply{};
    cell_id_requested_ = 1;
    ResetEvent(cell_id_event_.get());
  }
  // Waits without driver_lock_, which OnCellIdFix needs to deliver the fix. The result is not
  // tested: after a timeout the zeroed coordinates tell that nothing came.
  WaitForSingleObject(cell_id_event_.get(), kCellIdWaitMs);
  std::lock_guard guard(driver_lock_);
  // Without a fix the call still returns TRUE, but `out` and `*returned` stay as they were. A
  // coordinate of exactly 0 counts as no fix.
  if (cell_id_.latitude != 0.0 && cell_id_.longitude != 0.0 && out != nullptr) {
    // Copied in two parts, the fields before `unused` and then the 16 bytes of the two
    // coordinates, so that `unused` in the caller's buffer is not written.
    std::memcpy(out, &cell_id_, offsetof(CellIdReply, unused));
    std::memcpy(out + offsetof(CellIdReply, latitude), &cell_id_.latitude, 16);
    if (returned != nullptr) *returned = sizeof(CellIdReply);
  }
  return TRUE;
}

}  // namespace gps::fixmux
