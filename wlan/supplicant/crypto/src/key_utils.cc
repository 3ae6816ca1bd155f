/*
 * Walks length-prefixed elements within bounds, picks candidates through a cursor kept in the
 * list, and orders byte strings.
 */
#include "wlan/supplicant/crypto/key_utils.h"

#include <algorithm>
#include <cstring>

namespace supplicant {

const uint8_t* WalkInformationElements(InformationElementVisitor& visitor, const uint8_t* buffer, size_t length) {
  size_t at = 0;
  // at never exceeds length, so the subtraction cannot wrap.
  while (length - at >= 2) {
    // The length byte leaves out the header: 5 means 7 bytes in all.
    const size_t element = size_t{buffer[at + 1]} + 2;
    if (element > length - at) break;
    visitor.Visit(buffer + at, element);
    at += element;
  }
  return at < length ? buffer + at : nullptr;
}

bool NextPreauthCandidate(PreauthCandidateList& list, uint8_t out[6]) {
  while (list.cursor < list.entries.size()) {
    const PreauthCandidateEntry& entry = list.entries[list.cursor++];
    if ((entry.flags & 1) != 0 && entry.used == 0) {
      std::memcpy(out, entry.address, 6);
      return true;
    }
  }
  return false;
}

bool ByteStringLess(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  // Tested before a, so two empty strings give false, as a strict ordering requires.
  if (b.empty()) return false;
  if (a.empty()) return true;
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace supplicant
