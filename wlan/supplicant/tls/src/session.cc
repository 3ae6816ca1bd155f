/*
 * Runs the client side of TLS-based EAP methods, with OpenSSL working on memory buffers instead of
 * a socket. After Start, the caller alternates Receive and Produce. Receive checks the EAP
 * request, Parse strips the framing, Feed writes the TLS bytes into a BIO pair and Drive lets
 * OpenSSL act on them; Flush collects its output in framing_.outgoing, which Produce cuts into
 * packets. The two share state_: 0 awaits the Start packet, 1 awaits server data, 2 has a reply
 * due, and 3 is partway through sending fragments. Once established, ReadApplicationData and
 * WriteApplicationData carry the inner conversation.
 */
#include "wlan/supplicant/tls/session.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "wlan/supplicant/tls/config.h"
#include "wlan/supplicant/tls/src/signer.h"

namespace {

constexpr size_t kPiece = 1024;

// Pairs an OpenSSL reason code with the status reported to callers. The tables are searched from
// the top, so the first entry for a reason wins.
struct ReasonStatus {
  int reason;
  int status;
};

// The failure statuses of the SSL library's reasons, by reason name.
constexpr ReasonStatus kSslReasons[] = {
    {SSL_R_APP_DATA_IN_HANDSHAKE, 48}, {SSL_R_CCS_RECEIVED_EARLY, 48}, {SSL_R_DATA_BETWEEN_CCS_AND_FINISHED, 48},
    {SSL_R_GOT_A_FIN_BEFORE_A_CCS, 48}, {SSL_R_UNEXPECTED_MESSAGE, 48}, {SSL_R_UNEXPECTED_RECORD, 48},
    {SSL_R_UNEXPECTED_CCS_MESSAGE, 48}, {SSL_R_BAD_HELLO_REQUEST, 48},
    {SSL_R_MISSING_RSA_CERTIFICATE, 51}, {SSL_R_NO_CERTIFICATES_RETURNED, 51},
    {SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE, 51},
    {SSL_R_BAD_DIGEST_LENGTH, 52}, {SSL_R_BAD_PACKET_LENGTH, 52}, {SSL_R_BAD_PROTOCOL_VERSION_NUMBER, 52},
    {SSL_R_CA_DN_LENGTH_MISMATCH, 52}, {SSL_R_CERT_LENGTH_MISMATCH, 52}, {SSL_R_EXTRA_DATA_IN_MESSAGE, 52},
    {SSL_R_LENGTH_MISMATCH, 52}, {SSL_R_WRONG_SIGNATURE_LENGTH, 52}, {SSL_R_BAD_EXTENSION, 52},
    {SSL_R_BAD_SIGNATURE, 53}, {SSL_R_DIGEST_CHECK_FAILED, 53},
    {SSL_R_BAD_CHANGE_CIPHER_SPEC, 54}, {SSL_R_EXCESSIVE_MESSAGE_SIZE, 54},
    {SSL_R_SIGNATURE_FOR_NON_SIGNING_CERTIFICATE, 54}, {SSL_R_UNKNOWN_ALERT_TYPE, 54},
    {SSL_R_UNSUPPORTED_COMPRESSION_ALGORITHM, 54},
    {SSL_R_OLD_SESSION_CIPHER_NOT_RETURNED, 55}, {SSL_R_UNKNOWN_CIPHER_RETURNED, 55},
    {SSL_R_WRONG_CIPHER_RETURNED, 55}, {SSL_R_ATTEMPT_TO_REUSE_SESSION_IN_DIFFERENT_CONTEXT, 55},
    {SSL_R_NO_CIPHERS_SPECIFIED, 56}, {SSL_R_NO_CIPHERS_AVAILABLE, 56},
    {SSL_R_NO_SHARED_CIPHER, 57}, {SSL_R_REQUIRED_CIPHER_MISSING, 57},
    {SSL_R_WRONG_SSL_VERSION, 58}, {SSL_R_WRONG_VERSION_NUMBER, 58}, {SSL_R_UNSUPPORTED_PROTOCOL, 58},
    {SSL_R_COMPRESSED_LENGTH_TOO_LONG, 59}, {SSL_R_DATA_LENGTH_TOO_LONG, 59},
    {SSL_R_ENCRYPTED_LENGTH_TOO_LONG, 59}, {SSL_R_PACKET_LENGTH_TOO_LONG, 59}, {SSL_R_INVALID_ALERT, 59},
    {SSL_R_BAD_RSA_ENCRYPT, 60}, {SSL_R_MISSING_DSA_SIGNING_CERT, 60}, {SSL_R_MISSING_RSA_ENCRYPTING_CERT, 60},
    {SSL_R_MISSING_RSA_SIGNING_CERT, 60}, {SSL_R_MISSING_TMP_DH_KEY, 60}, {SSL_R_UNKNOWN_CIPHER_TYPE, 60},
    {SSL_R_UNKNOWN_KEY_EXCHANGE_TYPE, 60}, {SSL_R_UNKNOWN_PKEY_TYPE, 60},
    {SSL_R_BLOCK_CIPHER_PAD_IS_WRONG, 62}, {SSL_R_DECRYPTION_FAILED, 62},
    {SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC, 62},
};

// Reasons the other libraries share (ERR_R_*): the library that failed.
constexpr ReasonStatus kCommonReasons[] = {
    {ERR_R_MALLOC_FAILURE, 2}, {ERR_R_BUF_LIB, 2}, {ERR_R_BN_LIB, 40}, {ERR_R_RSA_LIB, 41},
    {ERR_R_DSA_LIB, 42}, {ERR_R_DH_LIB, 43}, {ERR_R_ASN1_LIB, 44}, {ERR_R_PEM_LIB, 45},
    {ERR_R_X509_LIB, 46}, {ERR_R_EVP_LIB, 47},
};

// Splits a failed certificate check into finer statuses. It sees the verify result, which may come
// from OpenSSL or from the host's chain callback by way of VerifyErrorForHostCode. Results without
// a case, such as an untrusted certificate, give 69.
int StatusForVerifyResult(long result) {
  switch (result) {
    case X509_V_ERR_CERT_REVOKED: return 63;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT: case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: case X509_V_ERR_CERT_CHAIN_TOO_LONG:
      return 66;
    case X509_V_ERR_UNABLE_TO_GET_CRL: return 67;
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE: case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY: case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD: case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
    case X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD: case X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD:
      return 50;
    case X509_V_ERR_CERT_NOT_YET_VALID: return 64;
    case X509_V_ERR_CERT_HAS_EXPIRED: return 65;
    case X509_V_ERR_OUT_OF_MEM: return 2;
    case X509_V_ERR_APPLICATION_VERIFICATION: return 68;
    default: return 69;
  }
}

struct SessionBioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};

