// The EAP-SIM and EAP-AKA peers.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "wlan/supplicant/eap/sim.h"

using namespace eap;
using Next = radEapSimPayloadParser::Next;

namespace {

// Gives the type back for the three identity requests and 0 for anything else, so the result
// doubles as a flag: both callers take 0 as no request seen.
uint8_t IdentityRequestOf(uint8_t type) {
  return type == sim::kAtPermanentIdReq || type == sim::kAtAnyIdReq || type == sim::kAtFullauthIdReq ? type : 0;
}

// The text of an identity attribute (actual length in the field): at least `minimum` bytes,
// within the attribute and with no zero byte among them.
std::optional<std::string> IdentityText(const radEapSimPayloadParser& p, size_t minimum) {
  const size_t n = p.Field();
  const auto data = p.Data();
  // The data may include padding after the text: with a field of 5 and 8 data bytes, the first 5
  // are the text and the last 3 are not looked at.
  if (n < minimum || n > data.size()) return std::nullopt;
  if (std::find(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n), 0) != data.begin() + static_cast<std::ptrdiff_t>(n)) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(data.data()), n);
}

}  // namespace

// The base keeps a reference to a crypto object that belongs to the derived class and is not
// constructed yet at this point, so nothing here may call into it. identity_ begins as the
// identity already sent; AnswerIdentityRequest replaces it.
ybrelonEapClientSimAkaBase::ybrelonEapClientSimAkaBase(ybrelonClientAuthContext* context, uint8_t eap_type,
                                                       uint32_t component, radEapSimAkaCryptoBase& crypto)
    : ybrelonEapClientBase(context, component), crypto_base_(crypto), eap_type_(eap_type),
      identity_(context->GetIdentitySent()) {}

ybrelonEapClientSimAkaBase::~ybrelonEapClientSimAkaBase() { OPENSSL_cleanse(msk_.data(), msk_.size()); }

// A reason that already has a component in its top byte passes unchanged; a bare one gets this
// method's.
uint32_t ybrelonEapClientSimAkaBase::Status(uint32_t reason) const {
  return (reason & 0xFF000000) != 0 ? reason : component_ | reason;
}

bool ybrelonEapClientSimAkaBase::GetKeyMaterial(uint8_t out[64]) {
  if (msk_.size() != 64) return false;
  std::memcpy(out, msk_.data(), 64);
  return true;
}

// Reads the key from the PRF, so it has to follow DeriveKeys or DeriveReauthKeys in the same
// exchange.
void ybrelonEapClientSimAkaBase::TakeMsk() {
  msk_.assign(64, 0);
  crypto_base_.PrfRead(msk_.data(), 64);
}

// The attribute starts at mac_offset with 4 bytes of header, so the 16-byte code sits at
// mac_offset + 4. extra is data that is authenticated but not in the packet, such as the SIM
// nonce. Without valid keys the answer is false, so callers need no check of their own.
bool ybrelonEapClientSimAkaBase::VerifyMac(const radEapSimParser& p, size_t mac_offset, const uint8_t* extra,
                                           size_t extra_length) const {
  if (!crypto_base_.KeysValid()) return false;
  uint8_t mac[16];
  crypto_base_.ComputeMac(mac, p.Packet(), p.Length(), mac_offset + 4, extra, extra_length);
  // Compared in constant time, so timing tells nothing about how many bytes matched.
  return CRYPTO_memcmp(mac, p.Packet() + mac_offset + 4, 16) == 0;
}

