// The tests' EAP-TLS authenticator (eap_tls_server.h) behind a header without OpenSSL's names,
// for tests that also use the platform's certificate types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tls_test {

using Bytes = std::vector<uint8_t>;

struct InnerStep {
  Bytes send;
  uint8_t final_code = 0;  // 3 or 4 ends the conversation with EAP-Success or EAP-Failure
};

struct ServerOptions {
  std::string chain;  // PEM: certificate then chain
  std::string key;
  std::string client_ca;  // when set, a client certificate is required and checked
  size_t fragment = 1024;
  int reject_client_with = 0;  // an X509_V_ERR_* the server sets on the client's chain
  uint8_t eap_type = 13;
  uint8_t version = 0;  // the version bits of every request (PEAP, EAP-FAST)
  // The tunnel's other end: called once the handshake is done (with nothing) and then with each
  // plaintext the client sent; answers with plaintext for the client or an EAP code to end with.
  std::function<InnerStep(const Bytes& received)> inner;
  // Anonymous Diffie-Hellman and the like: the server's cipher string (default "ALL:@SECLEVEL=0"),
  // a named Diffie-Hellman group instead of the automatic one, the data of the Start (EAP-FAST's
  // A-ID TLV).
  std::string cipher_list;
  std::string dh_group;
  Bytes start_data;
  // EAP-FAST with a PAC: the server takes any PAC-Opaque in the ClientHello (kept in
  // `received_pac_opaque`) and derives the master secret from this PAC-Key.
  Bytes pac_key;
};

// RFC 4851's T-PRF, written out on its own for the tests (HMAC-SHA1 blocks over the label, a
// zero byte, the seed, the 2-byte output length and the counter).
Bytes TPrf(const Bytes& key, const std::string& label, const Bytes& seed, size_t length);

class EapTlsTestServer;

class TestAuthenticator {
 public:
  explicit TestAuthenticator(const ServerOptions& options);
  ~TestAuthenticator();
  bool Ready() const;
  Bytes Start();
  Bytes Respond(const Bytes& response);
  void NewConnection();
  bool Done() const;
  // RFC 5705 export of the server's side (no context).
  Bytes ExportKey(const std::string& label, size_t length) const;
  const std::vector<Bytes>& Responses() const;
  // The first `length` bytes of the server's TLS key block (EAP-FAST takes 72 after the record layer's).
  Bytes KeyBlock(size_t length) const;
  // The PAC-Opaque the client sent (servers with a PAC-Key).
  const Bytes& ReceivedPacOpaque() const;
  // The version bits of the client's last response.
  uint8_t ClientVersion() const;

 private:
  std::unique_ptr<EapTlsTestServer> server_;
};

}  // namespace tls_test
