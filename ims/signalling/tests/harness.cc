/*
 * Surrounds the signalling modules with in-process doubles that record what the modules do, and
 * runs sipp and baresip as real peers. SetUp points g_h at the current fixture; the doubles,
 * installed as environment functions and module hooks, write their records through it. Tests push
 * input through Deliver, ConnEvent, SendCfgMsg and Advance, which call the modules directly on the
 * caller's thread, and then read the recorded vectors. While an outside program runs, RunServing
 * keeps the calling thread busy with the test's own serve function.
 */
#include "ims/signalling/tests/harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "ims/call/call.h"
#include "ims/runtime/cmn.h"
#include "ims/runtime/log.h"
#include "ims/runtime/modules.h"
#include "ims/runtime/pool.h"
#include "ims/runtime/port_string.h"
#include "ims/runtime/tests/module_fixture.h"
#include "ims/runtime/timer.h"
#include "ims/signalling/modules.h"

namespace {

// The hooks carry no user argument, so this is how they find the fixture. It is valid only between
// SetUp and TearDown, and only one harness can be active at a time.
SignallingHarness* g_h = nullptr;

// With a connect_hook_, the hook decides the result and only a success is recorded. Without one, a
// number is assigned if the caller has none yet, and the attempt is recorded even when it fails.
// connect_result_ then picks the outcome: 1 succeeds, any other value is returned as the error
// code with OVX_FAILURE.
ovx_return_t open_conn(ovx_glb_pdb_st*, ovx_u8, const char* host, ovx_u16 port, ovx_u16* fd, ovx_u16* ecode) {
  if (g_h->connect_hook_ != nullptr) {
    const ovx_return_t r = g_h->connect_hook_(host, port, fd);
    if (r == OVX_SUCCESS) g_h->opened_.push_back(*fd);
    return r;
  }
  if (*fd == OVX_SSA_NO_FD) *fd = g_h->next_fd_++;
  g_h->opened_.push_back(*fd);
  if (g_h->connect_result_ == 1) return OVX_SUCCESS;
  *ecode = static_cast<ovx_u16>(g_h->connect_result_);
  return OVX_FAILURE;
}
void close_conn(ovx_glb_pdb_st*, ovx_u16 fd) {
  g_h->closed_.push_back(fd);
  if (g_h->close_hook_ != nullptr) g_h->close_hook_(fd);
}
// The header pointer is cast back to the whole network message, so the header must be that
// struct's first member. The text is copied, and the record is stored before send_hook_ runs, so a
// send that the hook refuses still shows in sent_.
ovx_return_t send_request(ovx_glb_pdb_st*, ovx_api_header_st* request) {
  auto* m = reinterpret_cast<ovx_nw_msg_st*>(request);
  RecordedSend s;
  s.transport = (m->info.transport & OVX_TRANSPORT_UDP) != 0 ? 1 : 2;
  s.text.assign(m->info.data, m->info.data_length);
  s.host = m->info.remote_addr;
  s.port = m->info.remote_port;
  s.fd = m->info.fd;
  g_h->sent_.push_back(s);
  return g_h->send_hook_ != nullptr ? g_h->send_hook_(s) : OVX_SUCCESS;
}
ovx_return_t consume(ovx_u16 fd, std::size_t count) {
  g_h->consumed_.emplace_back(fd, count);
  return g_h->consume_hook_ != nullptr ? g_h->consume_hook_(fd, count) : OVX_SUCCESS;
}
// Answers lookups without any network: two fixed names, and IPv4 literals, which come back
// unchanged. An IPv6 literal or any other name fails, which gives tests a failed lookup on demand.
ovx_return_t resolve(const char* host, std::string* address) {
  if (std::string(host) == "proxy.example") {
    *address = "10.0.0.1";
    return OVX_SUCCESS;
  }
  if (std::string(host) == "phone.test") {  // the device's own name (host_name below)
    *address = "127.0.0.1";
    return OVX_SUCCESS;
  }
  ovx_transport_addr_st a;
  if (ovx_port_str_to_ipv4(host, &a) != OVX_SUCCESS || a.type != OVX_TRANSPORT_ADDR_IPV4) return OVX_FAILURE;
  *address = host;
  return OVX_SUCCESS;
}

// No real socket is opened. The number comes from the same counter as in open_conn, so the two
// never hand out the same one.
ovx_return_t open_socket(ovx_u8 tcp, ovx_u16* fd) {
  g_h->socket_kinds_.push_back(tcp);
  *fd = g_h->next_fd_++;
  return OVX_SUCCESS;
}
ovx_return_t host_name(std::string* name) {
  *name = "phone.test";
  return OVX_SUCCESS;
}

// Keeps a copy of the message struct, since the payload belongs to the sender.
ovx_return_t record_app(ovx_internal_msg_st* msg) {
  g_h->app_.push_back(*reinterpret_cast<ovx_api_msg_st*>(msg->payload));
  return OVX_SUCCESS;
}

// The hook signature has no module number, so each instantiation carries its own; ModuleMsgs
// filters on it later.
template <ovx_u8 Module>
ovx_return_t record_module(ovx_internal_msg_st* msg) {
  g_h->modules_.push_back({Module, msg->msg_id});
  return OVX_SUCCESS;
}
// Records the message first, then lets nm_entry_ choose the result when a test has set it.
ovx_return_t nm_double(ovx_internal_msg_st* msg) {
  g_h->modules_.push_back({OVX_INT_MODULE_NM, msg->msg_id});
  return g_h->nm_entry_ != nullptr ? g_h->nm_entry_(msg) : OVX_SUCCESS;
}
// The static only supplies a non-null address. With nm_present_ false the module still initialises
// successfully, but with null data.
ovx_return_t nm_init(ovx_glb_pdb_st*, void** data, ovx_u16*) {
  static ovx_u32 state = 0;
  *data = g_h->nm_present_ ? &state : nullptr;
  return OVX_SUCCESS;
}
void no_deinit(ovx_glb_pdb_st*, void*) {}
// The media-manager interface's data: its ready byte.
ovx_return_t mmi_init(ovx_glb_pdb_st*, void** data, ovx_u16*) {
  *data = &g_h->mmi_ready_;
  return OVX_SUCCESS;
}
// Only queues the timer; Advance passes the queue on to be worked off.
void record_expiry(void* data) { g_h->expired_.push_back(static_cast<ovx_timer_data_st*>(data)); }

}  // namespace

