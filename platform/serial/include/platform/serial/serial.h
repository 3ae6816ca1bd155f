// Serial ports: the platform's comm API on host ttys.
//
// A COM port is named by the registry: HKLM `Comm\SerialPorts\COMn` with "Path" (the host tty
// the phone side opens) and, optionally, "Lines" (the Unix socket of the far end's modem-status
// side channel). CreateFile(u"COM1:") opens it exclusively: a second open, from this or any
// other process, fails with ERROR_ACCESS_DENIED until the first is closed. A name with no such
// key is left to the device managers (a driver there may serve a virtual COM port).
//
// The comm functions below work on any COM handle, local or served by a driver: each one is a
// DeviceIoControl with the serial IOCTL of the platform (IOCTL_SERIAL_*), which the local port
// answers itself and a driver answers or forwards.
//
// Far end. A simulator or a test makes a port with FarEnd: a pty whose phone side is the
// slave tty, whose far side (the master) the FarEnd reads and writes, and a side channel for the
// lines a pty does not have: the far end drives carrier detect (RLSD), ring, DSR and CTS, breaks
// and line errors; it sees the DTR and RTS that the phone side sets.
//
// Comm events. WaitCommEvent blocks until an event of the mask is pending: EV_RXCHAR while
// received bytes wait to be read (so a reader that drains the port after each wait loses no
// byte), EV_RLSD / EV_RING / EV_CTS / EV_DSR when the far end changed that line, EV_BREAK and
// EV_ERR when it sent a break or a line error (latched until a wait takes them, even if no wait
// was pending). SetCommMask from another thread ends a pending wait at once with *mask = 0;
// CloseHandle ends it with FALSE and ERROR_INVALID_HANDLE.
//
// Time-outs (COMMTIMEOUTS): {MAXDWORD, 0, 0} makes ReadFile return at once with what is there;
// otherwise a read waits up to multiplier x length + constant ms for the whole length (0 and 0:
// no total limit) and returns early after an interval gap, when one is set, once a byte came. A
// write waits up to its total and returns TRUE with the bytes written by then.
//
// Lost port. When the far end hangs up (a FarEnd destroyed, the pty master closed, a tty's
// hang-up), ReadFile returns FALSE with ERROR_BROKEN_PIPE once the bytes received before it are
// read (a read that got some bytes returns them with TRUE; the next one fails), WriteFile
// returns FALSE with ERROR_BROKEN_PIPE, and WaitCommEvent ends with FALSE and ERROR_BROKEN_PIPE
// (a pending wait at once). The port stays lost until it is closed and opened again.
//
// Threading: one reader, one writer and one waiter may run at once on a handle; settings may be
// changed from any thread.
#pragma once

#include <memory>
#include <string>

#include "platform/devices/devices.h"
#include "platform/kernel/types.h"

#pragma pack(push, 1)
struct DCB {
  DWORD DCBlength;  // sizeof(DCB)
  DWORD BaudRate;
  DWORD fBinary : 1;
  DWORD fParity : 1;
  DWORD fOutxCtsFlow : 1;
  DWORD fOutxDsrFlow : 1;
  DWORD fDtrControl : 2;
  DWORD fDsrSensitivity : 1;
  DWORD fTXContinueOnXoff : 1;
  DWORD fOutX : 1;
  DWORD fInX : 1;
  DWORD fErrorChar : 1;
  DWORD fNull : 1;
  DWORD fRtsControl : 2;
  DWORD fAbortOnError : 1;
  DWORD fDummy2 : 17;
  WORD wReserved;
  WORD XonLim;
  WORD XoffLim;
  BYTE ByteSize;
  BYTE Parity;
  BYTE StopBits;
  char XonChar;
  char XoffChar;
  char ErrorChar;
  char EofChar;
  char EvtChar;
  WORD wReserved1;
};
struct COMMTIMEOUTS {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
};
struct COMSTAT {
  DWORD fFlags;  // fCtsHold, fDsrHold, fRlsdHold, fXoffHold, fXoffSent, fEof, fTxim
  DWORD cbInQue;
  DWORD cbOutQue;
};
// Output of IOCTL_SERIAL_GET_COMMSTATUS.
struct SERIAL_DEV_STATUS {
  DWORD Errors;
  COMSTAT ComStat;
};
#pragma pack(pop)
static_assert(sizeof(DCB) == 28);
static_assert(offsetof(DCB, ByteSize) == 18);
static_assert(sizeof(COMMTIMEOUTS) == 20);
static_assert(sizeof(SERIAL_DEV_STATUS) == 16);
using LPDCB = DCB*;
using LPCOMMTIMEOUTS = COMMTIMEOUTS*;
using LPCOMSTAT = COMSTAT*;

