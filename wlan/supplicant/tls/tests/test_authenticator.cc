#include "wlan/supplicant/tls/tests/test_authenticator.h"

#include "wlan/supplicant/tls/tests/eap_tls_server.h"

namespace tls_test {

TestAuthenticator::TestAuthenticator(const ServerOptions& options)
    : server_(std::make_unique<EapTlsTestServer>(options)) {}
TestAuthenticator::~TestAuthenticator() = default;
bool TestAuthenticator::Ready() const { return server_->Ready(); }
Bytes TestAuthenticator::Start() { return server_->Start(); }
Bytes TestAuthenticator::Respond(const Bytes& response) { return server_->Respond(response); }
void TestAuthenticator::NewConnection() { server_->NewConnection(); }
bool TestAuthenticator::Done() const { return server_->Done(); }
const std::vector<Bytes>& TestAuthenticator::Responses() const { return server_->responses; }
uint8_t TestAuthenticator::ClientVersion() const { return server_->ClientVersion(); }

Bytes TestAuthenticator::ExportKey(const std::string& label, size_t length) const {
  Bytes out(length);
  if (SSL_export_keying_material(server_->Ssl(), out.data(), length, label.data(), label.size(), nullptr, 0, 0) != 1) {
    out.clear();
  }
  return out;
}

}  // namespace tls_test
