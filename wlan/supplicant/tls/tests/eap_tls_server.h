// An EAP-TLS authenticator for the tests, over OpenSSL's own server: it sends the Start, takes
// the peer's responses (reassembling fragments, acknowledging them), feeds its TLS server and
// sends its flights in fragments of a chosen size, then Success or Failure. For the tunnelled
// methods (any EAP type, with version bits) a test's inner end answers the tunnel's plaintext.
#pragma once

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "wlan/supplicant/tls/tests/test_authenticator.h"

namespace tls_test {

// The TLS 1.0 key block of a session, by OpenSSL's own TLS1-PRF over its master secret and randoms.
inline Bytes ServerKeyBlock(SSL* ssl, size_t length) {
  // A TLS 1.0 master secret is 48 bytes, so the buffer is filled exactly and passed on whole as
  // the PRF's secret.
  uint8_t master[48];
  SSL_SESSION_get_master_key(SSL_get_session(ssl), master, sizeof master);
  // Key expansion seeds with the server random first and the client random second, the reverse of
  // the order used when the master secret itself is derived.
  Bytes seed(64);
  SSL_get_server_random(ssl, seed.data(), 32);
  SSL_get_client_random(ssl, seed.data() + 32, 32);
  Bytes out(length);
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The two names are writable arrays because the OSSL_PARAM constructors take non-const pointers.
  // MD5-SHA1 selects the combined PRF of TLS 1.0.
  char digest[] = "MD5-SHA1";
  char label[] = "key expansion";
  // The KDF joins repeated "seed" parameters in the order given, so the label must come before the
  // randoms. The label's size leaves out its terminating zero, which would otherwise change every
  // output byte.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0),
                         OSSL_PARAM_construct_octet_string("secret", master, sizeof master),
                         OSSL_PARAM_construct_octet_string("seed", label, sizeof label - 1),
                         OSSL_PARAM_construct_octet_string("seed", seed.data(), seed.size()),
                         OSSL_PARAM_construct_end()};
  // A failed derivation returns an empty vector, so callers should check the size before indexing
  // into it.
  if (EVP_KDF_derive(ctx, out.data(), out.size(), params) != 1) out.clear();
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return out;
}

