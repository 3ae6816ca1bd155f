/*
 * Puts the registration manager on a configured line and replaces its outward calls with recorders
 * that the tests can inspect. SetUp publishes the running fixture through a file-level pointer,
 * because the installed hooks are plain functions without a context argument. Requests enter
 * through Register, answers through Respond and expired timers through DeliverTimer; what the
 * manager sends out lands in the fixture's vectors, which Sent and Answers filter. TearDown
 * removes the hooks before it clears the pointer.
 */
#include "ims/signalling/tests/regm_fixture.h"

#include "ims/runtime/port_string.h"
#include "ims/sip/text.h"

std::string Base64(const std::string& bytes) {
  // Base64 needs four characters per started group of three bytes, so twice the input plus 8 is
  // enough: one byte gets room for 10 and needs 4. The resize below cuts the string to the count
  // the encoder returned.
  std::string out(bytes.size() * 2 + 8, '\0');
  const std::size_t n =
      sip::sip_base64Encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), out.data(), out.size());
  out.resize(n);
  return out;
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The unsigned loop variable keeps c >> 4 within 0..15; a byte such as 0xDC held in a signed
  // char would be negative and index outside the digits.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string Bytes(const std::string& hex) {
  std::string out;
  // Testing i + 1 avoids unsigned wrap-around on an empty string and drops an odd last digit:
  // "abc" gives the single byte 0xab. A pair that does not start with a hex digit makes std::stoi
  // throw.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string Field(const std::string& output, const std::string& field) {
  // The leading newline stops a name from matching the tail of a longer one, and also means that a
  // field on the very first line is not found.
  const std::size_t at = output.find("\n" + field + ":\t");
  if (at == std::string::npos) return {};
  // The 3 covers the newline, the colon and the tab around the name.
  const std::size_t begin = at + field.size() + 3;
  // On a last line without a newline, find gives npos; the count is then still huge and substr
  // stops at the end of the text.
  return output.substr(begin, output.find('\n', begin) - begin);
}

namespace {

RegmTest* g_t = nullptr;

// Duration and credential flags are copied at the moment of sending, because the context behind
// the pointer lives on and may change before the test looks. The payload is read as a registration
// context for the SSA module only; otherwise the pointer is merely stored.
ovx_return_t record_module(ovx_u8 module, ovx_internal_msg_st* msg) {
  RegmSent s;
  s.module = module;
  s.msg_id = msg->msg_id;
  s.ctx = static_cast<ovx_rgm_reg_st*>(msg->payload);
  if (module == OVX_INT_MODULE_SSA && s.ctx != nullptr) {
    s.duration_ms = s.ctx->duration_ms;
    s.cred_flags = s.ctx->cred.flags;
  }
  g_t->regm_sent_.push_back(s);
  return module == OVX_INT_MODULE_SSA && msg->msg_id == OVX_MSG_SSA_REGISTER ? g_t->ssa_result_ : OVX_SUCCESS;
}

void record_wakeup(ovx_wakeup_msg_st* request, ovx_u8* status, ovx_wakeup_msg_st*) {
  g_t->wakeups_.push_back(request->duration);
  *status = 1;
}

ovx_return_t isim_runner(ovx_glb_pdb_st*, const std::string& rand, const std::string& autn,
                         ovx_rgm_aka_result_st* out) {
  ++g_t->aka_runs_;
  if (g_t->aka_fails_) return OVX_FAILURE;
  // Each value is preceded by its length, fixed here at 16, so rand and autn must both be 16 raw
  // bytes and the challenge 34 in all.
  const std::string challenge = std::string(1, '\x10') + rand + std::string(1, '\x10') + autn;
  const auto answer = modem::IsimAuthenticate(g_t->isim_, challenge);
  if (!answer) return OVX_SUCCESS;  // neither RES nor AUTS: the network failed authentication
  const std::string& a = *answer;
  // Tag 0xDC marks a synchronisation failure: a length byte and then AUTS follow. The casts to
  // unsigned matter because a plain char may be signed and would not compare equal to 0xDC.
  if (static_cast<unsigned char>(a[0]) == 0xDC) {
    out->auts = a.substr(2, static_cast<unsigned char>(a[1]));
    return OVX_SUCCESS;
  }
  // Starts behind the tag and walks length-prefixed values, so the order of the calls below is the
  // order in the card's answer. With an 8-byte RES and 16-byte keys, the position goes 1, 10, 27,
  // 44.
  std::size_t at = 1;
  auto take = [&](std::string* field) {
    const std::size_t n = static_cast<unsigned char>(a[at]);
    *field = a.substr(at + 1, n);
    at += 1 + n;
  };
  take(&out->res);
  take(&out->ck);
  take(&out->ik);
  return OVX_SUCCESS;
}

}  // namespace

