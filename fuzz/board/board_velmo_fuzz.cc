// The modem-API client's handling of the records its readers take from the reply and callback
// queues, of any content. Byte 0 picks the queue (bit 0); the rest is the record. Two regions
// exist: "FuzzRegion" (4096 bytes) and "FuzzSmall" (100 bytes, too small to be mapped). Program 7
// has a plain client (replies nobody waits for, callbacks forwarded and their payload read
// whole), program 10 a client with a listener.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bsp/modemcall/velmo.h"
#include "hardware/board/vmo_server.h"
#include "platform/kernel/kernel.h"

namespace {

using namespace bsp::velmo;

volatile uint8_t g_sink;

void Touch(const uint8_t* payload) {
  if (!payload) return;
  uint8_t x = 0;
  for (size_t i = 0; i < kRegionSize; ++i) x ^= payload[i];
  g_sink = x;
}

class ReadingClient : public VelmoClient {
 public:
  using VelmoClient::VelmoClient;

 protected:
  void ForwardCallback(const VelmoCallbackMessage&, const uint8_t* payload) override {
    Touch(payload);
  }
};

class Listener : public VelmoListener {
 public:
  void OnReply(const ReplyRecord& reply) override { Touch(reply.region.view()); }
  void OnCallback(const VelmoCallbackMessage&, const uint8_t* payload) override { Touch(payload); }
};

struct Harness {
  Harness() {
    region = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"FuzzRegion");
    small = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, u"FuzzSmall");
    table_ok = controller.AddClient(&sound) == VELMO_STATUS_DONE &&
               controller.AddClient(&clock) == VELMO_STATUS_DONE;
  }
  board::VmoServer server;  // the scripted VMO1: that the first client connects to
  HANDLE region;
  HANDLE small;
  VelmoController controller;
  Listener listener;
  ReadingClient sound{7};
  VelmoClient clock{10, &listener};
  bool table_ok = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness harness;
  if (size < 1) return 0;
  uint8_t record[256] = {};
  std::memcpy(record, data + 1, std::min<size_t>(size - 1, sizeof record));
  if (data[0] & 1) {
    harness.controller.HandleCallback(record, sizeof record);
  } else {
    harness.controller.HandleReply(record, sizeof record);
  }
  return 0;
}
