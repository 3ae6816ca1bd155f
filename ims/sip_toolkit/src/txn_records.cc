/*
 * Creates, copies and frees the reference-counted records that describe SIP transactions. The
 * creating functions put a new object in the caller's reference and return 1, or return 0 with
 * kErrInvalidParam when a required argument is null; err itself may be null throughout. The free
 * functions drop one reference, so an object lives on while another holder remains. Cloning a key
 * goes through the RAck copy, which gives the clone a RAck of its own.
 */
#include "ims/sip_toolkit/txn_records.h"

#include "ims/sip_toolkit/hooks.h"

namespace sip {

int uak_fn_uaInitMsgContext(Ref<Uak_st_msgContext>* out, Uak_st_callObject* callObject,
                            Uak_st_overlapTransInfo* overlapTxn, Uak_st_eventContext* eventContext,
                            std::uint32_t encodeOptions, Error* err) {
  if (!out) {
    if (err) *err = kErrInvalidParam;
    return 0;
  }
  Ref<Uak_st_msgContext> c = make<Uak_st_msgContext>();
  c->callObject = callObject;
  c->overlapTxn = overlapTxn;
  c->eventContext = eventContext;
  c->encodeOptions = encodeOptions;
  // Without an event context the timer fields keep the values the new object was made with.
  if (eventContext) {
    c->timerOverrides = eventContext->timerOverrides;
    c->timerOverrideMask = eventContext->timerOverrideMask;
    c->timeoutReportMask = eventContext->timeoutReportMask;
  }
  *out = std::move(c);
  if (err) *err = kErrNone;
  return 1;
}

Uak_st_sipTxn::Uak_st_sipTxn() = default;

Uak_st_sipTxn::~Uak_st_sipTxn() {
  // A zero handle means there is no timer handle to give back.
  if (timerHandle != 0) uak_cbk_uaFreeTimerHandle(timerHandle);
}

int uak_fn_uaTxnInitKey(Ref<Uak_st_txnKey>* out, Error* err) {
  if (!out) {
    if (err) *err = kErrInvalidParam;
    return 0;
  }
  *out = make<Uak_st_txnKey>();
  if (err) *err = kErrNone;
  return 1;
}

int uak_fn_uaTxnCopyRAck(Uak_st_rack* dest, const Uak_st_rack* src, Error* err) {
  if (!dest || !src) {
    if (err) *err = kErrInvalidParam;
    return 0;
  }
  dest->method = src->method;
  dest->responseNumber = src->responseNumber;
  dest->cseqNumber = src->cseqNumber;
  if (err) *err = kErrNone;
  return 1;
}

int uak_fn_uaTxnCloneKey(Uak_st_txnKey* dest, const Uak_st_txnKey* src, Error* err) {
  if (!dest || !src) {
    if (err) *err = kErrInvalidParam;
    return 0;
  }
  dest->callId = src->callId;
  dest->txnKind = src->txnKind;
  dest->cseq = src->cseq;
  dest->method = src->method;
  dest->toTag = src->toTag;
  dest->fromTag = src->fromTag;
  dest->branch = src->branch;
  dest->viaCount = src->viaCount;
  dest->rseq = src->rseq;
  // Drop an old RAck first, or a reused dest would keep it when src has none. For this reason dest
  // and src must be different objects. The new RAck is a separate record, so a later change to one
  // key's RAck does not show in the other.
  dest->rack.reset();
  if (src->rack) {
    dest->rack = make<Uak_st_rack>();
    if (!uak_fn_uaTxnCopyRAck(dest->rack.get(), src->rack.get(), err)) return 0;
  }
  dest->msgKind = src->msgKind;
  dest->statusCode = src->statusCode;
  dest->toTagFlag = src->toTagFlag;
  dest->branchFlag = src->branchFlag;
  if (err) *err = kErrNone;
  return 1;
}

Ref<Uak_st_txnKey> cloneKey(const Uak_st_txnKey& src) {
  Ref<Uak_st_txnKey> k = make<Uak_st_txnKey>();
  Error e = kErrNone;
  (void)uak_fn_uaTxnCloneKey(k.get(), &src, &e);
  return k;
}

void uak_fn_uaTxnFreeKey(Ref<Uak_st_txnKey>* key) {
  if (key) key->reset();
}

void uak_fn_uaTxnFreeRAck(Ref<Uak_st_rack>* rack) {
  if (rack) rack->reset();
}

int uak_fn_uaTxnInitTxn(Ref<Uak_st_sipTxn>* out, Error* err) {
  if (!out) {
    if (err) *err = kErrInvalidParam;
    return 0;
  }
  *out = make<Uak_st_sipTxn>();
  if (err) *err = kErrNone;
  return 1;
}

void uak_fn_uaTxnFreeTxn(Ref<Uak_st_sipTxn>* txn) {
  if (txn) txn->reset();
}

int uak_fn_uaTxnInitKeyNode(Ref<Uak_st_txnKeyNode>* out, Ref<Uak_st_txnKey> key, Error* err) {
  if (!out || !key) {
    if (err) *err = kErrInvalidParam;
    return 0;
  }
  Ref<Uak_st_txnKeyNode> n = make<Uak_st_txnKeyNode>();
  // The node takes over the reference passed in; a caller that still needs the key must hold
  // another.
  n->key = std::move(key);
  *out = std::move(n);
  if (err) *err = kErrNone;
  return 1;
}

void uak_fn_uaTxnFreeKeyNode(Ref<Uak_st_txnKeyNode>* node) {
  if (node) node->reset();
}

void uak_fn_uaTxnKeyListFree(Ref<Uak_st_txnKey>* key) { uak_fn_uaTxnFreeKey(key); }

}  // namespace sip
