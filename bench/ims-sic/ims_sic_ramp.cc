// sipp's OPTIONS at rising rates, in the same run against two peers: the running engine, whose
// received OPTIONS goes through module 23 (the media manager's capabilities, the application's
// confirmation) and is answered with the capability SDP; and kamailio answering every OPTIONS
// with sl_send_reply (bench/ims-sic/options.cfg). Answered OPTIONS per second ("answered" over
// the run's length), failures, retransmissions and the 99th percentile of the answer time.
//
// The engine's media manager and application are stand-ins on the engine's own thread: the
// media manager gives one audio stream as soon as it is asked, and the application confirms
// each OPTIONS indication at once with an OPTIONS confirmation (API 96) through the ES queue,
// as an application's message from the window would arrive.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "bench/sipp-ramp/sipp_ramp.h"
#include "ims/engine/es.h"
#include "ims/engine/sic.h"
#include "ims/runtime/dbm.h"
#include "ims/signalling/cfg.h"
#include "ims/signalling/src/sic.h"
#include "ims/signalling/tests/kamailio_registrar.h"
#include "ims/signalling/tests/pcmu_stream.h"

namespace {

// The media manager stand-in: the capabilities of one audio stream (PCMU) at once.
ovx_return_t media_manager(ovx_internal_msg_st* m) {
  const auto* req = static_cast<const ovx_sic_media_caps_req_st*>(m->payload);
  ovx_sic_media_caps_resp_st caps;
  caps.call_id = req->call_id;
  caps.result = 1;
  caps.streams.push_back(PcmuAudioStream({127, 0, 0, 1}, 40000));
  ovx_internal_msg_st answer;
  answer.msg_id = OVX_MSG_MMI_MEDIA_CAPS_RESP;
  answer.glb_pdb = m->glb_pdb;
  answer.payload = &caps;
  return ovx_sic_process_mesg(&answer);
}

// The application's configured streams: one audio stream.
ovx_return_t app_streams(ovx_glb_pdb_st*, ovx_u32, std::vector<ovx_sic_stream_rec_st>* out) {
  ovx_sic_stream_rec_st s;
  s.stream_id = 1;
  s.stream_type = OVX_STREAM_TYPE_AUDIO;
  out->assign(1, s);
  return OVX_SUCCESS;
}

// The application stand-in: each OPTIONS indication (API 66) confirmed with its streams kept;
// everything else is delivered as the engine would.
ovx_return_t application(ovx_internal_msg_st* m) {
  const auto* ind = static_cast<const ovx_api_msg_st*>(m->payload);
  if (ind->header.api_id != 66) return ovx_adm_process_mesg(m);
  auto cfm = std::make_unique<ovx_api_msg_st>();
  cfm->header.api_id = 96;
  cfm->header.source_id = OVX_MODULE_PA;
  cfm->header.call_id = ind->header.call_id;
  cfm->header.app_id = ind->header.app_id;
  ovx_options_cfm_st p;
  p.result = 1;
  cfm->payload = std::move(p);
  return ovx_es_queue_msg(&cfm.release()->header);
}

// With `capabilities` the answer must carry the capability SDP's audio stream.
std::string Scenario(bool capabilities) {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"options\">\n"
         "  <send start_rtd=\"1\" retrans=\"500\"><![CDATA[\n"
         "OPTIONS sip:alice@[remote_ip]:[remote_port] SIP/2.0\n"
         "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
         "From: <sip:sipp@127.0.0.1>;tag=[call_number]\nTo: <sip:alice@127.0.0.1>\nCall-ID: [call_id]\n"
         "CSeq: 1 OPTIONS\nMax-Forwards: 70\nAccept: application/sdp\nContent-Length: 0\n\n]]></send>\n"
         + std::string(capabilities ? "  <recv response=\"200\" rtd=\"1\">\n    <action><ereg regexp=\"m=audio 0 RTP/AVP 0\" "
                                      "search_in=\"body\" check_it=\"true\" assign_to=\"m\"/></action>\n  </recv>\n"
                                      "  <Reference variables=\"m\"/>\n"
                                    : "  <recv response=\"200\" rtd=\"1\"/>\n") +
         "</scenario>\n";
}

// The ramp's outcome with its calls per second: answered OPTIONS over the run's wall time.
void Report(benchmark::State& state, const bench::RampOutcome& o, double seconds) {
  bench::ReportRamp(state, o);
  state.counters["answered_per_s"] = seconds > 0 ? o.answered / seconds : 0;
}

void BM_OptionsEngine(benchmark::State& state) {
  const ovx_sic_env_st saved = ovx_sic_env();
  ovx_sic_env_st env = saved;
  env.mmi = media_manager;
  env.app = application;
  env.app_streams = app_streams;
  ovx_sic_set_env(&env);
  struct restore {
    const ovx_sic_env_st& env;
    ~restore() { ovx_sic_set_env(&env); }
  } back{saved};
  bench::RampOutcome o;
  double seconds = 0;
  {
    bench::LoopEngine engine(true, {"OPTIONS"}, nullptr, [](ovx_glb_pdb_st* glb) {
      // Line 0 with the user the OPTIONS name.
      ovx_line_data_st* line = nullptr;
      ovx_u8 created = 0;
      ovx_u16 ecode = 0;
      if (ovx_dbm_alloc_line_data(glb, 0, &line, &created, &ecode) != OVX_SUCCESS || line == nullptr) return;
      ovx_line_user_st user;
      user.user.address.text = "alice@127.0.0.1";
      user.user.address_type = 3;
      line->users.push_back(user);
    });
    if (!engine.ok()) {
      state.SkipWithError("the engine did not start");
      return;
    }
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      o = bench::RunSippRamp("ims_sic_options_engine", Scenario(true), engine.port(), static_cast<int>(state.range(0)),
                             "-timeout 20s -recv_timeout 4000");
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
  }
  Report(state, o, seconds);
}

// kamailio with options.cfg on a free port, in a folder of its own for the run.
void BM_OptionsKamailio(benchmark::State& state) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("ims_sic_kamailio_" + std::to_string(getpid()));
  KamailioRegistrar kamailio;
  const std::string error = kamailio.Start(BENCH_DIR, folder, 0, "options.cfg");
  struct Cleanup {
    const std::filesystem::path& folder;
    ~Cleanup() {
      std::error_code ec;
      if (std::getenv("KEEP_BENCH_DIR") == nullptr) std::filesystem::remove_all(folder, ec);
    }
  } cleanup{folder};
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  bench::RampOutcome o;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    o = bench::RunSippRamp("ims_sic_options_kamailio", Scenario(false), kamailio.port(), static_cast<int>(state.range(0)),
                           "-timeout 20s -recv_timeout 4000");
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  Report(state, o, seconds);
}

// Each rate sends twice its number of OPTIONS (at least 50).
BENCHMARK(BM_OptionsEngine)->Arg(100)->Arg(200)->Arg(400)->Arg(800)->Arg(1600)->Arg(3200)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OptionsKamailio)->Arg(100)->Arg(200)->Arg(400)->Arg(800)->Arg(1600)->Arg(3200)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
