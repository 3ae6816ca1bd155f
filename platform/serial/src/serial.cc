// COM ports on host ttys, with comm events and a modem-status side channel.
#include "platform/serial/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/serial/src/side_channel.h"

namespace platform::serial {
namespace {

bool ValidDcb(const DCB& dcb) {
  return dcb.BaudRate != 0 && dcb.ByteSize >= 5 && dcb.ByteSize <= 8 && dcb.Parity <= 4 &&
         dcb.StopBits <= 2;
}

// Returns 0 for a rate outside this table, such as 14400. ApplyDcb then leaves the tty's speed
// alone but still stores the DCB as given.
speed_t SpeedOf(DWORD baud) {
  switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return 0;
  }
}

// The settings a port opens with: 115200 baud, 8 data bits, no parity, one stop bit. DTR and RTS
// are enabled, so opening a port raises both lines.
DCB DefaultDcb() {
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = CBR_115200;
  dcb.fBinary = 1;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  return dcb;
}

// One open COM port. `lock_` guards the settings, latched events and flags and is not held across
// a poll, so a reader and a waiter can block at the same time. Waits for input also poll
// `cancel_`, and a thread that wakes learns the cause from `closed_`, `mask_generation_` or
// `abort_generation_`.
class SerialPort final : public devices::DeviceFile {
 public:
  // Takes ownership of both descriptors; `lines` is -1 for a port without a side channel.
  SerialPort(int tty, int lines) : tty_(tty), lines_(lines), cancel_(eventfd(0, EFD_CLOEXEC)) {
    termios t{};
    if (tcgetattr(tty_, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(tty_, TCSANOW, &t);
    }
    // With a side channel this sends two messages, DTR alone and then DTR with RTS, because the
    // lines are set one after the other.
    ApplyDcb(dcb_);
  }
  ~SerialPort() override {
    ::close(tty_);
    if (lines_ >= 0) ::close(lines_);
    ::close(cancel_);
  }

  // The flag is set before the wake, so a thread coming out of poll finds it: Read fails with
  // ERROR_OPERATION_ABORTED, WaitEvents with ERROR_INVALID_HANDLE. The descriptors stay open until
  // the destructor.
  void Closing() override {
    std::lock_guard guard(lock_);
    closed_ = true;
    Wake();
  }

  // Works on a copy of the time-outs, so a change made during a read applies from the next one.
  // Each pass first takes what the tty holds and waits only when it is empty.
  BOOL Read(void* buffer, DWORD length, DWORD* read) override {
    COMMTIMEOUTS t;
    {
      std::lock_guard guard(lock_);
      t = timeouts_;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    DWORD got = 0;
    bool lost = Lost();
    const bool at_once = t.ReadIntervalTimeout == MAXDWORD &&
                         t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0;
    // Widened before multiplying: 10 ms per byte for 4096 bytes plus a constant of 500 gives 41460
    // ms. A total of 0 means no limit, and `deadline_us` is then not consulted.
    const uint64_t total = static_cast<uint64_t>(t.ReadTotalTimeoutMultiplier) * length +
                           t.ReadTotalTimeoutConstant;
    // The total time-out runs on the host clock; the gap between bytes is the line's own timing
    // and stays on the real clock.
    const uint64_t deadline_us = platform::MonotonicUs() + total * 1000;
    while (!lost && got < length) {
      ssize_t n = ::read(tty_, out + got, length - got);
      if (n > 0) {
        got += static_cast<DWORD>(n);
        continue;
      }
      // A tty reads end of file or EIO once its far end has hung up.
      if (n == 0 || (n < 0 && errno == EIO)) {
        lost = MarkLost();
        break;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      // Comes after the read attempt, so even a read that must not wait collects the bytes already
      // queued.
      if (at_once) break;
      int wait_ms = -1;
      if (total != 0) {
        wait_ms = platform::PollTimeoutMs(deadline_us);
        if (wait_ms == 0) break;
      }
      // A gap is waited out whole in real time; a manual clock does not pass meanwhile.
      bool gap_ends = false;
      // The gap counts only once a byte has come. On the real clock, an interval of 20 ms with 50
      // ms of the total left waits 20, and that time-out ends the read; with 10 ms left it waits
      // 10 and the total ends it.
      if (got > 0 && t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXDWORD) {
        const int gap = static_cast<int>(t.ReadIntervalTimeout);
        gap_ends = wait_ms < 0 || gap <= wait_ms || platform::ClockIsManual();
        if (gap_ends) wait_ms = gap;
      }
      const Wait w = WaitReadable(wait_ms);
      if (w == Wait::kWoken || (w == Wait::kTimedOut && gap_ends)) break;
    }
    // Filled in before the failure checks, so a read ended by a close still reports the bytes it
    // stored.
    if (read) *read = got;
    if (Aborted()) {
      SetLastError(ERROR_OPERATION_ABORTED);
      return FALSE;
    }
    // Bytes that came before the hang-up are delivered; the next read reports the loss.
    if (lost && got == 0) {
      SetLastError(ERROR_BROKEN_PIPE);
      return FALSE;
    }
    return TRUE;
  }

  // Time-outs work as in Read, without the gap. Running out of time returns TRUE with a short
  // count, so a caller has to compare `written` with `length`.
  BOOL Write(const void* buffer, DWORD length, DWORD* written) override {
    COMMTIMEOUTS t;
    {
      std::lock_guard guard(lock_);
      t = timeouts_;
    }
    const auto* in = static_cast<const uint8_t*>(buffer);
    const uint64_t total = static_cast<uint64_t>(t.WriteTotalTimeoutMultiplier) * length +
                           t.WriteTotalTimeoutConstant;
    const uint64_t deadline_us = platform::MonotonicUs() + total * 1000;
    DWORD done = 0;
    while (done < length) {
      ssize_t n = ::write(tty_, in + done, length - done);
      if (n > 0) {
        done += static_cast<DWORD>(n);
        continue;
      }
      // Unlike Read, this fails even when part of the data went out; `written` then holds that
      // part.
      if (n < 0 && errno == EIO) {
        MarkLost();
        if (written) *written = done;
        SetLastError(ERROR_BROKEN_PIPE);
        return FALSE;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      int wait_ms = -1;
      if (total != 0) {
        wait_ms = platform::PollTimeoutMs(deadline_us);
        if (wait_ms == 0) break;
      }
      pollfd p{tty_, POLLOUT, 0};
      if (::poll(&p, 1, wait_ms) < 0 && errno != EINTR) break;
    }
    if (written) *written = done;
    return TRUE;
  }

  DWORD Seek(LONG, DWORD) override {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_SET_FILE_POINTER;
  }

  // Checks each buffer's pointer and length before touching it. Structures are moved with memcpy
  // because the buffers are untyped and may be unaligned. Helpers that take `lock_` themselves
  // must be called before a case locks it, since the mutex is not recursive.
  BOOL IoControl(DWORD code, void* in, DWORD in_length, void* out, DWORD out_length,
                 DWORD* returned) override {
    auto need_in = [&](DWORD n) { return in != nullptr && in_length >= n; };
    auto need_out = [&](DWORD n) { return out != nullptr && out_length >= n; };
    auto fail = [](DWORD error) {
      SetLastError(error);
      return FALSE;
    };
    // Checks nothing itself: need_out must have passed for at least `n` bytes.
    auto put = [&](const void* data, DWORD n) {
      std::memcpy(out, data, n);
      *returned = n;
      return TRUE;
    };
    switch (code) {
      case IOCTL_SERIAL_SET_BREAK_ON:
      case IOCTL_SERIAL_SET_BREAK_OFF:
        SendLine(side::kBreakState, code == IOCTL_SERIAL_SET_BREAK_ON);
        return TRUE;
      case IOCTL_SERIAL_SET_DTR:
      case IOCTL_SERIAL_CLR_DTR:
        SetOutputLine(&dtr_, code == IOCTL_SERIAL_SET_DTR);
        return TRUE;
      case IOCTL_SERIAL_SET_RTS:
      case IOCTL_SERIAL_CLR_RTS:
        SetOutputLine(&rts_, code == IOCTL_SERIAL_SET_RTS);
        return TRUE;
      case IOCTL_SERIAL_SET_XOFF:
        // TCOOFF suspends this side's output; it does not send an XOFF character to the far end.
        tcflow(tty_, TCOOFF);
        return TRUE;
      case IOCTL_SERIAL_SET_XON:
        tcflow(tty_, TCOON);
        return TRUE;
      case IOCTL_SERIAL_GET_WAIT_MASK: {
        if (!need_out(4)) return fail(ERROR_INVALID_PARAMETER);
        std::lock_guard guard(lock_);
        return put(&mask_, 4);
      }
      case IOCTL_SERIAL_SET_WAIT_MASK: {
        if (!need_in(4)) return fail(ERROR_INVALID_PARAMETER);
        std::lock_guard guard(lock_);
        std::memcpy(&mask_, in, 4);
        // The new generation is what ends a wait in progress, even when the mask keeps its old
        // value.
        ++mask_generation_;
        Wake();
        return TRUE;
      }
      case IOCTL_SERIAL_WAIT_ON_MASK: {
        if (!need_out(4)) return fail(ERROR_INVALID_PARAMETER);
        DWORD events = 0;
        if (!WaitEvents(&events)) return FALSE;
        return put(&events, 4);
      }
      case IOCTL_SERIAL_GET_COMMSTATUS: {
        if (!need_out(sizeof(SERIAL_DEV_STATUS))) return fail(ERROR_INVALID_PARAMETER);
        // Runs before the lock below because it locks for each message. It also brings in errors
        // sent while no wait was running.
        DrainLines();
        SERIAL_DEV_STATUS status{};
        int queued = 0;
        if (::ioctl(tty_, FIONREAD, &queued) == 0) status.ComStat.cbInQue = static_cast<DWORD>(queued);
        if (::ioctl(tty_, TIOCOUTQ, &queued) == 0) status.ComStat.cbOutQue = static_cast<DWORD>(queued);
        std::lock_guard guard(lock_);
        status.Errors = errors_;
        // Reading clears the errors, so the next call reports only new ones. The EV_ERR and
        // EV_BREAK bits in `pending_` are separate and stay until a wait takes them.
        errors_ = 0;
        return put(&status, sizeof status);
      }
      case IOCTL_SERIAL_GET_MODEMSTATUS: {
        if (!need_out(4)) return fail(ERROR_INVALID_PARAMETER);
        // Brings the status up to date for callers that poll it and never wait for events.
        DrainLines();
        std::lock_guard guard(lock_);
        return put(&modem_status_, 4);
      }
      case IOCTL_SERIAL_SET_TIMEOUTS: {
        if (!need_in(sizeof(COMMTIMEOUTS))) return fail(ERROR_INVALID_PARAMETER);
        std::lock_guard guard(lock_);
        std::memcpy(&timeouts_, in, sizeof timeouts_);
        return TRUE;
      }
      case IOCTL_SERIAL_GET_TIMEOUTS: {
        if (!need_out(sizeof(COMMTIMEOUTS))) return fail(ERROR_INVALID_PARAMETER);
        std::lock_guard guard(lock_);
        return put(&timeouts_, sizeof timeouts_);
      }
      case IOCTL_SERIAL_PURGE: {
        if (!need_in(4)) return fail(ERROR_INVALID_PARAMETER);
        DWORD flags = 0;
        std::memcpy(&flags, in, 4);
        // The abort bits flush as well, so PURGE_RXABORT alone discards received bytes.
        // PURGE_RXCLEAR alone flushes but leaves a pending read waiting.
        if (flags & (PURGE_RXCLEAR | PURGE_RXABORT)) tcflush(tty_, TCIFLUSH);
        if (flags & (PURGE_TXCLEAR | PURGE_TXABORT)) tcflush(tty_, TCOFLUSH);
        if (flags & (PURGE_RXABORT | PURGE_TXABORT)) {
          std::lock_guard guard(lock_);
          ++abort_generation_;
          Wake();
        }
        return TRUE;
      }
      case IOCTL_SERIAL_SET_QUEUE_SIZE:
        // The two DWORDs must be present but are not applied; the host tty keeps its own queue
        // sizes.
        return need_in(8) ? TRUE : fail(ERROR_INVALID_PARAMETER);
      case IOCTL_SERIAL_IMMEDIATE_CHAR: {
        if (!need_in(1)) return fail(ERROR_INVALID_PARAMETER);
        DWORD written = 0;
        // Takes the ordinary write path, so the byte goes behind output already queued and obeys
        // the write time-outs.
        return Write(in, 1, &written);
      }
      case IOCTL_SERIAL_GET_DCB: {
        if (!need_out(sizeof(DCB))) return fail(ERROR_INVALID_PARAMETER);
        std::lock_guard guard(lock_);
        return put(&dcb_, sizeof dcb_);
      }
      case IOCTL_SERIAL_SET_DCB: {
        if (!need_in(sizeof(DCB))) return fail(ERROR_INVALID_PARAMETER);
        DCB dcb;
        std::memcpy(&dcb, in, sizeof dcb);
        // Checked before anything is applied, so a refused DCB leaves the port as it was.
        if (!ValidDcb(dcb)) return fail(ERROR_INVALID_PARAMETER);
        ApplyDcb(dcb);
        return TRUE;
      }
      default:
        return fail(ERROR_INVALID_PARAMETER);
    }
  }

 private:
  // The eventfd stays readable until a thread reads it, so a wake may come before the poll begins.
  void Wake() {
    uint64_t one = 1;
    ssize_t n = ::write(cancel_, &one, sizeof one);
    (void)n;
  }

  bool Aborted() {
    std::lock_guard guard(lock_);
    return closed_;
  }

  bool Lost() {
    std::lock_guard guard(lock_);
    return lost_;
  }
  // The far end hung up: the port stays lost for the life of the handle. Returns true.
  bool MarkLost() {
    std::lock_guard guard(lock_);
    lost_ = true;
    return true;
  }

  enum class Wait { kReadable, kTimedOut, kWoken };

  // Waits up to timeout_ms of real time until the tty has input, the side channel speaks, or a
  // wake; kWoken for a wake by close/abort.
  Wait WaitReadable(int timeout_ms) {
    uint64_t aborts;
    {
      std::lock_guard guard(lock_);
      // Sampled before the poll, so an abort issued during it shows as a changed count.
      aborts = abort_generation_;
    }
    pollfd fds[2] = {{tty_, POLLIN, 0}, {cancel_, POLLIN, 0}};
    const int n = ::poll(fds, 2, timeout_ms);
    if (n == 0) return Wait::kTimedOut;
    if (n < 0) return errno == EINTR ? Wait::kTimedOut : Wait::kWoken;
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      ssize_t got = ::read(cancel_, &count, sizeof count);
      (void)got;
      std::lock_guard guard(lock_);
      if (closed_ || abort_generation_ != aborts) return Wait::kWoken;
    }
    return Wait::kReadable;
  }

  void ApplyDcb(const DCB& dcb) {
    termios t{};
    if (tcgetattr(tty_, &t) == 0) {
      if (speed_t speed = SpeedOf(dcb.BaudRate)) cfsetspeed(&t, speed);
      // Clears the bits that may be set below, so that PARODD or CSTOPB from an earlier DCB does
      // not survive into the new one.
      t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
      t.c_cflag |= dcb.ByteSize == 5 ? CS5 : dcb.ByteSize == 6 ? CS6 : dcb.ByteSize == 7 ? CS7 : CS8;
      if (dcb.Parity == ODDPARITY) t.c_cflag |= PARENB | PARODD;
      if (dcb.Parity == EVENPARITY) t.c_cflag |= PARENB;
      if (dcb.StopBits == TWOSTOPBITS) t.c_cflag |= CSTOPB;
      // termios has a single flag for RTS/CTS flow control in both directions, so asking for
      // either one turns on both.
      if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) t.c_cflag |= CRTSCTS;
      tcsetattr(tty_, TCSANOW, &t);
    }
    {
      std::lock_guard guard(lock_);
      dcb_ = dcb;
    }
    // Only DISABLE lowers a line; the handshake and toggle modes count as raised. Called after the
    // block above because SetOutputLine takes the same lock.
    SetOutputLine(&dtr_, dcb.fDtrControl != DTR_CONTROL_DISABLE);
    SetOutputLine(&rts_, dcb.fRtsControl != RTS_CONTROL_DISABLE);
  }

  // `line` is `dtr_` or `rts_`. The message carries both lines, so changing one restates the
  // other: clearing RTS while DTR is up sends kDtr alone.
  void SetOutputLine(bool* line, bool on) {
    uint32_t lines;
    {
      std::lock_guard guard(lock_);
      *line = on;
      lines = (dtr_ ? side::kDtr : 0) | (rts_ ? side::kRts : 0);
    }
    SendLine(side::kOutputLines, lines);
  }

  // Does nothing without a side channel. A mutex of its own keeps a send that blocks on a full
  // socket from holding up threads that need `lock_`.
  void SendLine(uint32_t type, uint32_t value) {
    if (lines_ < 0) return;
    side::Message m{type, value};
    std::lock_guard guard(send_lock_);
    ssize_t n = ::send(lines_, &m, sizeof m, MSG_NOSIGNAL);
    (void)n;
  }

  // Takes every message the far end sent so far; the events they raise stay latched.
  void DrainLines() {
    if (lines_ < 0) return;
    side::Message m;
    for (;;) {
      ssize_t n = ::recv(lines_, &m, sizeof m, MSG_DONTWAIT);
      // Covers an empty socket, an error and a closed far end alike.
      if (n != sizeof m) return;
      std::lock_guard guard(lock_);
      switch (m.type) {
        case side::kModemStatus: {
          // XOR leaves the lines that differ: going from 0x10 to 0x90 gives 0x80, so EV_RLSD is
          // latched and EV_CTS is not.
          DWORD changed = modem_status_ ^ m.value;
          if (changed & MS_RLSD_ON) pending_ |= EV_RLSD;
          if (changed & MS_CTS_ON) pending_ |= EV_CTS;
          if (changed & MS_DSR_ON) pending_ |= EV_DSR;
          // Ring is reported only when it starts; the other lines are reported on both edges.
          if ((changed & MS_RING_ON) && (m.value & MS_RING_ON)) pending_ |= EV_RING;
          modem_status_ = m.value;
          break;
        }
        case side::kBreak:
          pending_ |= EV_BREAK;
          errors_ |= CE_BREAK;
          break;
        case side::kErrors:
          pending_ |= EV_ERR;
          errors_ |= m.value;
          break;
        default:
          break;
      }
    }
  }

  // Each pass drains the side channel, then checks for a close, a lost port, a new mask and ready
  // events, in that order, and polls only when none of them applies. True with 0 events means the
  // mask was set again; false comes with the last error set.
  bool WaitEvents(DWORD* events) {
    uint64_t generation;
    {
      std::lock_guard guard(lock_);
      // Taken once at entry, so a SetCommMask at any later point of the wait, also between two
      // polls, shows as a change.
      generation = mask_generation_;
    }
    for (;;) {
      DrainLines();
      int queued = 0;
      ::ioctl(tty_, FIONREAD, &queued);
      {
        std::lock_guard guard(lock_);
        if (closed_) {
          SetLastError(ERROR_INVALID_HANDLE);
          return false;
        }
        if (lost_ && queued <= 0) {
          SetLastError(ERROR_BROKEN_PIPE);
          return false;
        }
        if (mask_generation_ != generation) {
          *events = 0;
          return true;
        }
        // EV_RXCHAR is worked out from the queue each time and not latched. With mask 0x21,
        // EV_RLSD (0x20) pending and 3 bytes queued, the result is 0x21.
        DWORD ready = (pending_ & mask_) | (queued > 0 ? (mask_ & EV_RXCHAR) : 0);
        if (ready != 0) {
          // Only returned events are cleared; one outside the mask stays latched for a later wait
          // that asks for it.
          pending_ &= ~ready;
          *events = ready;
          return true;
        }
      }
      pollfd fds[3] = {{cancel_, POLLIN, 0}, {tty_, POLLIN, 0}, {lines_, POLLIN, 0}};
      // Without EV_RXCHAR in the mask the tty's input is left out of the poll, as unread bytes
      // would make it return at once each time. POLLHUP and POLLERR are reported whatever `events`
      // holds.
      DWORD mask;
      {
        std::lock_guard guard(lock_);
        mask = mask_;
      }
      // The tty is always polled so that a hang-up ends the wait.
      if (!(mask & EV_RXCHAR)) fds[1].events = 0;
      // A closed socket reports POLLHUP on each poll and would make this loop spin; poll ignores a
      // negative descriptor.
      if (lines_gone_) fds[2].fd = -1;
      ::poll(fds, lines_ >= 0 ? 3 : 2, -1);
      if (fds[0].revents & POLLIN) {
        uint64_t count;
        ssize_t n = ::read(cancel_, &count, sizeof count);
        (void)n;
      }
      if (lines_ >= 0 && (fds[2].revents & (POLLHUP | POLLERR))) lines_gone_ = true;
      if (fds[1].revents & (POLLHUP | POLLERR)) MarkLost();
    }
  }

  const int tty_;
  const int lines_;
  const int cancel_;
  bool lines_gone_ = false;  // the far end closed the side channel (waiter thread only)
  std::mutex lock_;
  std::mutex send_lock_;
  DCB dcb_ = DefaultDcb();
  // All zero until set, which makes Read wait without limit for the full length.
  COMMTIMEOUTS timeouts_{};
  DWORD mask_ = 0;
  // EV_ bits not yet returned by a wait, recorded whatever the mask is at that time.
  DWORD pending_ = 0;
  DWORD errors_ = 0;
  DWORD modem_status_ = 0;
  bool dtr_ = false;
  bool rts_ = false;
  bool closed_ = false;
  bool lost_ = false;
  // Counters instead of flags: a waiting thread compares with the value it sampled, so nothing has
  // to be reset.
  uint64_t mask_generation_ = 0;
  uint64_t abort_generation_ = 0;
};

// Returns -1 when the path is empty or too long or nobody listens there. The port still opens
// then, without modem lines or far-end events.
int ConnectLines(const std::string& path) {
  if (path.empty()) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Finds the host tty through the registry, so a name without a Path value is reported as not
// found. The minimum of 5 characters is COM, one digit and the colon; the prefix must be all upper
// or all lower case.
std::shared_ptr<devices::DeviceFile> OpenPort(std::u16string_view name, DWORD, DWORD,
                                              DWORD* error) {
  // `COMn:` only; the key is the name without its colon.
  if (name.size() < 5 || (name.substr(0, 3) != u"COM" && name.substr(0, 3) != u"com")) {
    *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  std::u16string key = u"Comm\\SerialPorts\\" + std::u16string(name.substr(0, name.size() - 1));
  std::u16string tty = platform::reg::ReadString(HKEY_LOCAL_MACHINE, key, u"Path", u"");
  if (tty.empty()) {
    *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  // Read and Write rely on O_NONBLOCK: an idle tty must answer EAGAIN so that their own time-outs
  // apply. O_NOCTTY keeps the port from becoming the controlling terminal.
  int fd = ::open(ToUtf8(tty).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
    return nullptr;
  }
  // Exclusive across processes: the platform refuses a second open of a COM port.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  std::u16string lines = platform::reg::ReadString(HKEY_LOCAL_MACHINE, key, u"Lines", u"");
  // The SerialPort now owns the descriptor, and the exclusive lock lasts until its destructor
  // closes it.
  return std::make_shared<SerialPort>(fd, ConnectLines(ToUtf8(lines)));
}

// Runs when the binary is loaded, before main; the once flag makes later calls of InstallPorts do
// nothing.
[[gnu::constructor]] void InstallAtLoad() { InstallPorts(); }

// Drops the returned byte count, since the callers below use fixed sizes.
BOOL Control(HANDLE port, DWORD code, void* in, DWORD in_length, void* out, DWORD out_length) {
  DWORD returned = 0;
  return DeviceIoControl(port, code, in, in_length, out, out_length, &returned, nullptr);
}

BOOL NullPointer() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

}  // namespace

void InstallPorts() {
  static std::once_flag once;
  std::call_once(once, [] { devices::RegisterDeviceProvider(OpenPort); });
}

}  // namespace platform::serial

using platform::serial::Control;
using platform::serial::NullPointer;

BOOL GetCommState(HANDLE port, LPDCB dcb) {
  if (dcb == nullptr) return NullPointer();
  return Control(port, IOCTL_SERIAL_GET_DCB, nullptr, 0, dcb, sizeof(DCB));
}
BOOL SetCommState(HANDLE port, const DCB* dcb) {
  if (dcb == nullptr) return NullPointer();
  // Copied because Control takes a non-const input pointer.
  DCB copy = *dcb;
  return Control(port, IOCTL_SERIAL_SET_DCB, &copy, sizeof copy, nullptr, 0);
}
BOOL GetCommTimeouts(HANDLE port, LPCOMMTIMEOUTS timeouts) {
  if (timeouts == nullptr) return NullPointer();
  return Control(port, IOCTL_SERIAL_GET_TIMEOUTS, nullptr, 0, timeouts, sizeof(COMMTIMEOUTS));
}
BOOL SetCommTimeouts(HANDLE port, const COMMTIMEOUTS* timeouts) {
  if (timeouts == nullptr) return NullPointer();
  COMMTIMEOUTS copy = *timeouts;
  return Control(port, IOCTL_SERIAL_SET_TIMEOUTS, &copy, sizeof copy, nullptr, 0);
}
BOOL SetCommMask(HANDLE port, DWORD mask) {
  return Control(port, IOCTL_SERIAL_SET_WAIT_MASK, &mask, sizeof mask, nullptr, 0);
}
BOOL GetCommMask(HANDLE port, LPDWORD mask) {
  if (mask == nullptr) return NullPointer();
  return Control(port, IOCTL_SERIAL_GET_WAIT_MASK, nullptr, 0, mask, sizeof *mask);
}
// The overlapped argument is ignored; on a local port the call blocks its thread until the wait
// ends.
BOOL WaitCommEvent(HANDLE port, LPDWORD mask, LPVOID) {
  if (mask == nullptr) return NullPointer();
  return Control(port, IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, mask, sizeof *mask);
}
BOOL ClearCommError(HANDLE port, LPDWORD errors, LPCOMSTAT status) {
  // A local buffer lets either output pointer be null. A local port clears its latched errors on
  // this call even when `errors` is null, so they are then gone.
  SERIAL_DEV_STATUS device{};
  if (!Control(port, IOCTL_SERIAL_GET_COMMSTATUS, nullptr, 0, &device, sizeof device))
    return FALSE;
  if (errors) *errors = device.Errors;
  if (status) *status = device.ComStat;
  return TRUE;
}
BOOL SetCommBreak(HANDLE port) {
  return Control(port, IOCTL_SERIAL_SET_BREAK_ON, nullptr, 0, nullptr, 0);
}
BOOL ClearCommBreak(HANDLE port) {
  return Control(port, IOCTL_SERIAL_SET_BREAK_OFF, nullptr, 0, nullptr, 0);
}
BOOL GetCommModemStatus(HANDLE port, LPDWORD status) {
  if (status == nullptr) return NullPointer();
  return Control(port, IOCTL_SERIAL_GET_MODEMSTATUS, nullptr, 0, status, sizeof *status);
}
BOOL EscapeCommFunction(HANDLE port, DWORD function) {
  DWORD code = 0;
  switch (function) {
    case SETXOFF: code = IOCTL_SERIAL_SET_XOFF; break;
    case SETXON: code = IOCTL_SERIAL_SET_XON; break;
    case SETRTS: code = IOCTL_SERIAL_SET_RTS; break;
    case CLRRTS: code = IOCTL_SERIAL_CLR_RTS; break;
    case SETDTR: code = IOCTL_SERIAL_SET_DTR; break;
    case CLRDTR: code = IOCTL_SERIAL_CLR_DTR; break;
    case SETBREAK: code = IOCTL_SERIAL_SET_BREAK_ON; break;
    case CLRBREAK: code = IOCTL_SERIAL_SET_BREAK_OFF; break;
    // An unknown function code gets the same ERROR_INVALID_PARAMETER as a null pointer.
    default: return NullPointer();
  }
  return Control(port, code, nullptr, 0, nullptr, 0);
}
BOOL PurgeComm(HANDLE port, DWORD flags) {
  return Control(port, IOCTL_SERIAL_PURGE, &flags, sizeof flags, nullptr, 0);
}
BOOL SetupComm(HANDLE port, DWORD in_queue, DWORD out_queue) {
  DWORD sizes[2] = {in_queue, out_queue};
  return Control(port, IOCTL_SERIAL_SET_QUEUE_SIZE, sizes, sizeof sizes, nullptr, 0);
}
