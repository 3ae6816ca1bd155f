// EAP-SIM and EAP-AKA: keys against the FIPS 186-2 and RFC 4186 vectors and OpenSSL's SHA-1,
// HMAC and AES; the codec's reader, padding and MAC; the peers against a scripted server that
// computes its side with OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "fake_context.h"
#include "test_util.h"
#include "wlan/supplicant/eap/port_records.h"
#include "wlan/supplicant/eap/sim.h"

namespace {

using Bytes = std::vector<uint8_t>;

// SHA1 writes its whole 20-byte digest through the pointer, so the vector is given that size
// first.
Bytes Sha1(const Bytes& data) {
  Bytes out(20);
  SHA1(data.data(), data.size(), out.data());
  return out;
}

// Joins byte strings in the order given. The expected hash inputs, packets and records below are
// spelled out with it, so the order of the parts is what those tests check.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Computes what AT_MAC should hold: the field itself counts as 16 zero bytes, the extra data
// follows the packet, and HMAC-SHA1 is cut from 20 to 16 bytes. The packet is taken by value, so a
// caller may pass one that already carries its MAC and compare the result with it.
Bytes Mac(const Bytes& k_aut, Bytes packet, size_t mac_position, const Bytes& extra) {
  std::fill(packet.begin() + static_cast<std::ptrdiff_t>(mac_position),
            packet.begin() + static_cast<std::ptrdiff_t>(mac_position + 16), 0);
  packet.insert(packet.end(), extra.begin(), extra.end());
  unsigned n = 0;
  // HMAC writes the full 20 bytes, so the buffer may shrink to 16 only after the call.
  Bytes out(20);
  HMAC(EVP_sha1(), k_aut.data(), static_cast<int>(k_aut.size()), packet.data(), packet.size(), out.data(), &n);
  out.resize(16);
  return out;
}

// One pass of AES-128-CBC over whole blocks. With the cipher's own padding off, EVP_CipherUpdate
// hands out each full block at once, so no final call is needed; the input must be a multiple of
// 16 bytes, which EAP-SIM reaches with AT_PADDING instead.
Bytes Aes(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(in.size());
  int n = 0;
  EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// RFC 4186, appendix A.
const std::string kRfcIdentity = "1244070100000001@eapsim.foo";
// Three RANDs of 16 bytes each, one after the other.
const Bytes kRfcRands = Hex("101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f");
// Three host results of 12 bytes, each a 4-byte SRES and then an 8-byte Kc: d1d2d3d4 with a0 to
// a7, e1e2e3e4 with b0 to b7, f1f2f3f4 with c0 to c7.
const Bytes kRfcTriplets = Hex("d1d2d3d4a0a1a2a3a4a5a6a7e1e2e3e4b0b1b2b3b4b5b6b7f1f2f3f4c0c1c2c3c4c5c6c7");
// RfcNonceSource feeds this value to the peer as random bytes. Without it the peer's keys would
// differ from the constants below.
const Bytes kRfcNonceMt = Hex("0123456789abcdeffedcba9876543210");
const Bytes kRfcMk = Hex("e576d5ca332e9930018bf1baee2763c795b3c712");
const Bytes kRfcKencr = Hex("536e5ebc4465582aa6a8ec9986ebb620");
const Bytes kRfcKaut = Hex("25af1942efcbf4bc72b3943421f2a974");
const Bytes kRfcMsk = Hex(
    "39d45aeaf4e30601983e972b6cfd46d1c363773365690d09cd44976b525f47d3"
    "a60a985e955c53b090b2e4b73719196a402542968fd14a888f46b9a7886e4488");

// The expected 40 bytes are two blocks of 20, read as 7 and 33.
TEST(SimKeys, PrfMatchesTheFips186Example) {
  radEapSimCrypto c;
  c.PrfStart(Hex("bd029bbe7f51960bcf9edb2b61f06f0feb5a38b6").data());
  Bytes w(40);
  // Two requests continue one stream.
  c.PrfRead(w.data(), 7);
  // This read starts inside the first block: it takes the 13 bytes left there and then the 20 of
  // the second. A reader that dropped the rest of a block would fail here.
  c.PrfRead(w.data() + 7, 33);
  EXPECT_EQ(w, Hex("2070b3223dba372fde1c0ffc7b2e3b498b2606143c6c18bacb0f6c55babb13788e20d737a3275116"));
}

// Feeds the key object the inputs of a full authentication in the order the peer meets them:
// identity, versions, nonce, RANDs, and then the host's answer.
TEST(SimKeys, Rfc4186FullAuthenticationKeys) {
  radEapSimCrypto c;
  c.SetIdentity(kRfcIdentity);
  c.SetVersions(Hex("0001"), 1);
  c.SetNonceMt(kRfcNonceMt.data());
  ASSERT_TRUE(c.SetRands(kRfcRands.data(), 3));
  EXPECT_EQ(Bytes(c.BuildHostRequest()), kRfcRands);
  EXPECT_FALSE(c.DeriveKeys());  // nothing imported yet
  ASSERT_TRUE(c.ImportHostResult(kRfcTriplets.data(), kRfcTriplets.size(), sim::kResultSim));
  ASSERT_TRUE(c.DeriveKeys());
  EXPECT_TRUE(c.KeysValid());
  EXPECT_EQ(Bytes(c.GetMk(), c.GetMk() + 20), kRfcMk);
  EXPECT_EQ(Bytes(c.GetKencr(), c.GetKencr() + 16), kRfcKencr);
  EXPECT_EQ(Bytes(c.GetKaut(), c.GetKaut() + 16), kRfcKaut);
  Bytes msk(64);
  // DeriveKeys has already taken K_encr and K_aut from the stream, so the next 64 bytes read are
  // the MSK. Reading anything in between would shift it.
  c.PrfRead(msk.data(), 64);
  EXPECT_EQ(msk, kRfcMsk);
  // The SRES values are gathered from the triplets without the Kc between them. In this joined
  // form they are the extra data of the response's MAC.
  EXPECT_EQ(Bytes(c.Sres(), c.Sres() + 12), Hex("d1d2d3d4e1e2e3e4f1f2f3f4"));
  // K_encr, K_aut and the MSK are 96 consecutive bytes of the stream from MK (five blocks).
  radEapSimCrypto stream;
  stream.PrfStart(kRfcMk.data());
  // 16 + 16 + 64 = 96 bytes, so the last 4 of the 100 bytes in five blocks stay unread.
  Bytes all(96);
  stream.PrfRead(all.data(), 96);
  EXPECT_EQ(all, Cat({kRfcKencr, kRfcKaut, kRfcMsk}));
}

// Runs with two and with three triplets, the two counts a challenge may carry, and rebuilds the
// master key with OpenSSL.
TEST(SimKeys, MasterKeyCoversTheKcOfEachTriplet) {
  for (size_t n : {2u, 3u}) {
    radEapSimCrypto c;
    c.SetIdentity("1001");
    c.SetVersions(Hex("00020001"), 1);
    c.SetNonceMt(kRfcNonceMt.data());
    ASSERT_TRUE(c.SetRands(kRfcRands.data(), n));
    // One byte too many, or the right bytes under the AKA kind, must be refused. Neither refusal
    // may spoil the object, since the correct import follows on the same one.
    ASSERT_FALSE(c.ImportHostResult(kRfcTriplets.data(), 12 * n + 1, sim::kResultSim));
    ASSERT_FALSE(c.ImportHostResult(kRfcTriplets.data(), 12 * n, sim::kResultAka));
    ASSERT_TRUE(c.ImportHostResult(kRfcTriplets.data(), 12 * n, sim::kResultSim));
    ASSERT_TRUE(c.DeriveKeys());
    Bytes kc;
    // Picks the Kc out of each 12-byte triplet by skipping its 4-byte SRES: for i = 1 that is
    // bytes 16 to 23.
    for (size_t i = 0; i < n; ++i) kc.insert(kc.end(), kRfcTriplets.begin() + 12 * i + 4, kRfcTriplets.begin() + 12 * i + 12);
    EXPECT_EQ(kc.size(), 8 * n);
    // The hash covers identity, Kc values, NONCE_MT, the version list as the server sent it, and
    // the selected version in two bytes. The list here is 00020001, so hashing only the selected
    // version would give another key.
    EXPECT_EQ(Bytes(c.GetMk(), c.GetMk() + 20), Sha1(Cat({Text("1001"), kc, kRfcNonceMt, Hex("00020001"), Hex("0001")})));
  }
}

// Checks the AKA key path first, then carries its keys through the stored record into a second
// object, as a host does between two connections.
TEST(SimKeys, AkaResultsAndReauthenticationKeys) {
  radEapAkaCrypto c;
  c.SetIdentity("0001010123456789");
  const Bytes rand = Hex("000102030405060708090a0b0c0d0e0f"), autn = Hex("101112131415161718191a1b1c1d1e1f");
  c.SetChallenge(rand.data(), autn.data());
  EXPECT_EQ(c.BuildHostRequest(), Cat({rand, autn}));
  const Bytes res = Hex("a0a1a2a3a4a5a6a7"), ck = Hex("c0c1c2c3c4c5c6c7c8c9cacbcccdcecf"),
              ik = Hex("d0d1d2d3d4d5d6d7d8d9dadbdcdddedf");
  // The AKA result has a fixed size of 48 bytes: RES (8), CK (16), IK (16), and 8 zero bytes that
  // complete it.
  Bytes result = Cat({res, ck, ik, Bytes(8, 0)});
  // 47 bytes import nothing: no keys.
  EXPECT_FALSE(c.ImportHostResult(result.data(), 47, sim::kResultAka));
  EXPECT_FALSE(c.DeriveKeys());
  EXPECT_FALSE(c.KeysValid());
  // An AUTS has 14 bytes, so 13 are refused.
  EXPECT_FALSE(c.ImportHostResult(result.data(), 13, sim::kResultAuts));
  ASSERT_TRUE(c.ImportHostResult(result.data(), 48, sim::kResultAka));
  ASSERT_TRUE(c.DeriveKeys());
  EXPECT_EQ(Bytes(c.Res(), c.Res() + 8), res);
  // The hash takes IK before CK, although the host's result holds CK first. Swapping them gives
  // wrong keys without any error from the import.
  const Bytes mk = Sha1(Cat({Text("0001010123456789"), ik, ck}));
  EXPECT_EQ(Bytes(c.GetMk(), c.GetMk() + 20), mk);

  // The record the host keeps, and the keys of a re-authentication from it.
  const auto record = c.ReauthRecord(0x0102);
  // The record is 54 bytes: the counter in two bytes, high byte first, then MK (20), K_encr (16)
  // and K_aut (16).
  EXPECT_EQ(Bytes(record.begin(), record.begin() + 2), Hex("0102"));
  EXPECT_EQ(Bytes(record.begin() + 2, record.begin() + 22), mk);
  radEapAkaCrypto r;
  // One byte short of 54 is refused, so a cut record cannot yield partial keys.
  EXPECT_FALSE(r.RestoreReauthRecord(std::span<const uint8_t>(record.data(), 53)));
  ASSERT_TRUE(r.RestoreReauthRecord(record));
  EXPECT_EQ(r.Counter(), 0x0102);
  EXPECT_EQ(Bytes(r.GetKaut(), r.GetKaut() + 16), Bytes(c.GetKaut(), c.GetKaut() + 16));
  r.SetIdentity("reauth@x");
  const Bytes nonce_s = Hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  // The counter hashed is the argument, 3, and not the 0x0102 held in the record.
  r.DeriveReauthKeys(3, nonce_s.data());
  Bytes msk(64), expected(64);
  r.PrfRead(msk.data(), 64);
  radEapAkaCrypto stream;
  // The seed of a re-authentication is the hash of identity, counter, NONCE_S and the old MK. The
  // MSK is the very start of this stream: K_encr and K_aut are kept from the record, so no 32
  // bytes are taken off first as in a full authentication.
  stream.PrfStart(Sha1(Cat({Text("reauth@x"), Hex("0003"), nonce_s, mk})).data());
  stream.PrfRead(expected.data(), 64);
  EXPECT_EQ(msk, expected);
}

// ---- Codec ----------------------------------------------------------------------------------

Bytes Attribute(uint8_t type, uint16_t field, const Bytes& data) {
  // The field is the two bytes after type and length. Its meaning depends on the attribute: the
  // true length of a name, the value of a counter, or zero. For the name "w8w49" it is 5, and the
  // attribute takes 4 + 5 + 3 zero bytes = 12, so its length byte is 3.
  Bytes out;
  sim::WriteAttribute(out, type, field, data.size());
  sim::AppendPadded(out, data.data(), data.size());
  return out;
}

// Builds an EAP packet with the 8-byte header shared by both methods: code, identifier, length,
// type (18 for SIM, 23 for AKA), subtype and two zero bytes. The identifier is fixed at 7, which
// is why the expected replies below begin with 0207.
Bytes Packet(uint8_t code, uint8_t type, uint8_t subtype, const Bytes& attributes) {
  Bytes p = {code, 7, 0, 0, type, subtype, 0, 0};
  p.insert(p.end(), attributes.begin(), attributes.end());
  // The length is known only once the attributes are in; it is written high byte first.
  p[2] = static_cast<uint8_t>(p.size() >> 8);
  p[3] = static_cast<uint8_t>(p.size());
  return p;
}

// Reads every attribute; the last result.
radEapSimPayloadParser::Next ReadAll(radEapSimPayloadParser& p) {
  // The bound ends the test if the reader stops moving forward. The result is then kAttribute,
  // which no caller that checks it expects, so it shows up as a failure.
  for (int i = 0; i < 100; ++i) {
    const auto n = p.NextAttribute();
    if (n != radEapSimPayloadParser::Next::kAttribute) return n;
  }
  return radEapSimPayloadParser::Next::kAttribute;
}

// Walks the reader through bad headers, then bad attribute lists. A length byte counts units of 4
// bytes, the attribute's own header included.
TEST(SimCodec, HeaderAndAttributeLengths) {
  using Next = radEapSimPayloadParser::Next;
  radEapSimParser p;
  Bytes packet = Packet(1, 18, 10, Attribute(sim::kAtAnyIdReq, 0, {}));
  // Seven bytes cannot hold the 8-byte header.
  EXPECT_FALSE(p.ReadHeader(packet.data(), 7));
  EXPECT_FALSE(p.ReadHeader(packet.data(), packet.size() - 1));  // the EAP length runs past the bytes
  Bytes short_length = packet;
  // Only the low byte of the length changes: it now claims 6 bytes, less than the header itself,
  // while the buffer still holds the whole packet.
  short_length[3] = 6;
  EXPECT_FALSE(p.ReadHeader(short_length.data(), short_length.size()));
  ASSERT_TRUE(p.ReadHeader(packet.data(), packet.size()));
  EXPECT_EQ(p.Subtype(), 10);
  ASSERT_EQ(p.NextAttribute(), Next::kAttribute);
  EXPECT_EQ(p.Type(), sim::kAtAnyIdReq);
  EXPECT_EQ(p.NextAttribute(), Next::kEnd);

  // The block with length byte 64 really is 4 + 252 = 256 bytes long, so it is not refused for
  // running past the end. The first AT_IV case holds 20 data bytes where an IV has 16, and the
  // AT_ENCR_DATA of 20 is not a whole number of cipher blocks. The last case shows that one of
  // each is accepted.
  struct Case {
    const char* what;
    Bytes attributes;
    Next result;
  } cases[] = {
      {"length byte 0", Hex("0d000000"), Next::kMalformed},
      {"length byte 64", Cat({Hex("81400000"), Bytes(252, 0)}), Next::kMalformed},
      {"past the end", Hex("0d020000"), Next::kMalformed},
      {"two bytes left", Cat({Hex("0d010000"), Hex("0d01")}), Next::kMalformed},
      {"AT_IV of 24 bytes", Attribute(sim::kAtIv, 0, Bytes(20, 1)), Next::kMalformed},
      {"two AT_IV", Cat({Attribute(sim::kAtIv, 0, Bytes(16, 1)), Attribute(sim::kAtIv, 0, Bytes(16, 1))}), Next::kMalformed},
      {"AT_ENCR_DATA of 20", Attribute(sim::kAtEncrData, 0, Bytes(20, 1)), Next::kMalformed},
      {"two AT_ENCR_DATA",
       Cat({Attribute(sim::kAtEncrData, 0, Bytes(16, 1)), Attribute(sim::kAtEncrData, 0, Bytes(16, 1))}),
       Next::kMalformed},
      {"IV and data once", Cat({Attribute(sim::kAtIv, 0, Bytes(16, 1)), Attribute(sim::kAtEncrData, 0, Bytes(32, 1))}),
       Next::kEnd},
  };
  for (const auto& c : cases) {
    Bytes pk = Packet(1, 23, 1, c.attributes);
    // The reader remembers whether it has met AT_IV and AT_ENCR_DATA, so each case needs a new
    // one.
    radEapSimParser r;
    ASSERT_TRUE(r.ReadHeader(pk.data(), pk.size())) << c.what;
    EXPECT_EQ(ReadAll(r), c.result) << c.what;
  }
}

// Goes round in both directions: sim::Encrypt against OpenSSL's decryption, then the packet reader
// against the same plaintext.
TEST(SimCodec, EncryptedAttributesArePaddedTo16AndDecryptBack) {
  radEapSimCrypto keys;
  keys.SetKeys(kRfcMk.data(), kRfcKencr.data(), kRfcKaut.data());
  // 28 bytes need the smallest padding (4), 32 need none, and 4 need the largest (12).
  for (size_t plain_length : {28u, 32u, 4u}) {
    Bytes plain = Attribute(sim::kAtNextReauthId, static_cast<uint16_t>(plain_length - 4), Bytes(plain_length - 4, 'a'));
    ASSERT_EQ(plain.size(), plain_length);
    Bytes response = Packet(2, 18, 13, {});
    const size_t header = response.size();
    ASSERT_TRUE(sim::Encrypt(plain, response, keys));
    // AT_IV (20) then AT_ENCR_DATA: the ciphertext a multiple of 16.
    ASSERT_EQ(response[header], sim::kAtIv);
    // Length byte 5 means 20 bytes: the 4-byte attribute header and the 16-byte IV.
    ASSERT_EQ(response[header + 1], 5);
    const Bytes iv(response.begin() + static_cast<std::ptrdiff_t>(header + 4), response.begin() + static_cast<std::ptrdiff_t>(header + 20));
    ASSERT_EQ(response[header + 20], sim::kAtEncrData);
    // Undoes the length byte and takes off the attribute's header: 32 bytes of ciphertext make an
    // attribute of 36, with length byte 9, and 9 * 4 - 4 = 32.
    const size_t cipher_length = response[header + 21] * 4u - 4;
    // Rounds up to whole blocks: 28 gives 32, 32 stays 32, and 4 gives 16.
    const size_t padded = (plain_length + 15) / 16 * 16;
    ASSERT_EQ(cipher_length, padded);
    const Bytes decrypted = Aes(false, kRfcKencr, iv,
                                Bytes(response.begin() + static_cast<std::ptrdiff_t>(header + 24), response.end()));
    // Only the first bytes are compared, because the decrypted data may be longer than the
    // plaintext by its padding.
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), decrypted.begin()));
    if (plain_length == 28) {
      // AT_PADDING of 4 bytes, no data.
      EXPECT_EQ(Bytes(decrypted.begin() + 28, decrypted.end()), Hex("06010000"));
    }
    // The packet reader decrypts it back; the data reader passes over the padding.
    Bytes request = Packet(1, 18, 13, Bytes(response.begin() + static_cast<std::ptrdiff_t>(header), response.end()));
    radEapSimParser r;
    ASSERT_TRUE(r.ReadHeader(request.data(), request.size()));
    // The attributes are read to the end before Decrypt is asked for the data they hold.
    ASSERT_EQ(ReadAll(r), radEapSimPayloadParser::Next::kEnd);
    auto back = r.Decrypt(keys);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, decrypted);
    radEapSimEncrDataParser e;
    e.SetPayload(back->data(), back->size());
    ASSERT_EQ(e.NextAttribute(), radEapSimPayloadParser::Next::kAttribute);
    EXPECT_EQ(e.Type(), sim::kAtNextReauthId);
    // Padding is reported as an attribute of type kConsumed, so a loop over the data sees one more
    // step. At 32 bytes there was no room to fill and the end follows at once.
    if (plain_length != 32) {
      ASSERT_EQ(e.NextAttribute(), radEapSimPayloadParser::Next::kAttribute);
      EXPECT_EQ(e.Type(), sim::kConsumed);
    }
    EXPECT_EQ(e.NextAttribute(), radEapSimPayloadParser::Next::kEnd);
  }
  // Padding that holds a non-zero byte makes the data unreadable.
  Bytes bad = Cat({Attribute(sim::kAtCounter, 1, {}), Hex("06030000"), Bytes(7, 0), Hex("01")});
  // The data has a correct size: 4 bytes of AT_COUNTER and 12 of padding, as its length byte 3
  // says. Only the last byte is not zero, so a check that stops early would miss it.
  radEapSimEncrDataParser e;
  e.SetPayload(bad.data(), bad.size());
  EXPECT_EQ(ReadAll(e), radEapSimPayloadParser::Next::kMalformed);
  // Without both AT_IV and AT_ENCR_DATA nothing is decrypted.
  Bytes only_iv = Packet(1, 18, 13, Attribute(sim::kAtIv, 0, Bytes(16, 1)));
  radEapSimParser r;
  ASSERT_TRUE(r.ReadHeader(only_iv.data(), only_iv.size()));
  ReadAll(r);
  EXPECT_FALSE(r.Decrypt(keys));
}

