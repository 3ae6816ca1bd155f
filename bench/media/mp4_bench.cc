// 3GP files beside ffmpeg's tools, in one run: opening a 10-minute clip (QCIF H.263, 15 frames/s)
// and reading every sample, against `ffprobe -show_packets` on the same file; writing an hour of
// 15 frames/s (the clip's frames six times over) through the MP4 file writer, against
// `ffmpeg -c copy` remuxing the same stream six times into 3GP. Peak memory is the process's
// resident high-water mark after the run (ru_maxrss, KiB); the peers' is their own.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "media/manager/mp4/query.h"
#include "media/manager/mp4/track.h"
#include "media/manager/mp4/writer.h"
#include "platform/testing/testing.h"

namespace {

namespace fs = std::filesystem;

// Compares the MP4 reader and writer with ffprobe and ffmpeg on one generated clip. The clip is
// encoded on first use into the test device's file root, so the library opens it by device path
// while the tools get the host path of the same file. The library benchmarks run in this process
// and report its own peak memory; the tools run as child processes through RunPeer, which reports
// theirs.
struct Clip {
  platform::testing::TestDevice device;
  fs::path host;
  Clip() {
    fs::create_directories(device.device().FileRoot());
    host = device.device().FileRoot() / "long.3gp";
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=rate=15:size=176x144 -t 600 -c:v h263 -g 30 " +
                            host.string();
    // An empty path marks a failed encode; the benchmarks test for it and skip.
    if (std::system(cmd.c_str()) != 0) host.clear();
  }
};

Clip& TheClip() {
  // Built on the first call and kept until the process exits, so the clip is encoded once and the
  // device stays up for every benchmark that uses it.
  static Clip clip;
  return clip;
}

// A peer's wall time (s) and peak memory (KiB) for one command.
void RunPeer(benchmark::State& state, const std::string& cmd) {
  for (auto _ : state) {
    // Spawned without a copy of this process, so that its peak is its own.
    pid_t pid = 0;
    const char* argv[] = {"sh", "-c", cmd.c_str(), nullptr};
    if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
      return state.SkipWithError("spawn failed");
    }
    int status = 0;
    // wait4 fills this for the one child; its peak is the largest among the shell and the
    // descendants it waited for.
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("peer failed");
    state.counters["peak_KiB"] = static_cast<double>(usage.ru_maxrss);
  }
}

double OwnPeakKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // This mark never falls during the process's life, so when several benchmarks run together a
  // later figure also covers the earlier ones.
  return static_cast<double>(usage.ru_maxrss);
}

