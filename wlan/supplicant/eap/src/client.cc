/*
 * Supplies EAP methods with the user's names, password and password hashes, and creates the method
 * object for an EAP type. The identity is copied in at construction; a missing password is asked
 * for through the observer when a method first needs it. The NT and LM hashes are computed on
 * demand and cached, so whatever replaces the password has to drop them too. The created methods
 * keep a plain pointer back to this object, which therefore must outlive them.
 */
#include "wlan/supplicant/eap/client.h"

#include <cctype>
#include <cstring>

#include "wlan/supplicant/api/text.h"
#include "wlan/supplicant/eap/fast.h"
#include "wlan/supplicant/eap/methods.h"
#include "wlan/supplicant/eap/peap.h"
#include "wlan/supplicant/eap/sim.h"
#include "wlan/supplicant/eap/ttls.h"
#include "wlan/supplicant/eap/tls_method.h"
#include "wlan/supplicant/kgl/des.h"
#include "wlan/supplicant/kgl/md.h"

// MD4 over the password as UTF-16 with the low byte first: "a" is hashed as the bytes 61 00. The
// bytes are split by hand so the result does not depend on the host's byte order, and both
// temporary copies are wiped.
void ybNtPasswordHash(std::string_view utf8_password, uint8_t out[16]) {
  std::u16string wide = ybUtf8ToUtf16(utf8_password);
  // Counts UTF-16 units, not characters: a character outside the basic plane takes two of the 256.
  if (wide.size() > 256) wide.resize(256);
  std::string bytes;
  bytes.reserve(wide.size() * 2);
  for (char16_t c : wide) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  kglMd4Digest(out, bytes.data(), bytes.size());
  ybWipe(wide.data(), wide.size() * sizeof(char16_t));
  ybWipe(bytes.data(), bytes.size());
}

// The password is upper-cased and cut or zero-padded to 14 bytes. Bytes 0 to 6 then form the DES
// key for output bytes 0 to 7, and bytes 7 to 13 the key for output bytes 8 to 15.
void ybLmPasswordHash(std::string_view password, uint8_t out[16]) {
  static constexpr uint8_t kStdText[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
  uint8_t upper[14] = {};
  for (size_t i = 0; i < password.size() && i < 14; ++i) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes above 0x7F may have as plain char.
    upper[i] = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(password[i])));
  }
  for (int half = 0; half < 2; ++half) {
    kglDesKeySchedule schedule;
    kglDesKeySetup7(upper + 7 * half, schedule, kglDesEncrypt);
    kglDesEncryptBlock(kStdText, out + 8 * half, schedule);
    ybWipe(schedule, sizeof schedule);
  }
  ybWipe(upper, sizeof upper);
}

ybrelonClientInfo::ybrelonClientInfo(ybrelonClientInfoObserver* observer, uint32_t resumption_timeout,
                                     ybrelonSuppIdentity* identity)
    : observer_(observer), resumption_timeout_(resumption_timeout), identity_(identity) {
  // Paired with the Release in the destructor, so the identity lives at least as long as this
  // object.
  if (identity_ != nullptr) identity_->AddRef();
  LoadIdentity();
}

ybrelonClientInfo::~ybrelonClientInfo() {
  ForgetHashes();
  if (identity_ != nullptr) identity_->Release();
}

void ybrelonClientInfo::ForgetHashes() {
  ybWipe(nt_hash_, sizeof nt_hash_);
  ybWipe(lm_hash_, sizeof lm_hash_);
  have_nt_hash_ = have_lm_hash_ = false;
}

// For "CORP\ann@realm" with no alternate name, the name without realm is "CORP\ann" and the name
// without domain is "ann". With no '@', find gives npos and substr keeps the whole name. An
// alternate name, if set, is the one that loses its domain.
void ybrelonClientInfo::LoadIdentity() {
  if (identity_ == nullptr) return;
  user_name_ = identity_->user_name;
  alternate_name_ = identity_->alternate_name;
  windows_name_ = identity_->windows_name;
  password_ = identity_->password;
  name_without_realm_ = user_name_.substr(0, user_name_.find('@'));
  const std::string& base = alternate_name_.empty() ? name_without_realm_ : alternate_name_;
  const size_t slash = base.rfind('\\');
  name_without_domain_ = slash == std::string::npos ? base : base.substr(slash + 1);
}