// Dispatches on the subtype: notification and reauthentication are common to both methods, while
// identity round and challenge subtypes are accepted only for the matching eap_type_. The
// identifier and type byte are saved first because the handlers build their responses from them.
uint32_t ybrelonEapClientSimAkaBase::ProcessRequest(const uint8_t* packet, size_t length) {
  Out().clear();
  radEapSimParser p;
  if (length < 8 || !p.ReadHeader(packet, length)) return Status(kMalformed);
  if (p.Code() != kRequest) return Status(kUnexpected);
  identifier_ = p.Identifier();
  type_byte_ = p.EapType();
  const uint8_t subtype = p.Subtype();
  uint32_t result;
  if (subtype == sim::kNotification) {
    result = OnNotification(p);
  } else if (subtype == sim::kReauthentication) {
    result = OnReauthentication(p);
  } else if ((eap_type_ == kTypeSim && subtype == sim::kSimStart) ||
             (eap_type_ == kTypeAka && subtype == sim::kAkaIdentity)) {
    result = OnIdentityRound(p);
  } else if ((eap_type_ == kTypeSim && subtype == sim::kSimChallenge) ||
             (eap_type_ == kTypeAka && subtype == sim::kAkaChallenge)) {
    result = OnChallenge(p);
  } else {
    result = Status(kUnexpected);
  }
  // Handlers write to Out() as they go, so a failure may leave half a response behind.
  if (result != 0) Out().clear();
  return result;
}

// Tries identities from least to most revealing and falls through when one was already used or is
// not stored. An any-identity request tries the reauthentication identity, then the pseudonym,
// then the permanent one; a full-authentication request starts at the pseudonym. Each flag lets
// its kind go out once, so a server that keeps asking runs into kUnexpected at the permanent step.
// The identity sent also becomes identity_, which the later rounds hand to the crypto object.
uint32_t ybrelonEapClientSimAkaBase::AnswerIdentityRequest(uint8_t request, bool& reauth_sent) {
  reauth_sent = false;
  // A round without a request is accepted only as the first one, and it closes all three kinds.
  if (request == 0) {
    if (any_id_answered_ || fullauth_id_answered_ || permanent_id_answered_) return Status(kUnexpected);
    any_id_answered_ = fullauth_id_answered_ = permanent_id_answered_ = true;
    return 0;
  }
  uint32_t status = 0;
  std::optional<std::string> identity;
  if (request == sim::kAtAnyIdReq) {
    if (!any_id_answered_ && (identity = context_->GetSimIdentity(eap_type_, sim::kReauthIdentity, &status))) {
      any_id_answered_ = true;
      reauth_sent = true;
    } else {
      request = sim::kAtFullauthIdReq;
    }
  }
  if (request == sim::kAtFullauthIdReq) {
    if (!fullauth_id_answered_ && (identity = context_->GetSimIdentity(eap_type_, sim::kPseudonym, &status))) {
      fullauth_id_answered_ = true;
    } else {
      request = sim::kAtPermanentIdReq;
    }
  }
  if (request == sim::kAtPermanentIdReq) {
    if (permanent_id_answered_) return Status(kUnexpected);
    identity = context_->GetSimIdentity(eap_type_, sim::kPermanentIdentity, &status);
    if (!identity) return Status(status != 0 ? status : kNoCredentials);
    permanent_id_answered_ = true;
    context_->StoreSimIdentity(eap_type_, sim::kPseudonym, nullptr);
  }
  // The field holds the true length, because the text is padded afterwards.
  sim::WriteAttribute(Out(), sim::kAtIdentity, static_cast<uint16_t>(identity->size()), identity->size());
  sim::AppendPadded(Out(), reinterpret_cast<const uint8_t*>(identity->data()), identity->size());
  identity_ = *identity;
  return 0;
}

