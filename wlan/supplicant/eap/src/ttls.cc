/*
 * Runs EAP-TTLS: a TLS handshake first, then a password or EAP exchange carried as AVPs inside the
 * tunnel. ProcessRequest hands each packet to the TLS base and, once the tunnel is open, creates
 * an inner client chosen by session resumption or protocol_. RunInner then decodes the decrypted
 * bytes, lets the client answer through Run and writes the reply into the tunnel. A client that
 * needs challenge_ must have it before its first Run. The used vector runs parallel to the AVP
 * list, and a mandatory entry left unmarked fails the round.
 */
#include "wlan/supplicant/eap/ttls.h"

#include <algorithm>
#include <cstring>

#include "wlan/supplicant/api/secure.h"
#include "wlan/supplicant/api/text.h"
#include "wlan/supplicant/crypto/random.h"
#include "wlan/supplicant/eap/mschap.h"
#include "wlan/supplicant/kgl/md.h"

using namespace eap;

namespace {

constexpr uint32_t kAvpUserName = 1, kAvpUserPassword = 2, kAvpChapPassword = 3, kAvpReplyMessage = 18,
                   kAvpChapChallenge = 60, kAvpPrompt = 76, kAvpEapMessage = 79;
// These codes go together with the Microsoft vendor id. Their numbers overlap the plain codes
// above, for example 2 is both kAvpUserPassword and kMsChapError, so a code alone does not
// identify an AVP.
constexpr uint32_t kMsChapResponse = 1, kMsChapError = 2, kMsChapNtEncPw = 6, kMsChapDomain = 10,
                   kMsChapChallenge = 11, kMsChap2Response = 25, kMsChap2Success = 26, kMsChap2Cpw = 27;

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void AppendBe32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void Wipe(std::vector<uint8_t>& bytes) {
  ybWipe(bytes.data(), bytes.size());
  bytes.clear();
}

}  // namespace

namespace ttls {

// Each entry's data is a view into bytes, so the list is valid only while that buffer lives. Empty
// input gives an empty list and true; on false, out keeps the entries read so far.
bool ReadAvps(std::span<const uint8_t> bytes, std::vector<Avp>& out) {
  out.clear();
  size_t position = 0;
  while (position < bytes.size()) {
    const size_t rest = bytes.size() - position;
    if (rest < 8) return false;
    const uint8_t* p = bytes.data() + position;
    Avp avp;
    avp.code = Be32(p);
    avp.flags = p[4];
    // The 24-bit length counts the header but not the padding. Checking it against header keeps
    // the subtraction below from wrapping, and checking it against rest keeps the view inside the
    // buffer.
    const size_t length = (size_t{p[5]} << 16) | (size_t{p[6]} << 8) | p[7];
    const size_t header = (avp.flags & kFlagVendor) != 0 ? 12 : 8;
    if (length < header || length > rest) return false;
    if (header == 12) avp.vendor = Be32(p + 8);
    avp.data = bytes.subspan(position + header, length - header);
    out.push_back(avp);
    // Steps to the next multiple of four: a length of 13 advances 16. The last AVP may come
    // without its padding, since position then passes the end and the loop stops.
    position += (length + 3) & ~size_t{3};
  }
  return true;
}

// The length field leaves out the padding: 5 data bytes without a vendor give 13 in the field but
// take up 16 bytes. Padding is worked out from the size of out, which must therefore be a multiple
// of four on entry.
void AppendAvp(std::vector<uint8_t>& out, uint32_t code, uint32_t vendor, const void* data, size_t length) {
  const size_t total = (vendor != 0 ? 12 : 8) + length;
  AppendBe32(out, code);
  out.push_back(static_cast<uint8_t>(kFlagMandatory | (vendor != 0 ? kFlagVendor : 0)));
  out.push_back(static_cast<uint8_t>(total >> 16));
  out.push_back(static_cast<uint8_t>(total >> 8));
  out.push_back(static_cast<uint8_t>(total));
  if (vendor != 0) AppendBe32(out, vendor);
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (length > 0) out.insert(out.end(), bytes, bytes + length);
  out.resize((out.size() + 3) & ~size_t{3}, 0);
}

}  // namespace ttls

