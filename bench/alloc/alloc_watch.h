// The largest single allocation through operator new between Watch() and Largest(): a figure of
// the memory one message costs a codec. Linking bench_alloc_watch replaces the program's
// operator new and delete.
#pragma once

#include <cstddef>

namespace bench {

void Watch();             // forgets the largest so far and starts watching
std::size_t Largest();    // stops watching; the largest allocation since Watch(), in bytes

}  // namespace bench
