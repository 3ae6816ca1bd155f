// The links over which a computer reaches Tetherd: the USB serial function of the phone's USB
// function controller, and the IrCOMM port, which must be free of the OBEX service.
//
// USB: the controller is the device of class E2BDC372-598F-4619-BC50-54B3F7848D35; it names its
// current client (0x0022000C) and switches to another (0x00220010). IrDA: the OBEX service
// device "OBX0:" is stopped before the IrCOMM port opens and started again on release.
//
// Threading: the window thread (start and stop), one call at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/kernel/types.h"

namespace tetherd {

inline constexpr DWORD kIoctlUsbFnCurrentClient = 0x0022000C;
inline constexpr DWORD kIoctlUsbFnChangeClient = 0x00220010;
inline constexpr char kUsbFnClassGuid[] = "E2BDC372-598F-4619-BC50-54B3F7848D35";
// The record of the current-client query: name and description of the client.
inline constexpr DWORD kUsbFnClientInfoSize = 756;
inline constexpr DWORD kUsbFnClientNameSize = 256;
// The window of the component that holds the USB serial port while Tetherd does not.
inline constexpr char16_t kPortHolderClass[] = u"ZU Zaduve - {B8117631-4B9E-429d-8A84-47119F6D470F}";
inline constexpr UINT kPortHolderMessage = 0x0400 + 1;  // WM_USER + 1: 0 release the port, 1 take it back
inline constexpr WORD kPortHolderGiveUp = 40006;        // WM_COMMAND: Tetherd gave up (launched mode)
// OBEX: 240 state reads 250 ms apart.
inline constexpr int kObexStateTries = 240;
inline constexpr DWORD kObexStatePauseMs = 250;

enum UsbClient : uint32_t { kUsbClientNone = 0, kUsbClientRndis = 1, kUsbClientModem = 2, kUsbClientSerialSync = 3 };

// Posts WM_USER + 1 (`release` 0: release the port, 1: take it back) to the port holder's window.
void TellPortHolder(WPARAM value);

class CUsbSerialLink {
 public:
  CUsbSerialLink();
  virtual ~CUsbSerialLink() = default;

  // "COM%d:" with `Index` of the USB serial function driver's key; empty without that key.
  const std::u16string& PortName() const { return port_; }
  // Asks the controller for its current client and stores it (a name it does not know leaves
  // the stored one). Returns the stored client.
  uint32_t FindCurrentClient();
  uint32_t CurrentClient() const { return current_client_; }
  // To the modem client, or back to the serial synchronisation client (when that was the one
  // found before the switch) or RNDIS. True when the controller took the switch.
  virtual bool SwitchClient(bool to_modem);
  bool return_to_serial = false;

 private:
  std::u16string port_;
  std::atomic<uint32_t> current_client_{kUsbClientNone};
};

class CIrComLink {
 public:
  CIrComLink();
  virtual ~CIrComLink();
  CIrComLink(const CIrComLink&) = delete;
  CIrComLink& operator=(const CIrComLink&) = delete;

  // Stops OBEX when it is enabled; false when it cannot be stopped.
  virtual bool Prepare();
  // Starts OBEX again when Prepare stopped it.
  virtual void Release();
  // The IrCOMM port's index (3 when not configured) and its name "COM%d:".
  DWORD IrComIndex() const { return index_; }
  std::u16string PortName() const;
  // Starts (or stops) the OBEX service and records the setting; false when it did not change.
  virtual bool SetObexService(bool enable);
  bool IsObexEnabled() const;

 private:
  DWORD index_;
  bool obex_stopped_ = false;
};

}  // namespace tetherd
