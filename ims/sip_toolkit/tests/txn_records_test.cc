// Transaction keys, their copies and the matching rule.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ims/sip_toolkit/transaction.h"
#include "ims/sip_toolkit/txn_records.h"

namespace sip {
namespace {

// Checks the records that identify a transaction: how a key starts, what a copy shares with its
// source, how nodes count their references, and which fields decide a match. base() gives a fully
// filled key on top of the defaults from uak_fn_uaTxnInitKey, so two calls give separate but equal
// keys and a comparison fails only through what a case changes. In the comparisons the stored key
// comes first and the probe second; the order matters, because some rules read a flag from one
// side only.
Ref<Uak_st_txnKey> base() {
  Ref<Uak_st_txnKey> k;
  Error err = 0;
  EXPECT_EQ(uak_fn_uaTxnInitKey(&k, &err), 1);
  k->callId = "cid";
  k->txnKind = kTxnInviteClient;
  k->cseq = 7;
  k->method = "INVITE";
  k->fromTag = "ft";
  k->toTag = "tt";
  k->branch = "z9hG4bK-b";
  k->viaCount = 1;
  return k;
}

TEST(TxnKey, StartsEmptyAsARequestlessKeyWithTheBranchRuleOn) {
  Ref<Uak_st_txnKey> k;
  Error err = 0;
  ASSERT_EQ(uak_fn_uaTxnInitKey(&k, &err), 1);
  EXPECT_EQ(err, kErrNone);
  EXPECT_EQ(k->msgKind, 2u);
  EXPECT_EQ(k->toTagFlag, 0u);
  EXPECT_EQ(k->branchFlag, 1u);
  // One reference, held by k itself; the node test further down counts up from here.
  EXPECT_EQ(k->refCount, 1);
  EXPECT_FALSE(k->rack);
  // A null out-pointer is refused with an error instead of being written through.
  EXPECT_EQ(uak_fn_uaTxnInitKey(nullptr, &err), 0);
  EXPECT_EQ(err, kErrInvalidParam);
  // The branch rule is on: a key with another branch does not match.
  Ref<Uak_st_txnKey> other;
  ASSERT_EQ(uak_fn_uaTxnInitKey(&other, &err), 1);
  // Both keys are otherwise freshly initialized, so the branch alone causes the mismatch.
  other->branch = "z9hG4bK-x";
  EXPECT_EQ(uak_fn_uaTxnCompareKeys(k.get(), other.get(), &err), 0);
  EXPECT_EQ(uak_fn_uaTxnCompareKeys(k.get(), k.get(), &err), 1);
}

TEST(TxnKey, CloneGivesTheCopyARAckOfItsOwn) {
  Ref<Uak_st_txnKey> src = base();
  src->rack = make<Uak_st_rack>();
  src->rack->method = "INVITE";
  src->rack->responseNumber = 3;
  src->rack->cseqNumber = 7;
  // The values from here to branchFlag differ from those a new key starts with (msgKind 2,
  // toTagFlag 0, branchFlag 1), so a field left out of the copy would show.
  src->rseq = 4;
  src->statusCode = 183;
  src->msgKind = 1;
  src->toTagFlag = 1;
  src->branchFlag = 0;
  Ref<Uak_st_txnKey> dst;
  Error err = 0;
  ASSERT_EQ(uak_fn_uaTxnInitKey(&dst, &err), 1);
  dst->rack = make<Uak_st_rack>();  // replaced, not kept
  ASSERT_EQ(uak_fn_uaTxnCloneKey(dst.get(), src.get(), &err), 1);
  ASSERT_TRUE(dst->rack);
  // The copy must not point at the source's RAck, or a change through one key would show in the
  // other.
  EXPECT_NE(dst->rack.get(), src->rack.get());
  // The source is released before the copy is read, so the checks below cannot pass by looking at
  // the source.
  uak_fn_uaTxnFreeKey(&src);
  EXPECT_FALSE(src);
  EXPECT_EQ(dst->rack->method, "INVITE");
  EXPECT_EQ(dst->rack->responseNumber, 3u);
  EXPECT_EQ(dst->rack->cseqNumber, 7u);
  EXPECT_EQ(dst->callId, "cid");
  EXPECT_EQ(dst->rseq, 4u);
  EXPECT_EQ(dst->statusCode, 183u);
  EXPECT_EQ(dst->msgKind, 1u);
  EXPECT_EQ(dst->toTagFlag, 1u);
  EXPECT_EQ(dst->branchFlag, 0u);
  EXPECT_EQ(dst->branch, "z9hG4bK-b");
  EXPECT_EQ(uak_fn_uaTxnCloneKey(nullptr, dst.get(), &err), 0);
  EXPECT_EQ(err, kErrInvalidParam);
}

TEST(TxnRecords, TransactionStartsNewAndKeyNodesHoldTheirKey) {
  Ref<Uak_st_sipTxn> t;
  Error err = 0;
  ASSERT_EQ(uak_fn_uaTxnInitTxn(&t, &err), 1);
  EXPECT_EQ(t->state, kTxnStateNew);
  // All eight report bits are on, so timeouts are reported unless the caller gives another mask.
  EXPECT_EQ(t->timeoutReportMask, 255u);
  EXPECT_FALSE(t->key);
  uak_fn_uaTxnFreeTxn(&t);
  EXPECT_FALSE(t);
  // Freeing through a null pointer is allowed and does nothing visible.
  uak_fn_uaTxnFreeTxn(nullptr);

  Ref<Uak_st_txnKey> k = base();
  Ref<Uak_st_txnKeyNode> n;
  // A node without a key is refused, so code that walks the nodes can count on a key being there.
  EXPECT_EQ(uak_fn_uaTxnInitKeyNode(&n, nullptr, &err), 0);
  EXPECT_EQ(err, kErrInvalidParam);
  ASSERT_EQ(uak_fn_uaTxnInitKeyNode(&n, k, &err), 1);
  // The node holds a reference of its own, so the key stays alive while it is listed, and freeing
  // the node gives back just that one.
  EXPECT_EQ(k->refCount, 2);
  uak_fn_uaTxnFreeKeyNode(&n);
  EXPECT_EQ(k->refCount, 1);
}

// change may alter either key before they are compared. match is the expected return value, 1 for
// a match and 0 for none.
struct CompareCase {
  const char* name;
  std::function<void(Uak_st_txnKey& stored, Uak_st_txnKey& probe)> change;
  int match;
};

// Needs no fixture state, since each case builds both of its keys itself.
class CompareKeys : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareKeys, FollowsTheMatchingRule) {
  Ref<Uak_st_txnKey> stored = base();
  Ref<Uak_st_txnKey> probe = base();
  // Stored key first, probe second, in the same order as the comparison below.
  GetParam().change(*stored, *probe);
  Error err = 0;
  EXPECT_EQ(uak_fn_uaTxnCompareKeys(stored.get(), probe.get(), &err), GetParam().match);
}

// Tags and branches are compared without regard to case, Call-ID and method with it. The To tag
// counts only when both keys are flagged, and RAck only when both have one. A probe with its
// branch flag off skips the branch check. For an ACK the stored key's flag decides: with it on,
// branch "n" fails; with it off, as after a 2xx, branch "n" and a Via count of 3 still match.
INSTANTIATE_TEST_SUITE_P(
    Txn, CompareKeys,
    ::testing::Values(
        CompareCase{"Same", [](auto&, auto&) {}, 1},
        CompareCase{"ToTagIgnoredUnlessBothFlagged", [](auto&, auto& p) { p.toTag = "other"; }, 1},
        CompareCase{"ToTagOnlyProbeFlagged", [](auto&, auto& p) { p.toTag = "other"; p.toTagFlag = 1; }, 1},
        CompareCase{"ToTagBothFlaggedDiffer",
                    [](auto& s, auto& p) { s.toTagFlag = p.toTagFlag = 1; p.toTag = "other"; }, 0},
        CompareCase{"ToTagBothFlaggedCaseDiffers",
                    [](auto& s, auto& p) { s.toTagFlag = p.toTagFlag = 1; p.toTag = "TT"; }, 1},
        CompareCase{"ToTagOneAbsent", [](auto& s, auto& p) { s.toTagFlag = p.toTagFlag = 1; p.toTag.clear(); }, 0},
        CompareCase{"FromTagCaseDiffers", [](auto&, auto& p) { p.fromTag = "FT"; }, 1},
        CompareCase{"FromTagDiffers", [](auto&, auto& p) { p.fromTag = "x"; }, 0},
        CompareCase{"FromTagBothAbsent", [](auto& s, auto& p) { s.fromTag.clear(); p.fromTag.clear(); }, 1},
        CompareCase{"CSeqDiffers", [](auto&, auto& p) { p.cseq = 8; }, 0},
        CompareCase{"KindDiffers", [](auto&, auto& p) { p.txnKind = kTxnInviteServer; }, 0},
        CompareCase{"MethodDiffersInCase", [](auto&, auto& p) { p.method = "invite"; }, 0},
        CompareCase{"AckMatchesInvite", [](auto&, auto& p) { p.method = "ACK"; }, 1},
        CompareCase{"AckDoesNotMatchBye", [](auto& s, auto& p) { s.method = "BYE"; p.method = "ACK"; }, 0},
        CompareCase{"CallIdDiffersInCase", [](auto&, auto& p) { p.callId = "CID"; }, 0},
        CompareCase{"BranchCaseDiffers", [](auto&, auto& p) { p.branch = "Z9HG4BK-B"; }, 1},
        CompareCase{"BranchDiffers", [](auto&, auto& p) { p.branch = "z9hG4bK-c"; }, 0},
        CompareCase{"BranchIgnoredWhenProbeFlagOff", [](auto&, auto& p) { p.branch = "z9hG4bK-c"; p.branchFlag = 0; },
                    1},
        CompareCase{"ViaCountDiffers", [](auto&, auto& p) { p.viaCount = 2; }, 0},
        CompareCase{"AckBranchDiffersWhileStoredFlagOn", [](auto&, auto& p) { p.method = "ACK"; p.branch = "n"; },
                    0},
        CompareCase{"AckBranchIgnoredAfterA2xx",
                    [](auto& s, auto& p) { s.branchFlag = 0; p.method = "ACK"; p.branch = "n"; p.viaCount = 3; }, 1},
        CompareCase{"RSeqDiffers", [](auto&, auto& p) { p.rseq = 1; }, 0},
        CompareCase{"RAckOnOneSideOnly", [](auto&, auto& p) { p.rack = make<Uak_st_rack>(); }, 1},
        CompareCase{"RAckNumbersDiffer",
                    [](auto& s, auto& p) {
                      s.rack = make<Uak_st_rack>();
                      p.rack = make<Uak_st_rack>();
                      // Both sides have a RAck and only this number differs, so the mismatch comes
                      // from comparing the contents and not from one being absent.
                      p.rack->responseNumber = 2;
                    },
                    0},
        CompareCase{"RAckMethodsDiffer",
                    [](auto& s, auto& p) {
                      s.rack = make<Uak_st_rack>();
                      p.rack = make<Uak_st_rack>();
                      // Set on the probe only, so the two RAck methods differ while their numbers
                      // agree.
                      p.rack->method = "INVITE";
                    },
                    0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sip
