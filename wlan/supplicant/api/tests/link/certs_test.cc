// Certificate lists and certificates through the exported functions, the chain of a list judged
// with the context's "Current User" engine, the default processing of chain records, and the
// TLS configuration a context builds.
#include <gtest/gtest.h>

#include "wlan/supplicant/tls/context.h"

#include "wlan/supplicant/api/certs.h"
#include "wlan/supplicant/api/objects.h"
#include "wlan/supplicant/api/toolkit.h"
#include "wlan/supplicant/cert/tests/fixtures.h"
#include "wlan/supplicant/eap/port_records.h"
#include "wlan/supplicant/tls/context.h"

namespace {

using cert_test::Bytes;
using cert_test::Der;

// Gives each test a fresh context and helpers to fill a list and judge it. The lists that List
// returns belong to the test, which has to release them before TearDown releases the context.
class CertListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    YBSTK_CreateContext(&context_);
    // A fatal failure in SetUp makes the framework skip the test body, so tests may use context_
    // unchecked.
    ASSERT_NE(context_, nullptr);
  }
  void TearDown() override { YBSTK_Release(reinterpret_cast<kglRefCount*>(context_)); }
  // Adds the named fixtures in the given order, so index 0 is the first name. The caller owns the
  // returned list.
  ybrelonSuppCertListBase* List(const std::vector<std::string>& names) {
    ybrelonSuppCertListBase* list = nullptr;
    YBSTK_CONTEXT_CreateCertList(context_, &list);
    for (const auto& name : names) {
      const Bytes der = Der(name);
      YBSTK_CERT_LIST_AddCert(list, der.data(), static_cast<uint32_t>(der.size()));
    }
    return list;
  }
  // The verdict and the number of certificates in the chain list.
  std::pair<uint32_t, uint32_t> Build(ybrelonSuppCertListBase* list) {
    // Neither start value is a real outcome. The call has to overwrite the pointer even when it
    // builds no chain, or the code below would use address 1.
    ybrelonSuppCertListBase* chain = reinterpret_cast<ybrelonSuppCertListBase*>(1);
    uint32_t result = 99, count = 0;
    YBSTK_CERT_LIST_BuildCertChain(list, &chain, &result);
    if (chain != nullptr) {
      YBSTK_CERT_LIST_GetNumCerts(chain, &count);
      YBSTK_Release(chain);
    }
    return {result, count};
  }

  // Outlives the context, which TearDown releases before the members of the fixture are destroyed.
  cert_test::Device device_;
  ybrelonSuppContext* context_ = nullptr;
};

TEST_F(CertListTest, ListsCertificatesDerAndHash) {
  ybrelonSuppCertListBase* list = List({"server", "root"});
  // Null data of length 0 still adds an entry: an empty certificate at index 2, which brings the
  // count to 3.
  YBSTK_CERT_LIST_AddCert(list, nullptr, 0);
  uint32_t count = 0;
  YBSTK_CERT_LIST_GetNumCerts(list, &count);
  EXPECT_EQ(count, 3u);
  ybrelonSuppCert* cert = reinterpret_cast<ybrelonSuppCert*>(1);
  YBSTK_CERT_LIST_GetCert(list, 3, &cert);
  EXPECT_EQ(cert, nullptr);  // index equal to the count
  YBSTK_CERT_LIST_GetCert(list, 0, &cert);
  ASSERT_NE(cert, nullptr);
  YBSTK_BLOB blob{};
  YBSTK_CERT_GetDer(cert, &blob);
  EXPECT_EQ(Bytes(blob.data, blob.data + blob.length), Der("server"));
  YBSTK_Free(blob.data);
  uint8_t hash[20];
  YBSTK_CERT_GetSha1Hash(cert, hash);
  EXPECT_EQ(Bytes(hash, hash + 20), cert_test::Sha1(Der("server")));
  YBSTK_Release(cert);  // its own reference; the list still holds one
  ybrelonSuppCert* empty = nullptr;
  YBSTK_CERT_LIST_GetCert(list, 2, &empty);
  ASSERT_NE(empty, nullptr);
  YBSTK_CERT_GetDer(empty, &blob);
  // The blob still held the pointer freed above, so null here shows that an empty certificate
  // overwrites both members.
  EXPECT_EQ(blob.data, nullptr);
  EXPECT_EQ(blob.length, 0u);
  YBSTK_Release(empty);
  YBSTK_Release(list);
}