// The blocking command runs on a second thread while serve loops on the caller's, so engine code
// stays on one thread. done is checked only between calls, so serve must return by itself. The
// runner writes output and status, which are read only after the join.
std::string RunServing(const std::string& cmd, const std::function<void()>& serve, int* status) {
  std::atomic<bool> done{false};
  std::string output;
  std::thread runner([&] {
    output = platform::testing::RunCommand(cmd, status);
    done = true;
  });
  while (!done) serve();
  runner.join();
  serve();  // what the command's peer sent just before it ended may not have been served yet
  return output;
}

SippOutcome RunSippScenario(const std::filesystem::path& folder, const std::string& name, const std::string& steps,
                            ovx_u16 target_port, ovx_u16 local_port, bool tcp, const std::string& call_id,
                            const std::function<void()>& serve) {
  const auto scenario = folder / (name + ".xml");
  const auto errors = folder / (name + ".err");
  // The temporary stream closes at the end of this statement, so the file is complete before sipp
  // opens it.
  std::ofstream(scenario) << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"" << name << "\">\n"
                          << steps << "</scenario>\n";
  // Removes the error file of an earlier run with the same name, whose text would otherwise be
  // reported for this one.
  std::filesystem::remove(errors);
  std::string cmd = "sipp -sf " + scenario.string();
  // A target port of 0 leaves the remote address out, for scenarios in which sipp waits to be
  // contacted.
  if (target_port != 0) cmd += " 127.0.0.1:" + std::to_string(target_port);
  cmd += " -i 127.0.0.1 -p " + std::to_string(local_port);
  if (!call_id.empty()) cmd += " -cid_str " + call_id;
  cmd += std::string(" -m 1 -t ") + (tcp ? "t1" : "u1") + " -timeout 20s -timeout_error -nostdin -trace_err -error_file " +
         errors.string() + " 2>&1";
  SippOutcome outcome;
  int status = -1;
  outcome.output = RunServing(cmd, serve, &status);
  outcome.ok = status == 0;
  std::ifstream in(errors);
  outcome.errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return outcome;
}

