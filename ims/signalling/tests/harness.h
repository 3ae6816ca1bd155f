// The engine's modules with the configuration module and the SIP stack adapter installed, and
// scriptable, recording doubles of call control, the media-manager interface, the HTTP handler,
// the network manager, the SIP interface controller and the registration manager's answers, of
// the network (stream connections, sends, consumed bytes, name resolution) and of the
// application side. Timers are the runtime's, on a manual clock.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ims/engine/init.h"
#include "ims/engine/net.h"
#include "ims/runtime/glb.h"
#include "ims/signalling/cfg.h"
#include "ims/signalling/ssa.h"
#include "platform/kernel/clock.h"
#include "platform/testing/testing.h"

struct RecordedSend {
  ovx_u8 transport = 0;  // 1 datagram, 2 stream
  std::string text;
  std::string host;
  ovx_u16 port = 0;
  ovx_u32 fd = 0;
};

struct ModuleRecord {
  ovx_u8 module = 0;
  ovx_u16 msg_id = 0;
};

// A socket of `type` (SOCK_DGRAM or SOCK_STREAM) bound to a free port of 127.0.0.1, its port in
// `port`; -1 when none could be bound.
int BoundLoopbackSocket(int type, ovx_u16* port);

// A port of 127.0.0.1 free for `type` when asked (its probe socket closed again); 0 when none
// could be bound.
ovx_u16 FreeLoopbackPort(int type);

// Whether a socket has bound `port` of the loopback (over TCP: one that listens), read from the
// kernel's socket tables, so that a peer still starting does not lose its port to a probe.
bool LoopbackPortBound(ovx_u16 port, bool tcp);

// Runs the shell command on a thread while `serve` runs again and again on this one (each call
// should wait at most some tens of ms), and once more after the command has ended; the
// command's output, its exit status in `status`.
std::string RunServing(const std::string& cmd, const std::function<void()>& serve, int* status = nullptr);

// One sipp (sip-tester) run over 127.0.0.1: what it wrote and whether it ended well.
struct SippOutcome {
  bool ok = false;     // sipp's exit status was 0: every step went as written
  std::string output;  // its standard output and error
  std::string errors;  // its error log (-trace_err)
};

// The scenario `steps` (the body of <scenario>) written to `folder`/`name`.xml and run once:
// towards 127.0.0.1:`target_port` (0: sipp waits as the called side), from `local_port`, over
// TCP or UDP, with the Call-ID `call_id` when one is given, with a 20 s limit; `serve` runs
// meanwhile as in RunServing.
SippOutcome RunSippScenario(const std::filesystem::path& folder, const std::string& name, const std::string& steps,
                            ovx_u16 target_port, ovx_u16 local_port, bool tcp, const std::string& call_id,
                            const std::function<void()>& serve);

