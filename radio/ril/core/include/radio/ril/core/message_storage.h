// Message storages: the names the modem uses in +CMTI/+CBMI/+CDSI and +CPMS, and the RIL storage
// values. The parser of the stored-message results and the message commands share this one table.
#pragma once

#include <cstdint>
#include <string_view>

namespace ril {

enum MessageStorage : uint32_t {
  kStorageNone = 0,
  kStorageBroadcast = 1,     // "BM"
  kStorageSim = 2,           // "SM"
  kStorageStatusReport = 3,  // "SR"
};

// The storage of a name; an unknown name reads as kStorageNone.
MessageStorage MessageStorageFromName(std::string_view name);
// The name of a storage; empty for kStorageNone and unknown values.
std::string_view MessageStorageName(uint32_t storage);

}  // namespace ril