// On success the caller owns the descriptor and must close it. On -1 nothing stays open and port
// is not written.
int BoundLoopbackSocket(int type, ovx_u16* port) {
  const int fd = socket(AF_INET, type, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

ovx_u16 FreeLoopbackPort(int type) {
  ovx_u16 port = 0;
  const int fd = BoundLoopbackSocket(type, &port);
  if (fd < 0) return 0;
  close(fd);
  return port;
}

// Reads the kernel's socket tables instead of trying a bind. They print the local address as hex
// address and port, so 5060 is looked for as ":13C4". Only these last five characters are
// compared, so a socket on any IPv4 address counts.
bool LoopbackPortBound(ovx_u16 port, bool tcp) {
  std::ifstream table(tcp ? "/proc/net/tcp" : "/proc/net/udp");
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, ":%04X", port);
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream cols(line);
    std::string slot, local, remote, state;
    cols >> slot >> local >> remote >> state;
    const bool ours = local.size() >= 5 && local.compare(local.size() - 5, 5, suffix) == 0;
    // For UDP an entry in the table is enough. For TCP the state matters too, since a mere
    // connection can have the same local port.
    if (ours && (!tcp || state == "0A")) return true;  // 0A: listening
  }
  return false;
}

void SignallingHarness::SetUp() {
  // Must come before ovx_mrm_init_modules, whose init hooks nm_init and mmi_init read the fixture
  // through g_h.
  g_h = this;
  sent_.clear();
  opened_.clear();
  closed_.clear();
  consumed_.clear();
  socket_kinds_.clear();
  app_.clear();
  modules_.clear();
  expired_.clear();
  ovx_test::ResetRuntime(&glb_, OVX_LOG_MODE_ON);
  ASSERT_EQ(ovx_port_log_open((device_.Folder() / "ims.log").c_str()), OVX_SUCCESS);
  ovx_signalling_install_modules();
  if (real_cc_) ovx_call_install_modules();
  // The doubles are registered after the real modules and before initialisation. real_cc_ and
  // real_sic_ are read here, so a fixture must set them before SetUp runs.
  ovx_mrm_set_module_hooks(OVX_INT_MODULE_CM, {nullptr, nullptr, record_module<OVX_INT_MODULE_CM>});
  ovx_mrm_set_module_hooks(OVX_INT_MODULE_MMI, {mmi_init, no_deinit, record_module<OVX_INT_MODULE_MMI>});
  ovx_mrm_set_module_hooks(OVX_INT_MODULE_MPH, {nullptr, nullptr, record_module<OVX_INT_MODULE_MPH>});
  if (!real_sic_) ovx_mrm_set_module_hooks(OVX_INT_MODULE_SIC, {nullptr, nullptr, record_module<OVX_INT_MODULE_SIC>});
  ovx_mrm_set_module_hooks(OVX_INT_MODULE_NM, {nm_init, no_deinit, nm_double});
  ovx_mrm_set_timer_expiry_cbk(record_expiry);
  // Connections, sends and lookups go to the doubles, while timers use the runtime's own start and
  // stop functions, so that Advance can make them expire.
  const ovx_ssa_env_st env{open_conn,           close_conn,         send_request, consume,     resolve,
                           ovx_cmn_start_timer, ovx_cmn_stop_timer, nullptr,      open_socket, host_name};
  ovx_ssa_set_env(&env);
  ovx_cfg_set_app_sender(record_app);
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_mrm_init_modules(&glb_, &ecode), OVX_SUCCESS);
  ovx_port_set_global_context(&glb_);
}

