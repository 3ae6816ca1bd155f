// The registration manager on the signalling harness: a configured line with a registrar, a
// user and credentials, two applications, recording doubles of the adapter's REGISTER requests
// (2306, 2310) and of the SIP interface controller, the platform's wake-up requests and an AKA
// runner backed by the simulated ISIM. Timers run on the harness's manual clock.
#pragma once

#include <string>
#include <vector>

#include "hardware/modem/isim.h"
#include "ims/signalling/src/regm.h"
#include "ims/signalling/tests/harness.h"

// Test texts: base64 of bytes, lower-case hex of bytes and back, and one "NAME:\tvalue" field of
// osmo-auc-gen's output.
std::string Base64(const std::string& bytes);
std::string Hex(const std::string& bytes);
std::string Bytes(const std::string& hex);
std::string Field(const std::string& output, const std::string& field);

struct RegmSent {
  ovx_u8 module = 0;
  ovx_u16 msg_id = 0;
  ovx_rgm_reg_st* ctx = nullptr;
  ovx_u32 duration_ms = 0;  // what the context asked for when it was sent
  ovx_u16 cred_flags = 0;
};

class RegmTest : public SignallingHarness {
 public:
  void SetUp() override;
  void TearDown() override;

  // Line `id` with registrar "ims.example", the user, key and password.
  ovx_line_data_st* ConfigureLine(ovx_u8 id, const std::string& user);
  static ovx_address_st Sip(const std::string& text);

  // A register request handed to REGM as the configuration module's handler does.
  ovx_return_t Register(ovx_u32 app_id, const std::string& target = "", int expiry = -1, ovx_u8 line = 0);
  // The adapter's response indication (2307) through module 7's entry.
  ovx_return_t Respond(ovx_rgm_reg_st* ctx, ovx_u8 result, ovx_u8 failure_type, ovx_u32 value = 0);
  // A stored challenge, as the adapter leaves it in the context.
  void Challenge(ovx_rgm_reg_st* ctx, const std::string& scheme, const std::string& algorithm,
                 const std::string& realm, const std::string& nonce, const std::string& qop = "");
  // Expired timers go to their modules (REGM's through 7).
  void DeliverTimer(ovx_internal_msg_st* m, ovx_u8 owner) override;

  ovx_rgm_reg_st* Ctx(std::size_t n = 0);  // the n-th context in use
  std::size_t CtxCount();
  ovx_rgm_pdb_st Pdb();
  std::vector<RegmSent> Sent(ovx_u16 msg_id) const;
  // Answers to applications of the api id, in order.
  std::vector<const ovx_api_msg_st*> Answers(ovx_u16 api_id) const;
  ovx_u16 Cause(const ovx_api_msg_st* m) const;
  ovx_u8 Result(const ovx_api_msg_st* m) const;

  std::vector<RegmSent> regm_sent_;
  ovx_return_t ssa_result_ = OVX_SUCCESS;
  std::vector<ovx_u32> wakeups_;  // the value of each wake-up request
  modem::IsimCard isim_;
  int aka_runs_ = 0;
  bool aka_fails_ = false;
  ovx_u16 ecode_ = 0;
  // Set before SetUp: the number of lines of the scale record (0 keeps the engine's default).
  ovx_u32 lines_ = 0;
};
