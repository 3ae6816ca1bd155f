// Link detection over message texts of 1, 10 and 100 KB, to show how it grows: a mixed text of
// words, web addresses, e-mail addresses and numbers, and one long token whose candidate never
// cracks (every position after the prefix classifies it again).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "messaging/voicemail/text/links.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"

namespace {

using namespace messaging::voicemail;

platform::Device& LinkDevice() {
  static std::unique_ptr<platform::Device> device = [] {
    char pattern[] = "/tmp/voicemail-links-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    const std::filesystem::path root = pattern;
    std::filesystem::create_directories(root / "Windows");
    std::filesystem::create_symlink(platform::testing::WindowsFolder() / "Wininet.dll", root / "Windows" / "Wininet.Dll");
    return std::make_unique<platform::Device>(root / "device", root / "Windows");
  }();
  return *device;
}

std::u16string MixedText(size_t bytes) {
  static const std::u16string kPiece =
      u"Call me on +1(234)567-8901 or 555 1234, see www.example.com/news. and mail bob@example.org, "
      u"the stream is rtsp://media.example/clip and ftp://files.example/pub is down; thanks! ";
  std::u16string text;
  while (text.size() * 2 < bytes) text += kPiece;
  text.resize(bytes / 2);
  return text;
}

// A scheme and a path without host: the candidate never cracks, so it is tried at every position.
std::u16string LongToken(size_t bytes) {
  std::u16string text = u"http:///";
  text.resize(bytes / 2, u'a');
  return text;
}

void Detect(benchmark::State& state, std::u16string (*make)(size_t)) {
  LinkDevice();
  const HMODULE library = LoadLibrary(u"Wininet.Dll");  // held, so detection does not reload it
  const std::u16string text = make(static_cast<size_t>(state.range(0)) * 1024);
  LinkList links;
  for (auto _ : state) {
    DetectLinks(links, text, true);
    benchmark::DoNotOptimize(links.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
  state.counters["links"] = static_cast<double>(links.size());
  FreeLibrary(library);
}

BENCHMARK_CAPTURE(Detect, MixedText, MixedText)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Detect, LongToken, LongToken)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
