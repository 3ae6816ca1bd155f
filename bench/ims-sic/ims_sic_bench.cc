// The adapter's steps for module 23 without the network: the capability SDP of an answer to a
// received OPTIONS formed per second (one audio and one video stream), final responses (a 200
// to INFO inside a call, as text) decoded and read into call control's event per second, and
// received OPTIONS taken by module 23 and answered with the capability SDP per second.
//
//   build/bench/ims_sic_bench
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "ims/engine/init.h"
#include "ims/engine/mrm.h"
#include "ims/runtime/modules.h"
#include "ims/signalling/modules.h"
#include "ims/signalling/src/out_responses.h"
#include "ims/signalling/src/sic.h"
#include "ims/signalling/src/sic_adapter.h"
#include "ims/signalling/tests/pcmu_stream.h"
#include "ims/sip/codec.h"
#include "ims/sip/message.h"

namespace {

// The engine's modules initialised (no servers, no loop): the adapter's processing context.
struct Engine {
  Engine() {
    ovx_signalling_install_modules();
    params = ovx_es_default_init_params(false);
    if (ovx_init(&params->params, &glb) != OVX_SUCCESS) return;
    ovx_cfg_module_data_st* cfg = ovx_cfg_data(glb);
    cfg->self_addr_type = OVX_TRANSPORT_ADDR_IPV4;
    cfg->self_addr[0] = 127;
    cfg->self_addr[3] = 1;
    ok = ovx_ssa_init_process_ctx(glb, &msg, &pdb) == OVX_SUCCESS;
  }
  ~Engine() {
    if (glb != nullptr) ovx_deinit(glb);
    ovx_mrm_clear_module_hooks();
  }
  std::unique_ptr<ovx_es_init_params> params;
  ovx_glb_pdb_st* glb = nullptr;
  ovx_internal_msg_st msg;
  ovx_ssa_pdb_st pdb;
  bool ok = false;
};

ovx_ssa_media_stream_st Stream(ovx_u8 id, ovx_u8 type, ovx_u8 pt, const char* name) {
  ovx_ssa_media_stream_st s;
  s.stream_id = id;
  s.stream_type = type;
  s.sdp.rtp.type = OVX_TRANSPORT_ADDR_IPV4;
  s.sdp.rtp.ipv4 = {127, 0, 0, 1};
  s.sdp.stream_value = 2;
  ovx_codec_attrib_st c;
  c.bit_mask = OVX_CODEC_NUMBER;
  c.codec_number = pt;
  c.name.text = name;
  s.sdp.codecs.codecs.push_back(c);
  return s;
}

void CapabilitySdp(benchmark::State& state) {
  Engine e;
  if (!e.ok) {
    state.SkipWithError("engine did not initialise");
    return;
  }
  const std::vector<ovx_ssa_media_stream_st> streams = {Stream(1, 1, 0, "PCMU"), Stream(2, 2, 34, "H263")};
  std::string text;
  for (auto _ : state) {
    if (ovx_ssa_capability_sdp(&e.pdb, streams, &text) != OVX_SUCCESS) {
      state.SkipWithError("capability SDP not formed");
      return;
    }
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CapabilitySdp);

void InfoAnswerRead(benchmark::State& state) {
  Engine e;
  if (!e.ok) {
    state.SkipWithError("engine did not initialise");
    return;
  }
  ovx_ssa_ctx_st ctx;
  ovx_ssa_init_ctx(&e.pdb, &ctx);
  ovx_call_ctx_st call;
  ctx.call_ctx = &call;
  e.pdb.ctx = &ctx;
  const std::string text =
      "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK1\r\nFrom: <sip:alice@ims.example>;tag=a\r\n"
      "To: <sip:bob@ims.example>;tag=b\r\nCall-ID: c1@127.0.0.1\r\nCSeq: 2 INFO\r\nContent-Length: 0\r\n\r\n";
  for (auto _ : state) {
    std::string buf = text;
    sip::Ref<sip::SipMessage> msg;
    std::uint32_t options = 0;
    sip::Error err = 0;
    if (sip::sip_decodeMessage(buf.data(), &msg, &options, buf.size(), nullptr, &err) == 0 || !msg) {
      state.SkipWithError("answer not decoded");
      return;
    }
    ovx_ssa_out_event_st ev;
    if (ovx_ssa_read_out_response(&e.pdb, &ctx, nullptr, nullptr, msg.get(), &ev) != OVX_SUCCESS || ev.msg_id == 0) {
      state.SkipWithError("answer not read");
      return;
    }
    benchmark::DoNotOptimize(ev.msg_id);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(InfoAnswerRead);

// A received OPTIONS taken by module 23 and answered with the capability SDP: the request
// (decoded once) handed to the adapter's side, the media manager's capabilities (one audio
// stream) and the application's confirmation given as soon as each is asked for, the answer
// formed, encoded and handed to the network layer (here a counter). Per second.
struct OptionsPeer {
  static inline std::vector<ovx_u16> asked_mmi, asked_app;
  static inline std::size_t answers = 0;
  static ovx_return_t mmi(ovx_internal_msg_st* m) {
    asked_mmi.push_back(static_cast<ovx_sic_media_caps_req_st*>(m->payload)->call_id);
    return OVX_SUCCESS;
  }
  static ovx_return_t app(ovx_internal_msg_st* m) {
    const auto* api = static_cast<ovx_api_msg_st*>(m->payload);
    if (api->header.api_id == 66) asked_app.push_back(api->header.call_id);
    return OVX_SUCCESS;
  }
  static ovx_return_t send(ovx_glb_pdb_st*, ovx_api_header_st*) {
    ++answers;
    return OVX_SUCCESS;
  }
  // The application's configured streams: one audio stream.
  static ovx_return_t streams(ovx_glb_pdb_st*, ovx_u32, std::vector<ovx_sic_stream_rec_st>* out) {
    ovx_sic_stream_rec_st s;
    s.stream_id = 1;
    s.stream_type = 1;
    out->assign(1, s);
    return OVX_SUCCESS;
  }
};

void ReceivedOptionsAnswered(benchmark::State& state) {
  Engine e;
  if (!e.ok) {
    state.SkipWithError("engine did not initialise");
    return;
  }
  const ovx_sic_env_st saved_sic = ovx_sic_env();
  const ovx_ssa_env_st saved_net = ovx_ssa_env();
  struct restore {
    const ovx_sic_env_st& sic;
    const ovx_ssa_env_st& net;
    ~restore() {
      ovx_sic_set_env(&sic);
      ovx_ssa_set_env(&net);
    }
  } back{saved_sic, saved_net};
  ovx_sic_env_st env = saved_sic;
  env.mmi = OptionsPeer::mmi;
  env.app = OptionsPeer::app;
  env.app_streams = OptionsPeer::streams;
  ovx_sic_set_env(&env);
  ovx_ssa_env_st net = saved_net;
  net.send = OptionsPeer::send;
  ovx_ssa_set_env(&net);
  ovx_cfg_data(e.glb)->network_suspended = 0;  // the answers go to the counter
  std::string text =
      "OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-o1\r\n"
      "From: <sip:bob@127.0.0.1>;tag=b\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: o1@127.0.0.1\r\nCSeq: 1 OPTIONS\r\n"
      "Max-Forwards: 70\r\nAccept: application/sdp\r\nContent-Length: 0\r\n\r\n";
  sip::Ref<sip::SipMessage> msg;
  std::uint32_t options = 0;
  sip::Error err = 0;
  if (sip::sip_decodeMessage(text.data(), &msg, &options, text.size(), nullptr, &err) == 0 || !msg) {
    state.SkipWithError("request not decoded");
    return;
  }
  const ovx_sic_stream_rec_st audio = PcmuAudioStream({127, 0, 0, 1}, 40000);
  auto to_sic = [&](ovx_u16 id, void* payload) {
    ovx_internal_msg_st m;
    m.msg_id = id;
    m.glb_pdb = e.glb;
    m.payload = payload;
    return ovx_sic_process_mesg(&m);
  };
  OptionsPeer::answers = 0;
  for (auto _ : state) {
    OptionsPeer::asked_mmi.clear();
    OptionsPeer::asked_app.clear();
    ovx_u16 answer = 0;
    if (ovx_ssa_sic_request_received(&e.pdb, msg, 5, "127.0.0.1", 5070, &answer) != OVX_SUCCESS ||
        OptionsPeer::asked_mmi.size() != 1) {
      state.SkipWithError("OPTIONS not taken");
      return;
    }
    ovx_sic_media_caps_resp_st caps;
    caps.call_id = OptionsPeer::asked_mmi[0];
    caps.result = 1;
    caps.streams.push_back(audio);
    ovx_sic_req_st cfm;
    cfm.call_id = caps.call_id;
    cfm.result = 1;
    if (to_sic(OVX_MSG_MMI_MEDIA_CAPS_RESP, &caps) != OVX_SUCCESS || OptionsPeer::asked_app.size() != 1 ||
        to_sic(OVX_MSG_PA_OPTIONS_CFM, &cfm) != OVX_SUCCESS) {
      state.SkipWithError("OPTIONS not answered");
      return;
    }
  }
  if (OptionsPeer::answers != static_cast<std::size_t>(state.iterations())) {
    state.SkipWithError("an answer did not go out");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ReceivedOptionsAnswered);

}  // namespace

BENCHMARK_MAIN();