// Both identities are collected first and stored only when the whole block has parsed, so a
// malformed block changes nothing the host has stored. A pseudonym needs at least 2 bytes and no
// at sign, a reauthentication identity at least 3 bytes.
uint32_t ybrelonEapClientSimAkaBase::ReadEncryptedIdentities(const radEapSimParser& p, bool allow_pseudonym) {
  auto plain = p.Decrypt(crypto_base_);
  if (!plain) return Status(kUnexpected);
  radEapSimEncrDataParser e;
  e.SetPayload(plain->data(), plain->size());
  std::optional<std::string> pseudonym, reauth_id;
  uint32_t result = 0;
  for (Next n; result == 0 && (n = e.NextAttribute()) != Next::kEnd;) {
    if (n == Next::kMalformed) {
      result = Status(kMalformed);
    } else if (e.Type() == sim::kAtNextPseudonym && allow_pseudonym) {
      pseudonym = IdentityText(e, 2);
      if (!pseudonym || pseudonym->find('@') != std::string::npos) result = Status(kMalformed);
    } else if (e.Type() == sim::kAtNextReauthId) {
      if (!(reauth_id = IdentityText(e, 3))) result = Status(kMalformed);
    } else if (e.Type() < 128) {
      // Attribute types below 128 must be understood by the peer; unknown ones from 128 up are
      // skipped. The other attribute loops here follow the same rule.
      result = Status(kUnexpected);
    }
  }
  OPENSSL_cleanse(plain->data(), plain->size());
  if (result != 0) return result;
  if (pseudonym) context_->StoreSimIdentity(eap_type_, sim::kPseudonym, &*pseudonym);
  if (reauth_id) context_->StoreSimIdentity(eap_type_, sim::kReauthIdentity, &*reauth_id);
  return 0;
}

// Once keys exist a notification must carry a valid MAC, and the code is reported to the host only
// after that check. Encrypted data is refused with or without keys.
uint32_t ybrelonEapClientSimAkaBase::OnNotification(radEapSimParser& p) {
  std::optional<size_t> mac;
  std::optional<uint16_t> code;
  for (Next n; (n = p.NextAttribute()) != Next::kEnd;) {
    if (n == Next::kMalformed) return Status(kMalformed);
    if (p.Type() == sim::kAtMac) {
      if (mac || p.ByteLength() != 20) return Status(kUnexpected);
      mac = p.PacketOffset();
    } else if (p.Type() == sim::kAtNotification) {
      // RFC 4186 10.18: the code is the 16-bit field of a 4-byte attribute.
      if (code || p.ByteLength() != 4) return Status(kMalformed);
      code = p.Field();
    } else if (p.Type() < 128) {
      return Status(kUnexpected);
    }
  }
  if (p.HasEncryptedData() || !code) return Status(kUnexpected);
  const bool keyed = crypto_base_.KeysValid();
  if (keyed) {
    if (!mac) return Status(kUnexpected);
    if (!VerifyMac(p, *mac, nullptr, 0)) return Status(kServerNotAuthenticated);
  }
  context_->ReportSimNotification(*code);
  sim::StartResponse(Out(), identifier_, type_byte_, sim::kNotification);
  if (keyed) {
    sim::AddMac(Out(), crypto_base_, nullptr, 0);
  } else {
    Out()[2] = 0;
    Out()[3] = static_cast<uint8_t>(Out().size());
  }
  return 0;
}