constexpr size_t kFastKeyMaterial = 72;

// The Diffie-Hellman primes an EAP-FAST server may use: RFC 2409 group 2, RFC 3526 groups 5 and 14.
bool WhitelistedPrime(EVP_PKEY* key) {
  // p starts as null so that OpenSSL allocates the number, which is then freed below. A key
  // without a readable prime is refused.
  BIGNUM* p = nullptr;
  if (key == nullptr || EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_FFC_P, &p) != 1) return false;
  bool found = false;
  // Passing null makes each getter allocate a fresh number, so each one is freed within its round.
  // The comparison is on the whole prime; a different prime of the same size does not match.
  for (BIGNUM* (*group)(BIGNUM*) : {&BN_get_rfc2409_prime_1024, &BN_get_rfc3526_prime_1536,
                                    &BN_get_rfc3526_prime_2048}) {
    BIGNUM* known = group(nullptr);
    found = found || (known != nullptr && BN_cmp(known, p) == 0);
    BN_free(known);
  }
  BN_free(p);
  return found;
}

// The security callback of a FAST connection (its context runs at level 0, which allows
// everything): only a server's Diffie-Hellman group outside the whitelist is refused.
int FastSecurity(const SSL*, const SSL_CTX*, int op, int, int, void* other, void*) {
  if (op == SSL_SECOP_TMP_DH) return WhitelistedPrime(static_cast<EVP_PKEY*>(other)) ? 1 : 0;
  return 1;
}

int AppDataIndex() {
  // The static initialiser reserves the slot once per process. A new index on each call would make
  // Of look in a slot that Start did not fill.
  static const int kIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return kIndex;
}

}  // namespace

namespace tls {

// Turns the chain callback's answer into an OpenSSL verify error, so that a host decision travels
// the same way as OpenSSL's own. For example, code 2 becomes X509_V_ERR_CERT_HAS_EXPIRED, the
// handshake fails, and StatusForError reports 65. Codes without a case, such as 8, become an
// application verification error and end as 68.
int VerifyErrorForHostCode(uint32_t code) {
  switch (code) {
    case 0: return X509_V_OK;
    case 1: return X509_V_ERR_CERT_NOT_YET_VALID;
    case 2: return X509_V_ERR_CERT_HAS_EXPIRED;
    case 3: return X509_V_ERR_CERT_REVOKED;
    case 4: return X509_V_ERR_CERT_SIGNATURE_FAILURE;
    case 5: return X509_V_ERR_INVALID_PURPOSE;
    case 6: return X509_V_ERR_CERT_UNTRUSTED;
    case 7: return X509_V_ERR_UNABLE_TO_GET_CRL;
    case 9: return X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT;
    default: return X509_V_ERR_APPLICATION_VERIFICATION;
  }
}

// A certificate failure is looked up by its verify result, because the SSL reason alone does not
// say what was wrong. Other SSL reasons use the SSL table first and then the common one; errors
// from other libraries go straight to the common table. Anything unmatched gives 39, and no error
// at all gives 0.
int StatusForError(unsigned long error, long verify_result) {
  if (error == 0) return 0;
  const int reason = ERR_GET_REASON(error);
  if (ERR_GET_LIB(error) == ERR_LIB_SSL) {
    if (reason == SSL_R_CERTIFICATE_VERIFY_FAILED) return StatusForVerifyResult(verify_result);
    for (const auto& entry : kSslReasons) {
      if (entry.reason == reason) return entry.status;
    }
  }
  for (const auto& entry : kCommonReasons) {
    if (entry.reason == reason) return entry.status;
  }
  return 39;
}

// Strips the flags byte and the optional four-byte length, and classifies the packet. The object
// keeps expected, the number of message bytes still to come, between calls. With a length of 3000
// and 1390 bytes of data, expected falls to 1610 and the result is kFragment; kComplete comes only
// when it reaches 0 on a packet without the more flag.
Frame EapTlsFraming::Parse(std::span<const uint8_t> type_data, std::span<const uint8_t>& tls_data) {
  if (type_data.empty()) return Frame::kError;
  const uint8_t flags = type_data[0];
  if (HasVersionBits()) {
    const int offered = flags & 0x03;
    // The first packet fixes the version as the lower of the server's offer and our maximum, so an
    // offer of 1 against a maximum of 0 gives 0. Later packets must carry exactly the chosen
    // version.
    if (!negotiated) {
      if (offered < min_version) return Frame::kError;
      version = std::min(offered, max_version);
      negotiated = true;
    } else if (offered != version) {
      return Frame::kError;
    }
  }
  size_t position = 1;
  if (flags & kFlagLength) {
    if (type_data.size() < 5) return Frame::kError;
    const uint32_t total = (uint32_t{type_data[1]} << 24) | (uint32_t{type_data[2]} << 16) |
                           (uint32_t{type_data[3]} << 8) | type_data[4];
    if (total == 0) return Frame::kAcknowledge;
    // Only the first length of a message counts. A server may repeat it in later fragments, and
    // taking it again would undo the countdown.
    if (expected == 0) expected = total;
    position = 5;
  }
  tls_data = type_data.subspan(position);
  // While a message is open, empty data or more bytes than remain is an error. The start flag and
  // the empty acknowledgement are recognised only between messages.
  if (expected > 0) {
    if (tls_data.empty() || tls_data.size() > expected) return Frame::kError;
    expected -= static_cast<uint32_t>(tls_data.size());
  } else {
    if (flags & kFlagStart) return Frame::kStart;
    if (tls_data.empty()) return Frame::kAcknowledge;
  }
  // The more flag must agree with the count: more promised with nothing left, or the last packet
  // with bytes still missing, is an error. Data without a length is therefore accepted only as a
  // single unfragmented packet.
  if ((flags & kFlagMore) && expected > 0) return Frame::kFragment;
  if (!(flags & kFlagMore) && expected == 0) return Frame::kComplete;
  return Frame::kError;
}

}  // namespace tls

