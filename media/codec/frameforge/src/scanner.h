// Start-code scanners that cut a received video bitstream at picture boundaries.
//
// The run is examined at positions 3 .. n - 4 where two zero bytes start a code; the picture
// that starts the run is never a boundary. A header at the start of the run (VOS for H.263
// streams, GOV for MPEG-4) makes the first picture start after it belong to the same piece.
#pragma once

#include <cstdint>

namespace frameforge {

enum class ScanKind { kH263, kMpeg4 };

// The position of the first boundary, or -1. `code` is 1 for a header or picture start, 0 for
// any other code.
int ScanBoundary(ScanKind kind, const uint8_t* bytes, int n, int* code);

}  // namespace frameforge