// ---- inner clients --------------------------------------------------------------------------

ybrelonTtlsAuthClient::~ybrelonTtlsAuthClient() { ybWipe(challenge_.data(), challenge_.size()); }

uint32_t ybrelonTtlsAuthClient::Run(const std::vector<ttls::Avp>& avps, std::vector<uint8_t>& used,
                                    std::vector<uint8_t>& out) {
  const uint32_t status = ProcessAvps(avps, used, out);
  // Counted after the call, so ProcessAvps sees 0 in the first round and can tell the opening
  // message from later ones.
  ++calls_;
  return status;
}

void ybrelonTtlsAuthClient::AppendUserName(std::vector<uint8_t>& out) {
  const std::string name = context_->GetUserName();
  ttls::AppendAvp(out, kAvpUserName, 0, name.data(), name.size());
}

// The first round sends the name and password, or a prompted token, without waiting for the
// server. Later rounds put a Reply-Message to the user and send the answer; if several arrive, the
// last one counts.
uint32_t ybrelonTtlsAuthClientPap::ProcessAvps(const std::vector<ttls::Avp>& avps, std::vector<uint8_t>& used,
                                               std::vector<uint8_t>& out) {
  if (calls_ == 0) {
    // Declared outside the branch because password points into it until the AVP has been written.
    std::optional<ybSecureString> token;
    const ybSecureString* password = nullptr;
    if (token_) {
      token = context_->PromptToken();
      password = token ? &*token : nullptr;
    } else {
      password = context_->GetPassword();
    }
    if (password == nullptr) return Fail(kNoCredentials);
    AppendUserName(out);
    ttls::AppendAvp(out, kAvpUserPassword, 0, password->CStr(), password->Size());
    completed_ = true;
    return 0;
  }
  const ttls::Avp* reply = nullptr;
  for (size_t i = 0; i < avps.size(); ++i) {
    if (avps[i].Is(kAvpReplyMessage)) {
      used[i] = 1;
      reply = &avps[i];
    } else if (token_ && avps[i].Is(kAvpPrompt)) {
      used[i] = 1;
      if (avps[i].data.size() < 4) return 0;
    }
  }
  if (reply == nullptr) return 0;
  const std::optional<ybSecureString> answer = context_->PromptChallenge(reply->data.data(), reply->data.size());
  if (!answer) return Fail(kNoCredentials);
  AppendUserName(out);
  ttls::AppendAvp(out, kAvpUserPassword, 0, answer->CStr(), answer->Size());
  return 0;
}

uint32_t ybrelonTtlsAuthClientChap::ProcessAvps(const std::vector<ttls::Avp>&, std::vector<uint8_t>&,
                                                std::vector<uint8_t>& out) {
  if (calls_ > 0) return 0;
  // Bytes 0 to 15 are the challenge and byte 16 is the identifier. The MD5 digest covers
  // identifier, password and challenge in that order, and follows the identifier in the 17-byte
  // result.
  if (challenge_.size() < 17) return Fail(kInternal);
  const ybSecureString* password = context_->GetPassword();
  if (password == nullptr) return Fail(kNoCredentials);
  uint8_t chap_password[17];
  chap_password[0] = challenge_[16];
  kglMD5 md5;
  md5.Init();
  md5.Update(chap_password, 1);
  md5.Update(password->CStr(), password->Size());
  md5.Update(challenge_.data(), 16);
  md5.Final(chap_password + 1);
  ybWipe(&md5, sizeof md5);
  AppendUserName(out);
  ttls::AppendAvp(out, kAvpChapChallenge, 0, challenge_.data(), 16);
  ttls::AppendAvp(out, kAvpChapPassword, 0, chap_password, sizeof chap_password);
  ybWipe(chap_password, sizeof chap_password);
  completed_ = true;
  return 0;
}

