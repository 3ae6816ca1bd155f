// The toolkit interface: blocks across the boundary, the trace, text conversions, the record
// builder, the context and the identity setters, the network information record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/testing.h"
#include "wlan/supplicant/api/callback.h"
#include "wlan/supplicant/api/guard.h"
#include "wlan/supplicant/api/objects.h"
#include "wlan/supplicant/api/text.h"
#include "wlan/supplicant/api/toolkit.h"
#include "wlan/supplicant/api/trace.h"

namespace {

TEST(ToolkitBlocks, AllocFreeBlobAndStrings) {
  // The non-null start value proves that a request for zero bytes writes null itself and does not
  // merely leave the pointer alone.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(YBSTK_Alloc(0, &p), 0u);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(YBSTK_Alloc(8, &p), 0u);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(YBSTK_Free(p), 0u);
  EXPECT_EQ(YBSTK_Free(nullptr), 0u);
  YBSTK_BLOB blob{};
  // A null source with a length is a request for zeroed memory, here five zero bytes.
  EXPECT_EQ(YBSTK_AllocBlob(&blob, nullptr, 5), 0u);
  ASSERT_NE(blob.data, nullptr);
  EXPECT_EQ(blob.length, 5u);
  EXPECT_EQ(std::vector<uint8_t>(blob.data, blob.data + 5), std::vector<uint8_t>(5, 0));
  YBSTK_Free(blob.data);
  // A length of 0 yields a null pointer even though a source is given, so this blob has nothing to
  // free.
  EXPECT_EQ(YBSTK_AllocBlob(&blob, "abc", 0), 0u);
  EXPECT_EQ(blob.data, nullptr);
  char16_t* w = nullptr;
  // Unlike an empty blob, a null string still yields a block that holds just the terminator, and
  // the caller has to free it.
  EXPECT_EQ(YBSTK_AllocStringW(nullptr, &w), 0u);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w[0], 0);
  YBSTK_Free(w);
  char* a = nullptr;
  YBSTK_AllocStringA("hi", &a);
  EXPECT_STREQ(a, "hi");
  YBSTK_Free(a);
}

// The trace callbacks have no context argument, so the texts are gathered in static members. These
// outlive a single test, which is why the test clears them first.
struct TraceLog {
  static inline std::vector<std::string> narrow;
  static inline std::vector<std::u16string> wide;
  static void Narrow(uint32_t, uint32_t, const char* text, const void*, uint32_t) { narrow.emplace_back(text); }
  static void Wide(uint32_t, uint32_t, const char16_t* text, const void*, uint32_t) { wide.emplace_back(text); }
};

TEST(ToolkitTrace, LevelCutAndOnlyTheNarrowCallback) {
  TraceLog::narrow.clear();
  TraceLog::wide.clear();
  YBSTK_SetTraceCallbackA(&TraceLog::Narrow);
  YBSTK_SetTraceCallbackW(&TraceLog::Wide);
  YBSTK_SetTraceLevel(2);
  // Level 3 lies above the limit of 2 and is dropped; a message exactly at the limit passes.
  YB_TRACE(3, 0, nullptr, 0, "not shown");
  YB_TRACE(2, 0, nullptr, 0, "%s", std::string(3000, 'x').c_str());
  ASSERT_EQ(TraceLog::narrow.size(), 1u);
  // The 3000 characters are cut to the 2048-byte trace buffer, which leaves 2047 after the
  // terminator.
  EXPECT_EQ(TraceLog::narrow[0].size(), 2047u);
  EXPECT_TRUE(TraceLog::wide.empty());
  // The narrow callback takes precedence while both are set. Once it is removed, the same trace
  // call reaches the wide one.
  YBSTK_SetTraceCallbackA(nullptr);
  YB_TRACE(1, 0, nullptr, 0, "caf\xE9");
  ASSERT_EQ(TraceLog::wide.size(), 1u);
  EXPECT_EQ(TraceLog::wide[0], u"caf\u00E9");  // bytes widened one to one
  // The trace settings belong to the whole process, so they are put back to keep later tests from
  // calling into TraceLog.
  YBSTK_SetTraceCallbackW(nullptr);
  YBSTK_SetTraceLevel(0);
}

