// Applies parsed .reg operations to a store, inside the caller's write transaction.
#pragma once

#include <vector>

#include "platform/registry/src/reg_text.h"
#include "platform/registry/src/store.h"

namespace platform::registry {

// Stops at the first operation the store refuses and returns its error, with `line` set to that
// operation's line; the caller rolls back. Deleting a key or value that is absent is no error.
LONG ApplyRegText(Store& store, const std::vector<TextOp>& ops, size_t* line);

}  // namespace platform::registry