// The TLS-library side of a session: the library's session object over one end of a BIO pair.
struct yblibSession::Connection {
  // Drive works only in kHandshaking and kEstablished. In kNone or kFailed it returns -1 without
  // calling OpenSSL.
  enum State { kNone, kHandshaking, kEstablished, kFailed };

  yblibSession* owner;
  State state = kNone;
  std::unique_ptr<SSL, SslFree> ssl;
  BIO* network = nullptr;  // the other end of the pair, freed with the connection
  tls::KeyBlock key_block{};
  int status = 0;  // the first mapped failure
  uint32_t alert = 0;
  int last_error_class = 0;
  // EAP-FAST.
  bool fast_mode = false;
  std::vector<uint8_t> pac_key, pac_opaque;
  uint8_t fast_key_material[kFastKeyMaterial] = {};
  bool fast_key_material_set = false;

  ~Connection() {
    // An EAP conversation has no TLS close; without this the library would take an established
    // session out of resumption when it is freed.
    if (state == kEstablished) SSL_set_shutdown(ssl.get(), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    // Only this end is freed by hand. The other end belongs to the SSL object, which the
    // unique_ptr frees after this body has run.
    if (network != nullptr) BIO_free(network);
    OPENSSL_cleanse(&key_block, sizeof key_block);
    OPENSSL_cleanse(pac_key.data(), pac_key.size());
    OPENSSL_cleanse(fast_key_material, sizeof fast_key_material);
  }

  // The key block of the negotiated suite made 72 bytes longer: the tail is FAST's.
  bool CaptureFastKeyMaterial() {
    const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl.get());
    if (cipher == nullptr) return false;
    const EVP_CIPHER* bulk = EVP_get_cipherbynid(SSL_CIPHER_get_cipher_nid(cipher));
    const EVP_MD* mac = EVP_get_digestbynid(SSL_CIPHER_get_digest_nid(cipher));
    if (bulk == nullptr || mac == nullptr) return false;
    // The record layer takes a MAC key, a cipher key and an IV for each direction. For AES128-SHA
    // that is 2 * (20 + 16 + 16) = 104 bytes, so 176 are generated and bytes 104 to 175 are kept.
    const size_t record_layer = 2 * static_cast<size_t>(EVP_MD_get_size(mac) + EVP_CIPHER_get_key_length(bulk) +
                                                        EVP_CIPHER_get_iv_length(bulk));
    const size_t length = record_layer + kFastKeyMaterial;
    static constexpr char kLabel[] = "key expansion";
    // The seed is the 13-character label without its terminator, then the server random and the
    // client random. That order is the TLS key expansion's, the reverse of the one for the master
    // secret; swapping it would give keys that the server does not share.
    uint8_t seed[sizeof kLabel - 1 + 64];
    std::memcpy(seed, kLabel, sizeof kLabel - 1);
    std::memcpy(seed + sizeof kLabel - 1, key_block.server_random, 32);
    std::memcpy(seed + sizeof kLabel - 1 + 32, key_block.client_random, 32);
    std::vector<uint8_t> block(length), scratch(length);
    ybSslTlsPrf(EVP_md5(), EVP_sha1(), seed, sizeof seed, key_block.master_secret, sizeof key_block.master_secret,
                block.data(), scratch.data(), length);
    std::memcpy(fast_key_material, block.data() + record_layer, kFastKeyMaterial);
    OPENSSL_cleanse(block.data(), block.size());
    OPENSSL_cleanse(scratch.data(), scratch.size());
    fast_key_material_set = true;
    return true;
  }

  // The master secret of a PAC: T-PRF(PAC-Key, label, server random, client random, 48), set
  // after the ServerHello. OpenSSL keeps it when the server goes on with ChangeCipherSpec (the
  // abbreviated handshake) and replaces it when the server runs a full handshake instead.
  static int PacMasterSecret(SSL* ssl, void* secret, int* secret_length, STACK_OF(SSL_CIPHER)*,
                             const SSL_CIPHER**, void* context) {
    auto* self = static_cast<Connection*>(context);
    // The secret buffer must hold the 48 bytes of a TLS master secret. Returning 0 tells OpenSSL
    // that no secret was supplied.
    if (self == nullptr || self->pac_key.empty() || *secret_length < 48) return 0;
    uint8_t randoms[64];
    SSL_get_server_random(ssl, randoms, 32);
    SSL_get_client_random(ssl, randoms + 32, 32);
    if (ybSslFastTPrf(self->pac_key.data(), self->pac_key.size(), "PAC to master secret label hash", randoms,
                      sizeof randoms, static_cast<uint8_t*>(secret), 48) != 0) {
      return 0;
    }
    *secret_length = 48;
    return 1;
  }

  void RecordFailure() {
    // Keeps the first failure: later errors are often consequences of it and would hide the cause.
    // It reads the oldest entry in OpenSSL's error queue, which is why Start clears the queue.
    if (status == 0) status = tls::StatusForError(ERR_peek_error(), SSL_get_verify_result(ssl.get()));
  }

