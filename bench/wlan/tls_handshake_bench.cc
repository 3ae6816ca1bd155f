// EAP-TLS handshakes of the TLS layer's client session against OpenSSL's own server in this
// process (the tests' authenticator), full and resumed: time per authentication and EAP round
// trips. Certificates from the certificate fixtures' generator.
#include <benchmark/benchmark.h>

#include <string>

#include "wlan/supplicant/tls/config.h"
#include "wlan/supplicant/tls/session.h"
#include "wlan/supplicant/tls/tests/fixture_files.h"
#include "wlan/supplicant/tls/tests/test_authenticator.h"

namespace {

// Answers 0 for every chain without looking at it, so the callback adds next to nothing to the
// measured time.
uint32_t Accept(void*, const std::vector<std::vector<uint8_t>>&) { return 0; }

// One authentication; the number of round trips, or -1 when it failed.
int Authenticate(yblibIdentity* identity, tls_test::TestAuthenticator& server) {
  yblibSession* session = nullptr;
  identity->CreateSession(&session);
  session->EnableMethod("tls");
  session->SetMaxMessageLength(65536);
  session->SetServerChainCallback(&Accept, nullptr);
  session->Start();
  // 1400 is the most Produce may write into one response; only the first `length` bytes of the
  // buffer go to the server.
  tls_test::Bytes request = server.Start(), response(1400);
  int rounds = 0;
  // The first byte is the EAP code: 1 is a request, 3 success, 4 failure. The limit of 60 ends an
  // exchange that never settles.
  while (request[0] == 1 && rounds < 60) {
    size_t length = 0;
    // Leaving the loop here keeps the old request with code 1, so `ok` comes out false and the
    // caller gets -1.
    if (session->Receive(request.data(), request.size()) != 0 ||
        session->Produce(response.data(), response.size(), &length) != 0) {
      break;
    }
    request = server.Respond(tls_test::Bytes(response.begin(), response.begin() + static_cast<long>(length)));
    ++rounds;
  }
  const bool ok = request[0] == 3 && session->Established();
  // Must come before Release, while the session still exists; a failed authentication saves
  // nothing.
  if (ok) session->SaveForResumption();
  session->Release();
  server.NewConnection();
  return ok ? rounds : -1;
}

// Identity and server live outside the timed loop, so what one authentication saves is there for
// the next to resume.
void Handshake(benchmark::State& state) {
  const bool resumed = state.range(0) != 0;
  ybSslInitialize();
  yblibCrypto* crypto = yblibCrypto::Create();
  for (uint16_t id : {0x39, 0x33, 0x35, 0x2F}) crypto->AddCipherSuite(id);
  yblibIdentity* identity = nullptr;
  crypto->CreateClientIdentity(&identity);
  identity->SetPeerVerification(true);
  identity->SetResumptionTimeout(resumed ? 3600 : 0);
  identity->ApplyClient();
  const auto dir = cert_test::FixtureDir();
  tls_test::ServerOptions options;
  options.chain = (dir / "tls_server_chain.pem").string();
  options.key = (dir / "tls_server.key").string();
  tls_test::TestAuthenticator server(options);
  // An untimed full handshake, so that the first timed one already has a session to resume.
  if (resumed) Authenticate(identity, server);
  int rounds = 0;
  for (auto _ : state) {
    rounds = Authenticate(identity, server);
    if (rounds < 0) state.SkipWithError("authentication failed");
  }
  // The count of the last iteration, not an average.
  state.counters["round_trips"] = rounds;
  identity->Release();
  crypto->Release();
  ybSslTerminate();
}
BENCHMARK(Handshake)->Arg(0)->Arg(1)->ArgNames({"resumed"})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
