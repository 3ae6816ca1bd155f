// Whole calls from sipp against the SIP stack adapter inside the running engine (servers
// opened by 2318, the main loop on its own thread): INVITE with a video offer, our 100 and 200
// with the answer, sipp's ACK, sipp's BYE and our 200, at rising call rates over UDP. The
// call-control double in place of module 2 answers the incoming call and the BYE as call
// control's answer requests have the adapter do (the answers formed with the toolkit). Per rate
// the counters give the calls completed, failed, sipp's retransmissions (0 up to the top rate
// the engine keeps up with) and the 99th percentile of the INVITE's response time in ms. The same
// ramp against sipp's own UAS in the same run gives the reference (BM_SippUas).
//
//   build/bench/ims_calls_bench
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ims/engine/init.h"
#include "ims/engine/mrm.h"
#include "ims/runtime/modules.h"
#include "ims/signalling/modules.h"
#include "ims/signalling/servers.h"
#include "ims/signalling/sip_helpers.h"
#include "ims/signalling/src/call_cbk.h"
#include "ims/signalling/ssa.h"
#include "ims/sip/codec.h"
#include "ims/sip/message.h"
#include "ims/sip_toolkit/form.h"
#include "ims/sip_toolkit/profile.h"
#include "bench/sipp-ramp/sipp_ramp.h"

