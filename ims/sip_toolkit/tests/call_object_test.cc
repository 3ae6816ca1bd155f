/*
 * Checks the life of the toolkit's counted records and the state they share across the toolkit.
 * Call objects, transactions and profiles are held by Ref, whose refCount the tests read directly;
 * the accessors add a holder and the matching free calls drop it and empty the caller's Ref. What
 * happens when the last holder goes is seen through Hooks, which records freed application data
 * and closed sockets. Id counters, the transaction store and error reporting are toolkit-wide, so
 * tests that depend on them set them first.
 */
#include <gtest/gtest.h>


#include "ims/sip_toolkit/call_object.h"
#include "ims/sip_toolkit/profile.h"
#include "ims/sip_toolkit/transaction.h"
#include "ims/sip_toolkit/tests/ua_fixture.h"

namespace sip::testing {
namespace {

using CallObjectTest = ToolkitTest;

TEST_F(CallObjectTest, NewCallObjectHasItsDefaults) {
  // Has to come before newCall: the first value is the next call object id, handed out as it
  // stands, so the new object gets 7.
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
  // One count belongs to the call object and one to ci. A caller that skipped the free call would
  // keep the record alive after the call object is gone.
  EXPECT_EQ(ci->refCount, 2);
  uak_ivk_uaFreeCommonInfo(&ci);
  EXPECT_FALSE(ci);
  EXPECT_EQ(co->commonInfo->refCount, 1);

  Ref<Uak_st_transaction> t;
  ASSERT_EQ(uak_ivk_uaGetTransactionFromCallObject(co.get(), 1, &t, &err_), 1);
  EXPECT_EQ(t.get(), co->uasTransaction.get());
  // Index 1 picks the UAS transaction; 0 and the out-of-range 7 both give the UAC one, so a wrong
  // index is not reported as an error.
  for (std::uint32_t which : {0u, 7u}) {
    ASSERT_EQ(uak_ivk_uaGetTransactionFromCallObject(co.get(), which, &t, &err_), 1);
    EXPECT_EQ(t.get(), co->uacTransaction.get()) << which;
  }
  // t has been refilled three times by now. A count of 1 after this single release shows that each
  // refill let go of what t held before.
  uak_ivk_uaFreeTransaction(&t);
  EXPECT_EQ(co->uacTransaction->refCount, 1);

  Ref<Uak_st_mediaHandling> media;
  ASSERT_EQ(uak_ivk_uaGetMediaInfo(co.get(), &media, &err_), 1);
  EXPECT_EQ(media.get(), co->mediaInfo.get());
  EXPECT_EQ(co->mediaInfo->refCount, 2);
  uak_ivk_uaFreeMediaHandling(&media);
  EXPECT_EQ(co->mediaInfo->refCount, 1);
  co->mediaInfo.reset();
  EXPECT_EQ(uak_ivk_uaGetMediaInfo(co.get(), &media, &err_), 0) << "none in the call object";
  EXPECT_EQ(err_.code, kErrInvalidParam);

  Ref<Uak_st_initData> p;
  // A new call object has no profile until one is set, so this fails with the same code as a null
  // call object.
  EXPECT_EQ(uak_ivk_uaGetInitDataFromCallObject(co.get(), &p, &err_), 0);
  EXPECT_EQ(err_.code, kErrInvalidParam);
  EXPECT_EQ(uak_ivk_uaGetCommonInfoFromCallObject(nullptr, &ci, &err_), 0);
  EXPECT_EQ(err_.code, kErrInvalidParam);
}

TEST_F(CallObjectTest, ReleaseOfASharedCallObjectFreesNothing) {
  Ref<Uak_st_callObject> co = newCall();
  int appContext = 0;
  // The address of a local serves as a marker: the test looks for this same pointer in the freed
  // list.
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
  // A close needs both a descriptor other than -1 and kind 2. Descriptor 5 with kind 1 or 0 stays
  // open, -1 with kind 2 has nothing to close, and 9 with kind 2 is closed.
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
  // The temporary call object dies at the end of the statement, but its id stays used up. The next
  // id after 0xFFFFFFFF is 1, so 0 is never handed out at the wrap.
  EXPECT_EQ(newCall()->callObjectId, 0xFFFFFFFFu);
  EXPECT_EQ(newCall()->callObjectId, 1u);
  // Set again because making the two call objects also drew transaction ids.
  uak_fn_uaSetCountersForTest(0xFFFFFFFFu, 0xFFFFFFFFu);
  EXPECT_EQ(uak_fn_uaNextTxnId(), 0xFFFFFFFFu);
  EXPECT_EQ(uak_fn_uaNextTxnId(), 1u);
  Uak_st_toolkitInit init;
  // The call object counter still stands at 0xFFFFFFFF here, so the 1 that follows comes from
  // initialisation and not from a wrap.
  ASSERT_EQ(uak_ivk_uaInitToolkit(&init, &err_), 1);
  EXPECT_EQ(uak_fn_uaNextCallObjectId(), 1u);
}

// What an adapter's own transaction store saw, for the hook test.
struct AdapterStore {
  // Both hooks are static and ignore their context pointer, so the list they share lives here and
  // outlasts a single test.
  static std::vector<Ref<Uak_st_sipTxn>>& Kept() {
    static std::vector<Ref<Uak_st_sipTxn>> kept;
    return kept;
  }
  static int Lookup(Ref<Uak_st_sipTxn>* out, const Uak_st_txnKey* key, void*, std::uint32_t remove, Error* err) {
    auto& kept = Kept();
    for (auto it = kept.begin(); it != kept.end(); ++it)
      if (uak_fn_uaTxnCompareKeys((*it)->key.get(), key, nullptr)) {
        *out = *it;
        // out already holds its own reference, so the transaction survives the erase. The iterator
        // is invalid from here on, which is why the function returns without going round the loop
        // again.
        if (remove) kept.erase(it);
        *err = kErrNone;
        return 1;
      }
    *err = kErrDoesNotExist;
    return 0;
  }
  // Keeps a reference of its own and does not look for duplicates; of two equal keys, Lookup would
  // find the one added earlier.
  static int Add(const Ref<Uak_st_sipTxn>& t, void*, Error* err) {
    Kept().push_back(t);
    *err = kErrNone;
    return 1;
  }
};

TEST_F(CallObjectTest, TheToolkitMakesItsTransactionStoreUnlessTheAdapterGivesOne) {
  // The fixture's initialisation gave no hooks: the toolkit's own table of 500 buckets.
  EXPECT_EQ(uak_fn_uaTxnStore().buckets, 500u);
  Ref<Uak_st_sipTxn> t = make<Uak_st_sipTxn>();
  Ref<SipMessage> invite = decode(request("INVITE", 1));
  ASSERT_TRUE(invite);
  Error e = kErrNone;
  ASSERT_EQ(uak_fn_uaTxnFormKey(invite.get(), 1, &t->key, &e), 1) << e;
  ASSERT_EQ(uak_fn_uaTxnStoreAdd(t, nullptr, &e), 1);
  EXPECT_EQ(uak_fn_uaTxnStore().entries, 1u);
  Ref<Uak_st_sipTxn> got;
  // The 1 asks for removal along with the fetch, so the next fetch by the same key finds nothing
  // and leaves got empty.
  ASSERT_EQ(uak_fn_uaTxnStoreFetch(&got, t->key, nullptr, 1, &e), 1);
  EXPECT_EQ(got.get(), t.get());
  EXPECT_EQ(uak_fn_uaTxnStoreFetch(&got, t->key, nullptr, 0, &e), 0);
  EXPECT_EQ(e, kErrDoesNotExist);
  EXPECT_FALSE(got);
  // Drops the toolkit's table. t and its key are held by the test, so they can be used again with
  // the hooks below.
  uak_ivk_uaDeInitToolkit();
  EXPECT_EQ(uak_fn_uaTxnStore().buckets, 0u);

  // With the adapter's hooks the toolkit makes no table and goes through them.
  Uak_st_toolkitInit init;
  init.storeLookupHook = &AdapterStore::Lookup;
  init.storeAddHook = &AdapterStore::Add;
  ASSERT_EQ(uak_ivk_uaInitToolkit(&init, &err_), 1);
  EXPECT_EQ(uak_fn_uaTxnStore().buckets, 0u);
  ASSERT_EQ(uak_fn_uaTxnStoreAdd(t, nullptr, &e), 1);
  EXPECT_EQ(AdapterStore::Kept().size(), 1u);
  // The remove flag reaches the adapter's Lookup, which empties the static list; otherwise t would
  // stay in it after the test.
  ASSERT_EQ(uak_fn_uaTxnStoreFetch(&got, t->key, nullptr, 1, &e), 1);
  EXPECT_EQ(got.get(), t.get());
  EXPECT_TRUE(AdapterStore::Kept().empty());
  EXPECT_EQ(uak_fn_uaTxnStoreFetch(&got, t->key, nullptr, 0, &e), 0);
  EXPECT_EQ(e, kErrDoesNotExist);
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
  // The call object shares the profile instead of copying it, and gives its count back when it is
  // destroyed below.
  EXPECT_EQ(p->refCount, 2);
  co.reset();
  EXPECT_EQ(p->refCount, 1);
}

TEST_F(CallObjectTest, MissingErrorRecordIsReportedAsText) {
  std::vector<std::string> printed;
  // print is set from a lambda that captures nothing, so it can reach the local vector only
  // through a static pointer.
  static std::vector<std::string>* sink;
  sink = &printed;
  ErrorReporting saved = errorReporting();
  errorReporting().print = [](const char* t) { sink->push_back(t); };
  Ref<Uak_st_callObject> co;
  EXPECT_EQ(uak_ivk_uaInitCall(&co, nullptr), 0);
  // Restored before the checks, since a failing ASSERT leaves the function at once and would
  // otherwise leave print writing to a vector that no longer exists.
  errorReporting() = saved;
  EXPECT_FALSE(co);
  ASSERT_EQ(printed.size(), 1u);
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the text free.
  EXPECT_EQ(printed[0].rfind("UAK_ERROR - uak_ivk_uaInitCall", 0), 0u) << printed[0];
}

}  // namespace
}  // namespace sip::testing