// Call Start once per connection, then pass each peer response to Respond and send back what it
// returns. OpenSSL sees only memory BIOs: Respond writes a reassembled message into one, steps the
// handshake, and drains the other into outgoing_, which NextFragment hands out piece by piece.
// done_ and failed_ stay set until NewConnection.
class EapTlsTestServer {
 public:
  explicit EapTlsTestServer(const ServerOptions& options) : options_(options) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(ctx_, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(ctx_, TLS1_VERSION);
    // Security level 0 is needed because OpenSSL 3 refuses TLS 1.0's MD5 and SHA-1 signatures at
    // higher levels; ALL also admits the anonymous suites.
    SSL_CTX_set_cipher_list(ctx_, "ALL:@SECLEVEL=0");
    SSL_CTX_set_dh_auto(ctx_, 1);
    // OpenSSL refuses to resume a session when client certificates are requested and no session id
    // context is set.
    SSL_CTX_set_session_id_context(ctx_, reinterpret_cast<const unsigned char*>("eap"), 3);
    ok_ = SSL_CTX_use_certificate_chain_file(ctx_, options.chain.c_str()) == 1 &&
          SSL_CTX_use_PrivateKey_file(ctx_, options.key.c_str(), SSL_FILETYPE_PEM) == 1;
    if (!options.client_ca.empty()) {
      SSL_CTX_load_verify_locations(ctx_, options.client_ca.c_str(), nullptr);
      // With a null callback OpenSSL's own chain check decides; RejectClient replaces that result
      // with a chosen error. A client that sends no certificate fails as well.
      SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                         options.reject_client_with != 0 ? RejectClient : nullptr);
      // RejectClient gets no user pointer, so it finds the server through this slot. The stored
      // address is one reason the class cannot be copied.
      SSL_CTX_set_ex_data(ctx_, 0, this);
    }
    NewConnection();
  }
  ~EapTlsTestServer() {
    // SSL_free also frees both BIOs, which SSL_set_bio handed over to the connection.
    if (ssl_ != nullptr) SSL_free(ssl_);
    SSL_CTX_free(ctx_);
  }
  EapTlsTestServer(const EapTlsTestServer&) = delete;
  EapTlsTestServer& operator=(const EapTlsTestServer&) = delete;

  bool Ready() const { return ok_; }
  // A new conversation on the same context (its session cache allows resumption).
  void NewConnection() {
    if (ssl_ != nullptr) {
      // SSL_free drops a session from the cache if its connection was not shut down, so a finished
      // one is marked as shut down in both directions first.
      if (done_) SSL_set_shutdown(ssl_, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);  // stays resumable
      SSL_free(ssl_);
    }
    ssl_ = SSL_new(ctx_);
    if (!options_.cipher_list.empty()) SSL_set_cipher_list(ssl_, options_.cipher_list.c_str());
    if (!options_.dh_group.empty()) SetGroup(options_.dh_group);
    // The first callback captures the body of the client's session ticket extension; the second
    // turns it into a master secret, so the handshake runs abbreviated.
    if (!options_.pac_key.empty()) {
      SSL_set_session_ticket_ext_cb(ssl_, TakePacOpaque, this);
      SSL_set_session_secret_cb(ssl_, PacMasterSecret, this);
    }
    rbio_ = BIO_new(BIO_s_mem());
    wbio_ = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_, rbio_, wbio_);
    SSL_set_accept_state(ssl_);
    // Only the framing and handshake state starts afresh: identifier_, the recorded requests and
    // responses, and received_pac_opaque carry over.
    incoming_.clear();
    outgoing_.clear();
    sent_ = 0;
    expected_ = 0;
    done_ = failed_ = false;
  }

  Bytes Start() { return Request(0x20, options_.start_data); }

  // The next request for a response: more fragments, an acknowledgement, the next flight, or
  // Success or Failure when the server is done.
  Bytes Respond(const Bytes& response) {
    responses.push_back(response);
    // Six bytes are the code, identifier, two length bytes, type and flags. A response of another
    // type, such as a Nak, ends the conversation with Failure.
    if (response.size() < 6 || response[0] != 2 || response[4] != options_.eap_type) return Final(4);
    const uint8_t flags = response[5];
    client_version_ = flags & 0x03;
    size_t at = 6;
    if (flags & 0x80) {
      expected_ = (uint32_t{response[6]} << 24) | (uint32_t{response[7]} << 16) | (uint32_t{response[8]} << 8) | response[9];
      at = 10;
    }
    incoming_.insert(incoming_.end(), response.begin() + static_cast<long>(at), response.end());
    if (flags & 0x40) return Request(0, {});  // acknowledge the fragment
    // While part of a flight is unsent, the peer's response is the acknowledgement of the previous
    // fragment, so the TLS server is not stepped.
    if (sent_ < outgoing_.size()) return NextFragment();
    if (!incoming_.empty()) {
      BIO_write(rbio_, incoming_.data(), static_cast<int>(incoming_.size()));
      incoming_.clear();
    }
    if (!done_ && !failed_) {
      // WANT_READ means the server needs the peer's next flight. Another error marks the handshake
      // as failed, but the alert OpenSSL wrote is still sent before the Failure.
      const int result = SSL_do_handshake(ssl_);
      if (result == 1) {
        done_ = true;
      } else if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ) {
        failed_ = true;
      }
    }
    Bytes plaintext;
    if (done_) {
      uint8_t piece[4096];
      for (int n; (n = SSL_read(ssl_, piece, sizeof piece)) > 0;) plaintext.insert(plaintext.end(), piece, piece + n);
    }
    TakeOutput();
    // Pending output goes before any verdict: the server's last flight or alert must reach the
    // peer, whose next response then finds nothing left to send and gets the final answer.
    if (sent_ < outgoing_.size()) return NextFragment();
    if (failed_) return Final(4);
    if (done_ && options_.inner) {
      // After a full handshake the peer acknowledges the server's Finished with no data, so the
      // inner end's first call gets empty plaintext and can open the exchange.
      InnerStep step = options_.inner(plaintext);
      if (step.final_code != 0) return Final(step.final_code);
      SSL_write(ssl_, step.send.data(), static_cast<int>(step.send.size()));
      TakeOutput();
      return NextFragment();
    }
    if (done_) return Final(3);
    return Request(0, {});
  }

  uint8_t ClientVersion() const { return client_version_; }

  SSL* Ssl() const { return ssl_; }
  bool Done() const { return done_; }
  bool Failed() const { return failed_; }
  std::vector<Bytes> requests, responses;
  Bytes received_pac_opaque;

 private:
  void SetGroup(const std::string& name) {
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("group", const_cast<char*>(name.c_str()), 0),
                           OSSL_PARAM_construct_end()};
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
    EVP_PKEY* dh = nullptr;
    if (pctx != nullptr && EVP_PKEY_paramgen_init(pctx) == 1 && EVP_PKEY_CTX_set_params(pctx, params) == 1 &&
        EVP_PKEY_paramgen(pctx, &dh) == 1) {
      // Automatic DH selection is switched off so that the named group is used. On success the
      // connection owns the parameters, hence the free on failure alone.
      SSL_set_dh_auto(ssl_, 0);
      if (SSL_set0_tmp_dh_pkey(ssl_, dh) != 1) EVP_PKEY_free(dh);
    }
    EVP_PKEY_CTX_free(pctx);
  }
  static int TakePacOpaque(SSL*, const unsigned char* data, int length, void* self) {
    static_cast<EapTlsTestServer*>(self)->received_pac_opaque.assign(data, data + length);
    return 1;
  }
  static int PacMasterSecret(SSL* ssl, void* secret, int* secret_length, STACK_OF(SSL_CIPHER)*, const SSL_CIPHER**,
                             void* context) {
    auto* self = static_cast<EapTlsTestServer*>(context);
    // Returning 0 leaves the handshake to run in full; returning 1 with a 48-byte secret makes
    // OpenSSL treat it as resumed.
    if (self->received_pac_opaque.empty()) return 0;
    Bytes randoms(64);
    SSL_get_server_random(ssl, randoms.data(), 32);
    SSL_get_client_random(ssl, randoms.data() + 32, 32);
    const Bytes master = TPrf(self->options_.pac_key, "PAC to master secret label hash", randoms, 48);
    std::memcpy(secret, master.data(), 48);
    *secret_length = 48;
    return 1;
  }

  static int RejectClient(int, X509_STORE_CTX* store) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* self = static_cast<EapTlsTestServer*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), 0));
    // The earlier verification result is ignored. OpenSSL derives the alert it sends from the
    // error stored here.
    X509_STORE_CTX_set_error(store, self->options_.reject_client_with);
    return 0;
  }

  void TakeOutput() {
    char piece[4096];
    for (int n; (n = BIO_read(wbio_, piece, sizeof piece)) > 0;) outgoing_.insert(outgoing_.end(), piece, piece + n);
  }

  Bytes NextFragment() {
    // A 700-byte flight with a fragment size of 300 goes out as 300 bytes with flags 0xC0 and the
    // total 700, then 300 with 0x40, then 100 with 0. The size limit counts TLS bytes, not the EAP
    // header or the length field.
    const bool first = sent_ == 0;
    const size_t take = std::min(options_.fragment, outgoing_.size() - sent_);
    const bool more = sent_ + take < outgoing_.size();
    Bytes data;
    if (first) {
      const uint32_t total = static_cast<uint32_t>(outgoing_.size());
      data = {uint8_t(total >> 24), uint8_t(total >> 16), uint8_t(total >> 8), uint8_t(total)};
    }
    data.insert(data.end(), outgoing_.begin() + static_cast<long>(sent_), outgoing_.begin() + static_cast<long>(sent_ + take));
    sent_ += take;
    Bytes request = Request(static_cast<uint8_t>((first ? 0x80 : 0) | (more ? 0x40 : 0)), data);
    // Clearing the flight after its last fragment lets Respond treat the next response as new
    // input rather than an acknowledgement.
    if (!more) {
      outgoing_.clear();
      sent_ = 0;
    }
    return request;
  }

  Bytes Request(uint8_t flags, const Bytes& data) {
    ++identifier_;
    const size_t length = 6 + data.size();
    Bytes r = {1, identifier_, uint8_t(length >> 8), uint8_t(length), options_.eap_type,
               static_cast<uint8_t>(flags | options_.version)};
    r.insert(r.end(), data.begin(), data.end());
    requests.push_back(r);
    return r;
  }

  Bytes Final(uint8_t code) {
    ++identifier_;
    Bytes r = {code, identifier_, 0, 4};
    requests.push_back(r);
    return r;
  }

  ServerOptions options_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO *rbio_ = nullptr, *wbio_ = nullptr;
  bool ok_ = false, done_ = false, failed_ = false;
  uint8_t identifier_ = 0;
  Bytes incoming_, outgoing_;
  // Offset of the first unsent byte of outgoing_; a value below its size means a flight is still
  // being sent.
  size_t sent_ = 0;
  uint32_t expected_ = 0;
  uint8_t client_version_ = 0;
};

}  // namespace tls_test