// Stands in for a random source that reports failure and leaves the buffer as it was.
BOOL FailingSource(DWORD, PBYTE) { return FALSE; }

// AddMac must append AT_MAC, bring the length up to date and sign the extra data without sending
// it.
TEST(SimCodec, MacAndAFailingRandomSource) {
  radEapSimCrypto keys;
  keys.SetKeys(kRfcMk.data(), kRfcKencr.data(), kRfcKaut.data());
  Bytes response = Packet(2, 18, 11, Attribute(sim::kAtCounter, 5, {}));
  const Bytes extra = Hex("d1d2d3d4e1e2e3e4");
  sim::AddMac(response, keys, extra.data(), extra.size());
  // Header 8, AT_COUNTER 4, AT_MAC 20: the 8 bytes of extra data add nothing to the size.
  ASSERT_EQ(response.size(), 8u + 4 + 20);
  EXPECT_EQ(response[3], response.size());
  // The MAC is recomputed over the finished packet, so this also proves that the length was raised
  // before signing: a MAC made over the old length would not match.
  EXPECT_EQ(Bytes(response.end() - 16, response.end()), Mac(kRfcKaut, response, response.size() - 16, extra));
  Bytes out = Packet(2, 18, 13, {});
  const size_t before = out.size();
  // Without an IV nothing may be appended, or the caller would be left with half of an encrypted
  // pair in its response.
  EXPECT_FALSE(sim::Encrypt(Attribute(sim::kAtCounter, 1, {}), out, keys, &FailingSource));
  EXPECT_EQ(out.size(), before);
}