TEST(ToolkitText, ConversionsStopAtIllegalInput) {
  // The literal is split because a hex escape takes in every hex digit that follows; written in
  // one piece, "cd" would become part of the escape.
  EXPECT_EQ(ybUtf16ToUtf8(u"ab\xDC00" u"cd"), "ab");  // lone low surrogate
  EXPECT_EQ(ybUtf16ToUtf8(u"a\xD800"), "a");
  EXPECT_EQ(ybUtf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(ybUtf16ToUtf8(static_cast<const char16_t*>(nullptr)), "");
  EXPECT_EQ(ybCheckedUtf8("ok\x80no"), "ok");
  // E2 82 opens a three-byte sequence whose last byte is absent. The incomplete sequence is
  // dropped as a whole and the text before it is kept.
  EXPECT_EQ(ybCheckedUtf8("cut\xE2\x82"), "cut");
  EXPECT_EQ(ybUtf8ToUtf16("\xF0\x9F\x98\x80z"), u"\U0001F600z");
}

// Plays the host application: it logs the type of each record it gets and, if told to, stores an
// answer. The answer comes from the toolkit's allocator because the record frees it later.
struct Host {
  std::vector<uint32_t> types;
  bool answer = true;
  static void Callback(uintptr_t context, YbSuppCallbackRecord* record) {
    auto* host = reinterpret_cast<Host*>(context);
    host->types.push_back(record->type);
    if (host->answer) {
      char* text = nullptr;
      YBSTK_AllocStringA("0123456789", &text);
      reinterpret_cast<YbRecordString*>(record)->answer = text;
    }
  }
};

TEST(ToolkitRecords, UnansweredTooLongAndAnswered) {
  {
    // Without a callback Raise reports false, and there is no answer to take.
    ybCallbackRecord record({nullptr, 0, nullptr, false}, 11, sizeof(YbRecordString));
    EXPECT_FALSE(record.Raise());
    EXPECT_FALSE(record.TakeString(offsetof(YbRecordString, answer), 514));
  }
  Host host;
  const ybCallbackTarget target{&Host::Callback, reinterpret_cast<uintptr_t>(&host), &host, false};
  {
    ybCallbackRecord record(target, 11, sizeof(YbRecordString));
    // Names the slot in which the host will leave its block, so that the record can free the block
    // even if TakeString refuses it or is not called.
    record.DeclareAnswer(offsetof(YbRecordString, answer));
    ASSERT_TRUE(record.Raise());
    EXPECT_EQ(record.Header()->object, &host);
    EXPECT_EQ(record.Header()->length, sizeof(YbRecordString));
    EXPECT_FALSE(record.TakeString(offsetof(YbRecordString, answer), 10));  // needs 11 with terminator
  }
  {
    ybCallbackRecord record(target, 11, sizeof(YbRecordString));
    record.DeclareAnswer(offsetof(YbRecordString, answer));
    record.Raise();
    // Ten characters and the terminator need 11, so this is the smallest limit that accepts the
    // answer.
    auto answer = record.TakeString(offsetof(YbRecordString, answer), 11);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->View(), "0123456789");
  }
  {
    // An answer nobody takes is still freed (ASan would report the block otherwise).
    ybCallbackRecord record(target, 11, sizeof(YbRecordString));
    record.DeclareAnswer(offsetof(YbRecordString, answer));
    record.Raise();
  }
  host.answer = false;
  ybCallbackRecord record(target, 11, sizeof(YbRecordString));
  record.Raise();
  // The callback ran but left the slot null, which counts as no answer whatever the limit.
  EXPECT_FALSE(record.TakeString(offsetof(YbRecordString, answer), 514));
  // Four records reached the host. The first one in this test had no callback and so left no
  // entry.
  EXPECT_EQ(host.types, (std::vector<uint32_t>{11, 11, 11, 11}));
}

TEST(ToolkitRecords, WideAnswersAreConvertedToUtf8) {
  struct Wide {
    static void Callback(uintptr_t, YbSuppCallbackRecord* record) {
      char16_t* text = nullptr;
      YBSTK_AllocStringW(u"p\u00E4ss\U0001F600", &text);
      reinterpret_cast<YbRecordString*>(record)->answer = text;
    }
  };
  // The last member of the target marks the host as wide, so its answer is read as UTF-16. U+00E4
  // turns into two bytes, and the surrogate pair of U+1F600 into four.
  ybCallbackRecord record({&Wide::Callback, 0, nullptr, true}, 11, sizeof(YbRecordString));
  record.DeclareAnswer(offsetof(YbRecordString, answer));
  record.Raise();
  auto answer = record.TakeString(offsetof(YbRecordString, answer), 514);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->View(), "p\xC3\xA4ss\xF0\x9F\x98\x80");
}

