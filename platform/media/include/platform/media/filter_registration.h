// Registration of the phone's filters: what a filter module's DllRegisterServer writes besides
// its class entry, and how a graph finds a transform for a media type.
//
//   HKEY_CLASSES_ROOT\Filters\{clsid}         "FriendlyName" (REG_SZ), "Merit" (REG_DWORD)
//     Pins\<pin name>                         "Direction" (REG_DWORD: 0 input, 1 output)
//       Types\{major type}\{subtype}          one key per media type of the pin
#pragma once

#include <string>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/kernel/types.h"

namespace platform::media {

struct PinMediaType {
  GUID majortype;
  GUID subtype;
};

struct PinRegistration {
  std::u16string name;
  bool output = false;
  std::vector<PinMediaType> types;
};

struct FilterRegistration {
  CLSID clsid{};
  std::u16string name;
  DWORD merit = 0;
  std::vector<PinRegistration> pins;
};

HRESULT RegisterFilter(const FilterRegistration& filter);
// Removes the filter's key with its pins; S_OK when it was not registered.
HRESULT UnregisterFilter(const CLSID& clsid);
// The registered filter of `clsid`, or an empty name when there is none.
FilterRegistration ReadFilter(const CLSID& clsid);
// The registered filters with an input pin of (major, sub) and an output pin of (major,
// output_sub), highest merit first.
std::vector<FilterRegistration> FindTransforms(const GUID& major, const GUID& sub, const GUID& output_sub);

}  // namespace platform::media