uint32_t ybrelonTtlsAuthClientMschap::ProcessAvps(const std::vector<ttls::Avp>&, std::vector<uint8_t>&,
                                                  std::vector<uint8_t>& out) {
  if (calls_ > 0) return 0;
  if (challenge_.size() < 9) return Fail(kInternal);
  uint8_t lm_hash[16], nt_hash[16];
  if (!context_->GetLmHash(lm_hash) || !context_->GetNtHash(nt_hash)) {
    ybWipe(lm_hash, sizeof lm_hash);
    return Fail(kNoCredentials);
  }
  // Challenge bytes 0 to 7 are the challenge proper and byte 8 is the identifier. The response
  // holds that identifier, a byte of 1, the LM response at 2 and the NT response at 26, so 2 + 24
  // + 24 = 50.
  uint8_t response[50];
  response[0] = challenge_[8];
  response[1] = 1;
  radMschapUtility::ChallengeResponse(challenge_.data(), lm_hash, response + 2);
  radMschapUtility::ChallengeResponse(challenge_.data(), nt_hash, response + 26);
  ybWipe(lm_hash, sizeof lm_hash);
  ybWipe(nt_hash, sizeof nt_hash);
  AppendUserName(out);
  ttls::AppendAvp(out, kMsChapChallenge, ttls::kMicrosoft, challenge_.data(), 8);
  ttls::AppendAvp(out, kMsChapResponse, ttls::kMicrosoft, response, sizeof response);
  completed_ = true;
  return 0;
}

ybrelonTtlsAuthClientMschap2::~ybrelonTtlsAuthClientMschap2() {
  ybWipe(nt_hash_, sizeof nt_hash_);
  ybWipe(nt_response_, sizeof nt_response_);
}

// Sends the first answer and moves state_ to 1. The identifier, name, peer challenge, hash and
// response stay in members because OnSuccess recomputes the server's proof from them.
uint32_t ybrelonTtlsAuthClientMschap2::Respond(std::vector<uint8_t>& out) {
  if (challenge_.size() < 17) return Fail(kInternal);
  identifier_ = challenge_[16];
  challenge_name_ = context_->GetWindowsName();
  if (!context_->GetNtHash(nt_hash_) || challenge_name_.empty()) return Fail(kNoCredentials);
  if (!supplicant::FillRandom(peer_challenge_, sizeof peer_challenge_)) return Fail(kInternal);
  radMschapUtility::GenerateNtResponse(challenge_.data(), peer_challenge_, challenge_name_, nt_hash_, nt_response_);
  uint8_t response[50] = {};
  response[0] = identifier_;
  std::memcpy(response + 2, peer_challenge_, 16);
  std::memcpy(response + 26, nt_response_, 24);
  AppendUserName(out);
  ttls::AppendAvp(out, kMsChapChallenge, ttls::kMicrosoft, challenge_.data(), 16);
  ttls::AppendAvp(out, kMsChap2Response, ttls::kMicrosoft, response, sizeof response);
  state_ = 1;
  return 0;
}

uint32_t ybrelonTtlsAuthClientMschap2::OnSuccess(std::span<const uint8_t> data) {
  if (data.size() < 43) return Fail(kMalformed);
  uint8_t hash_hash[16], expected[20];
  kglMd4Digest(hash_hash, nt_hash_, 16);
  // The server has to prove that it knows the password hash: the expected text is derived from the
  // stored hash, both challenges and the response sent. completed_ is set only when identifier and
  // text both match.
  radMschapUtility::GenerateAuthenticatorResponse(hash_hash, nt_response_, peer_challenge_, challenge_.data(),
                                                  challenge_name_, expected);
  ybWipe(hash_hash, sizeof hash_hash);
  const std::string text = radMschapUtility::AuthenticatorResponseText(expected);
  if (data[0] != identifier_ || text.size() != 42 || std::memcmp(text.data(), data.data() + 1, 42) != 0) {
    return Fail(kServerNotAuthenticated);
  }
  state_ = 2;
  completed_ = true;
  return 0;
}

