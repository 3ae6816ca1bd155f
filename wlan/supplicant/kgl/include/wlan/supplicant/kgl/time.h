// The system time as a FILETIME, for the certificate library's chain builds.
#pragma once

#include "platform/kernel/types.h"

// Writes the current system time in UTC (100-ns intervals since 1601-01-01) to *destination and
// returns the conversion's success value.
BOOL kglGetSystemFileTime(FILETIME* destination);
