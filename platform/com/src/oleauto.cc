/*
 * Makes, measures and frees BSTRs as single malloc blocks, handing out a pointer just past the
 * length word. SysAllocString counts the characters and leaves the rest to SysAllocStringLen;
 * measuring and freeing step back over that word through Header.
 */
#include "platform/com/oleauto.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The byte length sits in the 32-bit word before the text; the block starts there.
constexpr size_t kPrefix = sizeof(uint32_t);

uint32_t* Header(BSTR text) { return reinterpret_cast<uint32_t*>(text) - 1; }

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  const uint64_t bytes = uint64_t{length} * sizeof(OLECHAR);
  // The product is formed in 64 bits, so doubling the length cannot wrap; prefix, text and
  // terminator together must fit in 32 bits.
  if (bytes > UINT32_MAX - kPrefix - sizeof(OLECHAR)) return nullptr;
  auto* block = static_cast<uint8_t*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  const uint32_t byte_length = static_cast<uint32_t>(bytes);
  std::memcpy(block, &byte_length, kPrefix);
  auto* chars = reinterpret_cast<BSTR>(block + kPrefix);
  if (text != nullptr) std::memcpy(chars, text, bytes);
  chars[length] = u'\0';
  return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  size_t length = 0;
  while (text[length] != u'\0') ++length;
  if (length > UINT32_MAX) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(length));
}

void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(Header(text));
}

UINT SysStringLen(BSTR text) {
  if (text == nullptr) return 0;
  uint32_t byte_length;
  std::memcpy(&byte_length, Header(text), kPrefix);
  return byte_length / sizeof(OLECHAR);
}
