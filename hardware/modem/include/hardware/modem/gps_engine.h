// The modem's GPS engine of the simulated phone: program 1 of the modem-API server (a
// board::VmoServer). It answers start, capabilities, event registration, deinit, MIB and engine
// controls, and a GetLocationInfo with the accepted command's status, then after a delay on the
// host clock a position report and the session's done event. Every answer is posted on the
// reply queue of the connection that asked, with its payload in a named 4096-byte region; events
// go to the same connection's callback queue. A scenario per request code makes the engine
// refuse, stay silent, answer a status other than 1, end a fix with a given end status, or abort.
// A fix's NMEA text is also written to SMD7: when that port exists. The engine asks for its
// packet-data link with transport events (OPEN, CLOSE) to the client that registered for them and
// keeps the answers (engine control type 8) it gets back.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "hardware/board/vmo_server.h"

namespace modem {

struct GpsFix {
  double latitude = 47.6;
  double longitude = -122.3;
  uint32_t source = 3;      // engine value
  uint32_t end_status = 0;  // 0: a normal end
  // The report's text: one epoch of a 3D fix at the position.
  std::string nmea =
      "$GPGGA,120000.00,4736.0000,N,12218.0000,W,1,08,0.9,10.0,M,-17.0,M,,*68\r\n"
      "$GPGSA,A,3,01,02,03,04,05,06,07,08,,,,,1.5,0.9,1.2*34\r\n"
      "$GPRMC,120000.00,A,4736.0000,N,12218.0000,W,0.0,0.0,170126,,,A*42\r\n";
};

enum class GpsBehaviour {
  kNormal,
  kRefuse,     // the IOCTL answers 2
  kSilent,     // accepted (11) and never answered
  kStatusBad,  // the reply's status word is 2
  kAbort,      // a fix request ends with the abort event instead of a report
  kNoDone,     // a fix request gets its report and no done event
  kAcceptOnly, // a fix request is accepted and nothing more comes
};

class GpsEngine {
 public:
  explicit GpsEngine(board::VmoServer& server);
  ~GpsEngine();
  GpsEngine(const GpsEngine&) = delete;
  GpsEngine& operator=(const GpsEngine&) = delete;

  void SetBehaviour(uint32_t request_id, GpsBehaviour behaviour);
  void SetFix(GpsFix fix);
  void SetReportDelayMs(uint32_t ms);
  // The start response's driver status (1: success).
  void SetStartStatus(uint32_t status);
  void SetMibValue(uint32_t value);

  // An event of any class on the connection that last asked (false without one).
  bool SendEvent(uint32_t event_class, uint32_t sub_event, uint32_t mask,
                 std::span<const uint8_t> data);
  // A transport event (kEvTransportOpen or kEvTransportClose) on the connection registered for
  // its class, the region holding `payload` as it is; false without such a connection.
  bool SendTransportEvent(uint32_t event_class, std::span<const uint8_t> payload);
  // The payloads of the engine controls of type 8 so far; the wait ends when there are `count`
  // (false after timeout_ms on the host clock).
  std::vector<std::vector<uint8_t>> TransportAnswers() const;
  bool WaitTransportAnswers(size_t count, uint32_t timeout_ms) const;
  // Counts of requests by id, and the fix requests being served.
  size_t Requests(uint32_t request_id) const;
  bool SessionRunning() const;
  uint32_t LastControlType() const;
  // The operation mode of the last GetLocationInfo (6 is answered with a Cell-ID fix).
  uint32_t LastOperationMode() const;

  struct State;

 private:
  board::VmoServer& server_;
  std::shared_ptr<State> state_;
};

}  // namespace modem