  // 0 when it may wait for input, -1 when it cannot go on.
  int Drive() {
    last_error_class = 0;
    // Loops until OpenSSL needs more input or fails. When the handshake finishes it goes straight
    // on to reading, because application data may already be waiting behind the last handshake
    // message.
    for (;;) {
      if (state == kHandshaking) {
        int result;
        {
          // The inner block limits the signer's scope to the SSL_connect call, the step in which
          // the client's certificate signature is made.
          tls::SignerScope scope(owner->signer_, owner->signer_context_);
          result = SSL_connect(ssl.get());
        }
        if (result == 1) {
          state = kEstablished;
          // The key block is copied as soon as the handshake completes, since the exports and the
          // FAST key material are derived from this copy.
          if (ybSslGetKeyBlock(ssl.get(), &key_block) != 0) return -1;
          if (fast_mode && !CaptureFastKeyMaterial()) return -1;
          continue;
        }
        if (int step = OnError(result); step <= 0) return step;
      } else if (state == kEstablished) {
        uint8_t piece[kPiece];
        const int read = SSL_read(ssl.get(), piece, sizeof piece);
        if (read > 0) {
          owner->ApplicationDataReceived(piece, static_cast<size_t>(read));
          continue;
        }
        if (int step = OnError(read); step <= 0) return step;
      } else {
        return -1;
      }
    }
  }

  // 1 to go on, else what Drive returns.
  int OnError(int result) {
    last_error_class = SSL_get_error(ssl.get(), result);
    switch (last_error_class) {
      case SSL_ERROR_WANT_READ:
      case SSL_ERROR_ZERO_RETURN:
        return 0;
      case SSL_ERROR_WANT_WRITE:
        // The pair has no room for more output. Moving it to framing_.outgoing makes space, so the
        // same operation can be tried again.
        owner->Flush();
        return 1;
      case SSL_ERROR_SSL:
        RecordFailure();
        state = kFailed;
        return 0;  // the alert still goes out
      case SSL_ERROR_SYSCALL:
        RecordFailure();
        return -1;
      default:
        return -1;
    }
  }

  static Connection* Of(const SSL* ssl) { return static_cast<Connection*>(SSL_get_ex_data(ssl, AppDataIndex())); }

  static void InfoCallback(const SSL* ssl, int where, int value) {
    Connection* self = Of(ssl);
    // Records only the first fatal alert; warnings, such as a close notification, are ignored.
    // OpenSSL passes the level in the high byte and the description in the low byte. A fatal alert
    // 40 arrives as 0x0228 and is stored as 0x2228 when received or 0x2128 when sent.
    if (self == nullptr || !(where & SSL_CB_ALERT) || self->alert != 0 || (value >> 8) != SSL3_AL_FATAL) return;
    self->alert = static_cast<uint32_t>(value & 0xFF) | 0x2000 | ((where & SSL_CB_READ) ? 0x200 : 0x100);
  }

  // Replaces OpenSSL's chain check with the host's callback when one is set; otherwise the normal
  // check runs. The callback is installed on the shared context, so the session is found through
  // the SSL object attached to the store context.
  static int VerifyChain(X509_STORE_CTX* store, void*) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    Connection* self = ssl != nullptr ? Of(ssl) : nullptr;
    if (self == nullptr || self->owner->chain_callback_ == nullptr) return X509_verify_cert(store);
    std::vector<std::vector<uint8_t>> chain;
    STACK_OF(X509)* received = X509_STORE_CTX_get0_untrusted(store);
    for (int i = 0; i < sk_X509_num(received); ++i) {
      X509* cert = sk_X509_value(received, i);
      const int length = i2d_X509(cert, nullptr);
      if (length <= 0) continue;
      std::vector<uint8_t> der(static_cast<size_t>(length));
      // i2d_X509 moves the pointer it is given past the written bytes, so it gets a copy rather
      // than the vector's own pointer. The earlier call with null only measured the length.
      uint8_t* p = der.data();
      i2d_X509(cert, &p);
      chain.push_back(std::move(der));
    }
    const uint32_t code = self->owner->chain_callback_(self->owner->chain_context_, chain);
    const int error = tls::VerifyErrorForHostCode(code);
    // Storing the error matters as much as the return value, because RecordFailure later reads it
    // through SSL_get_verify_result.
    X509_STORE_CTX_set_error(store, error);
    return error == X509_V_OK ? 1 : 0;
  }
};

yblibSession::yblibSession(yblibIdentity* identity)
    : identity_(identity), resumption_timeout_(identity->ResumptionTimeout()) {
  identity_->AddRef();
}

yblibSession::~yblibSession() {
  // The connection goes first, while the identity it was built from is still held. The buffers are
  // wiped because they can contain decrypted inner data and TLS messages.
  connection_.reset();
  OPENSSL_cleanse(framing_.outgoing.data(), framing_.outgoing.size());
  OPENSSL_cleanse(application_input_.data(), application_input_.size());
  identity_->Release();
}

// Matches the name without regard to case. An unknown name gives 32 and a method that is already
// enabled gives 33. The order of the calls is kept, since Produce proposes methods to the server
// in that order.
int yblibSession::EnableMethod(const char* name) {
  for (int i = 0; i < 5; ++i) {
    if (name != nullptr && methods_[i].name != nullptr && strcasecmp(methods_[i].name, name) == 0) {
      if (methods_[i].enabled) return 33;
      methods_[i].enabled = true;
      enabled_order_.push_back(i);
      return tls::kOk;
    }
  }
  return 32;
}

int yblibSession::SetMethodEapType(const char* name, uint8_t type) {
  for (auto& method : methods_) {
    if (name != nullptr && method.name != nullptr && strcasecmp(method.name, name) == 0) {
      method.type = type;
      return tls::kOk;
    }
  }
  return 32;
}

// Limits the size of one reassembled TLS message from the server; Receive enforces it before the
// bytes reach OpenSSL.
int yblibSession::SetMaxMessageLength(uint32_t length) {
  max_message_ = length;
  return tls::kOk;
}

int yblibSession::SetVersionRange(int minimum, int maximum) {
  framing_.min_version = minimum;
  // Any nonzero maximum is stored as 1, so the highest version this side can choose is 1.
  framing_.max_version = maximum != 0 ? 1 : 0;
  return tls::kOk;
}

int yblibSession::GetVersion() const { return framing_.negotiated ? framing_.version : -1; }

int yblibSession::SetResumptionTimeout(uint32_t seconds) {
  resumption_timeout_ = seconds;
  return tls::kOk;
}

