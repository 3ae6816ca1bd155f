/*
 * Runs the client side of four EAP authentication methods: an MD5 challenge, a token card prompt,
 * MS-CHAP-V2 and LEAP. ProcessRequest parses an incoming packet, checks it and builds the reply in
 * response_, from which GetResponse copies it to the caller. The first two methods answer in one
 * step, while the other two keep a state that Initialize sets back to waiting for a challenge.
 * Credentials come from context_, and the hash and cipher steps of MS-CHAP-V2 and LEAP come from
 * radMschapUtility. Those two also derive key material from values the exchange leaves in their
 * members, so GetKeyMaterial belongs after a finished exchange.
 */
#include "wlan/supplicant/eap/methods.h"

#include <cstring>

#include "wlan/supplicant/api/text.h"
#include "wlan/supplicant/crypto/random.h"
#include "wlan/supplicant/kgl/md.h"

using namespace eap;

// A reply larger than capacity fails with *length untouched. With no reply pending the call
// succeeds and reports length 0, and the empty check keeps memcpy away from a possibly null data
// pointer.
uint32_t ybrelonEapClientBase::GetResponse(uint8_t* buffer, size_t capacity, size_t* length) {
  const auto& bytes = response_.Bytes();
  if (bytes.size() > capacity) return Fail(kInternal);
  if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
  *length = bytes.size();
  return 0;
}

// ---- EAP-MD5 --------------------------------------------------------------------------------

uint32_t ybrelonEapClientMD5Challenge::ProcessRequest(const uint8_t* bytes, size_t length) {
  Packet p;
  if (!ParsePacket(bytes, length, p) || p.code != kRequest) return Fail(kMalformed);
  // The first data byte gives the challenge size, so a size of 16 needs at least 17 bytes here.
  // Bytes after the challenge are accepted and ignored.
  if (p.data.empty() || p.data.size() < p.data[0] + 1u) return Fail(kMalformed);
  const ybSecureString* password = context_->GetPassword();
  if (password == nullptr) return Fail(kNoCredentials);
  uint8_t digest[16];
  kglMD5 md5;
  md5.Init();
  // The digest covers identifier, password and challenge in exactly this order; the server
  // computes the same sequence, so reordering the updates makes the answers differ.
  md5.Update(&p.identifier, 1);
  md5.Update(password->CStr(), password->Size());
  md5.Update(p.data.data() + 1, p.data[0]);
  md5.Final(digest);
  response_.Start(kResponse, p.identifier, p.type);
  // The reply mirrors the request layout: a size byte of 16, then the 16 digest bytes.
  response_.AppendByte(16);
  response_.Append(digest, sizeof digest);
  response_.Finish();
  ybWipe(&md5, sizeof md5);
  completed_ = true;
  return 0;
}

// ---- Generic Token Card ---------------------------------------------------------------------

ybrelonEapClientGenericTokenCard::~ybrelonEapClientGenericTokenCard() {
  // The last reply holds the password or token answer in clear, so it is overwritten before its
  // storage is released.
  ybWipe(response_.Bytes().data(), response_.Bytes().size());
}

// Answers with the saved password at most once, then asks the user. The flag is cleared after the
// first answer, so a second request, such as one sent after a refusal, goes to PromptChallenge
// with the server's text instead of repeating the same password.
uint32_t ybrelonEapClientGenericTokenCard::ProcessRequest(const uint8_t* bytes, size_t length) {
  Packet p;
  if (!ParsePacket(bytes, length, p)) return Fail(kMalformed);
  if (p.code != kRequest) return Fail(kUnexpected);
  std::optional<ybSecureString> answer;
  if (answer_with_password_ && context_->IsPasswordSaved()) {
    const ybSecureString* password = context_->GetPassword();
    if (password == nullptr) return Fail(kNoCredentials);
    answer.emplace(password->View());
  } else {
    answer = context_->PromptChallenge(p.data.data(), p.data.size());
    if (!answer) return Fail(kNoCredentials);
  }
  answer_with_password_ = false;
  // The old answer is wiped before Start reuses the buffer, since a shorter new answer might not
  // cover all of it.
  ybWipe(response_.Bytes().data(), response_.Bytes().size());
  response_.Start(kResponse, p.identifier, p.type);
  response_.Append(answer->CStr(), answer->Size());
  response_.Finish();
  completed_ = true;
  return 0;
}