TEST(ToolkitRecords, DefaultProcessingLeavesRecordsAsTheyAre) {
  YbRecordStatus status{};
  // The header takes the length first and then the type; the two pointers are not needed here.
  status.header = {sizeof status, 2, nullptr, nullptr};
  status.state = 7;
  const YbRecordStatus before = status;
  EXPECT_EQ(YBSTK_ProcessCallbackA(&status.header), 0u);
  // Comparing all bytes, and not just the state, shows that default processing changed nothing in
  // the record.
  EXPECT_EQ(std::memcmp(&before, &status, sizeof status), 0);
  YbRecordServerChain chain{};
  chain.header = {sizeof chain, 14, nullptr, nullptr};
  chain.trust = 8;
  EXPECT_EQ(YBSTK_ProcessCallbackW(&chain.header), 0u);
  EXPECT_EQ(chain.trust, 8u);  // no certificate objects yet: the chain stays untrusted
}

TEST(ToolkitRecords, WideObjectsGetUtf16Strings) {
  // Copies the prompt inside the callback, because the record owns the string and the pointer is
  // good only as long as the record is.
  struct Capture {
    std::u16string text;
    static void Callback(uintptr_t context, YbSuppCallbackRecord* record) {
      reinterpret_cast<Capture*>(context)->text =
          static_cast<const char16_t*>(reinterpret_cast<YbRecordCredentials*>(record)->prompt);
    }
  } capture;
  ybCallbackRecord record({&Capture::Callback, reinterpret_cast<uintptr_t>(&capture), nullptr, true}, 12,
                          sizeof(YbRecordCredentials));
  // Text is passed in as UTF-8 for either kind of host; the wide flag of the target decides that
  // the slot receives UTF-16.
  record.PutString(offsetof(YbRecordCredentials, prompt), "caf\xC3\xA9");
  record.Raise();
  EXPECT_EQ(capture.text, u"caf\u00E9");
}

// Every string slot of a record keeps its text while later ones are added (short texts live
// inside their string objects, which a growing container would move).
TEST(ToolkitRecords, EveryStringOfARecordStaysValid) {
  struct Capture {
    std::vector<std::string> texts;
    static void Callback(uintptr_t context, YbSuppCallbackRecord* record) {
      auto* r = reinterpret_cast<YbRecordStatus*>(record);
      for (const void* p : {r->method_description, r->identity_request, r->notification}) {
        reinterpret_cast<Capture*>(context)->texts.emplace_back(static_cast<const char*>(p));
      }
    }
  } capture;
  ybCallbackRecord record({&Capture::Callback, reinterpret_cast<uintptr_t>(&capture), nullptr, false}, 2,
                          sizeof(YbRecordStatus));
  record.PutString(offsetof(YbRecordStatus, method_description), "EAP-FAST");
  record.PutString(offsetof(YbRecordStatus, identity_request), "hello");
  record.PutString(offsetof(YbRecordStatus, notification), "note");
  // The callback reads the three pointers only now, after the last PutString, so a pointer left
  // behind by moved storage would show up here.
  record.Raise();
  EXPECT_EQ(capture.texts, (std::vector<std::string>{"EAP-FAST", "hello", "note"}));
}

class ContextTest : public ::testing::Test {
 protected:
  // Constructed before the test body and destroyed after it, so the context is both created and
  // released within its lifetime.
  platform::testing::TestDevice device_;
};

