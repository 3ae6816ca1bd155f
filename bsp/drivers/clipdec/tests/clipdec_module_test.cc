// \Windows\Clipdec.dll loaded by a process that does not link the library: the module's process
// detach tears down what InitVideoDecoder set up (display, decoder, then de-initialisation).
#include <gtest/gtest.h>

#include <vector>

#include "bsp/clipdec/clipdec.h"
#include "hardware/board/kfm_server.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"

namespace {

using namespace bsp::clipdec;

TEST(ClipdecModule, TheProcessDetachTearsDown) {
  platform::testing::TestDevice device;
  board::KfmServer server;
  HMODULE module = LoadLibrary(u"Clipdec.dll");
  ASSERT_NE(module, nullptr);
  auto* init = reinterpret_cast<uint32_t (*)()>(GetProcAddress(module, "InitVideoDecoder"));
  ASSERT_NE(init, nullptr);
  ASSERT_EQ(init(), 0u);
  FreeLibrary(module);
  std::vector<uint32_t> codes;
  for (const auto& c : server.Controls()) codes.push_back(c.code);
  EXPECT_EQ(codes, (std::vector<uint32_t>{kIoctlRegisterQueues, kIoctlDestroyDisplay,
                                          kIoctlDestroyDecoder, kIoctlDeinit}));
}

}  // namespace