// Handles fast reauthentication from the stored record, without running the card. The order is:
// spend the stored identity, restore the keys, advance the stored counter, check the MAC, and only
// then decrypt and use the contents. completed_ and the MSK are set only when the counter is
// accepted.
uint32_t ybrelonEapClientSimAkaBase::OnReauthentication(radEapSimParser& p) {
  crypto_base_.SetIdentity(identity_);
  // A reauthentication identity is good for one use, so it is forgotten even if this exchange
  // fails; the server may send a new one in the encrypted data.
  context_->StoreSimIdentity(eap_type_, sim::kReauthIdentity, nullptr);
  std::optional<size_t> mac;
  for (Next n; (n = p.NextAttribute()) != Next::kEnd;) {
    if (n == Next::kMalformed) return Status(kMalformed);
    if (p.Type() == sim::kAtMac) {
      if (mac || p.ByteLength() != 20) return Status(kUnexpected);
      mac = p.PacketOffset();
    } else if (p.Type() < 128) {
      return Status(kUnexpected);
    }
  }
  if (!mac || !p.HasEncryptedData()) return Status(kUnexpected);

  std::vector<uint8_t> record;
  uint32_t status = 0;
  const bool found = context_->GetSimReauthRecord(eap_type_, record, &status);
  // A record of another size is none of this method's.
  if (!found || record.size() != sim::kReauthRecordSize || !crypto_base_.RestoreReauthRecord(record)) {
    OPENSSL_cleanse(record.data(), record.size());
    return Status(status != 0 ? status : kUnexpected);
  }
  OPENSSL_cleanse(record.data(), record.size());
  // With a stored counter of 4 the server has to send 5 or more.
  const uint16_t expected = static_cast<uint16_t>(crypto_base_.Counter() + 1);
  {
    auto stored = crypto_base_.ReauthRecord(expected);
    // The advanced counter is stored before the MAC check, so a request that fails later has still
    // used up its number.
    context_->StoreSimReauthRecord(eap_type_, stored);
    OPENSSL_cleanse(stored.data(), stored.size());
  }
  if (!VerifyMac(p, *mac, nullptr, 0)) return Status(kServerNotAuthenticated);

  auto plain = p.Decrypt(crypto_base_);
  if (!plain) return Status(kUnexpected);
  radEapSimEncrDataParser e;
  e.SetPayload(plain->data(), plain->size());
  std::optional<uint16_t> counter;
  std::optional<std::array<uint8_t, 16>> nonce_s;
  std::optional<std::string> reauth_id;
  uint32_t result = 0;
  for (Next n; result == 0 && (n = e.NextAttribute()) != Next::kEnd;) {
    if (n == Next::kMalformed) {
      result = Status(kMalformed);
    } else if (e.Type() == sim::kAtCounter) {
      if (counter || e.ByteLength() != 4 || e.Field() == 0) result = Status(kUnexpected);
      counter = e.Field();
    } else if (e.Type() == sim::kAtNonceS) {
      if (nonce_s || e.ByteLength() != 20) {
        result = Status(kUnexpected);
      } else {
        nonce_s.emplace();
        std::memcpy(nonce_s->data(), e.Data().data(), 16);
      }
    } else if (e.Type() == sim::kAtNextReauthId) {
      if (!(reauth_id = IdentityText(e, 3))) result = Status(kUnexpected);
    } else if (e.Type() < 128) {
      result = Status(kUnexpected);
    }
  }
  OPENSSL_cleanse(plain->data(), plain->size());
  if (result == 0 && (!counter || !nonce_s)) result = Status(kUnexpected);
  if (result != 0) return result;
  if (reauth_id) context_->StoreSimIdentity(eap_type_, sim::kReauthIdentity, &*reauth_id);

  std::vector<uint8_t> attributes;
  sim::WriteAttribute(attributes, sim::kAtCounter, *counter, 0);
  bool complete = false;
  // With 5 expected, a counter of 3 is too small: the response says so, no MSK is taken and
  // completed_ is not set. A counter of 5 needs no second store, while 7 is stored again so that
  // the next exchange expects 8.
  if (*counter < expected) {
    sim::WriteAttribute(attributes, sim::kAtCounterTooSmall, 0, 0);
    crypto_base_.InvalidateKeys();
  } else {
    if (*counter > expected) {
      auto stored = crypto_base_.ReauthRecord(*counter);
      context_->StoreSimReauthRecord(eap_type_, stored);
      OPENSSL_cleanse(stored.data(), stored.size());
    }
    crypto_base_.SetCounter(*counter);
    crypto_base_.DeriveReauthKeys(*counter, nonce_s->data());
    TakeMsk();
    complete = true;
  }
  sim::StartResponse(Out(), identifier_, type_byte_, sim::kReauthentication);
  // Without a response there must be no key to hand out, so the MSK goes too.
  if (!sim::Encrypt(std::move(attributes), Out(), crypto_base_, random_)) {
    OPENSSL_cleanse(msk_.data(), msk_.size());
    msk_.clear();
    return Status(kInternal);
  }
  // The server's nonce goes into the MAC as extra data, which ties this response to its request.
  sim::AddMac(Out(), crypto_base_, nonce_s->data(), 16);
  completed_ = complete;
  return 0;
}