// ---- EAP-MS-CHAP-V2 -------------------------------------------------------------------------

namespace {

constexpr uint8_t kOpChallenge = 1, kOpResponse = 2, kOpSuccess = 3, kOpFailure = 4, kOpChangePassword = 7;

}  // namespace

ybrelonEapClientMsChapV2::~ybrelonEapClientMsChapV2() {
  ybWipe(password_hash_, sizeof password_hash_);
  ybWipe(password_hash_hash_, sizeof password_hash_hash_);
  ybWipe(master_key_, sizeof master_key_);
}

uint32_t ybrelonEapClientMsChapV2::Initialize() {
  state_ = kWaitChallenge;
  completed_ = false;
  return 0;
}

// An acknowledged failure makes OnFailure return 0, because a reply has to go out. The real reason
// is kept in failure_status_ and surfaces here.
uint32_t ybrelonEapClientMsChapV2::GetFinalStatus() {
  if (state_ == kFailed) return failure_status_ != 0 ? failure_status_ : Fail(kInternal);
  return ybrelonEapClientBase::GetFinalStatus();
}

// Supplies both challenges from outside. OnChallenge then ignores the challenge in the packet,
// draws no random peer challenge and sends zeros in the peer challenge field.
void ybrelonEapClientMsChapV2::PresetChallenges(const uint8_t authenticator[16], const uint8_t peer[16]) {
  std::memcpy(authenticator_challenge_, authenticator, 16);
  std::memcpy(peer_challenge_, peer, 16);
  challenges_preset_ = true;
}

void ybrelonEapClientMsChapV2::StartResponse(const Packet& p) {
  identifier_ = p.identifier;
  request_type_ = p.type;
  response_.Start(kResponse, p.identifier, p.type);
}

// Dispatches on the opcode in data[0]; data[1] is the MS-CHAP identifier and data[2..3] the
// big-endian length. Clearing response_ first means a rejected packet leaves no earlier reply to
// be sent again. The length checks here are what let the handlers subtract 4 from ms_length
// without wrapping.
uint32_t ybrelonEapClientMsChapV2::ProcessRequest(const uint8_t* bytes, size_t length) {
  response_.Clear();
  Packet p;
  if (!ParsePacket(bytes, length, p) || p.code != kRequest) return Fail(kMalformed);
  if (p.data.size() < 4) return Fail(kMalformed);
  const uint16_t ms_length = static_cast<uint16_t>(p.data[2] << 8 | p.data[3]);
  // MS-Length counts the four header bytes it sits in: less is as malformed as more than came.
  if (ms_length < 4 || ms_length > p.data.size()) return Fail(kMalformed);
  switch (p.data[0]) {
    case kOpChallenge: return OnChallenge(p, ms_length);
    case kOpSuccess: return OnSuccess(p, ms_length);
    case kOpFailure: return OnFailure(p, ms_length);
    default: return Fail(kUnexpected);
  }
}