uint32_t ybrelonTtlsAuthClientMschap2::OnError(std::span<const uint8_t> data, std::vector<uint8_t>& out) {
  if (data.empty()) return Fail(kMalformed);
  const std::string_view text(reinterpret_cast<const char*>(data.data()) + 1, data.size() - 1);
  const auto failure = radMschapUtility::ParseFailureText(text);
  if (!failure) return Fail(kMalformed);
  // Error 648 leads to a password change only with version 3 and the retry flag; other failures
  // are just classified. A second such request after a change is refused, which prevents repeated
  // prompting.
  if (failure->error == 648 && failure->version == 3 && failure->retry) {
    if (password_changed_) return Fail(kPasswordChangeRefused);
    return ChangePassword(failure->challenge, failure->message, out);
  }
  return Fail(radMschapUtility::FailureClass(failure->error));
}

uint32_t ybrelonTtlsAuthClientMschap2::ChangePassword(const std::vector<uint8_t>& challenge, const std::string& prompt,
                                                      std::vector<uint8_t>& out) {
  // These 16 bytes later overwrite the front of challenge_, which Respond has checked to hold at
  // least 17; byte 16 stays as it was.
  if (challenge.size() != 16) return Fail(kUnexpected);
  ybSecureString old_password, new_password;
  if (!context_->PromptCredentials(prompt, old_password, new_password)) return Fail(kPasswordChangeRefused);
  uint8_t old_hash[16], new_hash[16];
  ybNtPasswordHash(old_password.View(), old_hash);
  ybNtPasswordHash(new_password.View(), new_hash);
  std::u16string wide = ybUtf8ToUtf16(new_password.View());
  uint8_t enc_pw[520] = {kMsChapNtEncPw, identifier_, 0, 0};
  const bool drawn = supplicant::FillRandom(peer_challenge_, sizeof peer_challenge_) != FALSE &&
                     radMschapUtility::NewPasswordEncryptedWithOldNtPasswordHash(wide, old_hash, enc_pw + 4);
  ybWipe(wide.data(), wide.size() * sizeof(char16_t));
  if (!drawn) {
    ybWipe(old_hash, sizeof old_hash);
    ybWipe(new_hash, sizeof new_hash);
    return Fail(kInternal);
  }
  // After the two header bytes come the encrypted old hash at 2, the peer challenge at 18 and the
  // NT response at 42. Bytes 34 to 41 and 66 to 67 stay zero.
  uint8_t cpw[68] = {7, identifier_};
  radMschapUtility::OldNtPasswordHashEncryptedWithNewNtPasswordHash(old_hash, new_hash, cpw + 2);
  // The new challenge and hash must be in place before the response is generated, and OnSuccess
  // later checks against them too. state_ stays 1, so the next round again expects success or
  // error.
  std::copy(challenge.begin(), challenge.end(), challenge_.begin());
  std::memcpy(nt_hash_, new_hash, 16);
  radMschapUtility::GenerateNtResponse(challenge_.data(), peer_challenge_, challenge_name_, nt_hash_, nt_response_);
  std::memcpy(cpw + 18, peer_challenge_, 16);
  std::memcpy(cpw + 42, nt_response_, 24);
  ttls::AppendAvp(out, kMsChapNtEncPw, ttls::kMicrosoft, enc_pw, sizeof enc_pw);
  ttls::AppendAvp(out, kMsChap2Cpw, ttls::kMicrosoft, cpw, sizeof cpw);
  ttls::AppendAvp(out, kMsChapChallenge, ttls::kMicrosoft, challenge_.data(), 16);
  ybWipe(old_hash, sizeof old_hash);
  ybWipe(new_hash, sizeof new_hash);
  ybWipe(enc_pw, sizeof enc_pw);
  ybWipe(cpw, sizeof cpw);
  password_changed_ = true;
  return 0;
}

