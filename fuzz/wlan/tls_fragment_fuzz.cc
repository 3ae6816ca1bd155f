// A client session fed arbitrary requests after its Start: EAP headers, EAP-TLS flags and
// lengths, fragments and whatever TLS bytes they carry. Each input is a series of packets, each a
// 2-byte big-endian size then the bytes; every Produce gets a 1400-byte room.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "wlan/supplicant/tls/config.h"
#include "wlan/supplicant/tls/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static yblibIdentity* const identity = [] {
    ybSslInitialize();
    yblibCrypto* crypto = yblibCrypto::Create();
    crypto->AddCipherSuite(0x2F);
    yblibIdentity* made = nullptr;
    crypto->CreateClientIdentity(&made);
    made->SetPeerVerification(true);
    made->ApplyClient();
    crypto->Release();
    return made;
  }();
  yblibSession* session = nullptr;
  if (identity->CreateSession(&session) != 0) return 0;
  session->EnableMethod("tls");
  session->EnableMethod("peap");
  session->SetMaxMessageLength(65536);
  session->Start();
  std::vector<uint8_t> out(1400);
  size_t at = 0;
  while (at + 2 <= size) {
    const size_t length = (size_t{data[at]} << 8) | data[at + 1];
    at += 2;
    const size_t take = length < size - at ? length : size - at;
    session->Receive(data + at, take);
    at += take;
    size_t produced = 0;
    session->Produce(out.data(), out.size(), &produced);
  }
  session->Release();
  return 0;
}