int yblibSession::SetSigner(tls::SignCallback callback, void* context) {
  signer_ = callback;
  signer_context_ = context;
  return tls::kOk;
}

int yblibSession::SetServerChainCallback(tls::ChainCallback callback, void* context) {
  chain_callback_ = callback;
  chain_context_ = context;
  return tls::kOk;
}

int yblibSession::SetStartHook(tls::StartHook hook, void* context) {
  start_hook_ = hook;
  start_context_ = context;
  return tls::kOk;
}

int yblibSession::Start() {
  // The old connection is dropped before anything can fail, so after an error there is no
  // connection and the other calls refuse to work. The new one is stored in connection_ only when
  // it is complete.
  connection_.reset();
  auto connection = std::make_unique<Connection>();
  connection->owner = this;
  ERR_clear_error();
  connection->ssl.reset(SSL_new(identity_->Context()));
  if (!connection->ssl) return ERR_GET_REASON(ERR_peek_error()) == ERR_R_MALLOC_FAILURE ? tls::kNoMemory : 29;
  BIO *inside = nullptr, *network = nullptr;
  // Size 0 selects OpenSSL's default buffer size for both directions. SSL_set_bio then hands the
  // inside end to the SSL object, while the network end stays with Connection.
  if (BIO_new_bio_pair(&inside, 0, &network, 0) != 1) return tls::kNoMemory;
  SSL_set_bio(connection->ssl.get(), inside, inside);
  connection->network = network;
  SSL* ssl = connection->ssl.get();
  // The raw pointer stays valid after the move below, because moving the unique_ptr does not move
  // the object.
  SSL_set_ex_data(ssl, AppDataIndex(), connection.get());
  SSL_set_info_callback(ssl, Connection::InfoCallback);
  SSL_CTX_set_cert_verify_callback(identity_->Context(), Connection::VerifyChain, nullptr);
  identity_->SetResumptionTimeout(resumption_timeout_);
  if (SSL_SESSION* cached = identity_->CachedSession(time(nullptr))) SSL_set_session(ssl, cached);
  connection->state = Connection::kHandshaking;
  connection_ = std::move(connection);
  return tls::kOk;
}

int yblibSession::PrepareFast() {
  // Runs after the start hook, so PAC data set there decides the mode: with a PAC-Opaque it offers
  // AES128-SHA, without one anonymous Diffie-Hellman. It also removes the cached session that
  // Start may have set, which leaves the PAC as the only way to an abbreviated handshake.
  SSL* ssl = connection_->ssl.get();
  const bool pac = !connection_->pac_opaque.empty();
  // Without a PAC the tunnel is anonymous Diffie-Hellman (server-unauthenticated provisioning);
  // no extension goes out but the PAC-Opaque, and resumption is the PAC's.
  SSL_set_options(ssl, SSL_OP_NO_EXTENDED_MASTER_SECRET | SSL_OP_NO_ENCRYPT_THEN_MAC);
  if (SSL_set_session(ssl, nullptr) != 1 ||
      SSL_set_cipher_list(ssl, pac ? "AES128-SHA:@SECLEVEL=0" : "ADH-AES128-SHA:@SECLEVEL=0") != 1) {
    return -1;
  }
  // Level 0 is needed for OpenSSL to offer an anonymous suite at all. This callback then takes
  // over the one check still wanted, on the server's Diffie-Hellman group.
  SSL_set_security_callback(ssl, FastSecurity);
  if (!pac) {
    SSL_set_options(ssl, SSL_OP_NO_TICKET);
    return 0;
  }
  // The PAC-Opaque travels in the session ticket extension, which OpenSSL leaves out while tickets
  // are disabled.
  SSL_clear_options(ssl, SSL_OP_NO_TICKET);
  // The extensions block's 16-bit length covers the PAC-Opaque and the extension's 4-byte header.
  if (connection_->pac_opaque.size() > 0xFFFF - 4 ||
      SSL_set_session_ticket_ext(ssl, connection_->pac_opaque.data(), static_cast<int>(connection_->pac_opaque.size())) != 1 ||
      SSL_set_session_secret_cb(ssl, &Connection::PacMasterSecret, connection_.get()) != 1) {
    return -1;
  }
  return 0;
}

int yblibSession::SetFastPacOpaque(const uint8_t* bytes, size_t length) {
  if (!connection_ || (bytes == nullptr && length > 0)) return -1;
  connection_->pac_opaque.assign(bytes, bytes + length);
  return 0;
}

int yblibSession::SetFastPacKey(const uint8_t* bytes, size_t length) {
  if (!connection_ || (bytes == nullptr && length > 0)) return -1;
  // The old key is wiped before assign, which may free its storage or overwrite only part of it.
  OPENSSL_cleanse(connection_->pac_key.data(), connection_->pac_key.size());
  connection_->pac_key.assign(bytes, bytes + length);
  return 0;
}

int yblibSession::GetFastKeyMaterial(uint8_t* out, size_t length) const {
  if (!connection_ || !connection_->fast_key_material_set || (out == nullptr && length > 0)) return -1;
  // Copies at most the 72 bytes that exist, even if the caller asks for more.
  std::memcpy(out, connection_->fast_key_material, std::min(length, kFastKeyMaterial));
  return 0;
}

bool yblibSession::PacHandshakeTaken() const {
  // PrepareFast cleared any stored session, so a reused session in this mode means that the server
  // accepted the PAC.
  return Established() && !connection_->pac_opaque.empty() && SSL_session_reused(connection_->ssl.get()) == 1;
}

int yblibSession::Drive() { return connection_ ? connection_->Drive() : -1; }

int yblibSession::Feed(std::span<const uint8_t> bytes) {
  // Writes may be partial, so the span shrinks by what was taken. Fragments simply collect in the
  // pair; OpenSSL runs early only when the pair is full. If no space is free after that, the input
  // cannot be placed and the call fails instead of looping.
  while (!bytes.empty()) {
    const int written = BIO_write(connection_->network, bytes.data(), static_cast<int>(bytes.size()));
    if (written > 0) {
      bytes = bytes.subspan(static_cast<size_t>(written));
      continue;
    }
    // The pair is full: let the library take what it holds.
    if (Drive() != 0 || BIO_ctrl_get_write_guarantee(connection_->network) == 0) return -1;
  }
  return 0;
}