// ---- Peers ----------------------------------------------------------------------------------

struct SimHost : FakeContext {
  // The identity the peer starts from when no identity request has been answered. It goes into the
  // keys, as the re-authentication test shows.
  std::string sent = "1001010123456789";
  std::map<uint32_t, std::string> identities;  // by kind
  uint32_t identity_status = 0;
  // What RunSimAlgorithm hands back: triplets for SIM; RES, CK and IK, or an AUTS, for AKA.
  Bytes result;
  uint32_t algorithm_status = 0;
  bool answers_algorithm = true;
  Bytes last_request;
  // Empty while the host holds no record; StoreSimReauthRecord replaces it with the newest one.
  std::optional<Bytes> reauth;
  // A log of the store calls in order. An empty optional marks a call that told the host to forget
  // that kind of identity.
  std::vector<std::pair<uint32_t, std::optional<std::string>>> stored;
  std::vector<Bytes> records;
  std::vector<uint32_t> notifications;

  std::string GetIdentitySent() override { return sent; }
  // The status is written whether or not an identity is found, so a test can give the reason for a
  // missing one.
  std::optional<std::string> GetSimIdentity(uint8_t, uint32_t kind, uint32_t* status) override {
    *status = identity_status;
    auto it = identities.find(kind);
    if (it == identities.end()) return std::nullopt;
    return it->second;
  }
  bool RunSimAlgorithm(uint8_t, std::span<const uint8_t> request, std::vector<uint8_t>& out, uint32_t* status) override {
    last_request.assign(request.begin(), request.end());
    *status = algorithm_status;
    // Leaves the output alone when there is no answer; the status has been set by then.
    if (!answers_algorithm) return false;
    out = result;
    return true;
  }
  bool GetSimReauthRecord(uint8_t, std::vector<uint8_t>& out, uint32_t* status) override {
    *status = 0;
    if (!reauth) return false;
    out = *reauth;
    return true;
  }
  // A null identity erases the stored one. The map changes together with the log, so later lookups
  // see what the peer stored.
  void StoreSimIdentity(uint8_t, uint32_t kind, const std::string* identity) override {
    stored.emplace_back(kind, identity ? std::optional<std::string>(*identity) : std::nullopt);
    if (identity) {
      identities[kind] = *identity;
    } else {
      identities.erase(kind);
    }
  }
  // Logs each record and makes it the current one, so tests can see both how often the peer stored
  // and what is left at the end.
  void StoreSimReauthRecord(uint8_t, std::span<const uint8_t> record) override {
    records.emplace_back(record.begin(), record.end());
    reauth = records.back();
  }
  void ReportSimNotification(uint32_t code) override { notifications.push_back(code); }
};