uint32_t ybrelonEapClientMsChapV2::OnChallenge(const Packet& p, uint16_t ms_length) {
  if (state_ != kWaitChallenge) return Fail(kUnexpected);
  // 21 bytes are the 4 header bytes, one size byte and the 16-byte challenge, so the copy from
  // offset 5 stays inside the packet.
  if (ms_length < 21) return Fail(kMalformed);
  if (p.data[4] != 16) return Fail(kUnexpected);
  // The hash goes to a local first, so password_hash_ keeps its old value unless both the hash and
  // the user name are available.
  uint8_t hash[16];
  if (!context_->GetNtHash(hash)) return Fail(kNoCredentials);
  user_name_ = context_->GetWindowsName();
  if (user_name_.empty()) {
    ybWipe(hash, sizeof hash);
    return Fail(kNoCredentials);
  }
  std::memcpy(password_hash_, hash, 16);
  ybWipe(hash, sizeof hash);
  if (!challenges_preset_) {
    std::memcpy(authenticator_challenge_, p.data.data() + 5, 16);
    if (supplicant::FillRandom(peer_challenge_, 16) == FALSE) return Fail(kInternal);
  }
  radMschapUtility::GenerateNtResponse(authenticator_challenge_, peer_challenge_, user_name_, password_hash_,
                                       nt_response_);
  StartResponse(p);
  response_.AppendByte(kOpResponse);
  response_.AppendByte(p.data[1]);
  // 54 is the 4 header bytes, the size byte and the 49-byte value, which is 16 peer challenge, 8
  // zero, 24 NT response and 1 flags byte. A 5-character user name gives 59.
  response_.AppendBe16(static_cast<uint16_t>(54 + user_name_.size()));
  response_.AppendByte(49);
  static constexpr uint8_t kZero[16] = {};
  response_.Append(challenges_preset_ ? kZero : peer_challenge_, 16);
  response_.Append(kZero, 8);
  response_.Append(nt_response_, 24);
  response_.AppendByte(0);
  response_.Append(user_name_.data(), user_name_.size());
  response_.Finish();
  // Remembered so that ChangePassword can pick an identifier different from this one.
  last_id_ = p.data[1];
  state_ = kResponseSent;
  return 0;
}

// Checks the server's proof before accepting success. The expected value is rebuilt from the same
// challenges, user name and NT response the last reply was based on, so those members must stay
// unchanged between sending and this call. A mismatch fails without a reply and leaves completed_
// unset.
uint32_t ybrelonEapClientMsChapV2::OnSuccess(const Packet& p, uint16_t ms_length) {
  if (state_ != kResponseSent && state_ != kChangeSent) return Fail(kUnexpected);
  kglMd4Digest(password_hash_hash_, password_hash_, 16);
  const std::string_view text(reinterpret_cast<const char*>(p.data.data()) + 4, ms_length - 4u);
  const auto received = radMschapUtility::ParseSuccessText(text);
  if (!received) return Fail(kUnexpected);
  uint8_t expected[20];
  radMschapUtility::GenerateAuthenticatorResponse(password_hash_hash_, nt_response_, peer_challenge_,
                                                  authenticator_challenge_, user_name_, expected);
  if (std::memcmp(expected, received->data(), 20) != 0) return Fail(kServerNotAuthenticated);
  StartResponse(p);
  response_.AppendByte(kOpSuccess);
  response_.Finish();
  completed_ = true;
  state_ = kSucceeded;
  return 0;
}

// Has three outcomes. Error 648 with version 3 starts a password change, unless one was already
// sent, which prevents a loop of changes. A failure that permits a retry returns its status with
// no reply and the state unchanged, unless acknowledge_failure_ is set. Otherwise the failure is
// acknowledged, the state becomes kFailed and the status is kept for GetFinalStatus.
uint32_t ybrelonEapClientMsChapV2::OnFailure(const Packet& p, uint16_t ms_length) {
  if (state_ != kResponseSent && state_ != kChangeSent) return Fail(kUnexpected);
  const std::string_view text(reinterpret_cast<const char*>(p.data.data()) + 4, ms_length - 4u);
  const auto failure = radMschapUtility::ParseFailureText(text);
  if (!failure) return Fail(kMalformed);
  const uint32_t status = Fail(radMschapUtility::FailureClass(failure->error));
  if (failure->error == 648 && state_ != kChangeSent) {
    if (failure->version == 3) return ChangePassword(p, *failure);
    return Fail(kUnexpected);
  }
  if (failure->retry && !acknowledge_failure_) return status;
  StartResponse(p);
  response_.AppendByte(kOpFailure);
  response_.Finish();
  failure_status_ = status;
  state_ = kFailed;
  return 0;
}

