// A stand-in internet library with only one of the two functions the viewer resolves.
#include "platform/kernel/types.h"

extern "C" BOOL InternetCanonicalizeUrlW(const char16_t*, char16_t*, DWORD*, DWORD) { return FALSE; }
