/*
 * Passes each call on to one EapTlsTestServer, which the object creates from its options and owns
 * for its whole life. The state is that server's, so the references from Responses and
 * ReceivedPacOpaque point into it and must not outlive the authenticator. TPrf stands alone and
 * needs no server.
 */
#include "wlan/supplicant/tls/tests/test_authenticator.h"

#include "wlan/supplicant/tls/tests/eap_tls_server.h"

namespace tls_test {

TestAuthenticator::TestAuthenticator(const ServerOptions& options)
    : server_(std::make_unique<EapTlsTestServer>(options)) {}
// Defaulted here because unique_ptr can only delete a complete EapTlsTestServer, which the header
// merely declares.
TestAuthenticator::~TestAuthenticator() = default;
bool TestAuthenticator::Ready() const { return server_->Ready(); }
Bytes TestAuthenticator::Start() { return server_->Start(); }
Bytes TestAuthenticator::Respond(const Bytes& response) { return server_->Respond(response); }
void TestAuthenticator::NewConnection() { server_->NewConnection(); }
bool TestAuthenticator::Done() const { return server_->Done(); }
const std::vector<Bytes>& TestAuthenticator::Responses() const { return server_->responses; }
Bytes TestAuthenticator::KeyBlock(size_t length) const { return ServerKeyBlock(server_->Ssl(), length); }
const Bytes& TestAuthenticator::ReceivedPacOpaque() const { return server_->received_pac_opaque; }
uint8_t TestAuthenticator::ClientVersion() const { return server_->ClientVersion(); }

Bytes TPrf(const Bytes& key, const std::string& label, const Bytes& seed, size_t length) {
  Bytes s(label.begin(), label.end());
  s.push_back(0);
  s.insert(s.end(), seed.begin(), seed.end());
  Bytes out, block;
  for (uint8_t n = 1; out.size() < length; ++n) {
    // The previous block leads the next input; in the first round it is empty.
    Bytes input = block;
    input.insert(input.end(), s.begin(), s.end());
    input.push_back(static_cast<uint8_t>(length >> 8));
    input.push_back(static_cast<uint8_t>(length));
    input.push_back(n);
    block.assign(20, 0);
    unsigned int produced = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), input.data(), input.size(), block.data(), &produced);
    out.insert(out.end(), block.begin(), block.end());
  }
  // For 72 bytes four rounds give 80, and the last 8 are cut.
  out.resize(length);
  return out;
}

Bytes TestAuthenticator::ExportKey(const std::string& label, size_t length) const {
  Bytes out(length);
  // Any result but 1 comes back as an empty vector.
  if (SSL_export_keying_material(server_->Ssl(), out.data(), length, label.data(), label.size(), nullptr, 0, 0) != 1) {
    out.clear();
  }
  return out;
}

}  // namespace tls_test