// Answers an expired password by sending the new one encrypted under the old hash, the old hash
// encrypted under the new one, and a fresh NT response. The server's new challenge arrives in the
// failure text and must be 16 bytes.
uint32_t ybrelonEapClientMsChapV2::ChangePassword(const Packet& p, const radMschapUtility::FailureText& failure) {
  if (failure.challenge.size() != 16) return Fail(kUnexpected);
  ybSecureString old_password, new_password;
  if (!context_->PromptCredentials(failure.message, old_password, new_password)) return Fail(kPasswordChangeRefused);
  uint8_t old_hash[16], new_hash[16];
  ybNtPasswordHash(old_password.View(), old_hash);
  ybNtPasswordHash(new_password.View(), new_hash);
  // The preset values no longer apply, as both challenges are replaced here.
  challenges_preset_ = false;
  std::memcpy(authenticator_challenge_, failure.challenge.data(), 16);
  uint8_t encrypted_password[516], encrypted_hash[16];
  std::u16string wide = ybUtf8ToUtf16(new_password.View());
  // The password is encrypted only if the peer challenge was drawn. The wide copy is wiped before
  // the result is tested, so both paths clear it.
  const bool drawn = supplicant::FillRandom(peer_challenge_, 16) != FALSE &&
                     radMschapUtility::NewPasswordEncryptedWithOldNtPasswordHash(wide, old_hash, encrypted_password);
  ybWipe(wide.data(), wide.size() * sizeof(char16_t));
  if (!drawn) {
    ybWipe(old_hash, sizeof old_hash);
    ybWipe(new_hash, sizeof new_hash);
    return Fail(kInternal);
  }
  radMschapUtility::OldNtPasswordHashEncryptedWithNewNtPasswordHash(old_hash, new_hash, encrypted_hash);
  // From here on the new password's hash is the current one. OnSuccess and GetKeyMaterial both
  // derive from it, so the server's proof and the keys match the changed password.
  std::memcpy(password_hash_, new_hash, 16);
  radMschapUtility::GenerateNtResponse(authenticator_challenge_, peer_challenge_, user_name_, password_hash_,
                                       nt_response_);
  ybWipe(old_hash, sizeof old_hash);
  ybWipe(new_hash, sizeof new_hash);
  // The identifier must differ from the one in the first response. If both are 7, 8 is sent; 255
  // wraps to 0 through the cast.
  const uint8_t id = static_cast<uint8_t>(p.data[1] == last_id_ ? p.data[1] + 1 : p.data[1]);
  StartResponse(p);
  response_.AppendByte(kOpChangePassword);
  response_.AppendByte(id);
  // 586 adds up the 4 header bytes, 516 for the password, 16 for the hash, 16 peer challenge, 8
  // zero, 24 NT response and 2 flags bytes.
  response_.AppendBe16(586);
  response_.Append(encrypted_password, sizeof encrypted_password);
  response_.Append(encrypted_hash, sizeof encrypted_hash);
  response_.Append(peer_challenge_, 16);
  static constexpr uint8_t kZero[8] = {};
  response_.Append(kZero, 8);
  response_.Append(nt_response_, 24);
  response_.AppendBe16(0);
  response_.Finish();
  state_ = kChangeSent;
  return 0;
}

// Puts the receive key in bytes 0 to 15, the send key in 16 to 31 and zeros in the rest. It hashes
// password_hash_ again, so it does not depend on OnSuccess having filled password_hash_hash_.
bool ybrelonEapClientMsChapV2::GetKeyMaterial(uint8_t out[64]) {
  kglMd4Digest(password_hash_hash_, password_hash_, 16);
  radMschapUtility::GetMasterKey(password_hash_hash_, nt_response_, master_key_);
  std::memset(out, 0, 64);
  radMschapUtility::GetAsymmetricStartKey(master_key_, false, out);
  radMschapUtility::GetAsymmetricStartKey(master_key_, true, out + 16);
  return true;
}

// ---- LEAP -----------------------------------------------------------------------------------

ybrelonEapClientLeap::~ybrelonEapClientLeap() { ybWipe(&keys_, sizeof keys_); }

uint32_t ybrelonEapClientLeap::Initialize() {
  completed_ = false;
  state_ = kWaitChallenge;
  return 0;
}

// Data is a version byte of 1, an unused byte, a count and then count bytes, so a count of 24
// needs at least 27. Returns a bare reason, which ProcessRequest passes through Fail.
uint32_t ybrelonEapClientLeap::Check(const uint8_t* bytes, size_t length, uint8_t code, Packet& p) const {
  if (!ParsePacket(bytes, length, p) || p.data.size() < 3 || p.data[2] + 3u > p.data.size()) return kMalformed;
  if (p.code != code || p.data[0] != 1) return kUnexpected;
  return 0;
}

