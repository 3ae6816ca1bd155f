// A second process of the device for the accessory driver's tests:
//   call-state N   exits with byte N (0..3) of CallStateFlags as this process sees the block
#include <cstdlib>
#include <cstring>

#include "bsp/bsplib/driver_globals.h"

int main(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], "call-state") != 0) return 200;
  const unsigned byte = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 0));
  if (byte > 3) return 201;
  return static_cast<int>((bsp::Load(bsp::Globals().CallStateFlags) >> (8 * byte)) & 0xFF);
}