// Returns 0 only if it moved some bytes. Produce and CheckCompletion ignore the result, as having
// nothing to move is normal there, but WriteTunnel depends on it to detect a lack of progress.
int yblibSession::Flush() {
  if (!connection_) return -1;
  int total = 0;
  uint8_t piece[kPiece];
  for (;;) {
    const int read = BIO_read(connection_->network, piece, sizeof piece);
    if (read <= 0) break;
    TlsOutputReady(piece, static_cast<size_t>(read));
    total += read;
  }
  return total > 0 ? 0 : -1;
}

void yblibSession::TlsOutputReady(const uint8_t* bytes, size_t length) {
  framing_.outgoing.insert(framing_.outgoing.end(), bytes, bytes + length);
}

void yblibSession::ApplicationDataReceived(const uint8_t* bytes, size_t length) {
  application_input_.insert(application_input_.end(), bytes, bytes + length);
}

void yblibSession::CheckCompletion() {
  if (!Established()) return;
  completion_noticed_ = true;
  Flush();
  // Nothing left to send means that the server had the last word, as in a full TLS 1.2 handshake.
  // In a resumed one the client's Finished is still queued, so the flag is set by a later Receive,
  // after that output has gone.
  if (framing_.outgoing.size() == framing_.send_offset) final_output_flushed_ = true;
}

int yblibSession::Receive(const uint8_t* packet, size_t length) {
  if (!connection_ || packet == nullptr || length < 4) return -1;
  const size_t declared = (size_t{packet[2]} << 8) | packet[3];
  // Code 1 is an EAP request, the only kind handled here. The declared length must cover at least
  // the type byte and must fit the buffer; bytes after it are ignored.
  if (packet[0] != 1 || declared < 5 || declared > length) return -1;
  identifier_ = packet[1];
  const uint8_t type = packet[4];
  if (selected_ < 0) {
    int found = -1;
    // The first request with an enabled type selects the method for the rest of the session. If
    // two enabled methods share a type, the one enabled last is chosen.
    for (int index : enabled_order_) {
      if (methods_[index].type == type) found = index;
    }
    if (found < 0) return 0;  // the next Produce proposes another method
    selected_ = found;
    framing_.eap_type = type;
    // Types 25 and 43 are PEAP and EAP-FAST. The version is set before Parse reads the flags byte
    // of this same packet.
    if (type == 25) framing_.version = framing_.max_version;
    if (type == 43) {
      framing_.version = 1;
      connection_->fast_mode = true;
    }
  } else if (type != methods_[selected_].type) {
    return -1;
  }
  std::span<const uint8_t> data;
  const tls::Frame frame = framing_.Parse(std::span<const uint8_t>(packet + 5, declared - 5), data);
  switch (frame) {
    case tls::Frame::kComplete:
    case tls::Frame::kFragment: {
      if (state_ != 1) return -1;
      // Compares by subtraction so that the sums cannot overflow; received_ stays at or below
      // max_message_. The announced remainder counts too: with a limit of 100, 40 received, 30 in
      // this packet and 40 to come, the message is refused now, because it would reach 110.
      if (data.size() > max_message_ - received_ || framing_.expected > max_message_ - received_ - data.size()) {
        return -1;
      }
      received_ += static_cast<uint32_t>(data.size());
      if (Feed(data) != 0) return -1;
      // state_ stays 1 after a fragment, so the next Produce sends the empty packet that asks for
      // the following one. OpenSSL is driven once the message is complete.
      if (frame == tls::Frame::kFragment) return 0;
      received_ = 0;
      if (Drive() != 0) return -1;
      state_ = 2;
      break;
    }
    case tls::Frame::kStart:
      // A Start packet is accepted once. The hook comes before PrepareFast because it may supply
      // the PAC, and Drive comes last because it writes the ClientHello from those settings.
      if (state_ != 0) return -1;
      if (start_hook_ != nullptr && start_hook_(start_context_, data.data(), data.size()) != 0) return -1;
      if (connection_->fast_mode && PrepareFast() != 0) return -1;
      if (Drive() != 0) return -1;
      state_ = 2;
      break;
    case tls::Frame::kAcknowledge:
      // In state 3 the server is asking for the next fragment, which Produce sends without further
      // work here. In state 1 an empty packet makes a reply due.
      if (state_ == 3) return 0;
      if (state_ != 1) return -1;
      state_ = 2;
      break;
    case tls::Frame::kError:
      return -1;
  }
  CheckCompletion();
  return 0;
}

int yblibSession::Produce(uint8_t* out, size_t size, size_t* length) {
  if (out == nullptr || length == nullptr) return -1;
  *length = 0;
  // Writes the six-byte start of an EAP response: code 2, the identifier of the request being
  // answered, the total length with the high byte first, the type, and the flags with the version
  // bits.
  auto header = [&](uint8_t flags, size_t total) {
    out[0] = 2;
    out[1] = identifier_;
    out[2] = static_cast<uint8_t>(total >> 8);
    out[3] = static_cast<uint8_t>(total);
    out[4] = framing_.eap_type;
    out[5] = static_cast<uint8_t>(flags | (framing_.HasVersionBits() ? framing_.version : 0));
  };
  switch (state_) {
    case 0: {
      if (selected_ >= 0 || nak_cursor_ >= enabled_order_.size() || size < 6) return -1;
      // No enabled method matched, so this Nak (type 3) proposes the next one from enabled_order_.
      // The cursor moves on with each call: with two methods enabled, a third unknown request
      // finds nothing left and fails.
      const uint8_t nak[6] = {2, identifier_, 0, 6, 3, methods_[enabled_order_[nak_cursor_++]].type};
      std::memcpy(out, nak, sizeof nak);
      *length = 6;
      return 0;
    }
    case 1:
      if (size < 6) return -1;
      header(0, 6);
      *length = 6;
      return 0;
    case 2:
      // The bytes may still sit in the BIO pair, for instance an alert after a failed handshake,
      // so they are collected before deciding. With nothing to send, an empty packet answers the
      // server and the session waits for data again.
      Flush();
      if (framing_.outgoing.size() == framing_.send_offset) {
        if (size < 6) return -1;
        header(0, 6);
        *length = 6;
        state_ = 1;
        return 0;
      }
      if (size < 11) return -1;
      state_ = 3;
      return ProduceFragment(out, size, length);
    case 3:
      return ProduceFragment(out, size, length);
    default:
      return -1;
  }
}

