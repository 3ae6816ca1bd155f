// The RIL proxy: the client library through which programs use the radio interface layer.
//
// RIL_Initialize opens the RIL device ("RIL1:" for port 1), sets up the handle's notification
// queue and starts the proxy's threads. Every RIL function sends one IOCTL and returns at once:
// a positive command id when the driver queued a command (its result comes later through the
// result callback with that id), or an HRESULT (negative) when it answered at once.
//
// Threading: results and notifications are called back on two threads of the proxy, one for
// each, so that a client may make blocking RIL calls inside a notification callback. Callbacks
// of one kind come in the order the driver queued them. A callback must not call
// RIL_Deinitialize on its own handle.
//
// The proxy does not parse result structures: the data reaches the callback as the driver built it.
//
// The RIL functions have C names: the module \Windows\ril.dll (the same sources, built against the
// host of the process that loads it) exports them by name, as programs and drivers that load the
// proxy look them up, and RIL_GetRadioPresence also by ordinal 134.
//
// A lost device (its device manager ended) does not lose a command silently: every command still
// waiting for its result gets one, result code 3 (error) with the 4-byte error E_FAIL as data, and
// the handle stays lost (its calls fail; a client initialises a new one to reach a new driver).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/telephony/ril_records.h"

namespace platform {

using HRIL = struct RilProxyClient*;
using RilHresult = int32_t;

using RILRESULTCALLBACK = void (*)(uint32_t result_code, RilHresult command_id, const void* data, uint32_t size,
                                  void* param);
using RILNOTIFYCALLBACK = void (*)(uint32_t code, const void* data, uint32_t size, void* param);

constexpr RilHresult kRilEFail = static_cast<RilHresult>(0x80004005);
constexpr RilHresult kRilEInvalidArg = static_cast<RilHresult>(0x80070057);
constexpr uint32_t kRilNotifyAllClasses = 0x80FF0000;
constexpr uint32_t kRilResultError = 3;

// What the proxy needs of the device layer: open a device by name, IOCTL, wait for the queue's
// named event, close. The host's device-file functions provide it; a test can bind the proxy to
// a driver in its own process.
class RilDeviceIo {
 public:
  virtual ~RilDeviceIo() = default;
  virtual uint64_t Open(const std::u16string& name) = 0;
  virtual bool IoControl(uint64_t device, uint32_t code, const void* in, uint32_t in_size, void* out,
                         uint32_t out_size, uint32_t* actual) = 0;
  virtual bool WaitEvent(uint64_t device, const std::u16string& event_name, uint32_t timeout_ms) = 0;
  virtual void Close(uint64_t device) = 0;
  // Whether a call on `device` found its driver gone for good (not a refused call).
  virtual bool Lost(uint64_t /*device*/) { return false; }
};

// The device layer the proxy uses in this process; without one it uses the device files
// (MakeDeviceFileRilIo).
void RIL_SetDeviceIo(std::shared_ptr<RilDeviceIo> io);
// The device layer over CreateFile/DeviceIoControl and the queue's named kernel event: reaches
// Radiolink loaded by the device manager of this process or by devmgr.
std::shared_ptr<RilDeviceIo> MakeDeviceFileRilIo();

// The radio-presence query's ordinal in ril.dll.
constexpr uint16_t kRilRadioPresenceOrdinal = 134;

extern "C" {

RilHresult RIL_Initialize(uint32_t index, RILRESULTCALLBACK result, RILNOTIFYCALLBACK notify, uint32_t classes,
                          void* param, HRIL* out);
RilHresult RIL_Deinitialize(HRIL ril);

RilHresult RIL_GetUserIdentity(HRIL ril);
RilHresult RIL_GetPhoneLockedState(HRIL ril);
RilHresult RIL_UnlockPhone(HRIL ril, const char* password, const char* new_password);
RilHresult RIL_GetEquipmentState(HRIL ril);
RilHresult RIL_SetEquipmentState(HRIL ril, uint32_t state);
RilHresult RIL_SetATLogging(HRIL ril, bool enable);
// The modem's manufacturer, model, revision and serial number (the IMEI): a 520-byte
// RilEquipmentInfo (ril_records.h) as the result.
RilHresult RIL_GetEquipmentInfo(HRIL ril);
// The phonebook in use ("+CPBS"): a 20-byte RilPhonebookInfo as the result; setting takes one
// with its storage marked.
RilHresult RIL_GetPhonebookOptions(HRIL ril);
RilHresult RIL_SetPhonebookOptions(HRIL ril, const ril::RilPhonebookInfo& options);
// The entries first..last of the phonebook in use: an array of 1052-byte RilPhonebookEntry.
RilHresult RIL_ReadPhonebookEntries(HRIL ril, uint32_t first, uint32_t last);
// Writes an entry (index 0xFFFFFFFF: the first free place) or deletes the one at `index`.
RilHresult RIL_WritePhonebookEntry(HRIL ril, const ril::RilPhonebookEntry& entry);
RilHresult RIL_DeletePhonebookEntry(HRIL ril, uint32_t index);
// A command to the SIM as it stands (an APDU): the SIM's answer as UTF-16 hexadecimal text.
RilHresult RIL_SendSimCmd(HRIL ril, const uint8_t* command, uint32_t size);
// The SIM's answer to reset: a 52-byte RilAtrInfo.
RilHresult RIL_GetATR(HRIL ril);
// A device-specific request: the record's first u32 is the code. Code 113 (phone information)
// answers in the record itself, which must therefore be writable; it returns 0 and no result.
RilHresult RIL_DevSpecific(HRIL ril, const void* params, uint32_t size);
RilHresult RIL_GetSerialPortStatistics(HRIL ril, uint32_t out[4]);
// Whether the radio is there (synchronous): *present is 1 while the handle reaches its driver and
// the driver has not reported the radio gone (the radio-presence notification), else 0.
RilHresult RIL_GetRadioPresence(HRIL ril, uint32_t* present);
// The network's call-completion (CCBS) entries: index 0xFFFFFFFF all of them, else one.
RilHresult RIL_GetCCBSStatus(HRIL ril, uint32_t index);

// Call control. Texts are ASCII, at most 255 characters (longer is E_INVALIDARG). The records
// are the driver's: `address` and `subaddress` are RILADDRESS (528 bytes) and RILSUBADDRESS (524
// bytes); a call list arrives as an array of 1072-byte RILCALLINFO records.
RilHresult RIL_Dial(HRIL ril, const char* address, uint32_t call_type, uint32_t options);
RilHresult RIL_Answer(HRIL ril);
RilHresult RIL_Hangup(HRIL ril);
RilHresult RIL_SendDTMF(HRIL ril, const char* tones, uint32_t duration);
RilHresult RIL_GetCallList(HRIL ril);
RilHresult RIL_ManageCalls(HRIL ril, uint32_t command, uint32_t call_id);
RilHresult RIL_TransferCall(HRIL ril, const void* address, const void* subaddress);
RilHresult RIL_GetLineStatus(HRIL ril);
RilHresult RIL_GetCurrentAddressId(HRIL ril);
RilHresult RIL_SetCurrentAddressId(HRIL ril, uint32_t address_id);

// Supplementary services. Status values: 1 disabled, 2 enabled (3 default for the hidden id);
// `settings` of the closed group is RILCLOSEDGROUPSETTINGS (20 bytes).
RilHresult RIL_GetCallerIdSettings(HRIL ril);
RilHresult RIL_SetCallerIdStatus(HRIL ril, uint32_t status);
RilHresult RIL_GetHideIdSettings(HRIL ril);
RilHresult RIL_SetHideIdStatus(HRIL ril, uint32_t status);
RilHresult RIL_GetDialedIdSettings(HRIL ril);
RilHresult RIL_SetDialedIdStatus(HRIL ril, uint32_t status);
RilHresult RIL_GetClosedGroupSettings(HRIL ril);
RilHresult RIL_SetClosedGroupSettings(HRIL ril, const void* settings);
RilHresult RIL_GetCallWaitingSettings(HRIL ril, uint32_t info_classes);
RilHresult RIL_SetCallWaitingStatus(HRIL ril, uint32_t info_classes, uint32_t status);
// A USSD request (at most 255 characters).
RilHresult RIL_SendSupServiceData(HRIL ril, const char16_t* request);
RilHresult RIL_CancelSupServiceDataSession(HRIL ril);

// Messages. The records are the driver's (radio/ril/families/sms/codec/message.h): `info` is
// RILMSGSERVICEINFO (52 bytes), `config` RILMSGCONFIG (536), `message` RILMESSAGE (2756),
// `broadcast` RILCBMSGCONFIG (its size in its first word, at least 16). Results: a
// RILMSGSERVICEINFO, RILMSGCONFIG, RILCBMSGCONFIG, a 2772-byte RILMESSAGEINFO (read), or a u32
// index (write) or message reference (send).
RilHresult RIL_GetMsgServiceOptions(HRIL ril);
RilHresult RIL_SetMsgServiceOptions(HRIL ril, const void* info);
RilHresult RIL_GetMsgConfig(HRIL ril);
RilHresult RIL_SetMsgConfig(HRIL ril, const void* config);
RilHresult RIL_GetCellBroadcastMsgConfig(HRIL ril);
RilHresult RIL_SetCellBroadcastMsgConfig(HRIL ril, const void* broadcast);
RilHresult RIL_ReadMsg(HRIL ril, uint32_t index);
RilHresult RIL_DeleteMsg(HRIL ril, uint32_t index);
// `status` 1 received unread, 2 received read, 3 stored unsent, 4 stored sent.
RilHresult RIL_WriteMsg(HRIL ril, const void* message, uint32_t status);
// `options` bit 0x1 keeps the link for more messages.
RilHresult RIL_SendMsg(HRIL ril, const void* message, uint32_t options);
RilHresult RIL_SendStoredMsg(HRIL ril, uint32_t index, uint32_t options);
RilHresult RIL_SendMsgAcknowledgement(HRIL ril, bool success);
// SIM security and call barring. Facilities: 1 CS, 4 SC (SIM PIN), 5 P2 (PIN2), 6 FD; barring
// types 1 AO .. 9 AC; status 1 disabled, 2 enabled; password type 1 password, 2 PUK. Passwords
// are at most 255 characters (the driver takes digits only); a null password is none.
RilHresult RIL_GetLockingStatus(HRIL ril, uint32_t facility, const char* password);
RilHresult RIL_SetLockingStatus(HRIL ril, uint32_t facility, const char* password, uint32_t status);
RilHresult RIL_ChangeLockingPassword(HRIL ril, uint32_t facility, uint32_t type, const char* old_password,
                                     const char* new_password);
RilHresult RIL_GetCallBarringStatus(HRIL ril, uint32_t type, uint32_t info_classes, const char* password);
RilHresult RIL_SetCallBarringStatus(HRIL ril, uint32_t type, uint32_t info_classes, const char* password,
                                    uint32_t status);
RilHresult RIL_ChangeCallBarringPassword(HRIL ril, uint32_t type, const char* old_password, const char* new_password);

// SIM files. `parameters` is RILSIMCMDPARAMETERS (24 bytes: size, mask 0x1 file 0x2 P1 0x4 P2
// 0x8 P3, file, P1, P2, P3) or null; the answer is RILSIMRESPONSE (sw1, sw2, data after 16
// bytes), the record status RILSIMRECORDSTATUS (20 bytes).
RilHresult RIL_SendRestrictedSimCmd(HRIL ril, uint32_t command, const void* parameters, const void* data,
                                    uint32_t size);
RilHresult RIL_GetSimRecordStatus(HRIL ril, uint32_t file_id);

// Call forwarding: reasons 1 unconditional .. 6 all conditional; `settings` is
// RILCALLFORWARDINGSETTINGS (1072 bytes); the query answers an array of them.
RilHresult RIL_GetCallForwardingSettings(HRIL ril, uint32_t reason, uint32_t info_classes);
RilHresult RIL_AddCallForwarding(HRIL ril, uint32_t reason, const void* settings);
RilHresult RIL_RemoveCallForwarding(HRIL ril, uint32_t reason, uint32_t info_classes);
RilHresult RIL_SetCallForwardingStatus(HRIL ril, uint32_t reason, uint32_t info_classes, uint32_t status);

// Audio. `gain` is RILGAININFO and `devices` RILAUDIODEVICEINFO (16 bytes each: size, params,
// transmit, receive); the gain result is a RILGAININFO, the muting result a DWORD (1 muted).
RilHresult RIL_GetAudioGain(HRIL ril);
RilHresult RIL_SetAudioGain(HRIL ril, const void* gain);
RilHresult RIL_SetAudioDevices(HRIL ril, const void* devices);
RilHresult RIL_GetAudioMuting(HRIL ril);
RilHresult RIL_SetAudioMuting(HRIL ril, bool mute);
// The current system type: a DWORD, 0x100 UMTS or 0x08 GSM.
RilHresult RIL_GetCurrentSystemType(HRIL ril);

// Packet data. A context list arrives as packed RILGPRSCONTEXT records (each `size` bytes: the
// 284-byte part below, then its parameter text); an activation list as 16-byte records {size 16,
// params, context id, activated}. The context's address is listed as the modem gives it.
struct RilGprsContext {
  uint32_t size;
  uint32_t params;  // 0x1 id, 0x2 protocol, 0x4 access point, 0x8 address, 0x10/0x20 compression
  uint32_t context_id;
  uint32_t protocol;  // 0x1 X25, 0x2 IP, 0x4 OSPIH, 0x8 PPP
  char16_t access_point[64];
  char16_t address[64];
  uint32_t data_compression;    // 0x1 off, 0x2 on
  uint32_t header_compression;  // 0x1 off, 0x2 on
  uint32_t parameter_length;
};
static_assert(sizeof(RilGprsContext) == 284);
RilHresult RIL_GetGPRSContextList(HRIL ril);
// Sends the 284-byte record (no parameter text).
RilHresult RIL_SetGPRSContext(HRIL ril, const RilGprsContext* context);
RilHresult RIL_SetGPRSContextActivated(HRIL ril, uint32_t context_id, bool activate);
RilHresult RIL_GetGPRSContextActivatedList(HRIL ril);
// The packet-data call for one context: the modem port goes into data mode on CONNECT.
RilHresult RIL_EnterGPRSDataMode(HRIL ril, uint32_t context_id);
RilHresult RIL_DeleteGPRSContext(HRIL ril, uint32_t context_id);
// RILGPRSQOSPROFILE: each class one bit (modem value n -> bit n; mean class 31 -> 0x80000000).
struct RilGprsQosProfile {
  uint32_t size;    // 32
  uint32_t params;  // 0x1 id, 0x2 precedence, 0x4 delay, 0x8 reliability, 0x10 peak, 0x20 mean
  uint32_t context_id;
  uint32_t precedence;
  uint32_t delay;
  uint32_t reliability;
  uint32_t peak;
  uint32_t mean;
};
static_assert(sizeof(RilGprsQosProfile) == 32);
// Lists arrive as packed 32-byte profiles.
RilHresult RIL_GetRequestedQualityOfServiceList(HRIL ril);
RilHresult RIL_SetRequestedQualityOfService(HRIL ril, const RilGprsQosProfile* profile);
RilHresult RIL_DeleteRequestedQualityOfService(HRIL ril, uint32_t context_id);
RilHresult RIL_GetMinimumQualityOfServiceList(HRIL ril);
RilHresult RIL_SetMinimumQualityOfService(HRIL ril, const RilGprsQosProfile* profile);
RilHresult RIL_DeleteMinimumQualityOfService(HRIL ril, uint32_t context_id);
// Attach state, registration status (RIL_REGSTAT_*), class bit (0x1 A, 0x2 B, 0x4 C, 0x8 CG,
// 0x10 CC) and outgoing-message bearer (0x1 circuit, 0x2 packet, 0x4 circuit preferred, 0x8
// packet preferred) arrive as one DWORD each; the address as a UTF-16 text with its terminator.
RilHresult RIL_SetGPRSAttached(HRIL ril, bool attach);
RilHresult RIL_GetGPRSAttached(HRIL ril);
RilHresult RIL_GetGPRSAddress(HRIL ril, uint32_t context_id);
// RILGPRSANSWER {size, accept, layer-2 protocol (0x1 NULL, 0x2 PPP, 0x4 PAD, 0x8 X25), number of
// contexts, context ids...}: `size` bytes from `answer`, at least 16.
RilHresult RIL_GPRSAnswer(HRIL ril, const void* answer, uint32_t size);
RilHresult RIL_GetGPRSRegistrationStatus(HRIL ril);
RilHresult RIL_GetGPRSClass(HRIL ril);
RilHresult RIL_SetGPRSClass(HRIL ril, uint32_t mobile_class);
RilHresult RIL_GetMOSMSService(HRIL ril);
RilHresult RIL_SetMOSMSService(HRIL ril, uint32_t bearer);
// Circuit-data settings. The records: RILHSCSDINFO (36 bytes), RILCALLHSCSDINFO (24),
// RILDATACOMPINFO (24), RILERRORCORRECTIONINFO (20), RILBEARERSVCINFO (20), RILRLPINFO (32; the
// read answers one per RLP version).
RilHresult RIL_GetHSCSDOptions(HRIL ril);
RilHresult RIL_SetHSCSDOptions(HRIL ril, const void* options);
RilHresult RIL_GetHSCSDCallSettings(HRIL ril);
RilHresult RIL_GetDataCompression(HRIL ril);
RilHresult RIL_SetDataCompression(HRIL ril, const void* compression);
RilHresult RIL_GetErrorCorrection(HRIL ril);
RilHresult RIL_SetErrorCorrection(HRIL ril, const void* correction);
RilHresult RIL_GetBearerServiceOptions(HRIL ril);
RilHresult RIL_SetBearerServiceOptions(HRIL ril, const void* bearer);
RilHresult RIL_GetRLPOptions(HRIL ril);
RilHresult RIL_SetRLPOptions(HRIL ril, const void* rlp);
// What the modem and the driver support for capability type 1-34 (RIL_CAPSTYPE_*): a DWORD bit
// set, a RILRANGE or the type's records.
RilHresult RIL_GetDevCaps(HRIL ril, uint32_t type);

// Network registration and operators. `names` is RILOPERATORNAMES (80 bytes: size, params,
// long name 32, short name 16, numeric name 16, country code 8); formats 1 long, 2 short, 3
// numeric; modes 1 automatic, 2 manual, 3 manual then automatic. Lists arrive as RILOPERATORINFO
// records (96 bytes), the current operator as one RILOPERATORNAMES, the status as a DWORD
// (RIL_REGSTAT_*), the subscriber numbers as RILSUBSCRIBERINFO records (1064 bytes).
RilHresult RIL_GetSubscriberNumbers(HRIL ril);
RilHresult RIL_GetOperatorList(HRIL ril);
RilHresult RIL_GetPreferredOperatorList(HRIL ril, uint32_t format);
RilHresult RIL_AddPreferredOperator(HRIL ril, uint32_t index, const void* names);
RilHresult RIL_RemovePreferredOperator(HRIL ril, uint32_t index);
RilHresult RIL_GetCurrentOperator(HRIL ril, uint32_t format);
RilHresult RIL_RegisterOnNetwork(HRIL ril, uint32_t mode, const void* names);
RilHresult RIL_UnregisterFromNetwork(HRIL ril);
RilHresult RIL_GetRegistrationStatus(HRIL ril);
// The built-in operator table, sorted for display: 766 RILOPERATORNAMES records.
RilHresult RIL_GetAllOperatorsList(HRIL ril);
// RILSIGNALQUALITY (32 bytes), RILCOSTINFO (536 bytes), RILCELLTOWERINFO (140 bytes).
RilHresult RIL_GetSignalQuality(HRIL ril);
RilHresult RIL_GetCostInfo(HRIL ril);
// `password` is the PIN2 (null for none).
RilHresult RIL_SetCostInfo(HRIL ril, const void* cost, const char* password);
RilHresult RIL_GetCellTowerInfo(HRIL ril);
// The maker's fixed USSD request: #337# for -1, #337*<digit># for 0-9.
RilHresult RIL_SendNetworkServiceUssd2(HRIL ril, int32_t digit);

}  // extern "C"

}  // namespace platform
