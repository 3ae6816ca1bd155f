// The IOCTL records that carry caller pointers, one row per pointer slot. Offsets are those of
// the host record, where each pointer slot is an 8-byte CallerPtr (the platform's records hold
// 32-bit addresses; every field after a pointer moves by 4 bytes for each pointer before it).
// To add a record: one row per pointer, with the size rule its owner documents.
#include "platform/devices/devices.h"

namespace platform::devices {
namespace {

using enum PointerSize;
using enum PointerDirection;

// RIL_DevSpecific on RIL1:, selected by the sub-command word at offset 0.
constexpr DWORD kRilDevSpecific = 0x030001A4;
// GPS API call on GPD0:, selected by the u16 function id at offset 0.
constexpr DWORD kGpsApiCall = 3000;

constexpr IoctlPointerRow kRows[] = {
    // {u32 3026, u32 a, u32 n, ptr bytes}: n bytes of data (the driver converts at most 129).
    {kRilDevSpecific, 4, 0, 3026, 12, kField, 8, 4096, kIn, "SET_BT_FIR data"},
    // {u32 4245, ptr old, ptr new, ptr new again}: digit texts.
    {kRilDevSpecific, 4, 0, 4245, 4, kCString, 0, 256, kIn, "CHANGE_BARRING_PASSWORD old"},
    {kRilDevSpecific, 4, 0, 4245, 12, kCString, 0, 256, kIn, "CHANGE_BARRING_PASSWORD new"},
    {kRilDevSpecific, 4, 0, 4245, 20, kCString, 0, 256, kIn, "CHANGE_BARRING_PASSWORD again"},
    // Function 3, get position: {u16 3, u16 0, u32 0, u32 handle, ptr GPS_POSITION, ...}.
    {kGpsApiCall, 2, 0, 3, 12, kFixed, 376, 376, kInOut, "GPS_POSITION"},
    // Function 4, get device state: {u16 4, u16 0, u32 0, ptr GPS_DEVICE}.
    {kGpsApiCall, 2, 0, 4, 8, kFixed, 332, 332, kInOut, "GPS_DEVICE"},
    // Function 1, open: {u16 1, u16 0, u32 0, handle event, handle event, ptr name, u32 flags,
    // ptr u32 result}; handles are 8 bytes on this host like pointers. The name must be null.
    {kGpsApiCall, 2, 0, 1, 36, kFixed, 4, 4, kOut, "GPS open result"},
    // Function 5, set parameter: {.., u32 handle, u32 id, ptr data, u32 size, ptr u32 result}.
    {kGpsApiCall, 2, 0, 5, 16, kField, 24, 4096, kIn, "GPS parameter data"},
    {kGpsApiCall, 2, 0, 5, 28, kFixed, 4, 4, kInOut, "GPS set parameter result"},
    // Function 6, get parameter: {.., u32 handle, u32 id, ptr data, ptr u32 size, ptr result}.
    {kGpsApiCall, 2, 0, 6, 16, kIndirect, 24, 4096, kInOut, "GPS parameter data"},
    {kGpsApiCall, 2, 0, 6, 24, kFixed, 4, 4, kInOut, "GPS parameter size"},
    {kGpsApiCall, 2, 0, 6, 32, kFixed, 4, 4, kInOut, "GPS get parameter result"},
};

}  // namespace

std::span<const IoctlPointerRow> IoctlPointerRows() { return kRows; }

}  // namespace platform::devices
