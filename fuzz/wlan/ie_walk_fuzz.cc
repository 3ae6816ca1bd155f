// Any bytes through the information-element walk: every visited element lies inside the
// buffer with its header's length, elements follow each other, and the returned rest is where
// the visits stopped.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "wlan/supplicant/crypto/key_utils.h"

namespace {

struct Checker : supplicant::InformationElementVisitor {
  const uint8_t* next;
  const uint8_t* end;
  void Visit(const uint8_t* element, size_t length) override {
    if (element != next || length != size_t{element[1]} + 2 || element + length > end) std::abort();
    next = element + length;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto buffer = std::make_unique<uint8_t[]>(size == 0 ? 1 : size);
  if (size > 0) std::memcpy(buffer.get(), data, size);
  Checker checker;
  checker.next = buffer.get();
  checker.end = buffer.get() + size;
  const uint8_t* rest = supplicant::WalkInformationElements(checker, buffer.get(), size);
  if (rest == nullptr ? checker.next != checker.end : rest != checker.next) std::abort();
  return 0;
}
