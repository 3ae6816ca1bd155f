// Automation strings. A BSTR points at UTF-16 text that is preceded by a 32-bit byte length and
// followed by a NUL; it may hold NULs of its own. A null BSTR is a valid empty string for every
// function here.
#pragma once

#include "platform/kernel/types.h"

using OLECHAR = char16_t;
using BSTR = OLECHAR*;

// A copy of the NUL-terminated `text`; null when `text` is null or memory runs out.
BSTR SysAllocString(const OLECHAR* text);
// A string of `length` characters copied from `text` (uninitialised when `text` is null),
// terminated. Null when memory runs out or the byte length does not fit 32 bits.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
// Characters in the string, without the terminator; 0 for null.
UINT SysStringLen(BSTR text);