// The RFC's NONCE_MT as the random source's first 16 bytes.
BOOL RfcNonceSource(DWORD n, PBYTE out) {
  // Each call begins again at the first byte. Bytes after the sixteenth are their own index, which
  // keeps longer requests repeatable too.
  for (DWORD i = 0; i < n; ++i) out[i] = i < 16 ? kRfcNonceMt[i] : static_cast<uint8_t>(i);
  return TRUE;
}

// Fetches the peer's answer and cuts the buffer to the length it reports. An error is recorded but
// does not stop the test, so the caller then sees a short or empty answer.
Bytes Respond(ybrelonEapClient& peer) {
  Bytes out(1400);
  size_t n = 0;
  EXPECT_EQ(peer.GetResponse(out.data(), out.size(), &n), 0u);
  out.resize(n);
  return out;
}

// The attributes of a response (after its 8 header bytes), by type; the whole attribute.
std::map<uint8_t, Bytes> Attributes(const Bytes& response) {
  std::map<uint8_t, Bytes> out;
  // Steps by the length byte times 4. A length of zero ends the walk, since the position would no
  // longer move. If a type occurs twice, the later one replaces the earlier.
  for (size_t i = 8; i + 4 <= response.size() && response[i + 1] != 0; i += response[i + 1] * 4u) {
    out[response[i]] = Bytes(response.begin() + static_cast<std::ptrdiff_t>(i),
                             response.begin() + static_cast<std::ptrdiff_t>(i + response[i + 1] * 4u));
  }
  return out;
}

// Builds the server's SIM start request; an id_request of 0 leaves the identity request out. The
// field holds the byte length of the version list, so a test can pass an odd list such as 000100:
// field 3, then one byte of filling.
Bytes Start(const Bytes& versions, uint8_t id_request) {
  Bytes a = Attribute(sim::kAtVersionList, static_cast<uint16_t>(versions.size()), versions);
  if (id_request != 0) a = Cat({a, Attribute(id_request, 0, {})});
  return Packet(1, 18, sim::kSimStart, a);
}

// A request with AT_MAC under K_aut over itself and the extra data.
Bytes WithMac(Bytes packet, const Bytes& k_aut, const Bytes& extra) {
  // AT_MAC goes last and zeroed, so its value is always the final 16 bytes of the packet.
  Bytes mac_attribute = Attribute(sim::kAtMac, 0, Bytes(16, 0));
  packet.insert(packet.end(), mac_attribute.begin(), mac_attribute.end());
  // The length must be corrected before the MAC is computed, because the MAC covers the header.
  packet[2] = static_cast<uint8_t>(packet.size() >> 8);
  packet[3] = static_cast<uint8_t>(packet.size());
  const Bytes mac = Mac(k_aut, packet, packet.size() - 16, extra);
  std::copy(mac.begin(), mac.end(), packet.end() - 16);
  return packet;
}

// AT_IV and AT_ENCR_DATA holding the attributes, with AT_PADDING up to a multiple of 16.
Bytes Encrypted(const Bytes& k_encr, Bytes plain) {
  // Attributes are multiples of 4, so the remainder is 4, 8 or 12, and AT_PADDING with its 4-byte
  // header fills the rest. With 36 bytes the remainder is 4, pad is 8, the length byte is (8 + 4)
  // / 4 = 3, and the total is 48.
  if (plain.size() % 16 != 0) {
    const size_t pad = 12 - plain.size() % 16;
    plain = Cat({plain, Bytes{sim::kAtPadding, static_cast<uint8_t>((pad + 4) / 4), 0, 0}, Bytes(pad, 0)});
  }
  const Bytes iv = Hex("9e18b0c29a652263c06efb54dd00a895");
  return Cat({Attribute(sim::kAtIv, 0, iv), Attribute(sim::kAtEncrData, 0, Aes(true, k_encr, iv, plain))});
}

// A peer set up so that its keys come out as the RFC's constants: the RFC's identity and triplets
// at the host, and its nonce from the random source. The server side can then sign and encrypt
// with those constants without deriving anything.
class SimPeer : public ::testing::Test {
 protected:
  // The peer is given a pointer to the host, so the host has to be declared before it: it is built
  // first and destroyed last.
  SimHost host;
  ybrelonEapClientSim peer{&host};
  void SetUp() override {
    host.sent = kRfcIdentity;
    host.identities[sim::kPermanentIdentity] = kRfcIdentity;
    host.result = kRfcTriplets;
    peer.SetRandomSource(&RfcNonceSource);
  }
  // The RFC's challenge, with encrypted data given as plain attributes.
  Bytes Challenge(const Bytes& rands, const Bytes& plain = {}) {
    // The MAC's extra data is NONCE_MT, which the server has from the peer's start response. The
    // fixed keys match only after a start with version list 0001 and with the RFC's three RANDs.
    Bytes a = Attribute(sim::kAtRand, 0, rands);
    if (!plain.empty()) a = Cat({a, Encrypted(kRfcKencr, plain)});
    return WithMac(Packet(1, 18, sim::kSimChallenge, a), kRfcKaut, kRfcNonceMt);
  }
  // Brings the peer to the point where a challenge is due. An ASSERT in a helper leaves only the
  // helper, so the test itself goes on after a failure here.
  void RunStart() {
    Bytes start = Start(Hex("0001"), sim::kAtPermanentIdReq);
    ASSERT_EQ(peer.ProcessRequest(start.data(), start.size()), 0u);
  }
};