TEST_F(CertListTest, ChainsAreJudged) {
  struct Row {
    std::vector<std::string> certs;
    uint32_t result;
  };
  // The certificate to be judged comes first, and any others are added after it. Each row expects
  // a different code.
  const Row rows[] = {
      {{"server"}, 0},
      {{"expired"}, 2},
      {{"future"}, 1},
      {{"client_only"}, 5},
      {{"other_leaf", "other_root"}, 6},
      {{}, 8},  // nothing to build
  };
  for (const Row& row : rows) {
    ybrelonSuppCertListBase* list = List(row.certs);
    const auto [result, count] = Build(list);
    EXPECT_EQ(result, row.result) << (row.certs.empty() ? "empty" : row.certs[0]);
    if (row.result == 0) {
      EXPECT_GE(count, 2u);  // the server and the root it chains to
    }
    YBSTK_Release(list);
  }
  // Lives on the stack and is therefore not released like the lists above. Build releases only the
  // chain it receives.
  ybrelonSuppCertList orphan(nullptr);
  const Bytes der = Der("server");
  orphan.AddCert(der.data(), static_cast<uint32_t>(der.size()));
  EXPECT_EQ(Build(&orphan).first, 0xFFFFFFFFu);  // no context: -1
}

TEST(VerifyCodes, FirstMatchWins) {
  // Several bits may be set at once, and the order of the checks picks the code. 0x9 combines 0x1
  // and 0x8 and gives 2, not 4; 0x30 gives 6, not the 5 of 0x10; 0x42 gives 7, not 8. A bit
  // without a code of its own, such as 0x10000, ends as 8.
  const std::pair<uint32_t, uint32_t> rows[] = {{0, 0},   {0x24, 3}, {0x1, 2},   {0x10000000, 1}, {0x9, 2},
                                                {0x8, 4}, {0x20, 6}, {0x30, 6},  {0x10, 5},       {0x40, 7},
                                                {0x2, 8}, {0x42, 7}, {0x10000, 8}};
  for (auto [bits, code] : rows) EXPECT_EQ(ybVerifyCodeOfTrustBits(bits), code) << std::hex << bits;
}

TEST_F(CertListTest, DefaultProcessingOfChainRecords) {
  struct Host {
    // Hands each record straight to default processing, so the verdicts below are the toolkit's
    // own and not a host's decision.
    static void Callback(uintptr_t, YbSuppCallbackRecord* record) { YBSTK_ProcessCallbackA(record); }
  };
  ybCallbackTarget target{&Host::Callback, 0, nullptr, false};
  // Types 14 and 30 are both judged with the context's engine, and the verdict comes back through
  // the record.
  EXPECT_EQ(ybValidateServerChainRecord(target, 14, context_, {Der("server")}), 0u);
  EXPECT_EQ(ybValidateServerChainRecord(target, 30, context_, {Der("other_leaf"), Der("other_root")}), 6u);
  // Another type keeps its preset verdict.
  EXPECT_EQ(ybValidateServerChainRecord(target, 5, context_, {Der("server")}), 8u);
  YbRecordStatus status{};
  status.header.type = 2;
  status.state = 4;
  EXPECT_EQ(YBSTK_ProcessCallbackW(&status.header), 0u);
  EXPECT_EQ(status.state, 4u);
}

TEST_F(CertListTest, ContextBuildsItsTlsConfiguration) {
  EXPECT_EQ(context_->TlsContext(), nullptr);
  // The upper half of 0x10039 is cut off when the TLS context is built, which is why 0x39 is
  // expected below.
  const uint32_t suites[] = {0x10039, 0x002F};
  YBSTK_CONTEXT_SetTlsCipherSuites(context_, suites, 2);
  YBSTK_CONTEXT_SetDhExponentBits(context_, 256);
  EXPECT_EQ(context_->TlsContext(), nullptr);  // only at Initialize
  EXPECT_EQ(YBSTK_CONTEXT_Initialize(context_), 0u);
  auto* record = dynamic_cast<ybTlsLayerContext*>(context_->TlsContext());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->CipherSuites(), (std::vector<uint16_t>{0x39, 0x2F}));
  EXPECT_EQ(record->DhExponentBits(), 256u);
  YBSTK_CONTEXT_SetTlsCipherSuites(context_, nullptr, 0);
  YBSTK_CONTEXT_Initialize(context_);  // a new one replaces it
  // Has to be fetched again, because the second Initialize destroyed the object the old pointer
  // referred to.
  record = dynamic_cast<ybTlsLayerContext*>(context_->TlsContext());
  ASSERT_NE(record, nullptr);
  // An emptied list gives a configuration without suites; the defaults do not step in.
  EXPECT_TRUE(record->CipherSuites().empty());
}

}  // namespace
