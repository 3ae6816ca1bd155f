// The adapter's steps for module 23 without the network: the capability SDP of an answer to a
// received OPTIONS formed per second (one audio and one video stream), and final responses
// (a 200 to INFO inside a call, as text) decoded and read into call control's event per second.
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

}  // namespace

BENCHMARK_MAIN();
