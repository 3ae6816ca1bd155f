// The data object by which the Contacts and Calendar applications hand a shell extension the
// items selected: in the registered clipboard format "ItemRefArray", a global-memory block of a
// u32 count followed by count pairs of u32 words {kind, object id}.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/com/com.h"

namespace platform::pim {

struct ItemRef {
  uint32_t kind = 0;
  uint32_t oid = 0;
};

// The block's bytes for `items`.
std::vector<uint8_t> ItemRefBlock(const std::vector<ItemRef>& items);

// A data object (and site: it answers IUnknown and IDataObject) that serves `block_bytes` as they
// are in `format` with aspect content and the global-memory medium; every GetData gives a new
// copy. Other formats: DV_E_FORMATETC; other media: DV_E_TYMED. One reference to release.
HRESULT CreateItemRefDataObject(UINT format, std::vector<uint8_t> block_bytes, IDataObject** object);

}  // namespace platform::pim