// Follows one complete conversation: start, challenge, keys, and then a notification on the same
// peer.
TEST_F(SimPeer, Rfc4186FullAuthenticationGivesTheRfcMsk) {
  Bytes start = Start(Hex("0001"), sim::kAtPermanentIdReq);
  ASSERT_EQ(peer.ProcessRequest(start.data(), start.size()), 0u);
  Bytes r = Respond(peer);
  // Code 2 is a response, identifier 7 is copied from the request, and type 0x12 with subtype 0x0a
  // repeats the SIM start.
  EXPECT_EQ(Bytes(r.begin(), r.begin() + 8), Cat({Hex("0207"), Bytes{0, static_cast<uint8_t>(r.size())}, Hex("120a0000")}));
  auto a = Attributes(r);
  EXPECT_EQ(a[sim::kAtIdentity], Attribute(sim::kAtIdentity, static_cast<uint16_t>(kRfcIdentity.size()), Text(kRfcIdentity)));
  EXPECT_EQ(a[sim::kAtNonceMt], Attribute(sim::kAtNonceMt, 0, kRfcNonceMt));
  // Type 0x10, length byte 1, version 1: the version sits in the field and no data follows.
  EXPECT_EQ(a[sim::kAtSelectedVersion], Hex("10010001"));
  // Sending the permanent identity forgets the pseudonym.
  ASSERT_FALSE(host.stored.empty());
  EXPECT_EQ(host.stored.back(), std::make_pair(sim::kPseudonym, std::optional<std::string>()));

  // 12 and 16 bytes make 28, so Encrypted adds an AT_PADDING that is only its 4-byte header.
  const Bytes plain = Cat({Attribute(sim::kAtNextPseudonym, 5, Text("w8w49")),
                           Attribute(sim::kAtNextReauthId, 12, Text("reauth@x.foo"))});
  Bytes challenge = Challenge(kRfcRands, plain);
  ASSERT_EQ(peer.ProcessRequest(challenge.data(), challenge.size()), 0u);
  EXPECT_EQ(host.last_request, kRfcRands);
  EXPECT_EQ(host.identities[sim::kPseudonym], "w8w49");
  EXPECT_EQ(host.identities[sim::kReauthIdentity], "reauth@x.foo");
  ASSERT_EQ(host.records.size(), 1u);
  // The record starts at counter 0 and carries the keys of this authentication, ready for a later
  // re-authentication.
  EXPECT_EQ(host.records[0], Cat({Hex("0000"), kRfcMk, kRfcKencr, kRfcKaut}));
  r = Respond(peer);
  EXPECT_EQ(r[5], sim::kSimChallenge);
  // The response is signed over the SRES values, which are not sent. The server can check them
  // because it knows the triplets.
  EXPECT_EQ(Bytes(r.end() - 16, r.end()), Mac(kRfcKaut, r, r.size() - 16, Hex("d1d2d3d4e1e2e3e4f1f2f3f4")));
  uint8_t msk[64];
  ASSERT_TRUE(peer.GetKeyMaterial(msk));
  EXPECT_EQ(Bytes(msk, msk + 64), kRfcMsk);
  EXPECT_EQ(peer.GetFinalStatus(), eap::kSuccess);

  // A notification after the challenge needs AT_MAC.
  Bytes notification = Packet(1, 18, sim::kNotification, Attribute(sim::kAtNotification, 0x4000 | 1026, {}));
  // The refusal must not end the conversation: the same notification is accepted next, once
  // signed. The host hears of it once, so the unsigned one was not reported.
  EXPECT_EQ(peer.ProcessRequest(notification.data(), notification.size()), 0x0D008000u);
  Bytes signed_notification = WithMac(notification, kRfcKaut, {});
  ASSERT_EQ(peer.ProcessRequest(signed_notification.data(), signed_notification.size()), 0u);
  EXPECT_EQ(host.notifications, std::vector<uint32_t>{0x4000 | 1026});
  r = Respond(peer);
  // The answer is the header and AT_MAC alone, signed without extra data.
  EXPECT_EQ(r.size(), 8u + 20);
  EXPECT_EQ(Bytes(r.end() - 16, r.end()), Mac(kRfcKaut, r, r.size() - 16, {}));
}

// Checks the start request: which version lists pass, and which identity requests can be met.
TEST_F(SimPeer, VersionListsAndIdentityRequests) {
  struct Case {
    Bytes versions;
    uint32_t status;
  } cases[] = {{Hex("00020001"), 0}, {Hex("0002"), 0x0D008000}, {Hex("000100"), 0x0D008000}};
  // In the first list version 1 comes second and is still chosen. The second list lacks it, and
  // the third has three bytes, which is not a whole number of versions.
  for (const auto& c : cases) {
    // Each case gets a new peer, so that an identity already sent does not affect the next result.
    ybrelonEapClientSim p(&host);
    p.SetRandomSource(&RfcNonceSource);
    Bytes start = Start(c.versions, sim::kAtPermanentIdReq);
    EXPECT_EQ(p.ProcessRequest(start.data(), start.size()), c.status);
    if (c.status == 0) EXPECT_EQ(p.SelectedVersion(), 1);
  }
  // No version list; two identity requests.
  Bytes none = Packet(1, 18, sim::kSimStart, Attribute(sim::kAtAnyIdReq, 0, {}));
  EXPECT_EQ(peer.ProcessRequest(none.data(), none.size()), 0x0D008000u);
  Bytes two = Packet(1, 18, sim::kSimStart, Cat({Attribute(sim::kAtVersionList, 2, Hex("0001")),
                                                 Attribute(sim::kAtAnyIdReq, 0, {}), Attribute(sim::kAtFullauthIdReq, 0, {})}));
  EXPECT_EQ(peer.ProcessRequest(two.data(), two.size()), 0x0D008000u);
  // A second permanent-identity request after the permanent identity was sent.
  RunStart();
  // The permanent identity is the last one the peer can offer, so asking for it again can lead
  // nowhere.
  Bytes again = Start(Hex("0001"), sim::kAtPermanentIdReq);
  EXPECT_EQ(peer.ProcessRequest(again.data(), again.size()), 0x0D008000u);
  // No permanent identity: the host's status, else 0x6000.
  SimHost empty;
  ybrelonEapClientSim p(&empty);
  EXPECT_EQ(p.ProcessRequest(again.data(), again.size()), 0x0D006000u);
  // A status set by the host is passed on unchanged in place of the peer's own 0x0D006000.
  empty.identity_status = 0x0D123000;
  ybrelonEapClientSim q(&empty);
  EXPECT_EQ(q.ProcessRequest(again.data(), again.size()), 0x0D123000u);
}