void RegmTest::SetUp() {
  SignallingHarness::SetUp();
  g_t = this;
  auto params = ovx_es_default_init_params(false);
  // Must come before InitCfg, which receives these parameters.
  if (lines_ != 0) params->resource_block.words[0] = lines_;
  ASSERT_EQ(InitCfg(&params->params), OVX_SUCCESS);
  ovx_cfg_module_data_st* c = Cfg();
  c->ims_mode = 1;
  c->non_ims_auth = 0;
  c->num_lines = 1;
  c->default_reg_duration = 3600000;
  c->registration_retry_timer = 30000;
  c->auto_register = 0;
  AddApp(1, true, {"INVITE"});
  AddApp(2, true, {"INVITE"});
  ActiveNetwork({1, 2});
  ConfigureLine(0, "sip:alice@ims.example");
  ovx_rgm_set_module_sender(record_module);
  ovx_rgm_set_aka_runner(isim_runner);
  ovx_pltfm_hooks_st hooks;
  hooks.set_wakeup_time = record_wakeup;
  ovx_port_set_pltfm_hooks(hooks);
}

void RegmTest::TearDown() {
  ovx_rgm_set_module_sender(nullptr);
  ovx_rgm_set_aka_runner(nullptr);
  ovx_port_set_pltfm_hooks({});
  SignallingHarness::TearDown();
  g_t = nullptr;
}

ovx_address_st RegmTest::Sip(const std::string& text) {
  ovx_address_st a;
  a.address.text = text;
  a.address_type = 3;
  return a;
}

// Returns null if the line could not be had, after recording a failure that lets the test run on.
// The user is appended, so a second call for the same line adds to its users instead of replacing
// them.
ovx_line_data_st* RegmTest::ConfigureLine(ovx_u8 id, const std::string& user) {
  ovx_line_data_st* line = nullptr;
  ovx_u8 created = 0;
  ovx_u16 ecode = 0;
  EXPECT_EQ(ovx_dbm_alloc_line_data(&glb_, id, &line, &created, &ecode), OVX_SUCCESS);
  if (line == nullptr) return nullptr;
  line->reg_flags = 0x02 | 0x04 | 0x08 | 0x10;
  line->registrar.type = OVX_TRANSPORT_ADDR_HOST_NAME;
  line->registrar.host_name.text = "ims.example";
  line->registrar.port = 5060;
  line->auth_key = "alice@ims.example";
  line->auth_password = "secret";
  ovx_line_user_st u;
  u.user = Sip(user);
  line->users.push_back(u);
  return line;
}

ovx_rgm_pdb_st RegmTest::Pdb() { return ovx_rgm_make_pdb(&glb_, nullptr, &ecode_); }

ovx_return_t RegmTest::Register(ovx_u32 app_id, const std::string& target, int expiry, ovx_u8 line) {
  ovx_rgm_register_req_st r;
  r.app_id = app_id;
  r.line_id = line;
  // A negative expiry means none was given, while 0 is passed on as an explicit zero, the form
  // used to de-register.
  r.has_expiry = expiry >= 0;
  r.expiry_s = expiry >= 0 ? static_cast<ovx_u32>(expiry) : 0;
  r.has_target = !target.empty();
  if (r.has_target) r.target = Sip(target);
  ovx_rgm_pdb_st pdb = Pdb();
  return ovx_rgm_register_request(&pdb, r);
}

