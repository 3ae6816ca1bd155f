// How the toolkit's start reaches the transaction store. The transaction layer fills these in
// as its object starts, so a program that links the layer gets its store made and freed with
// the toolkit, while one that only forms messages (and so never links the layer) does not take
// the whole layer in with `uak_ivk_uaInitToolkit`.
#pragma once

#include "ims/sip/error.h"

namespace sip::toolkit_detail {

struct TxnStoreOps {
  int (*init)(Error* err) = nullptr;
  void (*free)() = nullptr;
};
TxnStoreOps& txnStoreOps();

}  // namespace sip::toolkit_detail