// The same request is sent four times. The peer offers the re-authentication identity, the
// pseudonym and the permanent identity in turn, and then refuses.
TEST_F(SimPeer, AnyIdentityRequestTakesTheStoredIdentities) {
  host.identities[sim::kReauthIdentity] = "5reauth@x";
  host.identities[sim::kPseudonym] = "3pseudo";
  Bytes start = Start(Hex("0001"), sim::kAtAnyIdReq);
  ASSERT_EQ(peer.ProcessRequest(start.data(), start.size()), 0u);
  auto a = Attributes(Respond(peer));
  EXPECT_EQ(a[sim::kAtIdentity], Attribute(sim::kAtIdentity, 9, Text("5reauth@x")));
  // A re-authentication uses neither a nonce nor a version, so the answer holds only the identity.
  // Both appear once the peer falls back to a full authentication.
  EXPECT_FALSE(a.count(sim::kAtNonceMt));
  EXPECT_FALSE(a.count(sim::kAtSelectedVersion));
  // The identity follows what was last sent. That matters because it is hashed into the keys, and
  // the server hashes the one it received.
  EXPECT_EQ(peer.Identity(), "5reauth@x");
  // Asked again (the server would not re-authenticate): the pseudonym, with a nonce.
  ASSERT_EQ(peer.ProcessRequest(start.data(), start.size()), 0u);
  a = Attributes(Respond(peer));
  EXPECT_EQ(a[sim::kAtIdentity], Attribute(sim::kAtIdentity, 7, Text("3pseudo")));
  EXPECT_TRUE(a.count(sim::kAtNonceMt));
  // Then the permanent identity, once.
  ASSERT_EQ(peer.ProcessRequest(start.data(), start.size()), 0u);
  EXPECT_EQ(Attributes(Respond(peer))[sim::kAtIdentity],
            Attribute(sim::kAtIdentity, static_cast<uint16_t>(kRfcIdentity.size()), Text(kRfcIdentity)));
  // With the permanent identity sent, nothing is left to offer.
  EXPECT_EQ(peer.ProcessRequest(start.data(), start.size()), 0x0D008000u);
}

// Runs each bad challenge after a good start, then looks for traces: no key material and no stored
// record.
TEST_F(SimPeer, ChallengesThatAreRefused) {
  const Bytes one(kRfcRands.begin(), kRfcRands.begin() + 16);
  const Bytes equal = Cat({one, one});
  const Bytes four = Cat({kRfcRands, one});
  // The cases about names and the counter use the RFC's RANDs, so their MAC is right and the
  // refusal comes from the content. In the longer pseudonym the field claims 9 bytes while the
  // attribute holds 8: five of name and three of filling.
  struct Case {
    const char* what;
    Bytes rands, plain;
    uint32_t status;
  } cases[] = {
      {"one RAND", one, {}, 0x0D009000},
      {"two equal RANDs", equal, {}, 0x0D009000},
      {"four RANDs", four, {}, 0x0D008000},
      {"a pseudonym with an at sign", kRfcRands, Attribute(sim::kAtNextPseudonym, 5, Text("w8@49")), 0x0D005000},
      {"a pseudonym longer than its attribute", kRfcRands, Attribute(sim::kAtNextPseudonym, 9, Text("w8w49")), 0x0D005000},
      {"a re-authentication identity of 2 bytes", kRfcRands, Attribute(sim::kAtNextReauthId, 2, Text("ab")), 0x0D005000},
      {"AT_COUNTER in a challenge", kRfcRands, Attribute(sim::kAtCounter, 1, {}), 0x0D008000},
  };
  for (const auto& c : cases) {
    SimHost h;
    h.sent = kRfcIdentity;
    h.identities[sim::kPermanentIdentity] = kRfcIdentity;
    // The host answers with 12 bytes per RAND: 12 for one and 24 for two. The cap at 36 keeps the
    // four-RAND case within the three triplets there are.
    h.result = Bytes(kRfcTriplets.begin(), kRfcTriplets.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(36, 12 * (c.rands.size() / 16))));
    ybrelonEapClientSim p(&h);
    p.SetRandomSource(&RfcNonceSource);
    Bytes start = Start(Hex("0001"), sim::kAtPermanentIdReq);
    ASSERT_EQ(p.ProcessRequest(start.data(), start.size()), 0u);
    Bytes challenge = Challenge(c.rands, c.plain);
    EXPECT_EQ(p.ProcessRequest(challenge.data(), challenge.size()), c.status) << c.what;
    uint8_t msk[64];
    EXPECT_FALSE(p.GetKeyMaterial(msk)) << c.what;
    EXPECT_TRUE(h.records.empty()) << c.what;
  }
  // A wrong MAC, and a host result of the wrong size: no keys, the MAC check fails.
  RunStart();
  Bytes challenge = Challenge(kRfcRands);
  // The last byte belongs to AT_MAC, so only the signature is wrong.
  challenge[challenge.size() - 1] ^= 1;
  EXPECT_EQ(peer.ProcessRequest(challenge.data(), challenge.size()), 0x0D009000u);
  // The host now returns 35 bytes. They are not imported, so even a correctly signed challenge
  // fails.
  host.result.pop_back();
  challenge = Challenge(kRfcRands);
  EXPECT_EQ(peer.ProcessRequest(challenge.data(), challenge.size()), 0x0D009000u);
  // A host that gives no answer at all has its own status, distinct from that of a failed MAC.
  host.answers_algorithm = false;
  EXPECT_EQ(peer.ProcessRequest(challenge.data(), challenge.size()), 0x0D007000u);
  EXPECT_TRUE(host.records.empty());
}

// The start response needs a nonce, so the failure appears while the request is processed.
TEST_F(SimPeer, AFailingRandomSourceFailsTheMethod) {
  peer.SetRandomSource(&FailingSource);
  Bytes start = Start(Hex("0001"), sim::kAtPermanentIdReq);
  EXPECT_EQ(peer.ProcessRequest(start.data(), start.size()), 0x0D007000u);
  // Starts at 99 so that the zero below must have been written by GetResponse. A failed request
  // leaves an empty response, not an error.
  size_t n = 99;
  uint8_t out[64];
  EXPECT_EQ(peer.GetResponse(out, sizeof out, &n), 0u);
  EXPECT_EQ(n, 0u);
}