// ---- EAP-SIM --------------------------------------------------------------------------------

ybrelonEapClientSim::ybrelonEapClientSim(ybrelonClientAuthContext* context)
    : ybrelonEapClientSimAkaBase(context, kTypeSim, 0x0D000000, crypto_) {}

// Needs exactly one version list and takes at most one identity request. The nonce and version
// attributes are left out when a reauthentication identity was sent, because no full
// authentication is started then; if the server asks again and gets another identity, that round
// creates a fresh nonce.
uint32_t ybrelonEapClientSim::OnIdentityRound(radEapSimParser& p) {
  static constexpr uint16_t kSupported[] = {1};
  uint8_t request = 0;
  bool have_list = false;
  for (Next n; (n = p.NextAttribute()) != Next::kEnd;) {
    if (n == Next::kMalformed) return Status(kMalformed);
    if (const uint8_t r = IdentityRequestOf(p.Type())) {
      if (request != 0) return Status(kUnexpected);
      request = r;
    } else if (p.Type() == sim::kAtVersionList) {
      // The field gives the list length in bytes without padding, 2 for each version. A field of 4
      // over 00 02 00 01 offers versions 2 and 1, and 1 is selected.
      const size_t actual = p.Field();
      if (have_list || actual % 2 != 0 || actual > p.Data().size()) return Status(kUnexpected);
      have_list = true;
      const auto list = p.Data().first(actual);
      uint16_t selected = 0;
      // The outer loop follows this client's order, so its preference wins over the server's.
      for (uint16_t wanted : kSupported) {
        for (size_t i = 0; i < actual && selected == 0; i += 2) {
          if ((list[i] << 8 | list[i + 1]) == wanted) selected = wanted;
        }
        if (selected != 0) break;
      }
      if (selected == 0) return Status(kUnexpected);
      selected_version_ = selected;
      crypto_.SetVersions(list, selected);
    } else if (p.Type() < 128) {
      return Status(kUnexpected);
    }
  }
  if (!have_list) return Status(kUnexpected);
  sim::StartResponse(Out(), identifier_, type_byte_, sim::kSimStart);
  bool reauth_sent = false;
  if (const uint32_t status = AnswerIdentityRequest(request, reauth_sent)) return status;
  if (!reauth_sent) {
    if (supplicant::FillRandom(nonce_mt_, sizeof nonce_mt_, random_) == FALSE) return Status(kInternal);
    crypto_.SetNonceMt(nonce_mt_);
    sim::WriteAttribute(Out(), sim::kAtNonceMt, 0, 16);
    Out().insert(Out().end(), nonce_mt_, nonce_mt_ + 16);
    sim::WriteAttribute(Out(), sim::kAtSelectedVersion, selected_version_, 0);
  }
  Out()[2] = static_cast<uint8_t>(Out().size() >> 8);
  Out()[3] = static_cast<uint8_t>(Out().size());
  return 0;
}