int yblibSession::ProduceFragment(uint8_t* out, size_t size, size_t* length) {
  // The EAP length field has 16 bits. The minimum of 11 leaves room for one data byte after the
  // longest header.
  size = std::min<size_t>(size, 0xFFFF);
  if (size < 11) return -1;
  const size_t total = framing_.outgoing.size();
  const size_t rest = total - framing_.send_offset;
  // Only the first fragment carries the total length. For 3000 bytes and a packet size of 1400,
  // the first packet takes 1390 after a 10-byte header, the second 1394 after a 6-byte header, and
  // the last holds 216 in 222 bytes. The length is left out only in methods with version bits,
  // once tunnel data has been written and everything fits into one packet.
  const bool first = framing_.send_offset == 0;
  bool with_length = first;
  if (first && framing_.HasVersionBits() && framing_.omit_length && rest + 6 <= size) with_length = false;
  const size_t header_size = with_length ? 10 : 6;
  const size_t room = size - header_size;
  const size_t take = std::min(rest, room);
  const bool more = take < rest;
  uint8_t flags = static_cast<uint8_t>((with_length ? tls::kFlagLength : 0) | (more ? tls::kFlagMore : 0));
  const size_t packet_size = header_size + take;
  out[0] = 2;
  out[1] = identifier_;
  out[2] = static_cast<uint8_t>(packet_size >> 8);
  out[3] = static_cast<uint8_t>(packet_size);
  out[4] = framing_.eap_type;
  out[5] = static_cast<uint8_t>(flags | (framing_.HasVersionBits() ? framing_.version : 0));
  if (with_length) {
    out[6] = static_cast<uint8_t>(total >> 24);
    out[7] = static_cast<uint8_t>(total >> 16);
    out[8] = static_cast<uint8_t>(total >> 8);
    out[9] = static_cast<uint8_t>(total);
  }
  std::memcpy(out + header_size, framing_.outgoing.data() + framing_.send_offset, take);
  framing_.send_offset += take;
  *length = packet_size;
  // After the last fragment the buffer is wiped and the session waits for the server's answer.
  // Otherwise state_ remains 3 and send_offset marks where the next fragment begins.
  if (!more) {
    OPENSSL_cleanse(framing_.outgoing.data(), framing_.outgoing.size());
    framing_.outgoing.clear();
    framing_.send_offset = 0;
    state_ = 1;
  }
  return 0;
}

bool yblibSession::Established() const {
  return connection_ && connection_->state == Connection::kEstablished;
}

SSL* yblibSession::Ssl() const { return connection_ ? connection_->ssl.get() : nullptr; }

int yblibSession::GetProgress(uint32_t* out) const {
  if (out == nullptr) return -1;
  // Gives 0 until completion has been noticed. After that the method at index 0 gives 1; the
  // others give 3 while a reply is due, or 7 if the handshake output has also gone, and 1 in the
  // other states.
  if (!completion_noticed_) {
    *out = 0;
  } else if (selected_ == 0) {
    *out = 1;
  } else {
    *out = state_ == 2 ? 3u | (final_output_flushed_ ? 4u : 0u) : 1u;
  }
  return 0;
}

int yblibSession::GetLastStatus(int* out) const {
  if (out == nullptr || !connection_) return -1;
  *out = connection_->status;
  return 0;
}

int yblibSession::GetAlert(uint32_t* out) const {
  if (out == nullptr || !connection_) return -1;
  *out = connection_->alert;
  return 0;
}

int yblibSession::IsResumed(bool* out) const {
  if (out == nullptr || !Established()) return -1;
  *out = SSL_session_reused(connection_->ssl.get()) == 1;
  return 0;
}

int yblibSession::GetCipherSuite(uint16_t* out) const {
  if (out == nullptr || !Established()) return -1;
  const SSL_CIPHER* cipher = SSL_get_current_cipher(connection_->ssl.get());
  if (cipher == nullptr) return -1;
  *out = static_cast<uint16_t>(SSL_CIPHER_get_id(cipher) & 0xFFFF);
  return 0;
}

int yblibSession::SaveForResumption() {
  if (!Established()) return -1;
  SSL* ssl = connection_->ssl.get();
  SSL_SESSION* session = SSL_get_session(ssl);
  unsigned int id_length = 0;
  // A reused session is not saved again, and one without an ID is skipped; both count as success.
  if (SSL_session_reused(ssl) || session == nullptr) return 0;
  SSL_SESSION_get_id(session, &id_length);
  if (id_length == 0) return 0;
  // SSL_get1_session adds a reference for the identity to keep, whereas SSL_get_session above only
  // borrows.
  identity_->SaveSession(SSL_get1_session(ssl), time(nullptr));
  return 0;
}

int yblibSession::ForgetResumption() {
  if (!connection_) return -1;
  identity_->ForgetSession(SSL_get_session(connection_->ssl.get()));
  return 0;
}

int yblibSession::GetSessionId(uint8_t* out, size_t size, size_t* length) const {
  const SSL_SESSION* session = connection_ ? SSL_get_session(connection_->ssl.get()) : nullptr;
  if (session == nullptr || length == nullptr) return -1;
  unsigned int id_length = 0;
  const unsigned char* id = SSL_SESSION_get_id(session, &id_length);
  *length = id_length;
  if (out == nullptr || size < id_length) return tls::kBufferTooSmall;
  std::memcpy(out, id, id_length);
  return 0;
}