void ybrelonEapClientLeap::Build(uint8_t code, uint8_t identifier, const uint8_t* bytes, uint8_t count) {
  response_.Start(code, identifier, leap_type_);
  response_.AppendByte(1);
  response_.AppendByte(0);
  response_.AppendByte(count);
  response_.Append(bytes, count);
  const std::string name = context_->GetUserName();
  response_.Append(name.data(), name.size());
  response_.Finish();
}

// Any failed step moves to kFinished, so later packets are refused as unexpected until Initialize
// runs again.
uint32_t ybrelonEapClientLeap::ProcessRequest(const uint8_t* bytes, size_t length) {
  response_.Clear();
  const uint32_t reason = Step(bytes, length);
  if (reason == 0) return 0;
  state_ = kFinished;
  return Fail(reason);
}

// Authenticates in both directions. The client answers the server's 8-byte challenge, waits for a
// success packet, then sends its own challenge and checks the 24-byte answer. Each state accepts
// one kind of packet, and the values gathered in keys_ later feed GetKeyMaterial.
uint32_t ybrelonEapClientLeap::Step(const uint8_t* bytes, size_t length) {
  Packet p;
  switch (state_) {
    case kWaitChallenge: {
      if (uint32_t r = Check(bytes, length, kRequest, p)) return r;
      if (p.data[2] != 8) return kUnexpected;
      leap_type_ = p.type;
      std::memcpy(keys_.server_challenge, p.data.data() + 3, 8);
      uint8_t hash[16];
      if (!context_->GetNtHash(hash)) return kNoCredentials;
      radMschapUtility::ChallengeResponse(keys_.server_challenge, hash, keys_.client_response);
      ybWipe(hash, sizeof hash);
      Build(kResponse, p.identifier, keys_.client_response, 24);
      state_ = kResponseSent;
      return 0;
    }
    case kResponseSent: {
      // Only the header is parsed, since EAP success and failure packets carry no type or data.
      if (!ParseHeader(bytes, length, p)) return kMalformed;
      if (p.code == kFailure) return kRejected;
      if (p.code != kSuccessCode) return kUnexpected;
      if (supplicant::FillRandom(keys_.client_challenge, 8) == FALSE) return kInternal;
      // The roles turn round here: the client sends a request, reusing the identifier of the
      // success packet.
      Build(kRequest, p.identifier, keys_.client_challenge, 8);
      challenge_identifier_ = p.identifier;
      state_ = kChallengeSent;
      return 0;
    }
    case kChallengeSent: {
      if (uint32_t r = Check(bytes, length, kResponse, p)) return r;
      // A response of another type is skipped without error: the state stays, and the cleared
      // response_ leaves nothing to send.
      if (p.type != leap_type_) return 0;
      if (p.data[2] != 24) return kUnexpected;
      uint8_t hash[16];
      if (!context_->GetNtHash(hash)) return kNoCredentials;
      // The server's answer is keyed with the hash of the password hash, whereas the client's was
      // keyed with the password hash itself.
      kglMd4Digest(keys_.password_hash_hash, hash, 16);
      ybWipe(hash, sizeof hash);
      radMschapUtility::ChallengeResponse(keys_.client_challenge, keys_.password_hash_hash, keys_.server_response);
      if (std::memcmp(keys_.server_response, p.data.data() + 3, 24) != 0) return kServerNotAuthenticated;
      state_ = kFinished;
      completed_ = true;
      context_->ReportSuccess();
      return 0;
    }
    default:
      return kUnexpected;
  }
}

bool ybrelonEapClientLeap::GetKeyMaterial(uint8_t out[64]) {
  if (!completed_) return false;
  // The key is the MD5 of keys_ as it lies in memory, so changing the order, size or padding of
  // its members changes the key. The digest fills the first 16 bytes of out.
  kglMD5::Digest(out, &keys_, sizeof keys_);
  return true;
}