// state_ 0 sends the response, 1 waits for the verdict and 2 is finished. While waiting, the first
// success or error AVP decides and returns at once, leaving later AVPs unmarked; a round with
// neither is kUnexpected.
uint32_t ybrelonTtlsAuthClientMschap2::ProcessAvps(const std::vector<ttls::Avp>& avps, std::vector<uint8_t>& used,
                                                   std::vector<uint8_t>& out) {
  if (state_ == 0) return Respond(out);
  if (state_ == 2) return 0;
  for (size_t i = 0; i < avps.size(); ++i) {
    if (avps[i].Is(kMsChapDomain, ttls::kMicrosoft)) {
      used[i] = 1;
    } else if (avps[i].Is(kMsChap2Success, ttls::kMicrosoft)) {
      used[i] = 1;
      return OnSuccess(avps[i].data);
    } else if (avps[i].Is(kMsChapError, ttls::kMicrosoft)) {
      used[i] = 1;
      return OnError(avps[i].data, out);
    }
  }
  return Fail(kUnexpected);
}

uint32_t ybrelonTtlsAuthClientEap::GetFinalStatus() {
  sequencer_.Conclude();
  return sequencer_.Status();
}

std::string ybrelonTtlsAuthClientEap::GetName() {
  if (!sequencer_.MethodNames().empty()) return sequencer_.MethodNames();
  return sequencer_.Method() != nullptr ? sequencer_.Method()->GetName() : std::string();
}

uint32_t ybrelonTtlsAuthClientEap::ProcessAvps(const std::vector<ttls::Avp>& avps, std::vector<uint8_t>& used,
                                               std::vector<uint8_t>& out) {
  if (calls_ == 0) {
    const std::string name = context_->GetUserName();
    PacketBuilder identity;
    identity.Start(kResponse, 0, kTypeIdentity);
    identity.Append(name.data(), name.size());
    const std::vector<uint8_t>& packet = identity.Finish();
    ttls::AppendAvp(out, kAvpEapMessage, 0, packet.data(), packet.size());
    return 0;
  }
  const ttls::Avp* message = nullptr;
  for (size_t i = 0; i < avps.size(); ++i) {
    if (avps[i].Is(kAvpPrompt)) {
      used[i] = 1;
      if (avps[i].data.size() < 4) return Fail(kMalformed);
    } else if (avps[i].Is(kAvpEapMessage)) {
      used[i] = 1;
      message = &avps[i];
    }
  }
  // Without an EAP message the sequencer has to conclude with 0; the reply is then an empty
  // EAP-Message AVP, just its 8-byte header.
  if (message == nullptr) {
    if (const uint32_t status = sequencer_.Conclude()) return status;
    ttls::AppendAvp(out, kAvpEapMessage, 0, nullptr, 0);
    return 0;
  }
  Packet p;
  if (!ParseHeader(message->data.data(), message->data.size(), p)) return kSeqUnparsable;
  if (p.code == kFailure) return kComponentSequencer | kRejected;
  if (p.code == kSuccessCode) return sequencer_.Conclude();
  std::vector<uint8_t> response(kResponseRoom);
  size_t produced = 0;
  const uint32_t status = sequencer_.Process(message->data.data(), message->data.size(), response.data(),
                                             response.size(), &produced);
  if (status == 0 && produced > 0) ttls::AppendAvp(out, kAvpEapMessage, 0, response.data(), produced);
  Wipe(response);
  return status;
}

// ---- the method -----------------------------------------------------------------------------

ybrelonEapClientTtls::~ybrelonEapClientTtls() = default;

uint32_t ybrelonEapClientTtls::Initialize() {
  // protocol_ becomes 0 without an identity, a case ybCreateTlsSession then refuses. The client
  // certificate is asked for only when protocol_ is 5.
  protocol_ = info_ != nullptr && info_->Identity() != nullptr ? info_->Identity()->ttls_inner_protocol : 0;
  const uint32_t result = ybCreateTlsSession(info_, kTypeTtls, protocol_ == 5, &crypto_identity_, &session_);
  if (result == 0 || result > 0xFFFFFF) return result;
  return component_ | result;
}

uint32_t ybrelonEapClientTtls::GetInterimStatus() {
  if (inner_) return inner_->GetInterimStatus();
  if (const uint32_t error = TlsErrorStatus()) return error;
  return component_ | kNotCompleted;
}

