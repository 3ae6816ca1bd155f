// The simulated modem's fax machine: service class 2.0 (ITU-T T.32) with the class-1 data
// commands, and the far end of a fax call as a test scripts it.
//
// Settings: +FCLASS (0, 1, 2.0, 8), +FCC and +FIS (nine session values; an empty position keeps
// its value), +FNR (reports of the receiver's parameters +FIS, of the transmitter's +FTC, of the
// station ids +FCI/+FTI/+FPI, of non-standard frames), +FCR, +FBO, +FPS (the receiving host's
// verdict on a page, 1-5), +FLI (at most 20 printable characters, no quote), +FTS, +FRS; each
// with its "?" and "=?" forms. "+FIP" puts the class 2.0 settings back to their defaults.
//
// A session in class 2.0 runs through its phases:
//   A call set-up: "ATD<number>" calls the far end; "ATA" answers a ringing call when +FCR is 1.
//     Both report "+FCO".
//   B pre-message: calling, the far end's CSI and DIS come as "+FCI:" and "+FIS:"; answering,
//     its TSI (or CIG, when it polls) as "+FTI:" ("+FPI:") and the session it chose as "+FCS:";
//     then OK.
//   C message: "AT+FDT" (calling) reports the negotiated session "+FCS:" (first page) and
//     CONNECT; the phone sends the page, DLE-shielded, ended by DLE and the post-page message
//     ("," MPS, ";" EOM, "." EOP, ETX as MPS). "AT+FDR" (answering) answers CONNECT and the far
//     end's page, DLE-shielded and ended by DLE ETX.
//   D post-message: "+FPS:" (page good, the lines, no bad lines), answering also "+FET:" (0 MPS,
//     2 EOP), then OK.
//   E release: after EOP, "+FHS:00" (calling: after the last +FPS; answering: to the next
//     "AT+FDR"); ATH ends a session at any phase.
// With `page_data_on_line` false the page bytes stay off the line (a phone that carries none):
// the page is taken as sent at once after CONNECT, and `phone_pages` says how many the phone
// sends (the last with EOP).
// With `paced` (modemsim sets it) a page from the phone takes its time on the line at the
// session's bit rate: its post-page answer goes out once that time has passed since CONNECT
// (Interpreter::Tick), as a modem's does; a host that measures the transfer sees a real one.
// Class 1: "+FTM", "+FTH" answer CONNECT and take data up to DLE ETX, then OK; "+FRM", "+FRH"
// answer CONNECT, the far end's data and DLE ETX, then OK.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace modem {

struct FaxRemote {
  std::string id = "+49 30 5550100";
  // Its DIS: resolution, bit rate, width, length, compression, error correction, file transfer,
  // scan time, JPEG.
  std::array<uint32_t, 9> capabilities = {1, 3, 0, 2, 0, 0, 0, 0, 0};
  bool polls = false;
  std::vector<std::string> pages = {std::string("\x00\x10\x01page one\x00\x01", 13)};
  uint32_t page_lines = 1143;
};

struct FaxMachine {
  enum class Phase { kIdle, kCalling, kAnswering, kPageFromPhone, kDone };

  std::string service_class = "0";
  std::array<uint32_t, 9> capabilities = {1, 5, 0, 2, 0, 0, 0, 0, 0};  // +FCC
  std::array<uint32_t, 9> session = {1, 5, 0, 2, 0, 0, 0, 0, 0};       // +FIS
  std::array<uint32_t, 4> reports = {0, 0, 0, 0};                      // +FNR
  uint32_t receive = 0;                                                // +FCR
  uint32_t bit_order = 0;                                              // +FBO
  uint32_t page_verdict = 1;                                           // +FPS
  std::string local_id;                                                // +FLI
  bool page_data_on_line = true;
  uint32_t phone_pages = 1;
  bool paced = false;
  FaxRemote remote;

  Phase phase = Phase::kIdle;
  bool class1_data = false;        // a class-1 transmit's data from the phone
  bool dle = false;                // the last byte from the phone was an unpaired DLE
  std::string page;                // the page the phone is sending
  std::vector<std::string> sent;   // the pages the phone sent, DLE shielding removed
  size_t pages_done = 0;           // pages sent or received in this session
  bool session_reported = false;   // +FCS of the calling side went out
  uint32_t bit_rate = 9600;        // the session's, bits per second
  uint64_t page_started_ms = 0;    // the phone's page began (CONNECT)
  std::string held;                // a paced page's post-page answer
  uint64_t release_ms = 0;         // when it goes out
};

}  // namespace modem
