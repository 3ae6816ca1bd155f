// The telephony line API on the host: the least of it that programs use to learn the phone's
// identity. There is one line device, "Cellular Line" (device 0), over the RIL proxy: opening it
// opens a RIL handle of its own ("RIL1:"), and its general information is the radio's equipment
// information (RIL_GetEquipmentInfo), so the serial number is the modem's IMEI as the RIL driver
// reports it.
//
// What it does not do: calls, addresses, media and line messages. The callback, the event or
// completion options of lineInitializeEx are accepted and never used, since no line here sends
// a message.
//
// Records follow the API's size protocol: the caller sets dwTotalSize to the bytes it gave; the
// call fills the fixed part, sets dwNeededSize to the bytes the whole answer takes and, when that
// fits, the variable part (UTF-16 texts with their terminator, each as a size in bytes and an
// offset from the record's start) and dwUsedSize. A record smaller than its fixed part is
// LINEERR_STRUCTURETOOSMALL.
//
// Threading: any thread; the calls of one line are served one at a time. A handle is valid from
// its open until its close or shutdown; a closed or made-up handle is refused, never followed.
#pragma once

#include <cstdint>

#include "platform/kernel/types.h"

namespace platform {

using HLINEAPP = struct TapiApp*;
using HLINE = struct TapiLine*;
using LINECALLBACK = void (*)(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2,
                              DWORD_PTR param3);

constexpr DWORD kTapiVersion20 = 0x00020000;
constexpr DWORD kTapiVersion22 = 0x00020002;  // the highest version served
constexpr DWORD kTapiVersion10 = 0x00010003;  // the lowest
constexpr char16_t kCellularLineName[] = u"Cellular Line";

constexpr LONG LINEERR_BADDEVICEID = static_cast<LONG>(0x80000002);
constexpr LONG LINEERR_INCOMPATIBLEAPIVERSION = static_cast<LONG>(0x8000000C);
constexpr LONG LINEERR_INVALAPPHANDLE = static_cast<LONG>(0x80000015);
constexpr LONG LINEERR_INVALLINEHANDLE = static_cast<LONG>(0x8000002B);
constexpr LONG LINEERR_INVALPOINTER = static_cast<LONG>(0x80000035);
constexpr LONG LINEERR_NODEVICE = static_cast<LONG>(0x80000045);
constexpr LONG LINEERR_OPERATIONFAILED = static_cast<LONG>(0x80000048);
constexpr LONG LINEERR_STRUCTURETOOSMALL = static_cast<LONG>(0x8000004D);

constexpr DWORD LINEINITIALIZEEXOPTION_USEHIDDENWINDOW = 1;
constexpr DWORD LINEINITIALIZEEXOPTION_USEEVENT = 2;
constexpr DWORD LINEINITIALIZEEXOPTION_USECOMPLETIONPORT = 3;
constexpr DWORD LINECALLPRIVILEGE_NONE = 1;
constexpr DWORD LINEMEDIAMODE_INTERACTIVEVOICE = 4;
constexpr DWORD STRINGFORMAT_UNICODE = 3;

struct LINEINITIALIZEEXPARAMS {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwOptions;
  HANDLE hEvent;
  DWORD dwCompletionKey;
};

struct LINEEXTENSIONID {
  DWORD dwExtensionID0, dwExtensionID1, dwExtensionID2, dwExtensionID3;
};

// The capabilities of a line device, as far as this host has them: its name, the string format
// (UTF-16), its media modes and its one address.
struct LINEDEVCAPS {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwPermanentLineID;
  DWORD dwLineNameSize;
  DWORD dwLineNameOffset;
  DWORD dwStringFormat;
  DWORD dwMediaModes;
  DWORD dwNumAddresses;
};

// The line's general information: the radio's manufacturer, model, revision and serial number
// (the IMEI), and the subscriber number (not known here: size 0).
struct LINEGENERALINFO {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwManufacturerSize;
  DWORD dwManufacturerOffset;
  DWORD dwModelSize;
  DWORD dwModelOffset;
  DWORD dwRevisionSize;
  DWORD dwRevisionOffset;
  DWORD dwSerialNumberSize;
  DWORD dwSerialNumberOffset;
  DWORD dwSubscriberNumberSize;
  DWORD dwSubscriberNumberOffset;
};
static_assert(sizeof(LINEGENERALINFO) == 52);

// How long lineGetGeneralInfo waits for the driver's answer (host clock): above the driver's own
// command time-outs, which answer a silent modem with an error first.
constexpr uint32_t kTapiRadioWaitMs = 30000;

// `*api_version` in: the highest version the application takes (at least 1.3); out: the highest
// this host serves. `*num_devs`: the line devices (1).
LONG lineInitializeEx(HLINEAPP* app, HINSTANCE instance, LINECALLBACK callback, const char16_t* app_name,
                      DWORD* num_devs, DWORD* api_version, LINEINITIALIZEEXPARAMS* params);
// Ends the application's use of the API; its lines are closed.
LONG lineShutdown(HLINEAPP app);
// The highest version in low..high that both sides serve.
LONG lineNegotiateAPIVersion(HLINEAPP app, DWORD device, DWORD low, DWORD high, DWORD* api_version,
                             LINEEXTENSIONID* extension);
LONG lineGetDevCaps(HLINEAPP app, DWORD device, DWORD api_version, DWORD ext_version, LINEDEVCAPS* caps);
// LINEERR_NODEVICE when the RIL driver cannot be reached.
LONG lineOpen(HLINEAPP app, DWORD device, HLINE* line, DWORD api_version, DWORD ext_version,
              DWORD_PTR callback_instance, DWORD privileges, DWORD media_modes, const void* call_params);
LONG lineClose(HLINE line);
// LINEERR_OPERATIONFAILED when the driver answers with an error, an answer not of its form, or
// none within kTapiRadioWaitMs.
LONG lineGetGeneralInfo(HLINE line, LINEGENERALINFO* info);

}  // namespace platform