// Checks the counter rule in both directions, then the records and MACs that stop a
// re-authentication. The peer needs no start here: the keys come from the host's record.
TEST_F(SimPeer, ReauthenticationCounters) {
  const Bytes nonce_s = Hex("0123456789abcdef0123456789abcdef");
  // The request is encrypted and signed with the stored K_encr and K_aut, as both sides already
  // have them; its MAC takes no extra data.
  auto reauth = [&](uint16_t counter) {
    const Bytes plain = Cat({Attribute(sim::kAtCounter, counter, {}), Attribute(sim::kAtNonceS, 0, nonce_s),
                             Attribute(sim::kAtNextReauthId, 8, Text("5next@xx"))});
    return WithMac(Packet(1, 18, sim::kReauthentication, Encrypted(kRfcKencr, plain)),
                   kRfcKaut, {});
  };
  host.reauth = Cat({Hex("0005"), kRfcMk, kRfcKencr, kRfcKaut});
  // A counter equal to the stored one: too small, the record already at counter + 1.
  Bytes request = reauth(5);
  // A counter that is too small is no error to the caller: the peer has a proper answer for the
  // server and returns 0.
  ASSERT_EQ(peer.ProcessRequest(request.data(), request.size()), 0u);
  ASSERT_EQ(host.records.size(), 1u);
  // The record held 5, the peer stored 6 and expects at least that, so the 5 in the request is too
  // small. With the raised counter stored, that value cannot be used again.
  EXPECT_EQ(host.records[0], Cat({Hex("0006"), kRfcMk, kRfcKencr, kRfcKaut}));
  Bytes r = Respond(peer);
  // The peer signs over NONCE_S. The server sent it encrypted, so a matching MAC shows that the
  // peer could read it.
  EXPECT_EQ(Bytes(r.end() - 16, r.end()), Mac(kRfcKaut, r, r.size() - 16, nonce_s));
  auto a = Attributes(r);
  ASSERT_TRUE(a.count(sim::kAtIv) && a.count(sim::kAtEncrData));
  // Skips the 4 header bytes of each attribute to reach the IV and the ciphertext.
  const Bytes plain = Aes(false, kRfcKencr, Bytes(a[sim::kAtIv].begin() + 4, a[sim::kAtIv].end()),
                          Bytes(a[sim::kAtEncrData].begin() + 4, a[sim::kAtEncrData].end()));
  // The peer returns the counter 5, adds the too-small mark, and fills up with 8 bytes of padding
  // to one block of 16.
  EXPECT_EQ(plain, Cat({Hex("13010005"), Hex("14010000"), Hex("06020000"), Bytes(4, 0)}));
  uint8_t msk[64];
  EXPECT_FALSE(peer.GetKeyMaterial(msk));
  EXPECT_NE(peer.GetFinalStatus(), eap::kSuccess);

  // Counter 9 above the expected 6: stored as 9, the MSK from the re-authentication keys.
  SimHost h2;
  h2.sent = "5reauth@x";
  h2.reauth = Cat({Hex("0005"), kRfcMk, kRfcKencr, kRfcKaut});
  ybrelonEapClientSim p2(&h2);
  request = reauth(9);
  ASSERT_EQ(p2.ProcessRequest(request.data(), request.size()), 0u);
  ASSERT_EQ(h2.records.size(), 2u);
  EXPECT_EQ(Bytes(h2.records[1].begin(), h2.records[1].begin() + 2), Hex("0009"));
  // The new re-authentication identity is kept only for the next connection; the keys below still
  // use the one sent in this one.
  EXPECT_EQ(h2.identities[sim::kReauthIdentity], "5next@xx");
  ASSERT_TRUE(p2.GetKeyMaterial(msk));
  radEapSimCrypto expected;
  // The seed takes the counter 9 from the request, not the stored 5 or the expected 6.
  expected.PrfStart(Sha1(Cat({Text("5reauth@x"), Hex("0009"), nonce_s, kRfcMk})).data());
  Bytes expected_msk(64);
  expected.PrfRead(expected_msk.data(), 64);
  EXPECT_EQ(Bytes(msk, msk + 64), expected_msk);
  EXPECT_EQ(p2.GetFinalStatus(), eap::kSuccess);

  // No record, a record of 53 or 55 bytes, a bad MAC.
  for (auto record : {std::optional<Bytes>(), std::optional<Bytes>(Bytes(53, 1)), std::optional<Bytes>(Bytes(55, 1))}) {
    SimHost h;
    h.reauth = record;
    ybrelonEapClientSim p(&h);
    request = reauth(9);
    EXPECT_EQ(p.ProcessRequest(request.data(), request.size()), 0x0D008000u);
    EXPECT_TRUE(h.records.empty());
  }
  SimHost h3;
  h3.reauth = Cat({Hex("0005"), kRfcMk, kRfcKencr, kRfcKaut});
  ybrelonEapClientSim p3(&h3);
  request = reauth(9);
  // The third byte from the end lies inside AT_MAC, so the encrypted data is still intact.
  request[request.size() - 3] ^= 0x40;
  EXPECT_EQ(p3.ProcessRequest(request.data(), request.size()), 0x0D009000u);
  EXPECT_FALSE(p3.GetKeyMaterial(msk));
}

// Sends one and the same signed challenge to a new peer in each block and changes only the host's
// answer. The last block checks the identity round.
TEST(AkaPeer, ChallengeSynchronisationFailureAndReject) {
  SimHost host;
  host.sent = "0001010123456789";
  const Bytes rand = Hex("000102030405060708090a0b0c0d0e0f"), autn = Hex("101112131415161718191a1b1c1d1e1f");
  const Bytes res = Hex("a0a1a2a3a4a5a6a7"), ck = Hex("c0c1c2c3c4c5c6c7c8c9cacbcccdcecf"),
              ik = Hex("d0d1d2d3d4d5d6d7d8d9dadbdcdddedf");
  // The server's keys, from the same results.
  radEapAkaCrypto server;
  server.SetIdentity("0001010123456789");
  server.SetChallenge(rand.data(), autn.data());
  Bytes result = Cat({res, ck, ik, Bytes(8, 0)});
  ASSERT_TRUE(server.ImportHostResult(result.data(), 48, sim::kResultAka));
  ASSERT_TRUE(server.DeriveKeys());
  const Bytes k_aut(server.GetKaut(), server.GetKaut() + 16);
  Bytes msk(64);
  // Read straight after DeriveKeys, the stream gives the MSK.
  server.PrfRead(msk.data(), 64);
  const Bytes challenge = WithMac(
      Packet(1, 23, sim::kAkaChallenge, Cat({Attribute(sim::kAtRand, 0, rand), Attribute(sim::kAtAutn, 0, autn)})), k_aut, {});

  {
    host.result = result;
    ybrelonEapClientAka peer(&host);
    ASSERT_EQ(peer.ProcessRequest(challenge.data(), challenge.size()), 0u);
    // The host gets RAND and then AUTN, 32 bytes with no header.
    EXPECT_EQ(host.last_request, Cat({rand, autn}));
    Bytes r = Respond(peer);
    EXPECT_EQ(r[4], 23);
    EXPECT_EQ(r[5], sim::kAkaChallenge);
    // AT_RES with the RES length in bits.
    EXPECT_EQ(Attributes(r)[sim::kAtRes], Cat({Hex("03030040"), res}));
    EXPECT_EQ(Bytes(r.end() - 16, r.end()), Mac(k_aut, r, r.size() - 16, {}));
    uint8_t key[64];
    ASSERT_TRUE(peer.GetKeyMaterial(key));
    EXPECT_EQ(Bytes(key, key + 64), msk);
  }
  {
    // 47 bytes import nothing: the MAC check fails.
    host.result = Bytes(result.begin(), result.end() - 1);
    ybrelonEapClientAka peer(&host);
    // The low part is the same as for a failed MAC in EAP-SIM; the leading 0x0E in place of 0x0D
    // marks the AKA method.
    EXPECT_EQ(peer.ProcessRequest(challenge.data(), challenge.size()), 0x0E009000u);
  }
  {
    const Bytes auts = Hex("5a5b5c5d5e5f606162636465666768");
    ASSERT_EQ(auts.size(), 15u);
    host.algorithm_status = sim::kAkaSyncFailure;
    host.result = Bytes(auts.begin(), auts.begin() + 14);
    ybrelonEapClientAka peer(&host);
    // A synchronisation failure is an answer for the server, so the method goes on and returns 0.
    ASSERT_EQ(peer.ProcessRequest(challenge.data(), challenge.size()), 0u);
    // RFC 4187's AT_AUTS: 16 bytes, the 14 AUTS bytes after the length byte.
    EXPECT_EQ(Respond(peer), Cat({Hex("0207001817040000"), Hex("0404"), host.result}));
    host.result = auts;
    ybrelonEapClientAka again(&host);
    // With a sync failure reported, an AUTS of any size but 14 cannot be sent; 15 bytes fail the
    // method.
    EXPECT_EQ(again.ProcessRequest(challenge.data(), challenge.size()), 0x0E007000u);
  }
  {
    host.algorithm_status = sim::kAkaReject;
    ybrelonEapClientAka peer(&host);
    ASSERT_EQ(peer.ProcessRequest(challenge.data(), challenge.size()), 0u);
    // A reject is the bare header with subtype 2, without attributes. The 15 bytes still in the
    // host's result play no part.
    EXPECT_EQ(Respond(peer), Hex("0207000817020000"));
  }
  {
    // Identity round: AT_FULLAUTH_ID_REQ takes the pseudonym; not a Request; unknown subtype.
    host.identities[sim::kPseudonym] = "2pseudo";
    ybrelonEapClientAka peer(&host);
    Bytes identity = Packet(1, 23, sim::kAkaIdentity, Attribute(sim::kAtFullauthIdReq, 0, {}));
    ASSERT_EQ(peer.ProcessRequest(identity.data(), identity.size()), 0u);
    // The true length 7 is in the field and one zero byte fills the attribute to 12, so the packet
    // is 8 + 12 = 20 bytes, 0x14.
    EXPECT_EQ(Respond(peer), Cat({Hex("0207001417050000"), Hex("0e030007"), Text("2pseudo"), Bytes{0}}));
    Bytes response = identity;
    response[0] = 2;
    EXPECT_EQ(peer.ProcessRequest(response.data(), response.size()), 0x0E008000u);
    // Subtype 10 is EAP-SIM's start and means nothing to AKA.
    identity[5] = 10;
    EXPECT_EQ(peer.ProcessRequest(identity.data(), identity.size()), 0x0E008000u);
    // The length field agrees with the 7 bytes present, but the header needs 8. A packet that
    // cannot be read gets another status than one that is out of place.
    const Bytes cut = {1, 7, 0, 7, 23, 5, 0};
    EXPECT_EQ(peer.ProcessRequest(cut.data(), cut.size()), 0x0E005000u);
  }
}