ovx_return_t RegmTest::Respond(ovx_rgm_reg_st* ctx, ovx_u8 result, ovx_u8 failure_type, ovx_u32 value) {
  ovx_rgm_reg_resp_st resp;
  resp.result = result;
  resp.failure_type = failure_type;
  resp.ctx = ctx;
  resp.value = value;
  // The message and its payload live on this stack frame, so their pointers hold only for the
  // duration of the call.
  ovx_internal_msg_st m;
  m.msg_id = OVX_MSG_REG_RESP;
  m.glb_pdb = &glb_;
  m.payload = &resp;
  return ovx_cfg_process_mesg(&m);
}

void RegmTest::Challenge(ovx_rgm_reg_st* ctx, const std::string& scheme, const std::string& algorithm,
                         const std::string& realm, const std::string& nonce, const std::string& qop) {
  ovx_rgm_auth_data_st& c = ctx->challenge;
  // Resetting first keeps fields and flags of an earlier challenge from leaking into this one.
  c = ovx_rgm_auth_data_st{};
  c.scheme = scheme;
  c.algorithm = algorithm;
  c.realm = realm;
  c.nonce = nonce;
  c.flags = OVX_RGM_AUTH_SCHEME | OVX_RGM_AUTH_REALM | OVX_RGM_AUTH_NONCE;
  if (!algorithm.empty()) c.flags |= OVX_RGM_AUTH_ALGORITHM;
  if (!qop.empty()) {
    c.qop = qop;
    c.flags |= OVX_RGM_AUTH_QOP_OFFERED;
  }
}

void RegmTest::DeliverTimer(ovx_internal_msg_st* m, ovx_u8 owner) {
  if (owner == OVX_INT_MODULE_CFG) {
    (void)ovx_cfg_process_mesg(m);
  } else {
    (void)ovx_ssa_process_mesg(m);
  }
}

ovx_rgm_reg_st* RegmTest::Ctx(std::size_t n) {
  ovx_rgm_glb_data_st* g = ovx_rgm_data(&glb_);
  for (ovx_rgm_reg_st& r : g->regs) {
    // A slot without a base is free and does not use up n: with slots used, free, used, n = 1
    // yields the third. The numbering therefore shifts when an earlier context is released.
    if (r.base != nullptr && n-- == 0) return &r;
  }
  return nullptr;
}

std::size_t RegmTest::CtxCount() {
  std::size_t n = 0;
  for (const ovx_rgm_reg_st& r : ovx_rgm_data(&glb_)->regs) n += r.base != nullptr ? 1 : 0;
  return n;
}

std::vector<RegmSent> RegmTest::Sent(ovx_u16 msg_id) const {
  std::vector<RegmSent> out;
  for (const RegmSent& s : regm_sent_) {
    if (s.msg_id == msg_id) out.push_back(s);
  }
  return out;
}

// The pointers refer to elements of app_, so they must not be used after it is cleared.
std::vector<const ovx_api_msg_st*> RegmTest::Answers(ovx_u16 api_id) const {
  std::vector<const ovx_api_msg_st*> out;
  for (const ovx_api_msg_st& m : app_) {
    if (m.header.api_id == api_id) out.push_back(&m);
  }
  return out;
}

// 0xFFFF, like 0xFF in Result, tells that the message carries neither a confirmation nor a status
// indication.
ovx_u16 RegmTest::Cause(const ovx_api_msg_st* m) const {
  if (const auto* p = std::get_if<ovx_register_cfm_st>(&m->payload)) return p->error_cause;
  if (const auto* p = std::get_if<ovx_register_status_ind_st>(&m->payload)) return p->error_cause;
  return 0xFFFF;
}

ovx_u8 RegmTest::Result(const ovx_api_msg_st* m) const {
  if (const auto* p = std::get_if<ovx_register_cfm_st>(&m->payload)) return p->result;
  if (const auto* p = std::get_if<ovx_register_status_ind_st>(&m->payload)) return p->result;
  return 0xFF;
}
