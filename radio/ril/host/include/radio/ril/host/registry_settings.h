// The driver's settings in the device's registry (HKLM and HKCU through the Reg* API). Values
// the registry lacks, or holds with another type or size, read as absent, so the driver's
// compiled-in defaults apply. Strings are UTF-16 in the registry and UTF-8 here.
#pragma once

#include "radio/ril/driver/settings.h"

namespace ril {

class RegistrySettings : public SettingsStore {
 public:
  std::optional<uint32_t> GetDword(Root root, const std::string& key, const std::string& name) override;
  std::optional<std::string> GetString(Root root, const std::string& key, const std::string& name) override;
  bool SetDword(Root root, const std::string& key, const std::string& name, uint32_t value) override;
  bool SetString(Root root, const std::string& key, const std::string& name, const std::string& value) override;
  bool Delete(Root root, const std::string& key, const std::string& name) override;
  bool DeleteKey(Root root, const std::string& key) override;
  std::optional<std::string> Seal(const std::string& clear) override;
  std::optional<std::string> Unseal(const std::string& sealed) override;
  std::optional<std::string> GetMultiString(Root root, const std::string& key, const std::string& name) override;
  bool SetMultiString(Root root, const std::string& key, const std::string& name, const std::string& value) override;
};

}  // namespace ril
