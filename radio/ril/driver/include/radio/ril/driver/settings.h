// Where the driver reads its switches and publishes its values: registry keys and values by
// root, key path and value name. The device's registry backs it in the running system; tests
// and the stand-alone build use the in-memory store.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "radio/ril/families/family/keys.h"

namespace ril {

enum class Root { kLocalMachine, kCurrentUser };

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  virtual std::optional<uint32_t> GetDword(Root root, const std::string& key, const std::string& name) = 0;
  virtual std::optional<std::string> GetString(Root root, const std::string& key, const std::string& name) = 0;
  virtual bool SetDword(Root root, const std::string& key, const std::string& name, uint32_t value) = 0;
  virtual bool SetString(Root root, const std::string& key, const std::string& name, const std::string& value) = 0;
  virtual bool Delete(Root root, const std::string& key, const std::string& name) = 0;
  // Deletes the key with its subkeys and values; true when it is gone (also when it was missing).
  virtual bool DeleteKey(Root root, const std::string& key) = 0;
  // A value that only has to be compared later and must not rest in the clear (the subscriber
  // identity) is stored sealed: Seal gives the text to store, Unseal takes it back; nullopt when
  // it cannot (an altered or foreign value).
  virtual std::optional<std::string> Seal(const std::string& clear) = 0;
  virtual std::optional<std::string> Unseal(const std::string& sealed) = 0;
  // Multi-string values (REG_MULTI_SZ) as text: each entry ended by a NUL, then a final NUL.
  virtual std::optional<std::string> GetMultiString(Root root, const std::string& key, const std::string& name) {
    return GetString(root, key, name);
  }
  virtual bool SetMultiString(Root root, const std::string& key, const std::string& name, const std::string& value) {
    return SetString(root, key, name, value);
  }
};

// Keys compare case-insensitively, as in the registry.
class MemorySettings : public SettingsStore {
 public:
  std::optional<uint32_t> GetDword(Root root, const std::string& key, const std::string& name) override;
  std::optional<std::string> GetString(Root root, const std::string& key, const std::string& name) override;
  bool SetDword(Root root, const std::string& key, const std::string& name, uint32_t value) override;
  bool SetString(Root root, const std::string& key, const std::string& name, const std::string& value) override;
  bool Delete(Root root, const std::string& key, const std::string& name) override;
  bool DeleteKey(Root root, const std::string& key) override;
  // Without a device there is no protection key: the in-memory store only keeps the clear text
  // out of the stored value (tests check that the value is not the clear text).
  std::optional<std::string> Seal(const std::string& clear) override;
  std::optional<std::string> Unseal(const std::string& sealed) override;

 private:
  using Key = std::tuple<Root, std::string, std::string>;
  static Key MakeKey(Root root, const std::string& key, const std::string& name);
  std::mutex mutex_;
  std::map<Key, uint32_t> dwords_;
  std::map<Key, std::string> strings_;
};

// Registry keys of the driver.
inline const std::string kKeyRil = "Software\\Microsoft\\RIL";
inline const std::string kKeyOemRil = "Software\\OEM\\RIL";
inline const std::string kKeyCallprefs = "Software\\OEM\\Callprefs";
inline const std::string kKeyUmts = "SOFTWARE\\OEM\\UMTS";

}  // namespace ril