// The runtime is released while g_h and the environment are still in place, so a double called
// during the release still finds its fixture. g_h is cleared last.
void SignallingHarness::TearDown() {
  ovx_test::ReleaseRuntime(&glb_);
  ovx_ssa_set_env(nullptr);
  ovx_cfg_set_app_sender(nullptr);
  ovx_port_set_global_context(nullptr);
  ovx_port_log_close();
  g_h = nullptr;
}

// Null params selects the defaults, which the local pointer keeps alive until the message has been
// processed. After a success the network is marked as not suspended, so tests need not resume it
// themselves.
ovx_return_t SignallingHarness::InitCfg(ovx_init_param_st* params) {
  auto defaults = ovx_es_default_init_params(false);
  ovx_internal_msg_st m;
  m.msg_id = OVX_INT_MSG_CFG_INIT;
  m.glb_pdb = &glb_;
  m.payload = params != nullptr ? params : &defaults->params;
  const ovx_return_t r = ovx_cfg_process_mesg(&m);
  if (r == OVX_SUCCESS) Cfg()->network_suspended = 0;
  return r;
}

ovx_return_t SignallingHarness::SendCfgApi(ovx_u16 api_id, ovx_u32 app_id) {
  ovx_api_msg_st msg = ovx_clib_make_api_msg(api_id, OVX_MODULE_PA, OVX_MODULE_OVX, 0x1234, app_id);
  return SendCfgMsg(msg);
}

// The message travels through current_api_msg, not the payload. The pointer is cleared afterwards
// because msg belongs to the caller and may be gone by the next call.
ovx_return_t SignallingHarness::SendCfgMsg(ovx_api_msg_st& msg, ovx_u16 msg_id) {
  glb_.current_api_msg = &msg.header;
  ovx_internal_msg_st m;
  m.msg_id = msg_id;
  m.glb_pdb = &glb_;
  const ovx_return_t r = ovx_cfg_process_mesg(&m);
  glb_.current_api_msg = nullptr;
  return r;
}

// Presents text as bytes received from host and port. The module gets a private copy, so the
// test's string stays as it was, but the copy ends with this call. The length field has 16 bits,
// so text must stay below 65536 bytes.
ovx_return_t SignallingHarness::Deliver(const std::string& text, bool stream, ovx_u16 fd, const char* host,
                                        ovx_u16 port) {
  std::string buffer = text;
  ovx_nw_msg_st msg;
  msg.hdr.api_id = OVX_NW_API_MSG_FROM_PEER_ID;
  msg.info.transport = stream ? OVX_TRANSPORT_TCP : OVX_TRANSPORT_UDP;
  msg.info.data_length = static_cast<ovx_u16>(buffer.size());
  msg.info.remote_port = port;
  std::snprintf(msg.info.remote_addr, sizeof(msg.info.remote_addr), "%s", host);
  msg.info.fd = fd;
  msg.info.data = buffer.data();
  glb_.current_api_msg = &msg.hdr;
  ovx_internal_msg_st m;
  m.msg_id = OVX_INT_MSG_API;
  m.glb_pdb = &glb_;
  const ovx_return_t r = ovx_ssa_process_mesg(&m);
  glb_.current_api_msg = nullptr;
  return r;
}

// Takes the same path as Deliver but carries no data; api_id alone says what happened to the
// connection.
ovx_return_t SignallingHarness::ConnEvent(ovx_u16 api_id, ovx_u16 fd, const char* host, ovx_u16 port) {
  ovx_nw_msg_st msg;
  msg.hdr.api_id = api_id;
  msg.info.fd = fd;
  msg.info.remote_port = port;
  std::snprintf(msg.info.remote_addr, sizeof(msg.info.remote_addr), "%s", host);
  glb_.current_api_msg = &msg.hdr;
  ovx_internal_msg_st m;
  m.msg_id = OVX_INT_MSG_API;
  m.glb_pdb = &glb_;
  const ovx_return_t r = ovx_ssa_process_mesg(&m);
  glb_.current_api_msg = nullptr;
  return r;
}

