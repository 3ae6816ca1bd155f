// A method of the TLS family against the tests' authenticator, request by request.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "wlan/supplicant/eap/client.h"
#include "wlan/supplicant/tls/tests/fixture_files.h"
#include "wlan/supplicant/tls/tests/test_authenticator.h"

namespace eap_test {

// The user and inner password that the tests' authenticator knows.
inline constexpr char kUser[] = "user", kPassword[] = "inner secret";

// A file of the certificate fixtures (keys, chains) by its name.
inline std::string Fixture(const std::string& name) { return (cert_test::FixtureDir() / name).string(); }

// The supplicant's trace, collected by CollectTrace (ybSetTraceCallbackA).
inline std::string g_trace;
inline void CollectTrace(uint32_t, uint32_t, const char* text, const void* data, uint32_t length) {
  g_trace += text;
  if (data != nullptr) g_trace.append(static_cast<const char*>(data), length);
}

// The first non-zero status of the method's operations, else its final status once the
// authenticator ends the conversation; `final_code` is the authenticator's last packet code
// (3 or 4; 0 when the method stopped first).
inline uint32_t RunMethod(ybrelonEapClient& method, tls_test::TestAuthenticator& server, uint8_t* final_code) {
  *final_code = 0;
  tls_test::Bytes request = server.Start();
  for (int round = 0; round < 60; ++round) {
    if (request[0] == 3 || request[0] == 4) {
      *final_code = request[0];
      return method.GetFinalStatus();
    }
    if (const uint32_t status = method.ProcessRequest(request.data(), request.size())) return status;
    tls_test::Bytes response(1400);
    size_t length = 0;
    if (const uint32_t status = method.GetResponse(response.data(), response.size(), &length)) return status;
    response.resize(length);
    request = server.Respond(response);
  }
  ADD_FAILURE() << "the conversation did not end in 60 rounds";
  return 0;
}

}  // namespace eap_test
