// The critical section and its scope guard serialise threads and may be taken again by the
// thread that holds them.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "wlan/supplicant/kgl/lock.h"

namespace {

TEST(KglCriticalSection, SerialisesAndIsRecursive) {
  kglCriticalSection section;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        kglCriticalSectionLock outer(section);
        kglCriticalSectionLock inner(section);
        const long seen = counter;
        counter = seen + 1;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 20000);
}

}  // namespace
