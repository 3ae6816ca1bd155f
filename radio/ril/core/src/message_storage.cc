/*
 * Translates between storage names and MessageStorage values by scanning one small table in either
 * direction; an unknown name gives kStorageNone and an unknown value an empty view.
 */
#include "radio/ril/core/message_storage.h"

namespace ril {
namespace {

struct StorageRow {
  std::string_view name;
  MessageStorage storage;
};
constexpr StorageRow kStorages[] = {
    {"BM", kStorageBroadcast},
    {"SM", kStorageSim},
    {"SR", kStorageStatusReport},
};

}  // namespace

MessageStorage MessageStorageFromName(std::string_view name) {
  for (const StorageRow& row : kStorages) {
    if (row.name == name) return row.storage;
  }
  return kStorageNone;
}

// The view points at a string literal, so it stays valid.
std::string_view MessageStorageName(uint32_t storage) {
  for (const StorageRow& row : kStorages) {
    if (row.storage == storage) return row.name;
  }
  return {};
}

}  // namespace ril
