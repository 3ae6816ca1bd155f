// The interface and class of the in-process server that the COM tests build, register and load.
#pragma once

#include "platform/com/com.h"

// {5A0C3E1D-7B24-4F0A-9C61-0D2E8B47A913}
inline constexpr CLSID CLSID_TestCounter = {0x5A0C3E1D, 0x7B24, 0x4F0A,
                                            {0x9C, 0x61, 0x0D, 0x2E, 0x8B, 0x47, 0xA9, 0x13}};
// {5A0C3E1E-7B24-4F0A-9C61-0D2E8B47A913}
inline constexpr IID IID_ITestCounter = {0x5A0C3E1E, 0x7B24, 0x4F0A,
                                         {0x9C, 0x61, 0x0D, 0x2E, 0x8B, 0x47, 0xA9, 0x13}};

class ITestCounter : public IUnknown {
 public:
  virtual HRESULT Add(LONG amount) = 0;
  virtual LONG Value() = 0;

 protected:
  ~ITestCounter() = default;
};

// Exported by the server: objects and server locks alive now.
using TestCounterLiveFn = LONG (*)();
