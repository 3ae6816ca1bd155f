// Before the platform's certificate types, which take some of OpenSSL's names as macros.
#include <openssl/crypto.h>

#include "wlan/supplicant/eap/fast.h"

#include <cstdio>
#include <cstring>

#include "wlan/supplicant/api/secure.h"
#include "wlan/supplicant/crypto/hmac.h"
#include "wlan/supplicant/eap/mschap.h"

using namespace eap;

namespace {

// These reasons leave the top byte clear, so EnterFailure adds the EAP-FAST component to them.
constexpr uint32_t kNoAuthorityId = 0x15000;
constexpr uint32_t kBadPac = 0x16000;

uint16_t FastBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

std::string Text(std::span<const uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// Wiped when it goes: tunnel data carries inner answers and PAC keys.
struct Scratch {
  explicit Scratch(size_t size) : bytes(size) {}
  // Wipes the full size and not just the part that was filled, and does so on early returns as
  // well.
  ~Scratch() { ybWipe(bytes.data(), bytes.size()); }
  std::vector<uint8_t> bytes;
};

// Bridges the TLS layer's plain function hook to the object that Initialize registered as context.
// 0 lets the handshake go on and -1 stops it.
int StartHook(void* context, const uint8_t* data, size_t length) {
  return static_cast<ybrelonEapClientFast*>(context)->LookUpPac(std::span<const uint8_t>(data, length));
}

}  // namespace

namespace fast {

// Records where each known TLV lies without copying it, so the bytes must outlive the set. A
// length that runs past the end stops the loop, and the TLVs before it stay usable. When a type
// appears twice, the later one replaces the earlier.
TlvSet::TlvSet(std::span<const uint8_t> data) : data_(data) {
  size_t position = 0;
  while (data.size() - position >= 4) {
    const uint16_t word = FastBe16(data.data() + position);
    const size_t length = FastBe16(data.data() + position + 2);
    // The loop condition ensures at least 4 bytes remain, so this subtraction cannot wrap below
    // zero.
    if (length > data.size() - position - 4) break;
    // The low 14 bits are the type and the top two are flags: 0x800C is type 12 with flag 0x8000.
    const uint16_t type = word & 0x3FFF;
    if (type < kTypes) {
      Tlv& entry = entries_[type];
      entry.present = true;
      entry.flags = word & 0xC000;
      entry.start = position;
      entry.whole = length + 4;
      entry.value_start = position + 4;
      entry.value_length = length;
    }
    position += 4 + length;
  }
}

// An absent TLV and one with an empty value both give an empty span; callers that must tell them
// apart use Find.
std::span<const uint8_t> TlvSet::Value(uint16_t type) const {
  const Tlv* tlv = Find(type);
  return tlv != nullptr ? data_.subspan(tlv->value_start, tlv->value_length) : std::span<const uint8_t>();
}

// Includes the 4-byte header. The PAC-Opaque goes into the TLS hello in this form, and the
// crypto-binding MAC covers the header too.
std::span<const uint8_t> TlvSet::Whole(uint16_t type) const {
  const Tlv* tlv = Find(type);
  return tlv != nullptr ? data_.subspan(tlv->start, tlv->whole) : std::span<const uint8_t>();
}

// Gives the lowest type number that is mandatory and not marked handled, or -1. Types have to be
// marked with MarkHandled first, or known ones are reported as well.
int TlvSet::UnhandledMandatory() const {
  for (size_t type = 0; type < kTypes; ++type) {
    const Tlv& entry = entries_[type];
    if (entry.present && !entry.handled && (entry.flags & kMandatory) != 0) return static_cast<int>(type);
  }
  return -1;
}

}  // namespace fast

// ---- Inner clients ----------------------------------------------------------------------------

bool ybrelonFastAuthClientEapBase::GetInnerKeys(uint8_t* out) {
  return Method() != nullptr && Method()->GetKeyMaterial(out);
}

// Conclude comes first because Status is meant to be read as the final verdict here, also when the
// inner conversation has not ended by itself.
uint32_t ybrelonFastAuthClientEapBase::GetInnerFinalStatus() {
  Conclude();
  return Status();
}

std::string ybrelonFastAuthClientEapBase::GetInnerName() {
  if (!MethodNames().empty()) return MethodNames();
  return Method() != nullptr ? Method()->GetName() : std::string();
}

// Answers an identity request directly with the user name and passes other packets to the
// sequencer. Responses are not returned: they go through fast_owner_, which queues them as EAP
// payload TLVs, so the return value is purely a status.
uint32_t ybrelonFastAuthClientEapBase::ProcessInnerEap(const uint8_t* packet, size_t length) {
  Packet p;
  if (ParsePacket(packet, length, p) && p.code == kRequest && p.type == kTypeIdentity) {
    const std::string name = context_->GetUserName();
    PacketBuilder response;
    // The identifier of the request is repeated, since EAP matches a response to its request by
    // it.
    response.Start(kResponse, p.identifier, kTypeIdentity);
    response.Append(name.data(), name.size());
    const std::vector<uint8_t>& bytes = response.Finish();
    fast_owner_->SendInnerEapPacket(bytes.data(), bytes.size());
    identity_answered_ = true;
    return 0;
  }
  // Parse failures and packets other than requests conclude the sequencer (0x7005000, 0x7008000).
  Scratch out(kResponseRoom);
  size_t produced = 0;
  const uint32_t status = Process(packet, length, out.bytes.data(), out.bytes.size(), &produced);
  // A status of 0 with nothing produced is normal and sends nothing; an empty payload TLV would be
  // a protocol error at our own parser.
  if (status == 0 && produced > 0) fast_owner_->SendInnerEapPacket(out.bytes.data(), produced);
  return status;
}

// Inside the tunnel the token card uses EAP-FAST's own text format, so that type gets a special
// class. The others come from the shared factory, which may return null for an unsupported type;
// hence the test before SetTunnelled.
std::unique_ptr<ybrelonEapClient> ybrelonFastAuthClientEap::CreateEapClient(uint8_t type) {
  std::unique_ptr<ybrelonEapClient> method;
  if (type == kTypeGtc) {
    method = std::make_unique<ybrelonEapClientGenericTokenCard_FAST>(context_, list_ != nullptr && list_->password_in_gtc);
  } else {
    method = context_->CreateEapClient(type, list_ != nullptr ? &list_->password_in_gtc : nullptr);
  }
  if (method) method->SetTunnelled(kTypeFast);
  return method;
}

// The base receives the address of list_ before list_ is constructed, so it may store the pointer
// there but not read through it. The list is filled in the body.
ybrelonFastAuthClientEapInitialProvisioning::ybrelonFastAuthClientEapInitialProvisioning(
    ybrelonFastAuthClientObserver* owner, ybrelonClientAuthContext* context)
    : ybrelonFastAuthClientEapBase(owner, context, &list_) {
  list_.allowed_eap_types = {kTypeMsChapV2};
}

// Provisioning allows MS-CHAP-V2 alone. Its challenges are taken from the tunnel's key material,
// which ties the password exchange to this tunnel. StartTunnel fills them before the first inner
// packet is processed, so they are ready when the method is created.
std::unique_ptr<ybrelonEapClient> ybrelonFastAuthClientEapInitialProvisioning::CreateEapClient(uint8_t type) {
  if (type != kTypeMsChapV2) return nullptr;
  auto method = std::make_unique<ybrelonEapClientMsChapV2>(context_);
  fast_owner_->PresetMsChapV2Challenges(*method);
  method->SetAcknowledgeFailure(true);
  method->SetTunnelled(kTypeFast);
  return method;
}

// ---- EAP-FAST's token card --------------------------------------------------------------------

ybrelonEapClientGenericTokenCard_FAST::~ybrelonEapClientGenericTokenCard_FAST() {
  ybWipe(response_.Bytes().data(), response_.Bytes().size());
}

uint32_t ybrelonEapClientGenericTokenCard_FAST::Initialize() {
  state_ = kInitial;
  completed_ = false;
  failure_status_ = 0;
  return 0;
}

// A recorded failure takes precedence over completed_, which may already be true from an earlier
// answer.
uint32_t ybrelonEapClientGenericTokenCard_FAST::GetFinalStatus() {
  if (state_ == kFailed) return failure_status_ != 0 ? failure_status_ : Fail(kInternal);
  return ybrelonEapClientBase::GetFinalStatus();
}

// Accepts two kinds of request: text that starts with "CHALLENGE=", and a failure text with an
// error number and a retry flag. Each is answered with "RESPONSE=", the user name, a zero byte and
// the secret. A refusal is answered with an empty response, and calls after it return the stored
// status.
uint32_t ybrelonEapClientGenericTokenCard_FAST::ProcessRequest(const uint8_t* bytes, size_t length) {
  if (state_ == kFailed) return failure_status_;
  Packet p;
  if (!ParsePacket(bytes, length, p)) return Fail(kMalformed);
  if (p.code != kRequest) return Fail(kUnexpected);
  const std::string_view text(reinterpret_cast<const char*>(p.data.data()), p.data.size());
  static constexpr std::string_view kChallenge = "CHALLENGE=", kResponseTag = "RESPONSE=";
  std::optional<ybSecureString> secret;
  if (text.substr(0, kChallenge.size()) == kChallenge) {
    // The saved password answers the first challenge and no later one. Another challenge means the
    // server wants something more, so the user is asked.
    if (state_ == kInitial && answer_with_password_ && context_->IsPasswordSaved()) {
      const ybSecureString* password = context_->GetPassword();
      if (password == nullptr) return Fail(kNoCredentials);
      answered_with_ = *password;
      secret = *password;
    } else {
      secret = context_->PromptChallenge(p.data.data() + kChallenge.size(), p.data.size() - kChallenge.size());
      if (!secret) return Fail(kNoCredentials);
    }
  } else {
    const auto failure = radMschapUtility::ParseFailureText(text);
    if (!failure) return Fail(kMalformed);
    // 648 is the Windows error for an expired password. A new one is requested just when the
    // server also permits a retry; other errors end the method with their failure class.
    if (failure->error == 648 && failure->retry) {
      ybSecureString old_password, new_password;
      if (context_->PromptCredentials(failure->message, old_password, new_password) &&
          old_password.View() == answered_with_.View()) {
        secret = new_password;
      } else {
        state_ = kFailed;
        failure_status_ = Fail(kPasswordChangeRefused);
      }
    } else {
      state_ = kFailed;
      failure_status_ = Fail(radMschapUtility::FailureClass(failure->error));
    }
  }
  // The previous response may hold a password, so its bytes are wiped before Start reuses the
  // buffer.
  ybWipe(response_.Bytes().data(), response_.Bytes().size());
  response_.Start(kResponse, p.identifier, p.type);
  if (secret) {
    const std::string user = context_->GetUserName();
    response_.Append(kResponseTag.data(), kResponseTag.size());
    response_.Append(user.data(), user.size());
    // The zero byte marks the end of the user name, so the server can split "ann" and the secret
    // that follows.
    response_.AppendByte(0);
    response_.Append(secret->CStr(), secret->Size());
  }
  response_.Finish();
  // Runs after the failure branches, so a method that has just moved to kFailed is not put back to
  // kAnswered.
  if (state_ == kInitial) {
    state_ = kAnswered;
    completed_ = true;
  }
  return 0;
}

// ---- The peer -----------------------------------------------------------------------------------

ybrelonEapClientFast::ybrelonEapClientFast(ybrelonClientInfo* info) : ybrelonEapClientTls(info, kComponentFast) {
  outgoing_.reserve(256);
  resumption_allowed_ = false;  // the PAC is EAP-FAST's resumption
}

ybrelonEapClientFast::~ybrelonEapClientFast() {
  // The inner client holds a pointer to this object, so it goes first, while the buffers it can
  // reach are still in place.
  inner_.reset();
  ybWipe(s_imck_, sizeof s_imck_);
  ybWipe(cmk_, sizeof cmk_);
  ybWipe(server_challenge_, sizeof server_challenge_);
  ybWipe(client_challenge_, sizeof client_challenge_);
  ybWipe(outgoing_.data(), outgoing_.size());
  ybWipe(pac_.data(), pac_.size());
}

// Makes a failure permanent and returns its status. A reason with a non-zero top byte already
// names a component and is kept: 0x15000 gets component_ added, while a status passed up from an
// inner method stays as it is.
uint32_t ybrelonEapClientFast::EnterFailure(uint32_t reason) {
  phase_ = kFailed;
  final_status_ = (reason & 0xFF000000) != 0 ? reason : component_ | reason;
  return final_status_;
}

// The hook has to be in place before the first request, because the Start packet names the
// authority and the PAC must be chosen before the TLS hello is built. No client certificate is
// asked for.
uint32_t ybrelonEapClientFast::Initialize() {
  uint32_t result = ybCreateTlsSession(info_, kTypeFast, false, &crypto_identity_, &session_);
  if (result == 0 && ybSslSessionSetStartHook(session_, &StartHook, this) != 0) result = kInternal;
  if (result != 0) return EnterFailure(result);
  return 0;
}

uint32_t ybrelonEapClientFast::GetInterimStatus() { return phase_ == kSucceeded ? 0 : component_ | kNotCompleted; }

// Ends the method when it is still running: an unfinished exchange becomes a failure, with the TLS
// error if there is one and kNotCompleted if not. It is therefore no harmless query;
// GetInterimStatus serves for that.
uint32_t ybrelonEapClientFast::GetFinalStatus() {
  if (phase_ == kSucceeded) return kSuccess;
  if (phase_ == kFailed) return final_status_;
  const uint32_t error = session_ != nullptr ? TlsErrorStatus() : 0;
  return EnterFailure(error != 0 ? error : kNotCompleted);
}

// Built once and cached, so it shows the version and inner method as they stood at the first call.
// ProcessTlvs calls it just before it drops the inner client, which keeps the inner name available
// afterwards.
std::string ybrelonEapClientFast::GetName() {
  if (name_.empty()) {
    char text[24];
    if (version_ >= 0) {
      std::snprintf(text, sizeof text, "EAP-FAST/v%1u", static_cast<unsigned>(version_));
    } else {
      std::snprintf(text, sizeof text, "EAP-FAST");
    }
    name_ = text;
    if (inner_) name_ += " [" + inner_->GetInnerName() + "]";
  }
  return name_;
}

bool ybrelonEapClientFast::GetKeyMaterial(uint8_t out[64]) {
  // Only once the binding made S-IMCK final: before, these would be keys of no authentication.
  if (session_ == nullptr || phase_ != kSucceeded) return false;
  return ybSslFastTPrf(s_imck_, sizeof s_imck_, "Session Key Generating Function", nullptr, 0, out, 64) == 0;
}

// Writes type and length as two bytes each, high byte first: type 0x800C with a 56-byte value
// starts 80 0C 00 38. The length field limits a value to 65535 bytes.
void ybrelonEapClientFast::AppendTlv(uint16_t type, std::span<const uint8_t> value) {
  outgoing_.push_back(static_cast<uint8_t>(type >> 8));
  outgoing_.push_back(static_cast<uint8_t>(type));
  outgoing_.push_back(static_cast<uint8_t>(value.size() >> 8));
  outgoing_.push_back(static_cast<uint8_t>(value.size()));
  outgoing_.insert(outgoing_.end(), value.begin(), value.end());
}

// A packet too long for the 16-bit length field is dropped, since a cut length would make the
// server misread everything after it. The TLV waits in outgoing_ until the end of ProcessRequest.
void ybrelonEapClientFast::SendInnerEapPacket(const uint8_t* packet, size_t length) {
  if (length > 0xFFFF) return;
  AppendTlv(fast::kMandatory | fast::kEapPayload, std::span<const uint8_t>(packet, length));
}

void ybrelonEapClientFast::PresetMsChapV2Challenges(ybrelonEapClientMsChapV2& method) {
  method.PresetChallenges(server_challenge_, client_challenge_);
}

// The flag is checked by the callers in ProcessRequest, so the owner hears about a PAC once,
// either with the failure or with 0 after the handshake.
void ybrelonEapClientFast::ReportPacUse(uint32_t status) {
  pac_reported_ = true;
  info_->Observer()->ReportPacResult(status, no_i_id_ ? std::string() : pac_user_name_, a_id_info_, a_id_, pac_);
}

// Runs inside the TLS layer's handling of the Start packet. A return of -1 aborts and leaves the
// precise reason in final_status_. A return of 0 goes on, with a PAC if one was found and towards
// provisioning if the owner gave an empty one.
int ybrelonEapClientFast::LookUpPac(std::span<const uint8_t> start_data) {
  const fast::TlvSet start(start_data);
  if (start.Find(fast::kAId) == nullptr) {
    EnterFailure(kNoAuthorityId);
    return -1;
  }
  const auto a_id = start.Value(fast::kAId);
  a_id_.assign(a_id.begin(), a_id.end());
  a_id_info_ = Text(start.Value(fast::kAIdInfo));
  const std::string user = info_->GetUserName();
  std::vector<uint8_t> pac;
  if (!info_->Observer()->LookUpPac(user, a_id_info_, a_id_, pac)) {
    EnterFailure(kNoCredentials);
    return -1;
  }
  // pac_in_use_ stays false here, and StartTunnel later reads that as the sign to use the
  // provisioning client.
  if (pac.empty()) return 0;
  // The stored form is a whole PAC TLV, the same bytes StoreProvisionedPac hands out, so the outer
  // header is removed before the attributes can be read.
  const fast::TlvSet outer(pac);
  const fast::TlvSet attributes(outer.Value(fast::kPac));
  if (attributes.Find(fast::kPacKey) == nullptr || attributes.Find(fast::kPacOpaque) == nullptr) {
    EnterFailure(kBadPac);
    info_->Observer()->ReportPacResult(final_status_, user, a_id_info_, a_id_, pac);
    ybWipe(pac.data(), pac.size());
    return -1;
  }
  // The key is used as bare bytes, but the opaque part goes to the server together with its TLV
  // header.
  const auto key = attributes.Value(fast::kPacKey), opaque = attributes.Whole(fast::kPacOpaque);
  if (session_ == nullptr || ybSslFastSetSecondData(session_, key.data(), key.size()) != 0 ||
      ybSslFastSetHelloData(session_, opaque.data(), opaque.size()) != 0) {
    EnterFailure(kInternal);
    ybWipe(pac.data(), pac.size());
    return -1;
  }
  const fast::TlvSet pac_info(attributes.Value(fast::kPacInfo));
  no_i_id_ = pac_info.Find(fast::kIId) == nullptr;
  if (!no_i_id_) pac_user_name_ = user;
  // From here on the PAC's own authority fields replace those of the Start packet, so the later
  // report names the PAC by what is written in it.
  a_id_info_ = Text(pac_info.Value(fast::kAIdInfo));
  if (pac_info.Find(fast::kAId) != nullptr) {
    const auto info_a_id = pac_info.Value(fast::kAId);
    a_id_.assign(info_a_id.begin(), info_a_id.end());
  }
  // The spans and TLV sets above look into this buffer, so it is handed over after their last use.
  pac_ = std::move(pac);
  pac_in_use_ = true;
  return 0;
}

// Runs once, when the handshake is finished and before inner data is read. A PAC in use leads to
// the inner methods set in the identity, no PAC to the provisioning client. The tunnel's key block
// is then split up: 40 bytes start the key chain, and 16 each become the server and client
// challenges, 72 in all.
uint32_t ybrelonEapClientFast::StartTunnel() {
  phase_ = kTunnelUp;
  if (!inner_) {
    if (const uint32_t status = ybrelonEapClientTls::GetInterimStatus()) return status;
    ybrelonSuppIdentity* identity = info_ != nullptr ? info_->Identity() : nullptr;
    if (session_ == nullptr || identity == nullptr) return component_ | kInternal;
    if (pac_in_use_) {
      inner_ = std::make_unique<ybrelonFastAuthClientEap>(this, info_, &identity->methods.fast_inner);
    } else {
      inner_ = std::make_unique<ybrelonFastAuthClientEapInitialProvisioning>(this, info_);
    }
  }
  uint8_t material[72];
  if (ybSslFastGetKeySeed(session_, material, sizeof material) != 0) return component_ | kInternal;
  std::memcpy(s_imck_, material, 40);
  std::memcpy(server_challenge_, material + 40, 16);
  std::memcpy(client_challenge_, material + 56, 16);
  ybWipe(material, sizeof material);
  return 0;
}

// Moves the key chain on by one step. The first 32 bytes of the inner method's keys are mixed with
// S-IMCK; of the 60 bytes produced, 40 become the next S-IMCK and 20 the MAC key. Each call
// changes the chain, so a second call for the same binding would put the two ends out of step.
uint32_t ybrelonEapClientFast::CompoundKeys() {
  if (session_ == nullptr) return kInternal;
  // Zero-filled because the inner method may give no keys; the chain then still advances, with
  // defined input.
  uint8_t keys[64] = {};
  uint8_t isk[32] = {};
  if (inner_ && inner_->GetInnerKeys(keys)) std::memcpy(isk, keys, sizeof isk);
  uint8_t imck[60];
  const int result = ybSslFastTPrf(s_imck_, sizeof s_imck_, "Inner Methods Compound Keys", isk, sizeof isk, imck,
                                   sizeof imck);
  // On failure the old keys stay in place, so the state is not left half updated.
  if (result == 0) {
    std::memcpy(s_imck_, imck, 40);
    std::memcpy(cmk_, imck + 40, 20);
  }
  ybWipe(keys, sizeof keys);
  ybWipe(isk, sizeof isk);
  ybWipe(imck, sizeof imck);
  return result == 0 ? 0 : kInternal;
}

// The MAC covers the whole 60-byte TLV with its own 20-byte field taken as zero. So just the first
// 40 bytes are copied, and the caller's MAC field is not read.
void ybrelonEapClientFast::CompoundMac(const uint8_t* tlv, uint8_t out[20]) const {
  uint8_t input[fast::kCryptoBindingLength] = {};
  std::memcpy(input, tlv, 40);
  supplicant::HmacSha1(cmk_, sizeof cmk_, input, sizeof input, out);
}

// Hands a PAC received in the tunnel to the owner. The user name is passed only if the PAC info
// contains an I-ID. Spans into the tunnel data are valid during the call alone.
void ybrelonEapClientFast::StoreProvisionedPac(const fast::TlvSet& tlvs) {
  const auto whole = tlvs.Whole(fast::kPac);
  const fast::TlvSet attributes(tlvs.Value(fast::kPac));
  const fast::TlvSet pac_info(attributes.Value(fast::kPacInfo));
  const std::string user = pac_info.Find(fast::kIId) != nullptr ? info_->GetUserName() : std::string();
  const auto lifetime_bytes = pac_info.Value(fast::kPacLifetime);
  uint32_t lifetime = 0;
  if (lifetime_bytes.size() >= 4) {
    // Four bytes, high byte first: 00 09 3A 80 gives 604800. A missing or shorter field leaves 0.
    lifetime = (uint32_t{lifetime_bytes[0]} << 24) | (uint32_t{lifetime_bytes[1]} << 16) |
               (uint32_t{lifetime_bytes[2]} << 8) | lifetime_bytes[3];
  }
  const auto a_id = pac_info.Value(fast::kAId);
  info_->Observer()->StoreNewPac(user, Text(pac_info.Value(fast::kAIdInfo)),
                                 std::vector<uint8_t>(a_id.begin(), a_id.end()), whole, lifetime);
}

// Handles one decrypted message: first the inner EAP payload, then a result with its
// crypto-binding, then a new PAC. A non-zero return means a malformed or unexpected message. A
// failed authentication returns 0 instead, because its failure result still has to travel through
// the tunnel.
uint32_t ybrelonEapClientFast::ProcessTlvs(std::span<const uint8_t> data) {
  fast::TlvSet tlvs(data);
  for (uint16_t type : {fast::kResult, fast::kEapPayload, fast::kIntermediateResult, fast::kPac, fast::kCryptoBinding}) {
    tlvs.MarkHandled(type);
  }
  // The five types marked above are handled below; a mandatory TLV of another recorded type ends
  // the exchange, since the peer may not ignore it.
  if (tlvs.UnhandledMandatory() >= 0) return component_ | kUnexpected;

  if (tlvs.Find(fast::kEapPayload) != nullptr) {
    if (!inner_) return component_ | kInternal;
    const auto payload = tlvs.Value(fast::kEapPayload);
    if (payload.empty()) return component_ | kUnexpected;
    Packet p;
    if (!ParsePacket(payload.data(), payload.size(), p)) return component_ | kMalformed;
    if (p.code != kRequest) return component_ | kUnexpected;
    // Done before the result is looked at, so an inner method that finishes with this very packet
    // already counts when its final status is read.
    if (const uint32_t status = inner_->ProcessInnerEap(payload.data(), payload.size())) return status;
  }

  // A final result takes precedence over an intermediate one. The type found is remembered because
  // the answer must use the same one.
  uint16_t result_type = fast::kResult;
  const fast::Tlv* result = tlvs.Find(fast::kResult);
  if (result == nullptr) {
    result_type = fast::kIntermediateResult;
    result = tlvs.Find(fast::kIntermediateResult);
  }
  // No result means the inner method needs more rounds; its response is already queued.
  if (result == nullptr) return 0;
  const auto result_value = tlvs.Value(result_type);
  // 1 is success. A value shorter than two bytes reads as 0 and is so treated as a rejection.
  const uint16_t result_status = result_value.size() >= 2 ? FastBe16(result_value.data()) : 0;

  uint32_t reason = 0;
  if (inner_) {
    const uint32_t inner_status = inner_->GetInnerFinalStatus();
    // The inner method's own failure comes before the server's verdict: a server that reports
    // success cannot override an inner method that failed.
    if (!IsSuccess(inner_status)) reason = inner_status;
    GetName();
  }
  const fast::Tlv* binding = tlvs.Find(fast::kCryptoBinding);
  if (reason == 0) {
    if (result_status != 1) {
      reason = kRejected;
    } else if (!inner_ && phase_ != kSucceeded) {
      reason = kServerNotAuthenticated;
    } else if (binding != nullptr) {
      // The keys must advance before the MAC check below, because the server computed its MAC with
      // the new key. The inner client supplies part of the input, so it is released after this.
      reason = CompoundKeys();
    }
  }
  inner_.reset();

  uint8_t response[fast::kCryptoBindingLength];
  bool respond_binding = false;
  if (reason == 0) {
    if (binding == nullptr) {
      // The first success must come with a crypto-binding, which shows that the tunnel and the
      // inner method ended at the same server. Later results may do without.
      if (phase_ != kSucceeded) reason = kUnexpected;
    } else {
      const auto request = tlvs.Whole(fast::kCryptoBinding);
      if (request.size() < fast::kCryptoBindingLength) return component_ | kMalformed;
      const uint8_t* b = request.data();
      // Both version bytes must be 1, the subtype 0 (a request), and the last bit of the nonce
      // clear, which is what marks a request's nonce.
      if (b[5] != 1 || b[6] != 1 || b[7] != 0 || (b[39] & 1) != 0) return component_ | kUnexpected;
      uint8_t mac[20];
      CompoundMac(b, mac);
      // The comparison takes the same time wherever the first difference lies, so timing reveals
      // nothing about the right MAC.
      if (CRYPTO_memcmp(mac, b + 40, sizeof mac) != 0) {
        reason = kServerNotAuthenticated;
      } else {
        // Header of the response: mandatory type 12, length 56 (60 with the header), a reserved
        // byte, version 1 twice and subtype 1 for a response.
        const uint8_t head[8] = {0x80, 0x0C, 0, 56, 0, 1, 1, 1};
        std::memcpy(response, head, sizeof head);
        std::memcpy(response + 8, b + 8, 32);
        // The response's nonce is the request's with the last bit set: a final byte of 0x5A
        // becomes 0x5B.
        response[39] |= 1;
        // Computed last, since the MAC covers the header and the changed nonce.
        CompoundMac(response, response + 40);
        respond_binding = true;
      }
    }
  }

  if (reason != 0) {
    // The phase is failed from here, yet 0 is returned so that ProcessRequest still sends the
    // failure result, status 2. The next request gets the stored status.
    EnterFailure(reason);
    const uint8_t failure[2] = {0, 2};
    AppendTlv(fast::kMandatory | result_type, failure);
    return 0;
  }
  phase_ = kSucceeded;
  const uint8_t success[2] = {0, 1};
  AppendTlv(fast::kMandatory | result_type, success);
  if (respond_binding) outgoing_.insert(outgoing_.end(), response, response + sizeof response);
  if (tlvs.Find(fast::kPac) != nullptr) {
    // A nested acknowledgement attribute with a 2-byte value of 1, which tells the server that the
    // PAC was accepted.
    const uint8_t acknowledgement[6] = {0, fast::kPacAcknowledgement, 0, 2, 0, 1};
    AppendTlv(fast::kMandatory | fast::kPac, acknowledgement);
    StoreProvisionedPac(tlvs);
  }
  return 0;
}

// Each request passes through the TLS layer first, which may call LookUpPac on the way. Once the
// tunnel is open, inner data is read and processed, and whatever was queued is written back
// encrypted. Errors go through EnterFailure, so after one of them further requests return the same
// status.
uint32_t ybrelonEapClientFast::ProcessRequest(const uint8_t* packet, size_t length) {
  if (phase_ == kNew) phase_ = kTunnelSetUp;
  if (phase_ == kFailed) return final_status_;
  // What the last round queued has already been sent; without the clearing it would go out a
  // second time.
  ybWipe(outgoing_.data(), outgoing_.size());
  outgoing_.clear();

  if (const uint32_t status = ybrelonEapClientTls::ProcessRequest(packet, length)) {
    // If TLS fails before the PAC's outcome was reported, the PAC is blamed with this status, so
    // the owner can decide whether to keep it.
    if (pac_in_use_ && !pac_reported_) ReportPacUse(status);
    if (phase_ == kFailed) return final_status_;  // set by the PAC look-up
    return EnterFailure(status);
  }
  // With no version negotiated yet, 1 is taken, which is also the version the crypto-binding
  // requires.
  if (version_ < 0) version_ = 1;
  // Limited to the set-up phase, because an alert after the tunnel is up says nothing about the
  // PAC.
  if (phase_ == kTunnelSetUp && pac_in_use_ && !pac_reported_) {
    if (const uint32_t alert = TlsErrorStatus()) {
      ReportPacUse(alert);
    } else if (HandshakeFinished()) {
      ReportPacUse(0);
    }
  }
  if (TunnelOpen() && HandshakeFinished()) {
    // StartTunnel changes the phase, so later requests skip it; a second run would reset the key
    // chain to its start.
    if (phase_ == kTunnelSetUp) {
      if (const uint32_t status = StartTunnel()) return EnterFailure(status);
    }
    Scratch data(kInnerRoom);
    size_t length_read = 0;
    if (const uint32_t status = ReadInner(data.bytes.data(), data.bytes.size(), &length_read)) {
      return EnterFailure(status);
    }
    // The handshake's last message may bring no inner data; that is no error and leaves nothing to
    // process.
    if (length_read > 0) {
      if (const uint32_t status = ProcessTlvs(std::span<const uint8_t>(data.bytes.data(), length_read))) {
        return EnterFailure(status);
      }
    }
  }
  // Comes after all processing so that the inner response, result, binding and acknowledgement
  // leave in one write, in the order they were queued. It also carries the failure result when the
  // phase is already kFailed.
  if (TunnelOpen() && !outgoing_.empty()) {
    const uint32_t status = WriteInner(outgoing_.data(), outgoing_.size());
    ybWipe(outgoing_.data(), outgoing_.size());
    if (status != 0) return EnterFailure(status);
  }
  return 0;
}
