// A processing context with an SSA context and a current call for the SDP and credential tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ims/signalling/src/calls.h"
#include "ims/sip/codec.h"

class CallsFixture : public ::testing::Test {
 public:
  void SetUp() override {
    pdb_.glb = &glb_;
    pdb_.ctx = &ctx_;
    pdb_.cfg = &cfg_;
    glb_.current_call_ctx = &call_;
  }
  static sip::Ref<sip::SdpMessage> Parse(const std::string& text) {
    sip::Ref<sip::SdpMessage> sdp;
    sip::Error err = 0;
    if (!sip::sdp_parseMessage(text, &sdp, &err)) return {};
    return sdp;
  }
  // Validates an SDP text; `sdp_` keeps the record.
  ovx_return_t Validate(const std::string& text, ovx_u8 mode = OVX_SSA_SDP_NEW_OFFER) {
    sdp_ = Parse(text);
    if (!sdp_) {
      ADD_FAILURE() << "SDP did not parse: " << text;
      return OVX_FAILURE;
    }
    return ovx_ssa_validate_sdp(&pdb_, sdp_.get(), mode, &list_);
  }

  ovx_glb_pdb_st glb_;
  ovx_call_ctx_st call_;
  ovx_cfg_module_data_st cfg_;
  ovx_ssa_ctx_st ctx_;
  ovx_ssa_pdb_st pdb_;
  sip::Ref<sip::SdpMessage> sdp_;
  ovx_ssa_stream_list_st list_;
};

// The session part of an offer from 10.0.0.9, then `media`.
inline std::string Offer(const std::string& media, const std::string& session_extra = "") {
  return "v=0\r\no=bob 1 1 IN IP4 10.0.0.9\r\ns=-\r\nc=IN IP4 10.0.0.9\r\n" + session_extra + "t=0 0\r\n" + media;
}