void BM_ReadEverySample(benchmark::State& state) {
  Clip& clip = TheClip();
  if (clip.host.empty()) return state.SkipWithError("no clip");
  std::vector<uint8_t> buffer(1 << 16);
  uint32_t samples = 0;
  for (auto _ : state) {
    MP4File* file = nullptr;
    if (gMP4Parser_Open(&file, "\\long.3gp") != 0) return state.SkipWithError("open failed");
    uint32_t ids[4] = {}, count = 0;
    gMP4Reader_ListTracks(file, kMP4TrackVideo, ids, &count);
    MP4TrackInfo info;
    gMP4Reader_GetTrackInfo(file, ids[0], &info);
    MP4Box* track = nullptr;
    gMP4Reader_OpenTrack(file, &track, ids[0], kMP4TrackCacheBudget);
    // Sample numbers start at 1, so the last one equals sample_count.
    for (uint32_t n = 1; n <= info.sample_count; ++n) {
      MP4Sample s;
      s.sample_number = n;
      s.data = buffer.data();
      s.data_capacity = static_cast<uint32_t>(buffer.size());
      if (gMP4Reader_ReadSample(track, &s) != 0) return state.SkipWithError("read failed");
      uint32_t sync = 0;
      gMP4Reader_IsSyncSample(track, n, &sync);
      benchmark::DoNotOptimize(sync);
    }
    samples = info.sample_count;
    gMP4Reader_CloseTrack(track);
    gMP4Parser_Close(file);
  }
  state.counters["samples"] = samples;
  state.counters["peak_KiB"] = OwnPeakKiB();
}
BENCHMARK(BM_ReadEverySample)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FfprobeShowPackets(benchmark::State& state) {
  Clip& clip = TheClip();
  if (clip.host.empty()) return state.SkipWithError("no clip");
  RunPeer(state, "ffprobe -v error -show_packets " + clip.host.string() + " >/dev/null");
}
BENCHMARK(BM_FfprobeShowPackets)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_WriteAnHour(benchmark::State& state) {
  Clip& clip = TheClip();
  if (clip.host.empty()) return state.SkipWithError("no clip");
  MP4File* file = nullptr;
  if (gMP4Parser_Open(&file, "\\long.3gp") != 0) return state.SkipWithError("open failed");
  uint32_t ids[4] = {}, count = 0;
  gMP4Reader_ListTracks(file, kMP4TrackVideo, ids, &count);
  MP4TrackInfo info;
  gMP4Reader_GetTrackInfo(file, ids[0], &info);
  MP4Box* track = nullptr;
  gMP4Reader_OpenTrack(file, &track, ids[0], kMP4TrackCacheBudget);
  struct Frame {
    std::vector<uint8_t> bytes;
    bool sync;
  };
  // The frames are loaded before the timed loop, so the time covers writing alone, though the
  // memory they hold counts towards the reported peak.
  std::vector<Frame> frames;
  for (uint32_t n = 1; n <= info.sample_count; ++n) {
    std::vector<uint8_t> bytes(1 << 16);
    MP4Sample s;
    s.sample_number = n;
    s.data = bytes.data();
    s.data_capacity = static_cast<uint32_t>(bytes.size());
    if (gMP4Reader_ReadSample(track, &s) != 0) break;
    bytes.resize(s.size);
    // Gives back the unused part of each 64 KiB buffer; kept whole, 9000 frames would hold about
    // 590 MB.
    bytes.shrink_to_fit();
    uint32_t sync = 0;
    gMP4Reader_IsSyncSample(track, n, &sync);
    frames.push_back({std::move(bytes), sync != 0});
  }
  gMP4Reader_CloseTrack(track);
  gMP4Parser_Close(file);
  uint32_t written = 0;
  for (auto _ : state) {
    Mp4RecordingFormat format;
    format.codec = 0x202;
    format.width = 176;
    format.height = 144;
    Mp4Recording r;
    if (Mp4Writer_OpenRecording(&r, "\\hour.3gp", "\\temp.asd", &format, nullptr) != 0) {
      return state.SkipWithError("open recording failed");
    }
    // Restarts for each recording, so every file's time stamps begin at 0.
    written = 0;
    // Six passes over 9000 frames make 54,000 samples, 3600 s at 15 a second.
    for (int round = 0; round < 6; ++round) {
      for (const Frame& f : frames) {
        Mp4WriterSample s;
        s.data = f.bytes.data();
        s.length = static_cast<uint32_t>(f.bytes.size());
        // Milliseconds worked out from the running count, so rounding does not build up: samples
        // 1, 2 and 3 get 66, 133 and 200. The 64-bit product keeps the multiplication by 1000 from
        // overflowing.
        s.time_stamp = s.time_stamp_copy = static_cast<uint32_t>(uint64_t{written} * 1000 / 15);
        s.sync = f.sync;
        if (Mp4Writer_WriteSample(r.video, &s) != 0) return state.SkipWithError("write failed");
        ++written;
      }
    }
    // Closing is inside the timed loop, so the cost of finishing the file is measured too.
    if (Mp4Writer_CloseRecording(&r) != 0) state.SkipWithError("close failed");
  }
  state.counters["samples"] = written;
  state.counters["peak_KiB"] = OwnPeakKiB();
}
BENCHMARK(BM_WriteAnHour)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FfmpegCopyAnHour(benchmark::State& state) {
  Clip& clip = TheClip();
  if (clip.host.empty()) return state.SkipWithError("no clip");
  const fs::path out = clip.host.parent_path() / "ffmpeg_hour.3gp";
  // -stream_loop 5 repeats the input five times after the first pass, which matches the six rounds
  // above; -y lets the second iteration overwrite the first one's output.
  RunPeer(state, "ffmpeg -v error -y -stream_loop 5 -i " + clip.host.string() + " -c copy " + out.string());
}
BENCHMARK(BM_FfmpegCopyAnHour)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
