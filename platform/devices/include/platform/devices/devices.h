// Device files and stream drivers.
//
// Client side: CreateFile on a device name `PFXn:` (prefix of three letters or more, one index
// digit, a colon) opens a device file served by, in this order of lookup:
//   1. a device manager running inside this process (platform/devices/device_manager.h; unit tests),
//   2. a provider registered with RegisterDeviceProvider (the COM ports of platform/serial/serial.h),
//   3. the device's device-manager process `devmgr` (socket <device>/devmgr.sock),
//   4. the device's services host `svchost` (socket <device>/svchost.sock).
// ReadFile, WriteFile, SetFilePointer and DeviceIoControl then reach the driver's XXX_Read,
// XXX_Write, XXX_Seek and XXX_IOControl with the buffers copied both ways, the byte counts the
// driver returned, its BOOL result and the last error it set. CloseHandle of the kernel closes
// device handles too (CloseHandle calls DeviceCloseHandle for values in the device range).
//
// A call on a handle whose device-manager process has ended fails with ERROR_BROKEN_PIPE; it
// never blocks. A handle value of another process, or one already closed, fails with
// ERROR_INVALID_HANDLE.
//
// Driver side: a stream driver is a module (phone_module, \Windows\NAME.dll) that exports, for
// each prefix it serves, the entry points below with the prefix in place of XXX. Only Init is
// required; a missing entry point answers as the platform does (FALSE / ERROR_NOT_SUPPORTED).
//
//   DWORD_PTR XXX_Init(LPCWSTR active_key, LPCVOID activation_param);   // 0: no device
//   BOOL      XXX_Deinit(DWORD_PTR device_context);
//   DWORD_PTR XXX_Open(DWORD_PTR device_context, DWORD access, DWORD share);   // 0: refused
//   BOOL      XXX_Close(DWORD_PTR open_context);
//   DWORD     XXX_Read(DWORD_PTR open_context, LPVOID buffer, DWORD length);   // -1: failure
//   DWORD     XXX_Write(DWORD_PTR open_context, LPCVOID buffer, DWORD length); // -1: failure
//   DWORD     XXX_Seek(DWORD_PTR open_context, LONG amount, DWORD move_method);
//   BOOL      XXX_IOControl(DWORD_PTR open_context, DWORD code, PBYTE in, DWORD in_length,
//                           PBYTE out, DWORD out_length, PDWORD actual_out);
//   void      XXX_PowerUp(DWORD_PTR device_context);
//   void      XXX_PowerDown(DWORD_PTR device_context);
//
// Entry points are called on threads of the device manager, several at once for different
// handles; a driver serialises what it shares. PowerUp and PowerDown must not block. The input
// buffer of XXX_IOControl is writable: what the driver writes into it reaches the caller, as some
// IOCTLs answer in their input record.
//
// Inside an entry point the call context below tells the driver who calls and which caller
// memory it may touch. Caller memory is the input and output buffers of the call and the
// buffers that pointer-carrying IOCTL records point to (see IoctlPointerRows); the checks are
// explicit range checks, not fault guards.
//
// Pointer-carrying IOCTL records: the platform's records hold 32-bit caller addresses; on this
// 64-bit host each pointer slot of such a record is 8 bytes (a CallerPtr), at the offset the
// record's table row gives. The device layer copies the pointed-to bytes across with the call
// (sizes from the row) and the driver sees a pointer valid for the call.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/kernel/types.h"
#include "platform/registry/registry.h"

// ---- Client side -----------------------------------------------------------------------------

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define OPEN_EXISTING 3u
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu

HANDLE CreateFile(LPCWSTR name, DWORD access, DWORD share, LPVOID security, DWORD disposition,
                  DWORD flags, HANDLE template_file);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD length, LPDWORD read, LPVOID overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD length, LPDWORD written, LPVOID overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, LPLONG distance_high, DWORD move_method);
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD in_length, LPVOID out,
                     DWORD out_length, LPDWORD returned, LPVOID overlapped);

// Closes a device handle. TRUE when `handle` was a device handle of this process and is closed;
// FALSE with ERROR_INVALID_HANDLE otherwise (CloseHandle then tries its own objects).
BOOL DeviceCloseHandle(HANDLE handle);
// True when `handle` lies in the value range of device handles.
bool IsDeviceHandle(HANDLE handle);