#define MAXDWORD 0xFFFFFFFFu
#define CBR_9600 9600u
#define CBR_19200 19200u
#define CBR_38400 38400u
#define CBR_57600 57600u
#define CBR_115200 115200u
#define NOPARITY 0
#define ODDPARITY 1
#define EVENPARITY 2
#define MARKPARITY 3
#define SPACEPARITY 4
#define ONESTOPBIT 0
#define ONE5STOPBITS 1
#define TWOSTOPBITS 2
#define DTR_CONTROL_DISABLE 0
#define DTR_CONTROL_ENABLE 1
#define DTR_CONTROL_HANDSHAKE 2
#define RTS_CONTROL_DISABLE 0
#define RTS_CONTROL_ENABLE 1
#define RTS_CONTROL_HANDSHAKE 2
#define RTS_CONTROL_TOGGLE 3

#define EV_RXCHAR 0x0001u
#define EV_RXFLAG 0x0002u
#define EV_TXEMPTY 0x0004u
#define EV_CTS 0x0008u
#define EV_DSR 0x0010u
#define EV_RLSD 0x0020u
#define EV_BREAK 0x0040u
#define EV_ERR 0x0080u
#define EV_RING 0x0100u

#define MS_CTS_ON 0x0010u
#define MS_DSR_ON 0x0020u
#define MS_RING_ON 0x0040u
#define MS_RLSD_ON 0x0080u

#define CE_RXOVER 0x0001u
#define CE_OVERRUN 0x0002u
#define CE_RXPARITY 0x0004u
#define CE_FRAME 0x0008u
#define CE_BREAK 0x0010u

#define SETXOFF 1u
#define SETXON 2u
#define SETRTS 3u
#define CLRRTS 4u
#define SETDTR 5u
#define CLRDTR 6u
#define SETBREAK 8u
#define CLRBREAK 9u

#define PURGE_TXABORT 0x0001u
#define PURGE_RXABORT 0x0002u
#define PURGE_TXCLEAR 0x0004u
#define PURGE_RXCLEAR 0x0008u

// The serial IOCTLs behind the comm functions (buffers in brackets).
inline constexpr DWORD IOCTL_SERIAL_SET_BREAK_ON = 0x001B0004;
inline constexpr DWORD IOCTL_SERIAL_SET_BREAK_OFF = 0x001B0008;
inline constexpr DWORD IOCTL_SERIAL_SET_DTR = 0x001B000C;
inline constexpr DWORD IOCTL_SERIAL_CLR_DTR = 0x001B0010;
inline constexpr DWORD IOCTL_SERIAL_SET_RTS = 0x001B0014;
inline constexpr DWORD IOCTL_SERIAL_CLR_RTS = 0x001B0018;
inline constexpr DWORD IOCTL_SERIAL_SET_XOFF = 0x001B001C;
inline constexpr DWORD IOCTL_SERIAL_SET_XON = 0x001B0020;
inline constexpr DWORD IOCTL_SERIAL_GET_WAIT_MASK = 0x001B0024;  // [out DWORD]
inline constexpr DWORD IOCTL_SERIAL_SET_WAIT_MASK = 0x001B0028;  // [in DWORD]
inline constexpr DWORD IOCTL_SERIAL_WAIT_ON_MASK = 0x001B002C;   // [out DWORD]
inline constexpr DWORD IOCTL_SERIAL_GET_COMMSTATUS = 0x001B0030;  // [out SERIAL_DEV_STATUS]
inline constexpr DWORD IOCTL_SERIAL_GET_MODEMSTATUS = 0x001B0034;  // [out DWORD]
inline constexpr DWORD IOCTL_SERIAL_GET_PROPERTIES = 0x001B0038;
inline constexpr DWORD IOCTL_SERIAL_SET_TIMEOUTS = 0x001B003C;  // [in COMMTIMEOUTS]
inline constexpr DWORD IOCTL_SERIAL_GET_TIMEOUTS = 0x001B0040;  // [out COMMTIMEOUTS]
inline constexpr DWORD IOCTL_SERIAL_PURGE = 0x001B0044;         // [in DWORD]
inline constexpr DWORD IOCTL_SERIAL_SET_QUEUE_SIZE = 0x001B0048;  // [in 2 x DWORD]
inline constexpr DWORD IOCTL_SERIAL_IMMEDIATE_CHAR = 0x001B004C;  // [in BYTE]
inline constexpr DWORD IOCTL_SERIAL_GET_DCB = 0x001B0050;  // [out DCB]
inline constexpr DWORD IOCTL_SERIAL_SET_DCB = 0x001B0054;  // [in DCB]