// ---- Records 32 to 36 -----------------------------------------------------------------------

struct SimRecords {
  // The types of all records received, in order, so that the sequence of calls can be checked at
  // the end.
  std::vector<uint32_t> types;
  // When false, the callback writes only the status and leaves the answer pointers alone.
  bool answer = true;
  std::string identity = "2pseudo";
  // Serves as the answer to both record 33 and record 34.
  Bytes result = Hex("0102030405060708090a0b0c");
  uint32_t status = 0;
  Bytes request, stored_record;
  uint32_t kind = 0, eap_type = 0;
  std::optional<std::string> stored_identity;
};

// Copies the bytes to a malloc block, as strdup does for the identity. The callback hands the
// block over and does not free it.
uint8_t* Block(const Bytes& b) {
  auto* p = static_cast<uint8_t*>(std::malloc(b.size()));
  std::memcpy(p, b.data(), b.size());
  return p;
}

// Plays the host's side of the callback: it keeps what the owner asked for and fills in the
// answers. The context is the address of the test's SimRecords, passed as an integer.
void SimRecordCallback(uintptr_t context, YbSuppCallbackRecord* record) {
  auto& r = *reinterpret_cast<SimRecords*>(context);
  r.types.push_back(record->type);
  switch (record->type) {
    case 32: {
      auto* q = reinterpret_cast<YbRecordSimIdentity*>(record);
      // The length tells the host how much of the record it may read, so it has to match the
      // struct for this type.
      EXPECT_EQ(record->length, sizeof(YbRecordSimIdentity));
      r.eap_type = q->eap_type;
      r.kind = q->kind;
      if (r.answer) q->identity = strdup(r.identity.c_str());
      q->status = r.status;
      break;
    }
    case 33: {
      auto* q = reinterpret_cast<YbRecordSimAlgorithm*>(record);
      r.eap_type = q->eap_type;
      // Takes a copy, because the test compares the request after the callback has returned.
      r.request.assign(q->request, q->request + q->request_length);
      if (r.answer) {
        q->result = Block(r.result);
        q->result_length = static_cast<uint32_t>(r.result.size());
      }
      q->status = r.status;
      break;
    }
    case 34: {
      auto* q = reinterpret_cast<YbRecordSimReauthGet*>(record);
      if (r.answer) {
        q->record = Block(r.result);
        q->record_length = static_cast<uint32_t>(r.result.size());
      }
      q->status = r.status;
      break;
    }
    case 35: {
      auto* q = reinterpret_cast<YbRecordSimStoreIdentity*>(record);
      r.kind = q->kind;
      // A null pointer means that the identity is to be forgotten, and it is kept apart from an
      // empty name.
      r.stored_identity = q->identity ? std::optional<std::string>(static_cast<const char*>(q->identity)) : std::nullopt;
      break;
    }
    case 36: {
      auto* q = reinterpret_cast<YbRecordSimStoreReauth*>(record);
      r.stored_record.assign(q->record, q->record + q->record_length);
      break;
    }
    default:
      break;
  }
}

// Calls each SIM method of the owner once with an answering host, then repeats the queries with
// missing, oversized and status-only answers, and at last without a callback.
TEST(SimRecordsTest, TheOwnerAsksTheHostThroughRecords32To36) {
  SimRecords r;
  ybPortRecordOwner owner({&SimRecordCallback, reinterpret_cast<uintptr_t>(&r), &r, false});
  // Starts at 1 so that the zero expected below must have been written.
  uint32_t status = 1;
  EXPECT_EQ(owner.GetSimIdentity(23, sim::kPseudonym, &status), std::optional<std::string>("2pseudo"));
  EXPECT_EQ(r.eap_type, 23u);
  EXPECT_EQ(r.kind, sim::kPseudonym);
  EXPECT_EQ(status, 0u);
  Bytes out;
  const Bytes rands = Bytes(32, 7);
  // A non-zero status does not discard the result: both reach the caller, which needs them
  // together for an AUTS.
  r.status = sim::kAkaSyncFailure;
  ASSERT_TRUE(owner.RunSimAlgorithm(18, rands, out, &status));
  EXPECT_EQ(r.request, rands);
  EXPECT_EQ(out, r.result);
  EXPECT_EQ(status, sim::kAkaSyncFailure);
  // Cleared so that the result of the previous call cannot pass for the record.
  out.clear();
  ASSERT_TRUE(owner.GetSimReauthRecord(18, out, &status));
  EXPECT_EQ(out, r.result);
  const std::string name = "4reauth@x";
  owner.StoreSimIdentity(23, sim::kReauthIdentity, &name);
  EXPECT_EQ(r.stored_identity, std::optional<std::string>(name));
  EXPECT_EQ(r.kind, sim::kReauthIdentity);
  owner.StoreSimIdentity(23, sim::kPseudonym, nullptr);
  EXPECT_EQ(r.stored_identity, std::nullopt);
  const Bytes record(54, 9);
  owner.StoreSimReauthRecord(23, record);
  EXPECT_EQ(r.stored_record, record);
  // Record 35 appears twice: once to store the name and once to forget it.
  EXPECT_EQ(r.types, (std::vector<uint32_t>{32, 33, 34, 35, 35, 36}));

  // Unanswered: nothing, with the status the host wrote; an empty or too long identity is none.
  r.answer = false;
  r.status = 0x0D00A000;
  EXPECT_EQ(owner.GetSimIdentity(18, sim::kPermanentIdentity, &status), std::nullopt);
  EXPECT_EQ(status, 0x0D00A000u);
  EXPECT_FALSE(owner.RunSimAlgorithm(18, rands, out, &status));
  EXPECT_FALSE(owner.GetSimReauthRecord(18, out, &status));
  r.answer = true;
  // 256 characters exceed what the owner accepts, so the answer counts as none although the host
  // gave one.
  r.identity = std::string(256, 'a');
  EXPECT_EQ(owner.GetSimIdentity(18, sim::kPermanentIdentity, &status), std::nullopt);
  // An AKA card that refuses the AUTN answers with its status alone.
  r.answer = false;
  r.status = sim::kAkaReject;
  // True with no data is right only for type 23, where the peer must learn of the reject to answer
  // it. For type 18 the same status without a result stays a failure.
  EXPECT_TRUE(owner.RunSimAlgorithm(23, rands, out, &status));
  EXPECT_FALSE(owner.RunSimAlgorithm(18, rands, out, &status));
  ybPortRecordOwner silent({nullptr, 0, nullptr, false});
  // Without a callback the status must be reset to 0, so that the caller does not take an old
  // value for the host's reason.
  status = 5;
  EXPECT_FALSE(silent.RunSimAlgorithm(18, rands, out, &status));
  EXPECT_EQ(status, 0u);
}

}  // namespace
