// Drives the media manager's core as the MM thread does: encoded requests in, the answers the
// response callback gets collected in order.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ims/api/codec.h"
#include "media/manager/mediaflow/mediaflow.h"

namespace mediaflow::test {

inline CameraOps NoCamera() {
  CameraOps ops;
  ops.init = nullptr;
  ops.deinit = nullptr;
  return ops;
}

class Harness {
 public:
  explicit Harness(MFW_Context* engine = nullptr, CameraOps camera = NoCamera())
      : context_(mm_create_context(engine, &Harness::Collect, this, camera)) {}
  ~Harness() { mm_destroy_context(std::move(context_)); }

  MediaManagerContext* context() { return context_.get(); }
  // What the core sent since the last Send or Take (player events send answers of their own).
  std::vector<ovx_api_msg_st> Take() { return std::move(answers_); }

  // Encodes `request` (engine to media manager) and hands it to the core; the answers it gave.
  std::vector<ovx_api_msg_st> Send(ovx_api_msg_st request) {
    ovx_encoded_msg wire;
    uint32_t length = 0;
    uint16_t error = 0;
    EXPECT_EQ(ovx_clib_encode_api_msg(&request, wire, length, error), 1) << request.header.api_id;
    return SendWire(wire);
  }
  std::vector<ovx_api_msg_st> SendWire(const std::vector<uint8_t>& wire) {
    answers_.clear();
    mm_process_api_msg(context_.get(), wire.data(), static_cast<uint32_t>(wire.size()));
    return std::move(answers_);
  }
  // The one answer of `request`, re-encoded and decoded as the engine would read it.
  ovx_api_msg_st One(ovx_api_msg_st request) {
    std::vector<ovx_api_msg_st> got = Send(std::move(request));
    EXPECT_EQ(got.size(), 1u);
    if (got.empty()) return ovx_api_msg_st{};
    ovx_encoded_msg wire;
    uint32_t length = 0;
    uint16_t error = 0;
    EXPECT_EQ(ovx_clib_encode_api_msg(&got.front(), wire, length, error), 1) << got.front().header.api_id;
    std::unique_ptr<ovx_api_msg_st> back;
    EXPECT_EQ(ovx_clib_decode_api_msg(back, wire.data(), length, error), 1);
    return back != nullptr ? *back : ovx_api_msg_st{};
  }

 private:
  static void Collect(void* argument, std::unique_ptr<ovx_api_msg_st> message) {
    static_cast<Harness*>(argument)->answers_.push_back(*message);
  }
  std::unique_ptr<MediaManagerContext> context_;
  std::vector<ovx_api_msg_st> answers_;
};

inline ovx_api_msg_st Request(uint16_t id, uint16_t call_id = 7) {
  return ovx_clib_make_api_msg(id, OVX_MODULE_OVX, OVX_MODULE_MM, call_id, 0xFFFE);
}
inline ovx_api_msg_st Raw(uint16_t id, std::vector<uint8_t> bytes, uint16_t call_id = 7) {
  ovx_api_msg_st m = Request(id, call_id);
  m.payload = ovx_raw_payload_st{std::move(bytes)};
  return m;
}
template <class T>
std::vector<uint8_t> Bytes(const T& record) {
  std::vector<uint8_t> b(sizeof(T));
  std::memcpy(b.data(), &record, sizeof(T));
  return b;
}
inline ovx_codec_attrib_st Codec(const char* name, uint8_t number = 0) {
  ovx_codec_attrib_st c;
  c.name.text = name;
  if (number != 0) {
    c.bit_mask |= OVX_CODEC_NUMBER;
    c.codec_number = number;
  }
  return c;
}
inline ovx_codec_info_st Entry(const char* name, uint8_t type = OVX_STREAM_TYPE_VIDEO) {
  ovx_codec_info_st e;
  e.bit_mask = 0x01;
  e.codec_type = type;
  e.name.text = name;
  e.video.bit_mask = 0x06;
  e.video.values_02 = {90000};
  e.video.picture = {144, 176};
  return e;
}
inline ovx_api_msg_st CodecInfo(std::vector<ovx_codec_info_st> entries) {
  ovx_api_msg_st m = Request(OVX_CFG_CODEC_INFO_REQ, 0xFFFF);
  std::get<ovx_cfg_codec_info_req_st>(m.payload).entries = std::move(entries);
  return m;
}

}  // namespace mediaflow::test
