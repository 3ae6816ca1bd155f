// Small utilities of the key-management code: the walk over 802.11 information elements, the
// next pre-authentication candidate, and the ordering of byte strings used by its keyed tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace supplicant {

class InformationElementVisitor {
 public:
  // The whole element, its two header bytes included.
  virtual void Visit(const uint8_t* element, size_t length) = 0;

 protected:
  ~InformationElementVisitor() = default;
};

// Hands each element that fits in the buffer to the visitor, in order. Returns the first byte
// not parsed when bytes are left over (a lone byte, or an element whose length runs past the
// buffer, which is not visited), otherwise null.
const uint8_t* WalkInformationElements(InformationElementVisitor& visitor, const uint8_t* buffer, size_t length);

struct PreauthCandidateEntry {
  uint8_t address[6];
  uint8_t flags;  // bit 0: pre-authentication wanted
  uint8_t used;
};
static_assert(sizeof(PreauthCandidateEntry) == 8);

struct PreauthCandidateList {
  std::vector<PreauthCandidateEntry> entries;
  uint32_t cursor = 0;
};

// Takes entries in order from the cursor; the first with flag bit 0 set and not used is copied
// to `out` and true returned. The cursor moves past every entry examined; false when none is left.
bool NextPreauthCandidate(PreauthCandidateList& list, uint8_t out[6]);

// A strict ordering: an empty b is never greater, an empty a is less than any non-empty b,
// otherwise bytewise over the common prefix and then the shorter is the lesser.
bool ByteStringLess(std::span<const uint8_t> a, std::span<const uint8_t> b);

}  // namespace supplicant
