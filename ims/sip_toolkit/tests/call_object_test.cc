#include <gtest/gtest.h>


#include "ims/sip_toolkit/call_object.h"
#include "ims/sip_toolkit/profile.h"
#include "ims/sip_toolkit/tests/ua_fixture.h"

namespace sip::testing {
namespace {

using CallObjectTest = ToolkitTest;

TEST_F(CallObjectTest, NewCallObjectHasItsDefaults) {
  uak_fn_uaSetCountersForTest(7, 100);
  Ref<Uak_st_callObject> co = newCall();
  ASSERT_TRUE(co);
  EXPECT_EQ(co->callObjectId, 7u);
  EXPECT_EQ(co->refCount, 1);
  EXPECT_EQ(co->callInfo->callState, 1u);
  EXPECT_EQ(co->commonInfo->localCseq, 1u);
  EXPECT_EQ(co->commonInfo->localRseq, 1u);
  EXPECT_EQ(co->commonInfo->overlapCseq, 1u);
  EXPECT_EQ(co->commonInfo->key->localHeader.type, SipHdrTypeNone);
  EXPECT_EQ(co->commonInfo->from.type, SipHdrTypeFrom);
  EXPECT_EQ(co->uacTransaction->txnState, 1u);
  EXPECT_EQ(co->uacTransaction->socketFd, -1);
  EXPECT_EQ(co->uacTransaction->socketKind, 1u);
  EXPECT_NE(co->uacTransaction->txnId, co->uasTransaction->txnId);
  EXPECT_TRUE(co->uacTransaction->destInfo);
  EXPECT_TRUE(co->sessionTimer);
  EXPECT_TRUE(co->mediaInfo);
  EXPECT_FALSE(co->initData);
  EXPECT_EQ(uak_toolkitData()->noAnswerTimeout, 180000u);
  EXPECT_EQ(uak_toolkitData()->compareMode, 1u);
}

TEST_F(CallObjectTest, AccessorThenReleaseLeavesTheCount) {
  Ref<Uak_st_callObject> co = newCall();
  Ref<Uak_st_commonInfo> ci;
  ASSERT_EQ(uak_ivk_uaGetCommonInfoFromCallObject(co.get(), &ci, &err_), 1);
  EXPECT_EQ(ci->refCount, 2);
  uak_ivk_uaFreeCommonInfo(&ci);
  EXPECT_FALSE(ci);
  EXPECT_EQ(co->commonInfo->refCount, 1);

  Ref<Uak_st_transaction> t;
  ASSERT_EQ(uak_ivk_uaGetTransactionFromCallObject(co.get(), 1, &t, &err_), 1);
  EXPECT_EQ(t.get(), co->uasTransaction.get());
  for (std::uint32_t which : {0u, 7u}) {
    ASSERT_EQ(uak_ivk_uaGetTransactionFromCallObject(co.get(), which, &t, &err_), 1);
    EXPECT_EQ(t.get(), co->uacTransaction.get()) << which;
  }
  uak_ivk_uaFreeTransaction(&t);
  EXPECT_EQ(co->uacTransaction->refCount, 1);

  Ref<Uak_st_initData> p;
  EXPECT_EQ(uak_ivk_uaGetInitDataFromCallObject(co.get(), &p, &err_), 0);
  EXPECT_EQ(err_.code, kErrInvalidParam);
  EXPECT_EQ(uak_ivk_uaGetCommonInfoFromCallObject(nullptr, &ci, &err_), 0);
  EXPECT_EQ(err_.code, kErrInvalidParam);
}

TEST_F(CallObjectTest, ReleaseOfASharedCallObjectFreesNothing) {
  Ref<Uak_st_callObject> co = newCall();
  int appContext = 0;
  co->appData->data = &appContext;
  Ref<Uak_st_callObject> second = co;
  EXPECT_EQ(co->refCount, 2);
  uak_ivk_uaFreeCallObject(&second);
  EXPECT_EQ(co->refCount, 1);
  EXPECT_TRUE(Hooks::Get().freedAppData.empty());
  uak_ivk_uaFreeCallObject(&co);
  EXPECT_FALSE(co);
  ASSERT_EQ(Hooks::Get().freedAppData.size(), 1u);
  EXPECT_EQ(Hooks::Get().freedAppData[0], &appContext);
  uak_ivk_uaFreeCallObject(&co);  // none: nothing happens
}

TEST_F(CallObjectTest, OnlyAStreamSocketIsClosedWithItsRecord) {
  struct Case {
    std::int32_t fd;
    std::uint32_t kind;
    bool closed;
  } cases[] = {{5, 1, false}, {5, 0, false}, {-1, 2, false}, {9, 2, true}};
  for (const Case& c : cases) {
    Hooks::Get().closedSockets.clear();
    Ref<Uak_st_transaction> t;
    ASSERT_EQ(uak_ivk_uaInitTransaction(&t, &err_), 1);
    t->socketFd = c.fd;
    t->socketKind = c.kind;
    uak_ivk_uaFreeTransaction(&t);
    EXPECT_EQ(Hooks::Get().closedSockets.size(), c.closed ? 1u : 0u) << c.fd << " " << c.kind;
  }
}

TEST_F(CallObjectTest, CountersWrapToOne) {
  uak_fn_uaSetCountersForTest(0xFFFFFFFFu, 0xFFFFFFFFu);
  EXPECT_EQ(newCall()->callObjectId, 0xFFFFFFFFu);
  EXPECT_EQ(newCall()->callObjectId, 1u);
  uak_fn_uaSetCountersForTest(0xFFFFFFFFu, 0xFFFFFFFFu);
  EXPECT_EQ(uak_fn_uaNextTxnId(), 0xFFFFFFFFu);
  EXPECT_EQ(uak_fn_uaNextTxnId(), 1u);
  Uak_st_toolkitInit init;
  ASSERT_EQ(uak_ivk_uaInitToolkit(&init, &err_), 1);
  EXPECT_EQ(uak_fn_uaNextCallObjectId(), 1u);
}

TEST_F(CallObjectTest, ProfileStartsWithItsDefaults) {
  Ref<Uak_st_initData> p;
  ASSERT_EQ(uak_ivk_uaInitInitData(&p, &err_), 1);
  EXPECT_EQ(p->tagPrefix, "OVX");
  ASSERT_TRUE(p->transport);
  ASSERT_TRUE(p->registrar);
  EXPECT_TRUE(p->transport->address.empty());
  EXPECT_TRUE(p->registrar->address.empty());
  EXPECT_EQ(p->callIdFunction, &uak_fn_uaGenerateCallIdValue);
  Ref<Uak_st_callObject> co = newCall();
  ASSERT_EQ(uak_ivk_uaSetInitDataInCallObject(co.get(), p, &err_), 1);
  EXPECT_EQ(p->refCount, 2);
  co.reset();
  EXPECT_EQ(p->refCount, 1);
}

TEST_F(CallObjectTest, MissingErrorRecordIsReportedAsText) {
  std::vector<std::string> printed;
  static std::vector<std::string>* sink;
  sink = &printed;
  ErrorReporting saved = errorReporting();
  errorReporting().print = [](const char* t) { sink->push_back(t); };
  Ref<Uak_st_callObject> co;
  EXPECT_EQ(uak_ivk_uaInitCall(&co, nullptr), 0);
  errorReporting() = saved;
  EXPECT_FALSE(co);
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0].rfind("UAK_ERROR - uak_ivk_uaInitCall", 0), 0u) << printed[0];
}

}  // namespace
}  // namespace sip::testing
