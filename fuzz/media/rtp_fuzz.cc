// Received RTP and RTCP: the first byte picks the path (RTP through the H.263 or the generic
// depacketiser of a receiving session, or an RTCP compound for a sending or a receiving
// session); the rest is one datagram, placed at the end of an exactly sized block so that the
// sanitizers see any read past it. A delivered payload must lie inside the datagram.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/manager/streaming/rtcp.h"
#include "media/manager/streaming/rtp.h"

namespace {

struct Bounds {
  const uint8_t* start;
  const uint8_t* end;
};

int Check(void* context, RtpPacketRecord* packet) {
  const auto* b = static_cast<const Bounds*>(context);
  if (packet->data < b->start || packet->data + packet->length > b->end) std::abort();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  const uint8_t mode = data[0];
  std::vector<uint8_t> block(kRtpRecordRoom + size - 1);
  if (size > 1) std::memcpy(block.data() + kRtpRecordRoom, data + 1, size - 1);
  auto* record = reinterpret_cast<RtpPacketRecord*>(block.data());
  record->offset = kRtpRecordRoom;
  record->length = static_cast<uint16_t>(size - 1);
  Bounds bounds{block.data(), block.data() + block.size()};
  RtpSessionConfig config{};
  config.profile = (mode & 1) ? kRtpProfileH263 : kRtpProfileGeneric;
  config.flags = (mode & 2) ? kRtpSenderCounters : kRtpSenderCounters | kRtpReceptionStats;
  config.payload_type = 96;
  config.clock_rate = 90000;
  config.packet_callback = Check;
  config.packet_context = &bounds;
  RtpSession* session = nullptr;
  if (gRtpSession_Create(&config, &session) != 0) return 0;
  if (mode & 4) {
    RtcpEvent* event = nullptr;
    gRtcp_Parse(session, record, &event);
    gRtcp_FreeEvent(event);
    RtcpBlock* compound = nullptr;
    RtcpEvent request{};
    request.type = kRtcpRr;
    if (gRtcp_BuildCompound(session, &compound, &request) == 0) gRtcpPool_Free(&session->rtcp_pool, compound);
  } else {
    gRtpSession_Receive(session, record);
  }
  gRtpSession_Destroy(session);
  return 0;
}