uint32_t ybrelonEapClientTtls::GetFinalStatus() {
  if (inner_) return inner_->GetFinalStatus();
  if (const uint32_t error = TlsErrorStatus()) return error;
  return component_ | kNotCompleted;
}

std::string ybrelonEapClientTtls::GetName() {
  return inner_ ? "EAP-TTLS [" + inner_->GetName() + "]" : std::string("EAP-TTLS");
}

// Resumption is checked before protocol_, so a resumed session does not run the configured
// password or EAP exchange.
uint32_t ybrelonEapClientTtls::CreateInnerClient() {
  if (SessionResumed()) {
    inner_ = std::make_unique<ybrelonTtlsAuthClientResumed>(info_);
    return 0;
  }
  switch (protocol_) {
    case 1: inner_ = std::make_unique<ybrelonTtlsAuthClientPap>(info_); break;
    case 2: inner_ = std::make_unique<ybrelonTtlsAuthClientChap>(info_); break;
    case 3: inner_ = std::make_unique<ybrelonTtlsAuthClientMschap>(info_); break;
    case 4: inner_ = std::make_unique<ybrelonTtlsAuthClientMschap2>(info_); break;
    case 6:
      inner_ = std::make_unique<ybrelonTtlsAuthClientEap>(info_, &info_->Identity()->methods.ttls_inner);
      break;
    case 7: inner_ = std::make_unique<ybrelonTtlsAuthClientPap>(info_, true); break;
    default: return component_ | kInternal;  // 5 (certificate in the tunnel) has no inner client
  }
  // The challenge is exported from the TLS session, which ties it to this tunnel. If that fails
  // the client is discarded, or the next request would find inner_ set and run it without a
  // challenge.
  if (const size_t length = inner_->GetChallengeLength()) {
    std::vector<uint8_t> challenge(length);
    if (!ExportKey("ttls challenge", challenge.data(), length)) {
      inner_.reset();
      return component_ | kInternal;
    }
    inner_->SetChallenge(std::move(challenge));
  }
  return 0;
}

uint32_t ybrelonEapClientTtls::RunInner(std::span<const uint8_t> data) {
  std::vector<ttls::Avp> avps;
  if (!ttls::ReadAvps(data, avps)) return component_ | kMalformed;
  std::vector<uint8_t> used(avps.size());
  // Optional AVPs start as used; mandatory ones start at 0, and the client must mark those it
  // handles.
  for (size_t i = 0; i < avps.size(); ++i) used[i] = (avps[i].flags & ttls::kFlagMandatory) != 0 ? 0 : 1;
  std::vector<uint8_t> out;
  out.reserve(512);
  uint32_t status = inner_->Run(avps, used, out);
  // Checked before writing, so a reply the client has already built is dropped when a mandatory
  // AVP was not handled.
  if (status == 0 && std::find(used.begin(), used.end(), 0) != used.end()) status = component_ | kUnexpected;
  if (status == 0 && !out.empty()) status = WriteInner(out.data(), out.size());
  Wipe(out);
  return status;
}

uint32_t ybrelonEapClientTtls::ProcessRequest(const uint8_t* packet, size_t length) {
  if (const uint32_t status = ybrelonEapClientTls::ProcessRequest(packet, length)) return status;
  if (!TunnelOpen()) return 0;
  // The first pass with an open tunnel runs the new client on an empty list, which lets the client
  // speak first.
  if (!inner_) {
    if (const uint32_t error = TlsErrorStatus()) return error;
    if (const uint32_t status = CreateInnerClient()) return status;
    return RunInner({});
  }
  if (!InnerDataWaiting()) return RunInner({});
  std::vector<uint8_t> data(kInnerRoom);
  size_t read = 0;
  uint32_t status = ReadInner(data.data(), data.size(), &read);
  // The AVPs are views into data, so it is wiped only after RunInner returns; a failed read skips
  // RunInner but still reaches the wipe.
  if (status == 0) status = RunInner(std::span<const uint8_t>(data.data(), read));
  Wipe(data);
  return status;
}
