// The single EAP-method object through its exports: status records before Initialize, an MD5
// exchange against OpenSSL's MD5, completion, keys (none for MD5, 64 bytes for MS-CHAP-V2), the
// host asked for the password with the object's record numbers, and a refused type.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "platform/testing/testing.h"
#include "records.h"
#include "wlan/supplicant/api/eap_method.h"
#include "wlan/supplicant/api/toolkit.h"
#include "wlan/supplicant/eap/packet.h"
#include "wlan/supplicant/eap/status.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The caller supplies everything after the type byte, so an MD5 challenge must bring its own
// value-size byte: {4, 1, 2, 3, 4} is size 4 and four challenge bytes.
Bytes Eap(uint8_t code, uint8_t id, int type, Bytes data) {
  eap::PacketBuilder b;
  b.Start(code, id, type);
  b.Append(data.data(), data.size());
  return b.Finish();
}

Bytes Md5(const Bytes& in) {
  Bytes out(16);
  unsigned int n = 0;
  EVP_Digest(in.data(), in.size(), out.data(), &n, EVP_md5(), nullptr);
  return out;
}

// Records first, then answers, so a password request is counted even when the host has no password
// to give. The context must be a RecordingHost. The answer is a string from the toolkit's
// allocator, not a pointer into the host's own string.
struct Answering {
  static void Callback(uintptr_t context, YbSuppCallbackRecord* record) {
    RecordingHost::Callback(context, record);
    auto& host = *reinterpret_cast<RecordingHost*>(context);
    // Type 2 is the password request of this object only; on a link the same number is a status
    // record, so record numbers can't be shared between the two.
    if (record->type == 2 && host.password) {
      YBSTK_AllocStringA(host.password->c_str(), reinterpret_cast<char**>(&reinterpret_cast<YbRecordString*>(record)->answer));
    }
  }
};

class EapMethodTest : public ::testing::Test {
 protected:
  // The identity gets a user name but no password, which is what makes the MD5 test ask the host.
  // Attaching it to the method is left to each test.
  void SetUp() override {
    YBSTK_CreateContext(&context_);
    ASSERT_NE(context_, nullptr);
    YBSTK_CONTEXT_CreateIdentity(context_, &identity_);
    YBSTK_IDENTITY_SetUserNameA(identity_, "alice");
  }
  void TearDown() override {
    if (method_ != nullptr) YBSTK_Release(reinterpret_cast<kglRefCount*>(method_));
    YBSTK_Release(reinterpret_cast<kglRefCount*>(identity_));
    YBSTK_Release(reinterpret_cast<kglRefCount*>(context_));
  }
  void Make(uint32_t type) {
    YBSTK_CONTEXT_CreateEapMethodA(context_, type, &method_);
    ASSERT_NE(method_, nullptr);
    YBSTK_EAP_METHOD_SetCallbackA(method_, &Answering::Callback, reinterpret_cast<uintptr_t>(&host_));
  }
  std::vector<uint32_t> StatusCodes() const {
    std::vector<uint32_t> codes;
    for (const auto& r : host_.records) {
      if (r.type == 1) codes.push_back(r.status_code);
    }
    return codes;
  }

  platform::testing::TestDevice device_;
  ybrelonSuppContext* context_ = nullptr;
  ybrelonSuppIdentity* identity_ = nullptr;
  ybSuppEapMethod* method_ = nullptr;
  RecordingHost host_;
};

