// The tests' EAP-TLS authenticator (eap_tls_server.h) behind a header without OpenSSL's names,
// for tests that also use the platform's certificate types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tls_test {

using Bytes = std::vector<uint8_t>;

struct ServerOptions {
  std::string chain;  // PEM: certificate then chain
  std::string key;
  std::string client_ca;  // when set, a client certificate is required and checked
  size_t fragment = 1024;
  int reject_client_with = 0;  // an X509_V_ERR_* the server sets on the client's chain
};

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

 private:
  std::unique_ptr<EapTlsTestServer> server_;
};

}  // namespace tls_test