void SignallingHarness::Advance(std::uint64_t ms) {
  ovx_test::RunExpiredTimers(clock_, &glb_, expired_, ms,
                             [this](ovx_internal_msg_st* m, ovx_u8 owner) { DeliverTimer(m, owner); });
}

// A timer of another module is reported as a test failure but is still handed to SSA.
void SignallingHarness::DeliverTimer(ovx_internal_msg_st* m, ovx_u8 owner) {
  EXPECT_EQ(owner, OVX_INT_MODULE_SSA);
  EXPECT_EQ(ovx_ssa_process_mesg(m), OVX_SUCCESS);
}

std::string SignallingHarness::Log() const {
  std::ifstream in(device_.Folder() / "ims.log", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns the slot so that a test can change it further. With every slot taken the test is marked
// failed and the first slot is returned, since a reference has to name something.
ovx_app_slot_st& SignallingHarness::AddApp(ovx_u32 app_id, bool takes_calls, std::vector<std::string> allow) {
  for (ovx_app_slot_st& s : Cfg()->apps) {
    if (s.in_use == 0) {
      s.in_use = 1;
      s.app_id = app_id;
      s.takes_calls = takes_calls ? 1 : 0;
      s.allow = std::move(allow);
      return s;
    }
  }
  ADD_FAILURE() << "no free application slot";
  return Cfg()->apps.front();
}

// Changes only the first network. Application entries beyond app_ids keep what they held. A failed
// ASSERT leaves this helper but not the calling test.
void SignallingHarness::ActiveNetwork(std::vector<ovx_u32> app_ids) {
  ASSERT_FALSE(Cfg()->networks.empty());
  ovx_nw_info_st& n = Cfg()->networks.front();
  n.in_use = 1;
  n.state = OVX_NW_ACTIVE;
  n.apn = "internet";
  ASSERT_LE(app_ids.size(), n.apps.size());
  for (std::size_t i = 0; i < app_ids.size(); ++i) n.apps[i] = {1, app_ids[i]};
}

std::vector<ovx_u16> SignallingHarness::ModuleMsgs(ovx_u8 module) const {
  std::vector<ovx_u16> out;
  for (const ModuleRecord& r : modules_) {
    if (r.module == module) out.push_back(r.msg_id);
  }
  return out;
}

ovx_u32 SignallingHarness::OpenNodes() {
  ovx_u32 n = 0;
  for (const ovx_ssa_conn_node_st& node : Ssa()->nodes) n += node.state != OVX_CONN_FREE ? 1 : 0;
  return n;
}

// The shell's command -v exits with 0 only when it finds the program, so nothing is started.
bool ProgramOnPath(const std::string& program) {
  int status = -1;
  platform::testing::RunCommand("command -v " + program + " > /dev/null 2>&1", &status);
  return status == 0;
}

BaresipPeer::BaresipPeer(const std::filesystem::path& folder) : dir_(folder / "baresip") {
  std::filesystem::create_directories(dir_);
}

// Run closes the FIFO itself; this catches the case where it was left early, for example by an
// exception.
BaresipPeer::~BaresipPeer() {
  if (input_ >= 0) close(input_);
}

namespace {

// Whether a socket of `type` can bind `port` of 127.0.0.1 now (its probe closed again).
bool LoopbackPortTakes(int type, ovx_u16 port) {
  const int fd = socket(AF_INET, type, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return bound;
}

}  // namespace

// Writes a complete configuration folder, runs baresip for about the given seconds and returns its
// exit status, or -1 when the preparation fails. input_ is open only during this call, so Command
// has an effect only from within serve.
int BaresipPeer::Run(const std::string& account, const std::vector<std::string>& commands, int seconds,
                     const std::function<void()>& serve) {
  // Taken once the test's own sockets are bound, so that none of them gets it. baresip binds
  // its SIP port over TCP too and the next one for TLS, whatever its transports line says: a
  // port free for UDP may be another test's connection over TCP, so all three must be free.
  port_ = 0;
  for (int i = 0; i < 20 && port_ == 0; ++i) {
    const ovx_u16 p = FreeLoopbackPort(SOCK_DGRAM);
    // The upper bound keeps p + 1 from wrapping: 65535 + 1 would become 0, and a bind to 0
    // succeeds on any free port, which proves nothing.
    if (p != 0 && p < 65535 && LoopbackPortTakes(SOCK_STREAM, p) &&
        LoopbackPortTakes(SOCK_STREAM, static_cast<ovx_u16>(p + 1))) {
      port_ = p;
    }
  }
  if (port_ == 0) return -1;
  // Its audio: a silent 8 kHz source longer than the call.
  const auto source = dir_ / "in.wav";
  {
    // Five seconds of margin. For a 10-second call this gives 8000 * 15 = 120000 samples, which is
    // 240000 bytes of data and a RIFF size of 240036.
    const std::uint32_t samples = 8000 * static_cast<std::uint32_t>(seconds + 5);
    std::ofstream wav(source, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { wav.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { wav.write(reinterpret_cast<const char*>(&v), 2); };
    wav << "RIFF";
    // The RIFF size leaves out its own first 8 bytes, so it counts 36 of the 44 header bytes plus
    // two bytes per sample.
    u32(36 + samples * 2);
    wav << "WAVEfmt ";
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(8000);
    // Bytes per second, 8000 samples of two bytes. The next two values are the bytes per frame and
    // the bits per sample, and all of them must agree with the sample rate above.
    u32(16000);
    u16(2);
    u16(16);
    wav << "data";
    u32(samples * 2);
    wav << std::string(samples * 2, '\0');
  }
  // Files take the place of sound devices at both ends, so the run needs no audio hardware.
  std::ofstream(dir_ / "config") << "sip_listen 127.0.0.1:" << port_ << "\nsip_transports udp\n"
                                 << "module_path /usr/lib/baresip/modules\nmodule g711.so\nmodule aufile.so\n"
                                 << "module account.so\nmodule menu.so\nmodule stdio.so\n"
                                 << "audio_player aufile," << (dir_ / "out.wav").string() << "\n"
                                 << "audio_source aufile," << source.string() << "\n";
  std::ofstream(dir_ / "accounts") << account << "\n";
  // Its standard input: a FIFO this side holds open for reading and writing, so that opening
  // it never blocks and baresip never reads its end.
  const auto fifo = dir_ / "input";
  // mkfifo fails on an existing path, so the FIFO of an earlier run has to go first.
  std::filesystem::remove(fifo);
  if (mkfifo(fifo.c_str(), 0600) != 0) return -1;
  // Non-blocking mode also makes a write to a full FIFO fail at once, which Command reports,
  // instead of hanging the thread that serves the engine.
  input_ = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  if (input_ < 0) return -1;
  // baresip ends by itself after the seconds given with -t. The outer timeout, 20 seconds later,
  // stops one that hangs, since RunServing waits for the command to end.
  std::string cmd = "timeout " + std::to_string(seconds + 20) + " baresip -f " + dir_.string();
  // Each command is put in single quotes for the shell, so it must not contain one itself.
  for (const std::string& c : commands) cmd += " -e '" + c + "'";
  cmd += " -t " + std::to_string(seconds) + " < " + fifo.string() + " > " + (dir_ / "out.log").string() + " 2>&1";
  int status = -1;
  RunServing(cmd, serve, &status);
  close(input_);
  input_ = -1;
  return status;
}

// Does nothing when no run is active. The newline ends the command, and a partial write counts as
// a failure.
void BaresipPeer::Command(const std::string& line) {
  if (input_ < 0) return;
  const std::string text = line + "\n";
  if (write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    ADD_FAILURE() << "baresip took no command " << line;
  }
}

// Holds the output of the latest run only, since the shell redirection truncates the file each
// time.
std::string BaresipPeer::Log() const {
  std::ifstream in(dir_ / "out.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