namespace {

const char* kAnswer =
    "v=0\r\no=phone 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=video 6000 RTP/AVP 96\r\na=rtpmap:96 H263-2000/90000\r\na=recvonly\r\n";

ovx_glb_pdb_st* g_glb = nullptr;

// Our answer `code` to the peer's INVITE or BYE in the call's dialog, sent through the adapter.
void Respond(ovx_ssa_ctx_st* ctx, ovx_u16 code, const char* method, bool sdp) {
  sip::Uak_st_callObject* co = ctx->call_object;
  ovx_ssa_pdb_st pdb;
  if (co == nullptr || ovx_ssa_init_process_ctx(g_glb, nullptr, &pdb) != OVX_SUCCESS) return;
  ovx_ssa_pdb_st* outer = ctx->pdb;
  pdb.ctx = ctx;
  ctx->pdb = &pdb;
  sip::Uak_st_error err;
  if (co->initData && co->initData->contacts.empty()) {
    sip::SipHeader contact{sip::SipHdrTypeContact, sip::make<sip::SipCommonHeader>()};
    sip::Error e = 0;
    if (sip::sip_parseHeaderByType("<sip:phone@127.0.0.1>", sip::SipHdrTypeContact, &contact, &e) == 1) {
      co->initData->contacts.push_back(contact);
    }
  }
  if (sip::uak_ivk_uaFormResponse(code, method, co, nullptr, 0, &err) == 1 && co->uasTransaction) {
    sip::SipMessage* resp = co->uasTransaction->lastMessage.get();
    sip::Error e = 0;
    if (!sdp || ovx_ssa_fill_msg_bodies({{"application/sdp", {}, kAnswer, true}}, resp, "application/sdp", &e) ==
                    OVX_SUCCESS) {
      (void)SSASendToPeer(&pdb, co, resp);
    }
  }
  ctx->pdb = outer;
}

// Module 2's double: the incoming call is answered at once, the peer's BYE too; the call
// object goes once the call is over, as call control's clearing has it.
ovx_return_t CallControl(ovx_internal_msg_st* msg) {
  auto* call = static_cast<ovx_call_ctx_st*>(msg->glb_pdb->current_call_ctx);
  ovx_ssa_ctx_st* ctx = nullptr;
  for (ovx_ssa_ctx_st* c : ovx_ssa_data(msg->glb_pdb)->map) {
    if (c != nullptr && call != nullptr && c->call_ctx == call) ctx = c;
  }
  if (ctx == nullptr) return OVX_SUCCESS;
  switch (msg->msg_id) {
    case OVX_MSG_SSA_SETUP_REQ:
      Respond(ctx, 100, "INVITE", false);
      Respond(ctx, 200, "INVITE", true);
      break;
    case OVX_MSG_SSA_TERMINATE_REQ: {
      Respond(ctx, 200, "BYE", false);
      ovx_internal_msg_st clear;
      clear.msg_id = OVX_INT_MSG_FORCED_CALL_CLEAR;
      clear.glb_pdb = msg->glb_pdb;
      ovx_cc_ssa_req_st req;
      req.call_id = call->call_id;
      clear.payload = &req;
      (void)ovx_ssa_process_mesg(&clear);
      ovx_u16 ecode = 0;
      (void)ovx_dbm_dealloc_call_ctx(msg->glb_pdb, call->call_id, &ecode);
      msg->glb_pdb->current_call_ctx = nullptr;
      break;
    }
    default: break;
  }
  return OVX_SUCCESS;
}

// sipp's own UAS (180, 200, then the 200 to the BYE) on a free loopback port, while it lives.
class SippUas {
 public:
  SippUas() : port_(bench::FreeLoopbackPort()) {
    if (port_ == 0) return;
    const std::string port = std::to_string(port_);
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
      }
      if (chdir(std::filesystem::temp_directory_path().c_str()) != 0) _exit(127);
      execlp("sipp", "sipp", "-sn", "uas", "-i", "127.0.0.1", "-p", port.c_str(), "-nostdin", nullptr);
      _exit(127);
    }
    // Ready once its port is taken.
    for (int i = 0; i < 200 && pid_ > 0; ++i) {
      if (!Free(port_)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~SippUas() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  SippUas(const SippUas&) = delete;
  SippUas& operator=(const SippUas&) = delete;
  bool ok() const { return pid_ > 0 && !Free(port_); }
  ovx_u16 port() const { return port_; }

 private:
  static bool Free(ovx_u16 port) {
    const int u = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool free = bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(u);
    return free;
  }
  ovx_u16 port_ = 0;
  pid_t pid_ = -1;
};

bench::RampOutcome Ramp(ovx_u16 port, int rate) {
  std::ostringstream scenario;
  scenario
      << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"calls\">\n"
      << "  <send start_rtd=\"1\" retrans=\"500\"><![CDATA[\n"
      << "INVITE sip:phone@[remote_ip]:[remote_port] SIP/2.0\n"
      << "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
      << "From: <sip:sipp@127.0.0.1>;tag=[call_number]\nTo: <sip:phone@127.0.0.1>\nCall-ID: [call_id]\n"
      << "CSeq: 1 INVITE\nContact: <sip:sipp@[local_ip]:[local_port]>\nMax-Forwards: 70\n"
      << "Content-Type: application/sdp\nContent-Length: [len]\n\n"
      << "v=0\no=sipp 1 1 IN IP4 [local_ip]\ns=-\nc=IN IP4 [local_ip]\nt=0 0\n"
      << "m=video 7000 RTP/AVP 96\na=rtpmap:96 H263-2000/90000\na=sendonly\n]]></send>\n"
      << "  <recv response=\"100\" optional=\"true\"/>\n"
      << "  <recv response=\"180\" optional=\"true\"/>\n"
      << "  <recv response=\"200\" rtd=\"1\"/>\n"
      << "  <send><![CDATA[\nACK sip:phone@[remote_ip]:[remote_port] SIP/2.0\n"
      << "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n[last_From:]\n[last_To:]\nCall-ID: [call_id]\n"
      << "CSeq: 1 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n"
      << "  <send retrans=\"500\"><![CDATA[\nBYE sip:phone@[remote_ip]:[remote_port] SIP/2.0\n"
      << "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n[last_From:]\n[last_To:]\nCall-ID: [call_id]\n"
      << "CSeq: 2 BYE\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n"
      << "  <recv response=\"200\"/>\n"
      << "</scenario>\n";
  return bench::RunSippRamp("ims_calls_bench", scenario.str(), port, rate, "-timeout 10s -recv_timeout 4000");
}

void BM_Calls(benchmark::State& state) {
  bench::LoopEngine engine(true, {"INVITE", "ACK", "BYE", "CANCEL"}, CallControl);
  if (!engine.ok()) {
    state.SkipWithError("the engine did not start");
    return;
  }
  g_glb = engine.glb();
  bench::RampOutcome o;
  for (auto _ : state) o = Ramp(engine.port(), static_cast<int>(state.range(0)));
  bench::ReportRamp(state, o);
}

void BM_SippUas(benchmark::State& state) {
  SippUas uas;
  if (!uas.ok()) {
    state.SkipWithError("sipp's UAS did not start");
    return;
  }
  bench::RampOutcome o;
  for (auto _ : state) o = Ramp(uas.port(), static_cast<int>(state.range(0)));
  bench::ReportRamp(state, o);
}

// Short runs: each rate places twice its number of calls (at least 50).
BENCHMARK(BM_Calls)->Arg(50)->Arg(100)->Arg(200)->Arg(400)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SippUas)->Arg(50)->Arg(100)->Arg(200)->Arg(400)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