TEST_F(ContextTest, DefaultsAndIdentitySetters) {
  ybrelonSuppContext* context = nullptr;
  ASSERT_EQ(YBSTK_CreateContext(&context), 0u);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->cipher_suites.size(), 30u);
  EXPECT_EQ(context->cipher_suites.front(), 0x39u);
  EXPECT_EQ(context->cipher_suites.back(), 0x08u);
  EXPECT_EQ(context->dh_exponent_bits, 192u);
  EXPECT_NE(context->ChainEngine(), nullptr);
  // The setter keeps all 32 bits of each value. The cut to 16 bits happens later, in
  // BuildTlsContext.
  const uint32_t suites[] = {0x1002F, 0x35};
  YBSTK_CONTEXT_SetTlsCipherSuites(context, suites, 2);
  EXPECT_EQ(context->cipher_suites, (std::vector<uint32_t>{0x1002F, 0x35}));
  // An empty list replaces the suites with nothing; it does not bring back the defaults.
  YBSTK_CONTEXT_SetTlsCipherSuites(context, nullptr, 0);
  EXPECT_TRUE(context->cipher_suites.empty());
  YBSTK_CONTEXT_SetDhExponentBits(context, 1024);
  EXPECT_EQ(context->dh_exponent_bits, 1024u);

  ybrelonSuppIdentity* identity = nullptr;
  ASSERT_EQ(YBSTK_CONTEXT_CreateIdentity(context, &identity), 0u);
  // Creation and the identity account for two references, and this call makes three. The two
  // releases below leave one, held by the identity. The return values are plain success codes, so
  // they cannot be used to follow the count.
  EXPECT_EQ(YBSTK_AddRef(context), 0u);  // not the count
  EXPECT_EQ(YBSTK_Release(context), 0u);
  EXPECT_EQ(YBSTK_Release(context), 0u);  // the identity keeps the context alive
  EXPECT_EQ(identity->Context()->dh_exponent_bits, 1024u);

  // The state tells three cases apart: 0 when no password was set, 1 when null was set and 2 when
  // there is text. An empty password string alone could not separate the first two.
  EXPECT_EQ(identity->password_state, 0u);
  YBSTK_IDENTITY_SetPasswordA(identity, "pw");
  EXPECT_EQ(identity->password_state, 2u);
  EXPECT_EQ(identity->password.View(), "pw");
  YBSTK_IDENTITY_SetPasswordA(identity, nullptr);
  EXPECT_EQ(identity->password_state, 1u);
  EXPECT_TRUE(identity->password.Empty());
  // The wide setter converts, so the password is held as UTF-8 whichever setter was used: U+00E9
  // is stored as C3 A9.
  YBSTK_IDENTITY_SetPasswordW(identity, u"\u00E9");
  EXPECT_EQ(identity->password.View(), "\xC3\xA9");

  YBSTK_IDENTITY_SetUserNameW(identity, u"\U0001F600");
  EXPECT_EQ(identity->user_name, "\xF0\x9F\x98\x80");
  YBSTK_IDENTITY_SetUserNameA(identity, nullptr);
  EXPECT_EQ(identity->user_name, "");
  YBSTK_IDENTITY_SetWindowsNameA(identity, "DOM\\user");
  EXPECT_EQ(identity->windows_name, "DOM\\user");
  YBSTK_IDENTITY_SetTtlsIdentityA(identity, "anon@x");
  EXPECT_EQ(identity->anonymous_identity, "anon@x");
  YBSTK_IDENTITY_SetTtlsInnerAuthProtocol(identity, 3);
  EXPECT_EQ(identity->ttls_inner_protocol, 3u);

  uint8_t hash[20];
  std::memset(hash, 0xAB, sizeof hash);
  YBSTK_IDENTITY_SetUserCertificate(identity, hash);
  YBSTK_IDENTITY_SetUserCertificate(identity, nullptr);  // keeps the hash
  EXPECT_TRUE(identity->has_user_certificate);
  EXPECT_EQ(identity->user_certificate_hash[19], 0xAB);

  const uint32_t types[] = {26, 25};
  YBSTK_IDENTITY_SetEapTypes(identity, types, 2);
  // Passes only the second element. The result {25} shows that the earlier {26, 25} was replaced
  // and not extended.
  YBSTK_IDENTITY_SetEapTypes(identity, types + 1, 1);  // replaces
  EXPECT_EQ(identity->methods.outer.allowed_eap_types, (std::vector<uint32_t>{25}));
  YBSTK_IDENTITY_SetTtlsInnerEapTypes(identity, types, 2);
  YBSTK_IDENTITY_SetPeapInnerEapTypes(identity, types, 1);
  EXPECT_EQ(identity->methods.ttls_inner.allowed_eap_types.size(), 2u);
  EXPECT_EQ(identity->methods.peap_inner.allowed_eap_types, (std::vector<uint32_t>{26}));
  // Selector 43 leads to the inner list for that method. A selector without a list, such as 26
  // below, is refused with 0xFFFFFFFF.
  EXPECT_EQ(YBSTK_IDENTITY_SetEapTypeList(identity, 43, types, 2), 0u);
  EXPECT_EQ(identity->methods.fast_inner.allowed_eap_types.size(), 2u);
  EXPECT_EQ(YBSTK_IDENTITY_SetEapTypeList(identity, 26, types, 1), 0xFFFFFFFFu);

  EXPECT_FALSE(identity->methods.outer.password_in_gtc);
  // The argument is the negation of the stored flag: 0 turns password_in_gtc on and 1 turns it
  // off. Selector 0 addresses the outer methods.
  EXPECT_EQ(YBSTK_IDENTITY_SetNoPasswordInGTC(identity, 0, 0), 0u);
  EXPECT_TRUE(identity->methods.outer.password_in_gtc);
  EXPECT_EQ(YBSTK_IDENTITY_SetNoPasswordInGTC(identity, 0, 1), 0u);
  EXPECT_FALSE(identity->methods.outer.password_in_gtc);
  EXPECT_EQ(YBSTK_IDENTITY_SetNoPasswordInGTC(identity, 26, 0), 0xFFFFFFFFu);
  YBSTK_IDENTITY_SetPeapNoPasswordInGTC(identity, 0);
  EXPECT_TRUE(identity->methods.peap_inner.password_in_gtc);
  // Drops the last reference to the identity, whose destructor then gives up the last one on the
  // context.
  EXPECT_EQ(YBSTK_Release(identity), 0u);
}

