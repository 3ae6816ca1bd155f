// Feeds arbitrary bytes to the .reg reader; text that parses is applied to an in-memory store
// in a transaction that is then rolled back, so every input starts from the same store.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/registry/src/import.h"
#include "platform/registry/src/reg_text.h"
#include "platform/registry/src/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform::registry;
  static std::unique_ptr<Store> store = [] {
    LONG error;
    return Store::Open(":memory:", &error);
  }();
  std::vector<TextOp> ops;
  TextError error;
  if (!ParseRegText(std::string_view(reinterpret_cast<const char*>(data), size), &ops, &error)) {
    if (error.message.empty()) __builtin_trap();  // every refusal says why
    return 0;
  }
  if (store->Begin(true) != ERROR_SUCCESS) return 0;
  size_t line = 0;
  (void)ApplyRegText(*store, ops, &line);
  store->Rollback();
  return 0;
}