// Full authentication: the card's results give the keys, the keys check the server's MAC, and only
// after that are identities, record and MSK taken over. A failed MAC or a bad encrypted block
// invalidates the keys again.
uint32_t ybrelonEapClientSim::OnChallenge(radEapSimParser& p) {
  crypto_.SetIdentity(identity_);
  context_->StoreSimIdentity(eap_type_, sim::kReauthIdentity, nullptr);
  std::optional<std::span<const uint8_t>> rands;
  std::optional<size_t> mac;
  for (Next n; (n = p.NextAttribute()) != Next::kEnd;) {
    if (n == Next::kMalformed) return Status(kMalformed);
    if (p.Type() == sim::kAtRand) {
      if (rands || p.Data().size() % 16 != 0) return Status(kUnexpected);
      rands = p.Data();
    } else if (p.Type() == sim::kAtMac) {
      if (mac || p.ByteLength() != 20) return Status(kUnexpected);
      mac = p.PacketOffset();
    } else if (p.Type() < 128) {
      return Status(kUnexpected);
    }
  }
  if (!rands || !mac) return Status(kUnexpected);
  const size_t n = rands->size() / 16;
  // n counts 16-byte challenges: 48 bytes are 3, the most allowed.
  if (n > 3) return Status(kUnexpected);
  if (n < kMinimumRands) return Status(kServerNotAuthenticated);
  // A repeated challenge would add no new key material, so each pair is compared and a match is
  // treated as an unauthenticated server.
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      if (std::memcmp(rands->data() + 16 * i, rands->data() + 16 * j, 16) == 0) return Status(kServerNotAuthenticated);
    }
  }
  crypto_.SetRands(rands->data(), n);

  std::vector<uint8_t> result;
  uint32_t status = 0;
  if (!context_->RunSimAlgorithm(eap_type_, crypto_.BuildHostRequest(), result, &status)) {
    return Status(status != 0 ? status : kInternal);
  }
  if (crypto_.ImportHostResult(result.data(), result.size(), sim::kResultSim)) crypto_.DeriveKeys();
  OPENSSL_cleanse(result.data(), result.size());
  // The nonce sent in the start round is part of the MAC, so a challenge made for another nonce
  // does not verify.
  if (!VerifyMac(p, *mac, nonce_mt_, 16)) {
    crypto_.InvalidateKeys();
    return Status(kServerNotAuthenticated);
  }
  if (p.HasEncryptedData()) {
    if (const uint32_t r = ReadEncryptedIdentities(p, true)) {
      crypto_.InvalidateKeys();
      return r;
    }
  }
  crypto_.SetCounter(0);
  {
    // Stored with counter 0, so the first reauthentication expects 1.
    auto stored = crypto_.ReauthRecord(0);
    context_->StoreSimReauthRecord(eap_type_, stored);
    OPENSSL_cleanse(stored.data(), stored.size());
  }
  TakeMsk();
  sim::StartResponse(Out(), identifier_, type_byte_, sim::kSimChallenge);
  // Each challenge gave a 4-byte SRES, so 3 challenges add 12 bytes to the MAC; they are not sent
  // themselves.
  sim::AddMac(Out(), crypto_, crypto_.Sres(), 4 * n);
  completed_ = true;
  return 0;
}

// ---- EAP-AKA --------------------------------------------------------------------------------

ybrelonEapClientAka::ybrelonEapClientAka(ybrelonClientAuthContext* context)
    : ybrelonEapClientSimAkaBase(context, kTypeAka, 0x0E000000, crypto_) {}

uint32_t ybrelonEapClientAka::OnIdentityRound(radEapSimParser& p) {
  uint8_t request = 0;
  for (Next n; (n = p.NextAttribute()) != Next::kEnd;) {
    if (n == Next::kMalformed) return Status(kMalformed);
    if (const uint8_t r = IdentityRequestOf(p.Type())) {
      if (request != 0) return Status(kUnexpected);
      request = r;
    } else if (p.Type() < 128) {
      return Status(kUnexpected);
    }
  }
  sim::StartResponse(Out(), identifier_, type_byte_, sim::kAkaIdentity);
  bool reauth_sent = false;
  if (const uint32_t status = AnswerIdentityRequest(request, reauth_sent)) return status;
  Out()[2] = static_cast<uint8_t>(Out().size() >> 8);
  Out()[3] = static_cast<uint8_t>(Out().size());
  return 0;
}

