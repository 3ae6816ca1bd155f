// A module for the loader tests, with exports by name and by ordinal.
#include "platform/kernel/exports.h"

extern "C" int KernelTestAnswer() { return 42; }
extern "C" int KernelTestDouble(int x) { return 2 * x; }

PHONE_EXPORT_ORDINALS({1, "KernelTestAnswer"}, {144, "KernelTestDouble"}, {7, "KernelTestMissing"})