// Loads a driver at run time from its registry key (full HKLM path, e.g.
// L"Drivers\\Multiplexer\\ActiveDevice"): writes an active key, calls XXX_Init with it and
// `param`, and returns a device handle for DeactivateDevice; null with the last error on
// failure (ERROR_FILE_NOT_FOUND: no key or no module; ERROR_NOT_READY: Init answered 0).
// `reg_entries` (extra active-key values) is not supported and must be null.
HANDLE ActivateDeviceEx(LPCWSTR key, LPCVOID reg_entries, DWORD reg_count, LPVOID param);
// Closes the device's open handles (XXX_Close), calls XXX_Deinit and deletes its active key.
BOOL DeactivateDevice(HANDLE device);

// ---- Device interfaces -------------------------------------------------------------------------
// A driver advertises that a device name serves a device class (an interface GUID); any process
// of the device finds the names of a class. An advertisement lasts until it is withdrawn or the
// advertising process ends.
struct GUID;  // platform/com/unknown.h

// `add` TRUE advertises `name` (as `COM4:`) for `device_class`, FALSE withdraws it. FALSE with
// ERROR_INVALID_PARAMETER for a null class or an empty name; withdrawing what was not
// advertised gives ERROR_FILE_NOT_FOUND.
BOOL AdvertiseInterface(const GUID* device_class, LPCWSTR name, BOOL add);

enum DeviceSearchType : DWORD {
  DeviceSearchByLegacyName = 0,
  DeviceSearchByDeviceName = 1,
  DeviceSearchByBusName = 2,
  DeviceSearchByGuid = 3,
  DeviceSearchByParent = 4,
};
struct DEVMGR_DEVICE_INFORMATION {
  DWORD dwSize;  // sizeof(DEVMGR_DEVICE_INFORMATION)
  HANDLE hDevice;        // null: the device is not one this process activated
  HANDLE hParentDevice;  // null
  WCHAR szLegacyName[6];  // `COM4:` when the name has that form, else empty
  WCHAR szDeviceKey[MAX_PATH];  // empty
  WCHAR szDeviceName[MAX_PATH];  // the advertised name, for CreateFile
  WCHAR szBusName[MAX_PATH];  // empty
};
// Searches the devices of a class (DeviceSearchByGuid with a GUID; other searches fail with
// ERROR_NOT_SUPPORTED), in the order the registry lists them, and fills `info` with the first. A
// search handle (close it with CloseHandle) or INVALID_HANDLE_VALUE with ERROR_NO_MORE_ITEMS
// when there is none, ERROR_INVALID_PARAMETER for a null parameter or a wrong dwSize.
HANDLE FindFirstDevice(DeviceSearchType type, LPCVOID search_param, DEVMGR_DEVICE_INFORMATION* info);
// The next device of the search; FALSE with ERROR_NO_MORE_ITEMS at the end.
BOOL FindNextDevice(HANDLE search, DEVMGR_DEVICE_INFORMATION* info);

// Standard IOCTL codes.
inline constexpr DWORD IOCTL_PSL_NOTIFY = 0x010303FF;  // process-end notice
inline constexpr DWORD IOCTL_POWER_CAPABILITIES = 0x00321000;
inline constexpr DWORD IOCTL_POWER_GET = 0x00321004;
inline constexpr DWORD IOCTL_POWER_SET = 0x00321008;
inline constexpr DWORD IOCTL_POWER_QUERY = 0x0032100C;
inline constexpr DWORD IOCTL_SERVICE_START = 0x01040004;
inline constexpr DWORD IOCTL_SERVICE_STOP = 0x01040008;
inline constexpr DWORD IOCTL_SERVICE_REFRESH = 0x0104000C;
inline constexpr DWORD IOCTL_SERVICE_INSTALL = 0x01040010;
inline constexpr DWORD IOCTL_SERVICE_UNINSTALL = 0x01040014;
inline constexpr DWORD IOCTL_SERVICE_CONTROL = 0x0104001C;
inline constexpr DWORD IOCTL_SERVICE_STATUS = 0x01040020;
inline constexpr DWORD IOCTL_SERVICE_CONNECTION = 0x01040034;
inline constexpr DWORD IOCTL_SERVICE_STARTED = 0x01040038;
inline constexpr DWORD IOCTL_SERVICE_QUERY_CAN_DEINIT = 0x0104003C;

// The record of the process-end notice: sent as the input of IOCTL_PSL_NOTIFY to every handle a
// process still held when it ended, after which the handle is closed.
#pragma pack(push, 1)
struct DEVICE_PSL_NOTIFY {
  DWORD dwSize;   // 16
  DWORD dwFlags;  // DLL_PROCESS_EXITING
  DWORD dwProcessId;
  DWORD dwThreadId;  // 0
};
#pragma pack(pop)
static_assert(sizeof(DEVICE_PSL_NOTIFY) == 16);
static_assert(offsetof(DEVICE_PSL_NOTIFY, dwFlags) == 4);
static_assert(offsetof(DEVICE_PSL_NOTIFY, dwProcessId) == 8);
inline constexpr DWORD DLL_PROCESS_EXITING = 4;