TEST(NetworkInfo, LengthDecidesWhatIsRead) {
  // Longer than the 32 bytes an SSID may have, so the builder has to cut it; bytes after the first
  // four are zero.
  const uint8_t ssid[40] = {'s', 's', 'i', 'd'};
  const uint8_t ie[] = {0x30, 2, 1, 0};
  YBSTK_NETWORK_INFO record{};
  record.network_type = 1;
  record.association_mode = 4;
  record.ieee8021x_enabled = 1;
  record.key_management = 2;
  record.encryption = 3;
  std::memset(record.own_address, 0x11, 6);
  std::memset(record.bssid, 0x22, 6);
  // The field is an untyped pointer. The second argument of BuildNetworkInfo decides whether it is
  // read as narrow or as UTF-16 text.
  record.passphrase = "pass phrase";
  record.ssid = ssid;
  record.ssid_length = sizeof ssid;
  record.own_ie = ie;
  record.own_ie_length = sizeof ie;
  record.length = sizeof record;
  ybrelonSuppNetworkInfo* info = BuildNetworkInfo(&record, false);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->ssid.size(), 32u);
  EXPECT_EQ(info->passphrase.View(), "pass phrase");
  EXPECT_EQ(info->own_ie.size(), 4u);
  info->Release();
  // Up to the end of both addresses: the numbers and addresses are taken, nothing behind them.
  record.length = 36;
  info = BuildNetworkInfo(&record, false);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->encryption, 3u);
  EXPECT_EQ(info->bssid[5], 0x22);
  // The record still has its pointers and counts set, but they lie behind byte 36 and stay zero in
  // the builder's copy.
  EXPECT_TRUE(info->passphrase.Empty());
  EXPECT_TRUE(info->ssid.empty());
  EXPECT_TRUE(info->own_ie.empty());
  info->Release();
  record.length = sizeof record;
  // The same field now points to UTF-16 text, so the call has to pass true.
  record.passphrase = u"\u00E9t\u00E9";
  info = BuildNetworkInfo(&record, true);
  EXPECT_EQ(info->passphrase.View(), "\xC3\xA9t\xC3\xA9");
  info->Release();
  record.length = 0;
  EXPECT_EQ(BuildNetworkInfo(&record, false), nullptr);
}

TEST(ExportGuard, ExceptionsBecomeTheFailureResult) {
  // The second argument is what the guard returns when the function throws. Toolkit exceptions,
  // standard ones and even a thrown int are all caught. The lambdas spell out their return type
  // because a body that only throws would otherwise be deduced as void.
  EXPECT_EQ(ybGuardExport("t", 7u, []() -> uint32_t { throw kglRunTimeException("boom"); }), 7u);
  EXPECT_EQ(ybGuardExport("t", 8u, []() -> uint32_t { throw std::bad_alloc(); }), 8u);
  EXPECT_EQ(ybGuardExport("t", 9u, []() -> uint32_t { throw 5; }), 9u);
  EXPECT_EQ(ybGuardExport("t", 9u, [] { return 0u; }), 0u);
}

TEST(ToolkitLibrary, InitialiseAndTerminateNest) {
  // Initialize gives 1 on the nested call too, and each call is paired with its own Terminate.
  EXPECT_EQ(YBSTK_Initialize(), 1u);
  EXPECT_EQ(YBSTK_Initialize(), 1u);
  EXPECT_EQ(YBSTK_Terminate(), 0u);
  EXPECT_EQ(YBSTK_Terminate(), 0u);
}

}  // namespace