// The card judges the challenge first, so there are three ways out: a synchronization failure and
// a rejection each return 0 with a response but do not set completed_, and only the normal path
// goes on to keys, MAC and MSK.
uint32_t ybrelonEapClientAka::OnChallenge(radEapSimParser& p) {
  crypto_.SetIdentity(identity_);
  context_->StoreSimIdentity(eap_type_, sim::kReauthIdentity, nullptr);
  const uint8_t *rand = nullptr, *autn = nullptr;
  std::optional<size_t> mac;
  for (Next n; (n = p.NextAttribute()) != Next::kEnd;) {
    if (n == Next::kMalformed) return Status(kMalformed);
    if (p.Type() == sim::kAtRand || p.Type() == sim::kAtAutn) {
      // One slot reference lets both attributes share the duplicate and length checks: 4 bytes of
      // header and 16 of value.
      const uint8_t*& slot = p.Type() == sim::kAtRand ? rand : autn;
      if (slot != nullptr || p.ByteLength() != 20) return Status(kUnexpected);
      slot = p.Data().data();
    } else if (p.Type() == sim::kAtMac) {
      if (mac || p.ByteLength() != 20) return Status(kUnexpected);
      mac = p.PacketOffset();
    } else if (p.Type() < 128) {
      return Status(kUnexpected);
    }
  }
  if (rand == nullptr || autn == nullptr || !mac) return Status(kUnexpected);
  crypto_.SetChallenge(rand, autn);

  std::vector<uint8_t> result;
  uint32_t status = 0;
  if (!context_->RunSimAlgorithm(eap_type_, crypto_.BuildHostRequest(), result, &status)) {
    return Status(status != 0 ? status : kInternal);
  }
  // The status is looked at before the result, since the same buffer holds different things in
  // each case.
  if (status == sim::kAkaSyncFailure) {
    const bool taken = crypto_.ImportHostResult(result.data(), result.size(), sim::kResultAuts);
    OPENSSL_cleanse(result.data(), result.size());
    if (!taken) return Status(kInternal);
    // RFC 4187 10.9: AT_AUTS is 16 bytes, the 14 AUTS bytes right after the length byte.
    sim::StartResponse(Out(), identifier_, type_byte_, sim::kAkaSynchronizationFailure);
    Out().push_back(sim::kAtAuts);
    Out().push_back(4);
    Out().insert(Out().end(), crypto_.Auts(), crypto_.Auts() + 14);
    Out()[2] = 0;
    Out()[3] = static_cast<uint8_t>(Out().size());
    return 0;
  }
  // result may be empty here, because RunSimAlgorithm succeeds without one when the card refuses.
  if (status == sim::kAkaReject) {
    OPENSSL_cleanse(result.data(), result.size());
    sim::StartResponse(Out(), identifier_, type_byte_, sim::kAkaAuthenticationReject);
    Out()[3] = static_cast<uint8_t>(Out().size());
    return 0;
  }
  if (crypto_.ImportHostResult(result.data(), result.size(), sim::kResultAka)) crypto_.DeriveKeys();
  OPENSSL_cleanse(result.data(), result.size());
  // Unlike SIM, no nonce is added: in AKA the card checks freshness through the AUTN.
  if (!VerifyMac(p, *mac, nullptr, 0)) {
    crypto_.InvalidateKeys();
    return Status(kServerNotAuthenticated);
  }
  if (p.HasEncryptedData()) {
    if (const uint32_t r = ReadEncryptedIdentities(p, true)) {
      crypto_.InvalidateKeys();
      return r;
    }
  }
  crypto_.SetCounter(0);
  {
    auto stored = crypto_.ReauthRecord(0);
    context_->StoreSimReauthRecord(eap_type_, stored);
    OPENSSL_cleanse(stored.data(), stored.size());
  }
  TakeMsk();
  sim::StartResponse(Out(), identifier_, type_byte_, sim::kAkaChallenge);
  // RFC 4187 10.8: the field holds the RES length in bits.
  sim::WriteAttribute(Out(), sim::kAtRes, 64, 8);
  // These 8 bytes match the 64 bits in the field; a change to one needs the other.
  Out().insert(Out().end(), crypto_.Res(), crypto_.Res() + 8);
  sim::AddMac(Out(), crypto_, nullptr, 0);
  completed_ = true;
  return 0;
}