// ---- Driver side: the call context -----------------------------------------------------------

// A caller address in a pointer-carrying IOCTL record.
using CallerPtr = uint64_t;

// Process id of the client whose call runs on this thread; outside a call, this process's id.
DWORD GetCallerProcessId();
// "Kernel mode or fully trusted": TRUE outside a call (the driver's own threads), for the
// device manager's own calls (the process-end notice) and for calls from the manager's own
// process; FALSE for a call from any other process.
BOOL IsCallerTrusted();
// `pointer` when [pointer, pointer + length) lies inside caller memory of the current call,
// else null with ERROR_INVALID_PARAMETER. Outside a call (the driver's own threads) every
// pointer is the driver's own and is returned as is.
LPVOID MapCallerPtr(LPVOID pointer, DWORD length);
// Copies `length` bytes; FALSE with ERROR_INVALID_PARAMETER (nothing copied) when a pointer is
// null, or a range that starts in caller memory of the current call runs past its end.
BOOL CeSafeCopyMemory(LPVOID destination, LPCVOID source, DWORD length);

// The device key of a driver (the "Key" value of its active key), opened for the driver to read;
// null with the last error when the active key or the device key does not exist.
HKEY OpenDeviceKey(LPCWSTR active_key);

// ---- Pointer-carrying IOCTL records ----------------------------------------------------------

namespace platform::devices {

enum class PointerSize : uint8_t {
  kFixed,    // `size` bytes
  kField,    // as many bytes as the u32 at record offset `size`; at most `limit`
  kCString,  // a NUL-terminated 8-bit text of at most `limit` bytes with its NUL
  kIndirect,  // as many bytes as the u32 that the pointer slot at record offset `size` points
              // to (an in/out size); at most `limit`
};
enum class PointerDirection : uint8_t { kIn = 1, kOut = 2, kInOut = 3 };

// One pointer slot of one IOCTL record. A row applies when the code matches and, with a
// selector, the selector field (u16 or u32 at `selector_offset`) holds `selector_value`.
struct IoctlPointerRow {
  DWORD code;
  uint8_t selector_width;  // 0 (no selector), 2 or 4
  uint32_t selector_offset;
  uint32_t selector_value;
  uint32_t slot_offset;  // offset of the 8-byte CallerPtr in the host record
  PointerSize size_kind;
  uint32_t size;
  uint32_t limit;
  PointerDirection direction;
  const char* what;
};

std::span<const IoctlPointerRow> IoctlPointerRows();

// A provider of device files outside the device-manager processes (platform_serial's COM
// ports). It answers Open for names it serves, else null with *error = ERROR_FILE_NOT_FOUND.
class DeviceFile {
 public:
  virtual ~DeviceFile() = default;
  virtual BOOL Read(void* buffer, DWORD length, DWORD* read) = 0;
  virtual BOOL Write(const void* buffer, DWORD length, DWORD* written) = 0;
  virtual DWORD Seek(LONG amount, DWORD method) = 0;
  virtual BOOL IoControl(DWORD code, void* in, DWORD in_length, void* out, DWORD out_length,
                         DWORD* returned) = 0;
  // CloseHandle: ends calls blocked on the file; the object goes when its last call returns.
  virtual void Closing() {}
};
using DeviceProvider = std::function<std::shared_ptr<DeviceFile>(
    std::u16string_view name, DWORD access, DWORD share, DWORD* error)>;
void RegisterDeviceProvider(DeviceProvider provider);

// The provider's object behind a device handle of this process, or null.
std::shared_ptr<DeviceFile> LookupDeviceFile(HANDLE handle);

// Makes the calls of this thread inside the scope look to a driver like a client's call: the
// caller process, its trust and its memory (the ranges MapCallerPtr accepts). For tests and
// in-process harnesses that call a driver's entry points directly.
class ClientCallScope {
 public:
  ClientCallScope(DWORD process_id, bool trusted,
                  std::initializer_list<std::pair<const void*, size_t>> memory = {});
  ~ClientCallScope();
  ClientCallScope(const ClientCallScope&) = delete;
  ClientCallScope& operator=(const ClientCallScope&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Suspend (false) or resume (true) the device: XXX_PowerDown or XXX_PowerUp of every driver in
// this process's device manager, `devmgr` and `svchost`.
void SetPowerState(bool up);

}  // namespace platform::devices