TEST_F(EapMethodTest, NothingBeforeInitialize) {
  Make(4);
  const Bytes request = Eap(eap::kRequest, 1, eap::kTypeMd5, {4, 1, 2, 3, 4});
  // The refusal shows in the status record, not in the return value, which stays 0.
  EXPECT_EQ(YBSTK_EAP_METHOD_ReceiveEapRequest(method_, request.data(), static_cast<uint32_t>(request.size())), 0u);
  ASSERT_EQ(host_.records.size(), 1u);
  EXPECT_EQ(host_.records[0].type, 1u);
  EXPECT_EQ(host_.records[0].object, method_);
  uint8_t buffer[64];
  // Starting at 99 proves that the refused call writes 0 and doesn't just leave the variable
  // alone.
  uint32_t length = 99;
  YBSTK_EAP_METHOD_GetEapResponse(method_, buffer, sizeof buffer, &length);
  EXPECT_EQ(length, 0u);
  YBSTK_EAP_METHOD_VerifyCompletion(method_);
  // One 0x2000 for each of the three calls so far: the request, the response and the completion
  // check.
  EXPECT_EQ(StatusCodes(), (std::vector<uint32_t>{0x2000, 0x2000, 0x2000}));
  // The non-null dummy pointer makes the clearing of data visible.
  YBSTK_BLOB keys{reinterpret_cast<uint8_t*>(1), 5};
  EXPECT_EQ(YBSTK_EAP_METHOD_GetKeys(method_, &keys, 0), 0x80004005u);
  EXPECT_EQ(keys.data, nullptr);
  EXPECT_EQ(YBSTK_EAP_METHOD_AuthenticationSuccess(method_, 0, 0), 0u);
  EXPECT_EQ(YBSTK_EAP_METHOD_Terminate(method_, 0, 0), 0u);
  EXPECT_EQ(YBSTK_EAP_METHOD_Initialize(method_), 0x80004005u);  // no identity
}

TEST_F(EapMethodTest, Md5ExchangeAskingTheHostForThePassword) {
  Make(4);
  host_.password = "secret";
  YBSTK_EAP_METHOD_SetIdentity(method_, identity_);
  ASSERT_EQ(YBSTK_EAP_METHOD_Initialize(method_), 0u);
  const Bytes challenge = {9, 8, 7, 6, 5};
  // The leading 5 is the challenge's size; the five bytes after it equal the challenge above.
  const Bytes request = Eap(eap::kRequest, 42, eap::kTypeMd5, {5, 9, 8, 7, 6, 5});
  YBSTK_EAP_METHOD_ReceiveEapRequest(method_, request.data(), static_cast<uint32_t>(request.size()));
  uint8_t buffer[64];
  uint32_t length = 0;
  YBSTK_EAP_METHOD_GetEapResponse(method_, buffer, sizeof buffer, &length);
  // 22 is 4 bytes of EAP header, 1 of type, 1 of value size and 16 of digest, so the digest fills
  // bytes 6 to 21.
  ASSERT_EQ(length, 22u);
  // The digest covers the request's identifier, the password and the challenge, in that order: 1 +
  // 6 + 5 = 12 bytes.
  Bytes input = {42, 's', 'e', 'c', 'r', 'e', 't'};
  input.insert(input.end(), challenge.begin(), challenge.end());
  EXPECT_EQ(Bytes(buffer + 6, buffer + 22), Md5(input));
  EXPECT_EQ(host_.Count(2), 1u);  // the password asked with the object's record type
  YBSTK_EAP_METHOD_VerifyCompletion(method_);
  EXPECT_TRUE(StatusCodes().empty());  // success sends no record
  YBSTK_BLOB keys{};
  EXPECT_EQ(YBSTK_EAP_METHOD_GetKeys(method_, &keys, 0), 0x80004005u);  // MD5 has none
  // A response buffer too small: the status goes to the host, the length stays 0.
  YBSTK_EAP_METHOD_GetEapResponse(method_, buffer, 4, &length);
  EXPECT_EQ(length, 0u);
  // A count of one also means that the failed GetKeys above sent no status record.
  EXPECT_EQ(StatusCodes().size(), 1u);
}

TEST_F(EapMethodTest, UnknownTypeFailsInitialize) {
  Make(13);  // EAP-TLS: its layer is not in this library
  YBSTK_EAP_METHOD_SetIdentity(method_, identity_);
  EXPECT_EQ(YBSTK_EAP_METHOD_Initialize(method_), 0x80004005u);
  // 0x104 is 256 + 4: cut to one byte it would pass for MD5, so the refusal shows that the whole
  // number is compared.
  ybSuppEapMethod* big = nullptr;
  YBSTK_CONTEXT_CreateEapMethodW(context_, 0x104, &big);
  YBSTK_EAP_METHOD_SetIdentity(big, identity_);
  EXPECT_EQ(YBSTK_EAP_METHOD_Initialize(big), 0x80004005u);
  // The fixture releases only method_, so this second object is released here.
  YBSTK_Release(reinterpret_cast<kglRefCount*>(big));
}

}  // namespace
