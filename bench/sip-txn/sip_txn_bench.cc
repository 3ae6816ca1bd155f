// Speed of the transaction layer's matching with 1000 live transactions, and of the request
// digest beside OpenSSL's EVP MD5 in the same run.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "ims/sip/codec.h"
#include "ims/sip_toolkit/digest.h"
#include "ims/sip_toolkit/tests/hooks_double.h"
#include "ims/sip_toolkit/transaction.h"
#include "platform/kernel/clock.h"

namespace {

using namespace sip;

std::string invite(int i) {
  std::string n = std::to_string(i);
  return "INVITE sip:ue@10.0.0.5 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.9:5060;branch=z9hG4bK-" + n +
         "\r\nMax-Forwards: 70\r\nFrom: <sip:peer@10.0.0.9>;tag=f" + n + "\r\nTo: <sip:ue@10.0.0.5>\r\nCall-ID: call-" +
         n + "@10.0.0.9\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
}

// Takes the text by value because the decoder is handed a writable buffer. The length is read
// before the NUL is appended, so the NUL is not counted.
Ref<SipMessage> decode(std::string text) {
  Ref<SipMessage> m;
  std::uint32_t o = 0;
  Error e = 0;
  std::size_t len = text.size();
  text.push_back('\0');
  (void)sip_decodeMessage(text.data(), &m, &o, len, nullptr, &e);
  return m;
}

// Receives a retransmitted INVITE of one of 1000 live server transactions, each of which has
// sent a 180: the 180 goes out again and the INVITE is absorbed.
void BM_AbsorbRetransmission(benchmark::State& state) {
  platform::ManualClock clock;
  testing::Hooks::Get().Reset();
  Error err = 0;
  (void)uak_fn_uaTxnStoreInit(&err);
  Ref<Uak_st_transportInfo> dest = make<Uak_st_transportInfo>();
  dest->address = "10.0.0.9";
  dest->port = 5060;
  Ref<Uak_st_msgContext> ctx;
  (void)uak_fn_uaInitMsgContext(&ctx, nullptr, nullptr, nullptr, 0x41, &err);
  // Keeps the decoded requests alive, so the timed loop receives them again without paying for
  // decoding.
  std::vector<Ref<SipMessage>> requests;
  for (int i = 0; i < 1000; ++i) {
    Ref<SipMessage> m = decode(invite(i));
    // The receive and send calls below share this key handle, which ties the 180 to the
    // transaction of this INVITE.
    Ref<Uak_st_txnKey> k;
    std::uint32_t r = 0;
    (void)uak_fn_uaTxnReceiveMessage(m.get(), ctx.get(), &r, &k, &err);
    // The response is made from the request's own text: only the start line and To change, so the
    // Via branch, From tag, Call-ID and CSeq still match.
    std::string ringing = invite(i);
    ringing.replace(0, ringing.find("\r\n"), "SIP/2.0 180 Ringing");
    // 21 is the length of the searched text, so the tag lands just before the line end.
    ringing.replace(ringing.find("To: <sip:ue@10.0.0.5>"), 21, "To: <sip:ue@10.0.0.5>;tag=u");
    Ref<SipMessage> resp = decode(ringing);
    (void)uak_fn_uaTxnSendMessage(resp.get(), dest.get(), 0, ctx.get(), 1, &k, &err);
    requests.push_back(m);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    Ref<Uak_st_txnKey> k;
    std::uint32_t r = 99;
    (void)uak_fn_uaTxnReceiveMessage(requests[i].get(), ctx.get(), &r, &k, &err);
    benchmark::DoNotOptimize(r);
    // 7 and 1000 share no factor, so the walk 0, 7, ..., 994, 1, 8 reaches all 1000 requests
    // before one repeats.
    i = (i + 7) % requests.size();
    // Bounds the list of sent messages, which would otherwise grow with the iteration count.
    if (testing::Hooks::Get().sent.size() > 4096) testing::Hooks::Get().sent.clear();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  // Has to be read before the store is freed below.
  state.counters["live"] = uak_fn_uaTxnStore().entries;
  uak_fn_uaTxnStoreFree();
  testing::Hooks::Get().Reset();
}
BENCHMARK(BM_AbsorbRetransmission);

// Decoding a retransmission and matching it, as the receive path does.
void BM_DecodeAndAbsorbRetransmission(benchmark::State& state) {
  platform::ManualClock clock;
  testing::Hooks::Get().Reset();
  Error err = 0;
  (void)uak_fn_uaTxnStoreInit(&err);
  Ref<Uak_st_msgContext> ctx;
  (void)uak_fn_uaInitMsgContext(&ctx, nullptr, nullptr, nullptr, 0x41, &err);
  // The texts stay untouched here; each timed pass decodes a fresh copy in buf. Unlike in
  // BM_AbsorbRetransmission, no 180 is sent during this setup.
  std::vector<std::string> texts;
  for (int i = 0; i < 1000; ++i) {
    texts.push_back(invite(i));
    Ref<SipMessage> m = decode(texts.back());
    Ref<Uak_st_txnKey> k;
    std::uint32_t r = 0;
    (void)uak_fn_uaTxnReceiveMessage(m.get(), ctx.get(), &r, &k, &err);
  }
  std::vector<char> buf(8192);
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& t = texts[i];
    std::memcpy(buf.data(), t.data(), t.size());
    buf[t.size()] = '\0';
    Ref<SipMessage> m;
    Ref<Uak_st_txnKey> k;
    std::uint32_t r = 99;
    (void)uak_fn_uaDecodeAndMatchTxn(buf.data(), &m, ctx.get(), t.size(), nullptr, &r, &k, &err);
    benchmark::DoNotOptimize(r);
    i = (i + 7) % texts.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  uak_fn_uaTxnStoreFree();
  testing::Hooks::Get().Reset();
}
BENCHMARK(BM_DecodeAndAbsorbRetransmission);

// Both digest benchmarks hash these same values. They are arrays, not pointers, so sizeof minus 1
// gives the length without the NUL.
const char kUser[] = "user@ims.example";
const char kRealm[] = "ims.example";
const char kPassword[] = "secret-password";
const char kNonce[] = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
const char kCnonce[] = "0a4f113b";
const char kNc[] = "00000001";
const char kQop[] = "auth";
const char kMethod[] = "REGISTER";
const char kUri[] = "sip:ims.example";

void BM_RequestDigest(benchmark::State& state) {
  for (auto _ : state) {
    // HA1 is computed anew in each pass, so the measured time covers both steps.
    DigestHex ha1, response;
    sip_digestCalcHA1("MD5", kUser, kRealm, kPassword, sizeof kPassword - 1, kNonce, kCnonce, ha1);
    sip_digestCalcResponse(ha1, kNonce, kNc, kCnonce, kQop, kMethod, kUri, nullptr, response);
    benchmark::DoNotOptimize(response);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_RequestDigest);

// Writes 32 lower-case digits and a NUL, so out needs 33 bytes; 0xd4 becomes "d4". The case
// matters because the digits of HA1 and HA2 are hashed again.
void hexOf(const unsigned char* d, char* out) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = kHex[d[i] >> 4];
    out[2 * i + 1] = kHex[d[i] & 15];
  }
  out[32] = '\0';
}

// The same two steps with OpenSSL's EVP MD5 (one context reused, as a careful caller would).
void BM_RequestDigestOpensslEvp(benchmark::State& state) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Hashes the parts in order without joining them first. The init call restarts the shared
  // context, so one context serves all three digests of a pass.
  auto md5 = [ctx](std::initializer_list<std::pair<const void*, std::size_t>> parts, char* out) {
    unsigned char d[16];
    unsigned int n = 0;
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    for (auto [p, len] : parts) EVP_DigestUpdate(ctx, p, len);
    EVP_DigestFinal_ex(ctx, d, &n);
    hexOf(d, out);
  };
  for (auto _ : state) {
    char ha1[33], ha2[33], response[33];
    md5({{kUser, sizeof kUser - 1}, {":", 1}, {kRealm, sizeof kRealm - 1}, {":", 1}, {kPassword, sizeof kPassword - 1}},
        ha1);
    md5({{kMethod, sizeof kMethod - 1}, {":", 1}, {kUri, sizeof kUri - 1}}, ha2);
    // The response covers HA1:nonce:nc:cnonce:qop:HA2, with both hashes fed in as 32 hex digits,
    // not as 16 raw bytes.
    md5({{ha1, 32}, {":", 1}, {kNonce, sizeof kNonce - 1}, {":", 1}, {kNc, sizeof kNc - 1}, {":", 1},
         {kCnonce, sizeof kCnonce - 1}, {":", 1}, {kQop, sizeof kQop - 1}, {":", 1}, {ha2, 32}},
        response);
    benchmark::DoNotOptimize(response);
  }
  EVP_MD_CTX_free(ctx);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_RequestDigestOpensslEvp);

}  // namespace

BENCHMARK_MAIN();
