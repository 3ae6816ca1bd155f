// The far side of the cross-process wake benchmark: waits on event "BenchPing" and answers each
// wake by setting "BenchPong", until "BenchStop" is set.
#include "platform/kernel/kernel.h"

int main() {
  HANDLE ping = OpenEvent(EVENT_ALL_ACCESS, FALSE, u"BenchPing");
  HANDLE pong = OpenEvent(EVENT_ALL_ACCESS, FALSE, u"BenchPong");
  HANDLE stop = OpenEvent(EVENT_ALL_ACCESS, FALSE, u"BenchStop");
  if (ping == nullptr || pong == nullptr || stop == nullptr) return 1;
  HANDLE set[] = {stop, ping};
  while (WaitForMultipleObjects(2, set, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) SetEvent(pong);
  return 0;
}
