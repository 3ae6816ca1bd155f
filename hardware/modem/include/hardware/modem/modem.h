// The simulated modem on a line: a serving thread answers what the phone sends, a scenario
// thread plays a script. The scenario language, one step a line ('#' starts a comment):
//
//   on <prefix> reply <text>      answer command lines that begin with <prefix> with <text>
//   on <prefix> ok|error|silence  ... with OK, ERROR or nothing at all
//   on <prefix> cme <n>|cms <n>   ... with +CME ERROR: n / +CMS ERROR: n
//   once <prefix> ...             as "on", for the next matching line only
//   wait <prefix>                 wait until such a command line has arrived (after the last wait)
//   inject <line>                 send an unsolicited result line
//   send <text>                   send bytes as they stand
//   garbage <hex>                 send raw bytes given in hex
//   delay <ms>                    pause the script
//   drop                          the port vanishes
//   sim ready|pin|puk|absent      set the SIM's lock state
//   register <status>             set the registration status (and report it when asked for)
//   signal <rssi>                 set the signal level
//   ring <number>                 an incoming voice call: RING result and caller id
//   sms <tpdu hex>                the network delivers a message (+CMT, or stored and +CMTI)
//   data <text>                   user data towards the phone (waits until a data call is online)
//   hangup                        the network ends the data call: carrier off, NO CARRIER
//
// The data peer: while a data call is online, the bytes the phone sends go to the peer set with
// SetDataPeer; without one they are looped back to the phone. The carrier-detect line follows
// the data connection (Line::carrier): on before CONNECT is sent, off before NO CARRIER.
// Texts take the escapes \r \n \" \\ and \xHH.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "hardware/modem/interpreter.h"

namespace modem {

// Where the modem's bytes go and come from (the far end of an in-process link, or a pty).
struct Line {
  std::function<bool(std::string_view)> write;
  std::function<bool(std::string&, uint32_t)> read;
  std::function<void()> drop;
  // The carrier-detect line towards the phone; may be empty.
  std::function<void(bool on)> carrier = {};
};

std::string Unescape(std::string_view text);

class Modem {
 public:
  explicit Modem(Line line);
  ~Modem();

  void Start();
  void Stop();
  // Parses a scenario; false with the line number of the first bad step.
  bool LoadScenario(std::string_view script, int& bad_line);
  // Blocks until the scenario has played its last step (or the modem stopped).
  bool WaitScenarioDone(uint32_t timeout_ms);
  // Blocks until `count` command lines have arrived.
  bool WaitTranscript(size_t count, uint32_t timeout_ms);

  std::vector<std::string> Transcript();
  // Runs `fn` on the interpreter under its lock (tests change the SIM or network).
  void WithInterpreter(const std::function<void(Interpreter&)>& fn);
  void SendUnsolicited(std::string_view line);

  // Where user data from the phone goes while online (called on the serving thread).
  void SetDataPeer(std::function<void(std::string_view)> peer);
  // User data towards the phone; false when no data call is online.
  bool SendData(std::string_view bytes);
  // The network ends the data call.
  void HangUpData();
  bool Online();
  bool WaitOnline(bool online, uint32_t timeout_ms);

 private:
  struct Step {
    std::string verb;
    std::string arg;
    std::string text;
  };
  void Serve();
  void Play();
  void Emit(const std::string& bytes);
  static Interpreter::Rule RuleOf(const Step& step);
  // Follows the interpreter's connection with the carrier line; under mutex_.
  void SyncCarrier();

  Line line_;
  std::mutex mutex_;
  // Held from a state change to the end of the bytes it answers with: taken under mutex_ and
  // kept while writing, so the line carries answers in the order of the changes (CONNECT
  // before the first user data of the call it opens).
  std::mutex out_mutex_;
  std::condition_variable cv_;
  Interpreter interpreter_;
  std::vector<Step> steps_;
  std::atomic<bool> stop_{false};
  bool scenario_done_ = true;
  size_t play_index_ = 0;  // the next step to play; the play thread's once it runs
  bool carrier_ = false;
  std::function<void(std::string_view)> data_peer_;
  std::thread serve_thread_;
  std::thread play_thread_;
};

}  // namespace modem