// PEAP version 0 carries inner EAP packets without their four-byte header. The packet 02 05 00 06
// 01 41 therefore goes into the tunnel as 01 41. Success and failure have nothing after the
// header, so they are sent as a complete Result TLV packet, with value 1 for success and 2 for
// failure. Other methods and versions write the data unchanged.
int yblibSession::WriteApplicationData(const uint8_t* data, size_t length) {
  if (!Established() || (data == nullptr && length > 0)) return -1;
  if (!PeapVersion0()) return WriteTunnel(data, length);
  if (length < 4) return -1;
  const size_t declared = (size_t{data[2]} << 8) | data[3];
  if (declared < 4 || declared > length) return -1;
  switch (data[0]) {
    case 1:
    case 2:
      if (declared < 5) return -1;
      return WriteTunnel(data + 4, declared - 4);
    case 3:
    case 4: {
      // The response to the server's Result TLV carries the identifier of that request.
      const uint8_t result[11] = {2, data[1], 0, 11, 33, 0x80, 0x03, 0, 2, 0, static_cast<uint8_t>(data[0] == 3 ? 1 : 2)};
      return WriteTunnel(result, sizeof result);
    }
    default:
      return -1;
  }
}

int yblibSession::WriteTunnel(const uint8_t* data, size_t length) {
  // From the first tunnel write on, short PEAP packets may leave out the length field.
  framing_.omit_length = true;
  size_t done = 0;
  while (done < length) {
    const int written = SSL_write(connection_->ssl.get(), data + done, static_cast<int>(length - done));
    if (written > 0) {
      done += static_cast<size_t>(written);
    } else if (SSL_get_error(connection_->ssl.get(), written) == SSL_ERROR_WANT_WRITE) {
      // If Flush frees no space, a retry would hit the same full buffer, so the write fails
      // instead of spinning.
      if (Flush() != 0) return -1;
    } else {
      return -1;
    }
  }
  Flush();
  return 0;
}

// The reverse of the conversion in WriteApplicationData: it rebuilds the inner EAP header that the
// server left out. Three received bytes become a seven-byte request with length 00 07. A Result
// TLV packet arrives with its own header and becomes a four-byte success or failure instead.
bool yblibSession::AdaptPeapVersion0Input() {
  std::vector<uint8_t>& in = application_input_;
  if (in.empty()) return true;
  // Result packets are recognised only after one ordinary inner packet, or at once on a resumed
  // session, where the server may skip the inner method.
  if (SSL_session_reused(connection_->ssl.get()) == 1) framing_.inner_result_checking = true;
  if (framing_.inner_result_checking && in.size() >= 11 && (in[0] == 1 || in[0] == 2) && in[4] == 33) {
    const size_t declared = (size_t{in[2]} << 8) | in[3];
    // The mask drops the two flag bits above the TLV type, so 0x8003 is read as type 3.
    const unsigned tlv_type = ((unsigned{in[5]} << 8) | in[6]) & 0x3FFF;
    const unsigned tlv_length = (unsigned{in[7]} << 8) | in[8];
    if (declared >= 11 && declared <= in.size() && tlv_type == 3 && tlv_length >= 2) {
      const uint8_t code = ((in[9] << 8) | in[10]) == 1 ? 3 : 4;
      const uint8_t identifier = in[1];
      OPENSSL_cleanse(in.data(), in.size());
      in = {code, identifier, 0, 4};
      return true;
    }
  }
  const size_t total = in.size() + 4;
  if (total > 0xFFFF) return false;  // no EAP length field can carry it
  // The inner packet takes the identifier of the EAP request that carried it, as the server's
  // own rebuilt header does (EAP-MD5 hashes it).
  const uint8_t header[4] = {1, identifier_, static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total)};
  in.insert(in.begin(), header, header + 4);
  framing_.inner_result_checking = true;
  return true;
}

int yblibSession::ReadApplicationData(uint8_t* out, size_t size, size_t* length) {
  if (length == nullptr) return -1;
  // The conversion runs before the length is reported, because it changes the size of the input.
  const bool adapted = !(PeapVersion0() && Established()) || AdaptPeapVersion0Input();
  *length = application_input_.size() + (adapted ? 0 : 4);
  const bool fits = adapted && out != nullptr && size >= application_input_.size();
  if (fits && !application_input_.empty()) std::memcpy(out, application_input_.data(), application_input_.size());
  OPENSSL_cleanse(application_input_.data(), application_input_.size());
  application_input_.clear();  // the input is consumed by every call
  return fits ? 0 : tls::kBufferTooSmall;
}

int yblibSession::ExportKeyingMaterial(const char* label, uint8_t* out, size_t length) const {
  if (!Established() || label == nullptr) return -1;
  // Works from the key block saved at the end of the handshake, not from the SSL object.
  return ybSslExportKeyingMaterial(label, std::strlen(label), connection_->key_block, out, length);
}

int yblibSession::GetKeyBlock(tls::KeyBlock* out) const {
  if (!Established() || out == nullptr) return -1;
  *out = connection_->key_block;
  return 0;
}

int yblibSession::GetPeerFingerprint(uint32_t kind, uint8_t* out, size_t size, size_t* length) const {
  if (!Established() || length == nullptr) return -1;
  // Kind 4 gives a 16-byte MD5 digest and kind 64 a 20-byte SHA-1 digest; any other kind returns
  // 37.
  const EVP_MD* digest = kind == 4 ? EVP_md5() : kind == 64 ? EVP_sha1() : nullptr;
  if (digest == nullptr) return 37;
  // The certificate is borrowed from the connection, so it is not freed here.
  X509* peer = SSL_get0_peer_certificate(connection_->ssl.get());
  if (peer == nullptr) return tls::kNoPeerCertificate;
  *length = static_cast<size_t>(EVP_MD_get_size(digest));
  if (out == nullptr || size < *length) return tls::kBufferTooSmall;
  unsigned int written = 0;
  return X509_digest(peer, digest, out, &written) == 1 ? 0 : -1;
}
