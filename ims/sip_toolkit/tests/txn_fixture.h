// Fixture of the transaction layer tests: a manual clock, the hook doubles, a fresh store, and
// SIP messages made from a few fields.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ims/sip/codec.h"
#include "ims/sip_toolkit/tests/hooks_double.h"
#include "ims/sip_toolkit/transaction.h"
#include "platform/kernel/clock.h"

namespace sip::testing {

// The fields a test varies; the rest is fixed.
struct Fields {
  std::string method = "INVITE";
  std::uint32_t cseq = 1;
  std::string cseqMethod;  // the method's own when empty
  // The prefix z9hG4bK marks a branch as unique to its transaction under RFC 3261, so transactions
  // can be matched by it.
  std::string branch = "z9hG4bK-1";
  std::string fromTag = "ft";
  std::string toTag;
  std::string callId = "c1@192.0.2.1";
  std::string extra;  // further header lines, each ending in CRLF
  // False drops the whole header line, whereas an empty callId would leave the header with no
  // value.
  bool withCallId = true;
};

// An empty toTag leaves the tag out, as in a request outside a dialog. Method BYE with cseq 2
// gives "CSeq: 2 BYE"; setting cseqMethod makes the two methods disagree.
inline std::string requestText(const Fields& f) {
  std::string t = f.method + " sip:bob@192.0.2.2 SIP/2.0\r\n";
  t += "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=" + f.branch + "\r\n";
  t += "Max-Forwards: 70\r\n";
  t += "From: <sip:alice@192.0.2.1>;tag=" + f.fromTag + "\r\n";
  t += "To: <sip:bob@192.0.2.2>" + (f.toTag.empty() ? std::string() : ";tag=" + f.toTag) + "\r\n";
  if (f.withCallId) t += "Call-ID: " + f.callId + "\r\n";
  t += "CSeq: " + std::to_string(f.cseq) + " " + (f.cseqMethod.empty() ? f.method : f.cseqMethod) + "\r\n";
  t += f.extra;
  t += "Content-Length: 0\r\n\r\n";
  return t;
}

// Given the Fields of a request, it repeats that request's branch, From tag, Call-ID and CSeq, so
// the response belongs to its transaction. The method shows only in the CSeq.
inline std::string responseText(std::uint32_t code, const Fields& f) {
  std::string t = "SIP/2.0 " + std::to_string(code) + " Reason\r\n";
  t += "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=" + f.branch + "\r\n";
  t += "From: <sip:alice@192.0.2.1>;tag=" + f.fromTag + "\r\n";
  t += "To: <sip:bob@192.0.2.2>" + (f.toTag.empty() ? std::string() : ";tag=" + f.toTag) + "\r\n";
  if (f.withCallId) t += "Call-ID: " + f.callId + "\r\n";
  t += "CSeq: " + std::to_string(f.cseq) + " " + (f.cseqMethod.empty() ? f.method : f.cseqMethod) + "\r\n";
  t += f.extra;
  t += "Content-Length: 0\r\n\r\n";
  return t;
}

// Takes a copy because the decoder is given a mutable buffer. A failed decode marks the test as
// failed but does not stop it, so callers check for null.
inline Ref<SipMessage> decodeText(std::string text) {
  Ref<SipMessage> m;
  std::uint32_t options = 0;
  Error err = 0;
  std::size_t len = text.size();
  EXPECT_EQ(sip_decodeMessage(text.data(), &m, &options, len, nullptr, &err), 1) << text;
  return m;
}

class TxnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Hooks::Get().Reset();
    Error err = 0;
    ASSERT_EQ(uak_fn_uaTxnStoreInit(&err), 1);
    dest_ = make<Uak_st_transportInfo>();
    dest_->address = "192.0.2.2";
    dest_->port = 5060;
  }
  // The store is freed first, so a timer or handle still alive afterwards is a leak. The hooks are
  // reset last, because that would hide what the checks count.
  void TearDown() override {
    uak_fn_uaTxnStoreFree();
    EXPECT_EQ(Hooks::Get().PendingTimers(), 0u);
    EXPECT_EQ(Hooks::Get().LiveHandles(), 0u);
    Hooks::Get().Reset();
  }

  Hooks& hooks() { return Hooks::Get(); }
  std::uint32_t live() { return uak_fn_uaTxnStore().entries; }

  // Advances the clock by `ms`, firing every timer at its own time.
  void Advance(std::uint64_t ms) {
    // Asks again after each step, so a timer armed by another one fires too if it falls within the
    // span. With timers at 500 and 1500, Advance(1600) steps by 500, 1000 and finally 100.
    for (;;) {
      std::int64_t next = hooks().NextDueInMs();
      if (next < 0 || static_cast<std::uint64_t>(next) > ms) break;
      clock_.Advance(static_cast<std::uint64_t>(next));
      ms -= static_cast<std::uint64_t>(next);
      hooks().RunDue();
    }
    clock_.Advance(ms);
  }
  std::uint64_t Now() { return platform::MonotonicMs() - start_; }

  Ref<Uak_st_msgContext> Context(Uak_st_eventContext* ev = nullptr) {
    Ref<Uak_st_msgContext> c;
    Error err = 0;
    EXPECT_EQ(uak_fn_uaInitMsgContext(&c, call(), nullptr, ev, kEncodeFullNames | kEncodeContentLength, &err), 1);
    return c;
  }

  // Sends a message; returns the error (2016 on success).
  Error Send(const std::string& text, std::uint32_t flags = 0, Uak_st_eventContext* ev = nullptr,
             Ref<Uak_st_txnKey>* key = nullptr) {
    Ref<SipMessage> m = decodeText(text);
    // The 0 cannot be confused with success, which is 2016.
    if (!m) return 0;
    Ref<Uak_st_msgContext> c = Context(ev);
    Ref<Uak_st_txnKey> k;
    Error err = 0;
    int ok = uak_fn_uaTxnSendMessage(m.get(), dest_.get(), flags, c.get(), 1, &k, &err);
    // The return value and the error code must agree on whether the send succeeded.
    EXPECT_EQ(ok != 0, err == kErrNone);
    if (key) *key = k;
    return err;
  }
  // Receives a message; returns the result.
  std::uint32_t Receive(const std::string& text, Ref<Uak_st_txnKey>* key = nullptr) {
    Ref<SipMessage> m = decodeText(text);
    if (!m) return 99;
    Ref<Uak_st_msgContext> c = Context();
    // 99 marks that no result was reported; an undecodable message returns it as well.
    std::uint32_t result = 99;
    Ref<Uak_st_txnKey> k;
    Error err = 0;
    EXPECT_EQ(uak_fn_uaTxnReceiveMessage(m.get(), c.get(), &result, &k, &err), 1);
    if (key) *key = k;
    return result;
  }
  // A transaction no longer in the store counts as terminated.
  std::uint32_t StateOf(const Ref<Uak_st_txnKey>& key) {
    Ref<Uak_st_sipTxn> t = uak_fn_uaTxnFind(key.get());
    return t ? t->state : kTxnStateTerminated;
  }
  // Times are relative to the start of the test, so retransmission intervals can be compared
  // directly.
  std::vector<std::uint64_t> SendTimes() {
    std::vector<std::uint64_t> v;
    for (const auto& s : hooks().sent) v.push_back(s.atMs - start_);
    return v;
  }
  std::string LastSentStartLine() {
    if (hooks().sent.empty()) return "";
    const std::string& t = hooks().sent.back().text;
    return t.substr(0, t.find("\r\n"));
  }
  // Points at a plain int, so it serves only as an identity to pass along and must never be
  // dereferenced.
  Uak_st_callObject* call() { return reinterpret_cast<Uak_st_callObject*>(&callToken_); }

  platform::ManualClock clock_;
  // Declared after clock_, since members are initialised in order and this reading has to come
  // from the manual clock.
  std::uint64_t start_ = platform::MonotonicMs();
  Ref<Uak_st_transportInfo> dest_;
  int callToken_ = 0;
};

}  // namespace sip::testing
