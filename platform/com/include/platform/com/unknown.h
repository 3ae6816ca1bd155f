// The IUnknown base of COM-style objects, with the identifiers and status codes they use.
// Objects are reference counted through AddRef and Release; QueryInterface is each object's own.
#pragma once

#include <cstring>

#include "platform/kernel/types.h"

#define E_POINTER static_cast<HRESULT>(0x80004003u)
#define E_UNEXPECTED static_cast<HRESULT>(0x8000FFFFu)

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
static_assert(sizeof(GUID) == 16);
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

using VARIANT_BOOL = SHORT;
#define VARIANT_TRUE static_cast<VARIANT_BOOL>(-1)
#define VARIANT_FALSE static_cast<VARIANT_BOOL>(0)

class IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};
