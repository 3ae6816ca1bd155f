// A second process of the device for the board tests:
//   vote N        TcxoVote(N, TRUE) through the library; exits with the vote word it saw before
//                 (read through a window mapped with AssignSharedAddress)
//   keep-awake R  RequestKeepAwake(R, 60000); exits with KeepAwakeRequester afterwards
#include <cstdlib>
#include <cstring>

#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "bsp/bsplib/power_client.h"
#include "hardware/board/memory_map.h"
#include "platform/kernel/kernel.h"

int main(int argc, char** argv) {
  if (argc < 3) return 200;
  const auto n = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0));
  if (std::strcmp(argv[1], "vote") == 0) {
    bsp::MappedWindow globals;
    const bsp::AddressWindow table[] = {{&globals, board::kDriverGlobalsAddress, 4096},
                                        {nullptr, 0, 0}};
    if (!bsp::AssignSharedAddress(table)) return 201;
    const uint32_t before = globals.Read32(offsetof(bsp::DriverGlobals, TcxoVoteWord));
    bsp::TcxoVote(n, TRUE);
    return static_cast<int>(before & 0xFF);
  }
  if (std::strcmp(argv[1], "keep-awake") == 0) {
    bsp::RequestKeepAwake(n, 60000);
    return static_cast<int>(bsp::Load(bsp::Globals().KeepAwakeRequester));
  }
  return 202;
}