// Each returns FALSE with the last error on failure: ERROR_INVALID_HANDLE for a handle that is
// no open device, ERROR_INVALID_PARAMETER for a null pointer or a setting out of range (baud 0,
// ByteSize outside 5..8, Parity above 4, StopBits above 2).
BOOL GetCommState(HANDLE port, LPDCB dcb);
BOOL SetCommState(HANDLE port, const DCB* dcb);
BOOL GetCommTimeouts(HANDLE port, LPCOMMTIMEOUTS timeouts);
BOOL SetCommTimeouts(HANDLE port, const COMMTIMEOUTS* timeouts);
BOOL SetCommMask(HANDLE port, DWORD mask);
BOOL GetCommMask(HANDLE port, LPDWORD mask);
BOOL WaitCommEvent(HANDLE port, LPDWORD mask, LPVOID overlapped);
BOOL ClearCommError(HANDLE port, LPDWORD errors, LPCOMSTAT status);
BOOL SetCommBreak(HANDLE port);
BOOL ClearCommBreak(HANDLE port);
BOOL GetCommModemStatus(HANDLE port, LPDWORD status);
BOOL EscapeCommFunction(HANDLE port, DWORD function);
BOOL PurgeComm(HANDLE port, DWORD flags);
BOOL SetupComm(HANDLE port, DWORD in_queue, DWORD out_queue);

namespace platform::serial {

// Serves the COM ports of the registry to CreateFile in this process. The comm functions call
// it; a program that opens a COM port before any of them calls it first.
void InstallPorts();

// The far end of a COM port, for simulators and tests. Creating it makes the pty, registers the
// port under `Comm\SerialPorts\<name>` and listens on the side channel; destroying it removes
// the registration (a phone side still open then finds the port lost, see above).
class FarEnd {
 public:
  // `name` as `COM1`. Null when the pty or the socket cannot be made.
  static std::unique_ptr<FarEnd> Create(const std::u16string& name);
  ~FarEnd();
  FarEnd(const FarEnd&) = delete;
  FarEnd& operator=(const FarEnd&) = delete;

  // The master side of the pty: bytes written here are the phone's received bytes.
  int fd() const;
  bool Write(std::string_view bytes);
  // Reads what the phone wrote, waiting up to `timeout_ms` for the first byte.
  std::string Read(DWORD timeout_ms);
  const std::string& TtyPath() const;

  // MS_RLSD_ON, MS_RING_ON, MS_DSR_ON, MS_CTS_ON as the phone side's modem status.
  void SetLines(DWORD modem_status);
  void SetCarrier(bool on);
  void SetRing(bool on);
  void SendBreak();
  void SignalErrors(DWORD ce_errors);  // CE_FRAME, CE_RXPARITY, CE_OVERRUN...

  bool Dtr() const;
  bool Rts() const;
  // Waits until the phone side's DTR reads `on`; false after `timeout_ms`.
  bool WaitForDtr(bool on, DWORD timeout_ms);

 private:
  struct State;
  explicit FarEnd(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform::serial