class SignallingHarness : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // Runs the configuration module's init step with these parameters (defaults: the engine's).
  ovx_return_t InitCfg(ovx_init_param_st* params = nullptr);
  // A request of the application to module 7; the answers are in `app_`.
  ovx_return_t SendCfgApi(ovx_u16 api_id, ovx_u32 app_id = 1);
  // The message as the current API message through module 7's entry (`msg_id` 2300, or another
  // internal message that reads the current API message, such as the engine's activation).
  ovx_return_t SendCfgMsg(ovx_api_msg_st& msg, ovx_u16 msg_id = OVX_INT_MSG_API);
  // One packet from the network to the adapter (API 114).
  ovx_return_t Deliver(const std::string& text, bool stream = false, ovx_u16 fd = 0, const char* host = "10.0.0.9",
                       ovx_u16 port = 5070);
  // A connection event (API 115 to 118).
  ovx_return_t ConnEvent(ovx_u16 api_id, ovx_u16 fd, const char* host = "10.0.0.9", ovx_u16 port = 5070);
  // Advances the manual clock and hands each expired timer to its module (DeliverTimer).
  void Advance(std::uint64_t ms);
  // One expired timer's message to the module that owns it: here the adapter's; fixtures with
  // more modules route theirs.
  virtual void DeliverTimer(ovx_internal_msg_st* m, ovx_u8 owner);
  // The client log written so far.
  std::string Log() const;
  // An application slot in use.
  ovx_app_slot_st& AddApp(ovx_u32 app_id, bool takes_calls, std::vector<std::string> allow);
  // The applications' packet-data network, active, as their activation leaves it.
  void ActiveNetwork(std::vector<ovx_u32> app_ids);

  ovx_ssa_glb_data_st* Ssa() { return ovx_ssa_data(&glb_); }
  ovx_cfg_module_data_st* Cfg() { return ovx_cfg_data(&glb_); }
  std::vector<ovx_u16> ModuleMsgs(ovx_u8 module) const;
  ovx_u32 OpenNodes();

  platform::ManualClock clock_;
  platform::testing::TestDevice device_;
  ovx_glb_pdb_st glb_;
  std::vector<RecordedSend> sent_;
  std::vector<ovx_u16> opened_;        // descriptors handed out by the connect double
  std::vector<ovx_u16> closed_;        // descriptors closed
  std::vector<std::pair<ovx_u16, std::size_t>> consumed_;
  std::vector<ovx_u8> socket_kinds_;  // 1 TCP, 0 UDP, per socket the toolkit asked for
  std::vector<ovx_api_msg_st> app_;    // answers to the application
  std::vector<ModuleRecord> modules_;  // messages the doubles of other modules took
  std::vector<ovx_timer_data_st*> expired_;
  // Scripting: what the next connects answer (1 connected, 221 in progress, other failure).
  int connect_result_ = 221;
  ovx_u16 next_fd_ = 40;
  bool nm_present_ = true;
  // When set, sends go here instead of being recorded only.
  ovx_return_t (*send_hook_)(const RecordedSend& s) = nullptr;
  // When set, connects go here (a real connection: its descriptor in `fd`, success when it is
  // connected) instead of the scripted answer.
  ovx_return_t (*connect_hook_)(const char* host, ovx_u16 port, ovx_u16* fd) = nullptr;
  // When set, closed descriptors are handed here.
  void (*close_hook_)(ovx_u16 fd) = nullptr;
  // When set, consumed stream bytes are handed here.
  ovx_return_t (*consume_hook_)(ovx_u16 fd, std::size_t count) = nullptr;
  // Set before SetUp: module 23 is the real SIP interface controller instead of a recorder.
  bool real_sic_ = false;
  // When set, the network manager double (module 24) hands each message here after recording it
  // and answers with its result.
  ovx_return_t (*nm_entry_)(ovx_internal_msg_st* msg) = nullptr;
  // The media-manager interface double's ready byte (its module data).
  ovx_u8 mmi_ready_ = 1;
  // Set before SetUp: call control (module 3) is installed with its data, so that what the
  // configuration module gives it can be read back; modules 2 and 11 stay doubles.
  bool real_cc_ = false;
};

// Whether `program` is found on the PATH (tests of a real peer skip without it).
bool ProgramOnPath(const std::string& program);

// baresip (Debian baresip-core) as a user agent on 127.0.0.1 in its own config folder
// (`folder`/baresip): a UDP port free when it starts, PCMU and PCMA from a silent source file, the received
// audio into a file. It is steered through its standard input (a FIFO read by its stdio module,
// the menu's commands) while it runs.
class BaresipPeer {
 public:
  explicit BaresipPeer(const std::filesystem::path& folder);
  ~BaresipPeer();
  BaresipPeer(const BaresipPeer&) = delete;
  BaresipPeer& operator=(const BaresipPeer&) = delete;

  // Its SIP port once it runs.
  ovx_u16 port() const { return port_; }
  // Runs it with `account` as its accounts line and `commands` run at its start (each passed to
  // the shell in single quotes, so without one) until it quits (a "/quit" command, or after
  // `seconds` at the latest); `serve` runs meanwhile as in RunServing. Its exit status.
  int Run(const std::string& account, const std::vector<std::string>& commands, int seconds,
          const std::function<void()>& serve);
  // A command line for it while it runs (from `serve`).
  void Command(const std::string& line);
  // What it wrote.
  std::string Log() const;

 private:
  std::filesystem::path dir_;
  ovx_u16 port_ = 0;
  int input_ = -1;  // the test's end of its standard input
};
