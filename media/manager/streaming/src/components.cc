/*
 * Builds the configuration the streaming code runs on: base tables of components, agents and
 * services are copied into static storage, and chosen entries are repointed to the streaming
 * implementations. This happens once, in the constructor of a function-local static, and later
 * calls return the same object. The configuration points into the copied arrays, so the base
 * tables stay as they were.
 */
#include "media/manager/streaming/components.h"

#include <algorithm>
#include <array>

#include "media/manager/mp4/components.h"
#include "media/manager/streaming/capture.h"
#include "media/manager/streaming/decoder_service.h"
#include "media/manager/streaming/network_source.h"
#include "media/manager/streaming/socket_agent.h"
#include "media/manager/streaming/streamer.h"

namespace {

// Rows past this limit are left out without an error: a base table of 20 rows yields a count of
// 16.
constexpr size_t kMaxRows = 16;

struct Registries {
  std::array<MFW_ComponentRow, kMaxRows> rows{};
  std::array<MFW_AgentRow, kMaxRows> agents{};
  std::array<MFW_ServiceRow, kMaxRows> services{};
  MFW_Config config{};

  Registries() {
    const MFW_Config* base = MFW_FileComponentsConfig();
    const uint32_t count = std::min<uint32_t>(base->component_rows, kMaxRows);
    std::copy_n(base->components, count, rows.begin());
    for (uint32_t i = 0; i < count; ++i) {
      // A null constructor stays null; only a row that already has one is redirected.
      if (rows[i].id == kRtpStreamerId && rows[i].constructor) rows[i].constructor = sRtpStreamer_Create;
      if (rows[i].id == kNetworkSourceId && rows[i].constructor) rows[i].constructor = sNetworkSource_Create;
      if (rows[i].id == kVideoCaptorId && rows[i].constructor) rows[i].constructor = sVideoCaptor_Create;
    }
    const uint32_t agent_count = std::min<uint32_t>(base->agent_rows, kMaxRows);
    std::copy_n(base->agents, agent_count, agents.begin());
    for (uint32_t i = 0; i < agent_count; ++i) {
      if (agents[i].id == kSocketAgentId) agents[i].create = gSocket_IOAgent_Create;
      if (agents[i].id == kCaptureAgentId) agents[i].create = gZYLVCFile_IOAgent_Create;
    }
    const uint32_t service_count = std::min<uint32_t>(base->service_rows, kMaxRows);
    std::copy_n(base->services, service_count, services.begin());
    for (uint32_t i = 0; i < service_count; ++i) {
      if (services[i].key == kMfwDecoderServiceKey) services[i].ops = &kKr5mDecoderService;
    }
    // The whole copy comes first, since it also brings in the base pointers and counts that the
    // lines below replace.
    config = *base;
    config.service_rows = service_count;
    config.services = services.data();
    config.component_rows = count;
    config.components = rows.data();
    config.agent_rows = agent_count;
    config.agents = agents.data();
  }
};

}  // namespace

MFW_Config* MFW_StreamingConfig() {
  static Registries registries;
  return &registries.config;
}