std::string ybrelonClientInfo::GetChallengeName() {
  return alternate_name_.empty() ? name_without_realm_ : alternate_name_;
}

std::string ybrelonClientInfo::GetWindowsName() {
  return windows_name_.empty() ? name_without_domain_ : windows_name_;
}

// Returns a pointer to a member that the next call overwrites, so callers copy what they keep. A
// typed answer is not stored in password_, so while that is empty another call prompts again.
const ybSecureString* ybrelonClientInfo::GetPassword() {
  effective_password_ = password_;
  if (effective_password_.Empty()) {
    if (auto answer = observer_->PromptPassword(kPasswordPromptSize)) effective_password_ = *answer;
  }
  return effective_password_.Empty() ? nullptr : &effective_password_;
}

// The cache also spares the user a second prompt. It is marked valid after hashing, so an
// unanswered prompt leaves it empty and a later call can try again.
bool ybrelonClientInfo::GetNtHash(uint8_t out[16]) {
  if (!have_nt_hash_) {
    const ybSecureString* password = GetPassword();
    if (password == nullptr) return false;
    ybNtPasswordHash(password->View(), nt_hash_);
    have_nt_hash_ = true;
  }
  std::memcpy(out, nt_hash_, 16);
  return true;
}

bool ybrelonClientInfo::GetLmHash(uint8_t out[16]) {
  if (!have_lm_hash_) {
    const ybSecureString* password = GetPassword();
    if (password == nullptr) return false;
    ybLmPasswordHash(password->View(), lm_hash_);
    have_lm_hash_ = true;
  }
  std::memcpy(out, lm_hash_, 16);
  return true;
}

std::optional<ybSecureString> ybrelonClientInfo::PromptChallenge(const uint8_t* text, size_t length) {
  return observer_->PromptChallengeAnswer(std::string_view(reinterpret_cast<const char*>(text), length));
}

std::optional<ybSecureString> ybrelonClientInfo::PromptToken() { return observer_->PromptTokenCode(); }

bool ybrelonClientInfo::PromptCredentials(std::string_view prompt, ybSecureString& first, ybSecureString& second) {
  if (!observer_->PromptCredentialPair(prompt, first, second)) return false;
  // The cached hashes belong to the old password; without this, GetNtHash would go on returning
  // them after the change.
  ForgetHashes();
  password_ = second;
  return true;
}

// Asks about the stored identity, not password_: a password typed during this exchange does not
// count as saved.
bool ybrelonClientInfo::IsPasswordSaved() {
  return identity_ != nullptr && identity_->password_state != ybrelonSuppIdentity::kPasswordNotSet;
}

void ybrelonClientInfo::ReportSuccess() { observer_->DeclareSuccess(); }

// The pointer matters for the token card alone, and null counts as false. Types not listed give
// nullptr, which callers have to test.
std::unique_ptr<ybrelonEapClient> ybrelonClientInfo::CreateEapClient(uint8_t type, const bool* password_in_gtc) {
  switch (type) {
    case eap::kTypeMd5:
      return std::make_unique<ybrelonEapClientMD5Challenge>(this);
    case eap::kTypeGtc:
      return std::make_unique<ybrelonEapClientGenericTokenCard>(this, password_in_gtc != nullptr && *password_in_gtc);
    case eap::kTypeLeap:
      return std::make_unique<ybrelonEapClientLeap>(this);
    case eap::kTypeMsChapV2:
      return std::make_unique<ybrelonEapClientMsChapV2>(this);
    case eap::kTypeTls:
      return std::make_unique<ybrelonEapClientTls>(this);
    case eap::kTypeTtls:
      return std::make_unique<ybrelonEapClientTtls>(this);
    case eap::kTypePeap:
      return std::make_unique<ybrelonEapClientPeap>(this);
    case eap::kTypeFast:
      return std::make_unique<ybrelonEapClientFast>(this);
    case eap::kTypeSim:
      return std::make_unique<ybrelonEapClientSim>(this);
    case eap::kTypeAka:
      return std::make_unique<ybrelonEapClientAka>(this);
    default:
      return nullptr;
  }
}
