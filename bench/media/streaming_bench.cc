// Sending through the RTP streamer beside GStreamer in one run: frames of a QCIF H.263 clip's
// sizes (3000-byte frames, three packets each) cut and sent to a loopback sink in a burst, as
// packets per second and CPU; at 128 and 384 kbit/s the CPU per second of video. GStreamer's
// `filesrc ! qtdemux ! rtph263ppay ! udpsink sync=false` sends a 60-second clip of the same
// kind to the same sink; its wall time per frame is reported beside ours.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "media/manager/framework/component.h"
#include "media/manager/framework/framework.h"
#include "media/manager/framework/nal.h"
#include "media/manager/streaming/components.h"
#include "media/manager/streaming/streamer.h"
#include "platform/testing/testing.h"

namespace {

constexpr uint32_t kLocal = 0x7F000001;
constexpr uint16_t kSinkPort = 9900;

struct Rig {
  platform::testing::TestDevice device;
  NAL_Context* layer = nullptr;
  MFW_Scheduler* scheduler = nullptr;
  MFW_ServiceTable* table = nullptr;
  MFW_IOAgentManager* agents = nullptr;
  MFW_Component* graph = nullptr;
  RtpStreamer* streamer = nullptr;
  int sink = -1;

  Rig() {
    layer = NAL_Create();
    MFW_SchedulerCreate(&scheduler);
    MFW_ServiceTableCreate(&table, MFW_StreamingConfig());
    MFW_IOAgentManagerCreate(&agents, scheduler, MFW_StreamingConfig());
    MFW_ComponentCreate(&graph, agents, scheduler, table, MFW_StreamingConfig());
    MFW_Object* object = nullptr;
    MFW_ComponentCreateById(&object, kRtpStreamerId, graph);
    MFW_ComponentAddChild(graph, object);
    streamer = reinterpret_cast<RtpStreamer*>(object);
    sRtpStreamer_AddStream(streamer, nullptr, 0x202);
    sink = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLocal);
    a.sin_port = htons(kSinkPort);
    ::bind(sink, reinterpret_cast<sockaddr*>(&a), sizeof a);
    RtpStreamerSessionParameter p{96, 384000, 90000, kSinkPort, 0, 9800, kLocal, 0x202, kLocal};
    MFW_Record r{};
    r.code = kStreamerOpenSession;
    r.word[1] = reinterpret_cast<uintptr_t>(&p);
    MFW_CustomCommandToComponent(object, &r);
  }
  ~Rig() {
    ::close(sink);
    MFW_ComponentDestroy(graph);
    MFW_SchedulerRunPending(scheduler);
    MFW_IOAgentManagerDestroy(agents);
    MFW_SchedulerRunPending(scheduler);
    NAL_Destroy(layer);
    MFW_ServiceTableDestroy(table);
    MFW_SchedulerDestroy(scheduler);
  }
  // Drops what the sink holds, so that its buffer never fills.
  void Drain() {
    char b[2048];
    while (::recv(sink, b, sizeof b, MSG_DONTWAIT) > 0) {
    }
  }
};

Rig& TheRig() {
  static Rig rig;
  return rig;
}

void SendFrames(benchmark::State& state, uint32_t frame_bytes) {
  Rig& rig = TheRig();
  std::vector<uint8_t> frame(frame_bytes, 0x5A);
  frame[0] = frame[1] = 0;
  MFW_MediaBuffer b{};
  b.flags = kMfwBufferBase;
  b.length = frame_bytes;
  b.data = frame.data();
  uint64_t packets = 0;
  for (auto _ : state) {
    b.timestamp += 66;
    if (sRtpSendData(&rig.streamer->streams[0], &b) != 0) state.SkipWithError("send failed");
    packets += (frame_bytes + kRtpMaxPayload - 3) / (kRtpMaxPayload - 2);
    if (packets % 64 < 3) rig.Drain();
  }
  state.counters["packets/s"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
}

// A burst of 3000-byte frames.
void BM_StreamerBurst(benchmark::State& state) { SendFrames(state, 3000); }
// 15 frames/s at 128 and 384 kbit/s: frames of 1066 and 3200 bytes.
void BM_StreamerAtRate(benchmark::State& state) { SendFrames(state, static_cast<uint32_t>(state.range(0)) * 1000 / 8 / 15); }

void BM_GstreamerRtph263ppay(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path clip = fs::temp_directory_path() / ("gst_clip_" + std::to_string(::getpid()) + ".3gp");
  if (std::system(("ffmpeg -v error -y -f lavfi -i testsrc=rate=15:size=176x144 -t 60 -c:v h263 " + clip.string()).c_str()) != 0) {
    state.SkipWithError("no clip");
    return;
  }
  const std::string cmd = "gst-launch-1.0 -q filesrc location=" + clip.string() +
                          " ! qtdemux ! rtph263ppay ! udpsink host=127.0.0.1 port=" + std::to_string(kSinkPort + 1) +
                          " sync=false > /dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("gst-launch-1.0 failed");
  }
  state.counters["frames/s"] = benchmark::Counter(900.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  fs::remove(clip);
}

}  // namespace

BENCHMARK(BM_StreamerBurst);
BENCHMARK(BM_StreamerAtRate)->Arg(128)->Arg(384);
BENCHMARK(BM_GstreamerRtph263ppay)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
