// \Windows\Clipsource.dll in a graph: registration, Load, the "AudioOut" pin's media type and
// samples against ffprobe, seeking, the steppable clock, and rendering through Tonedecode by
// merit with the PCM against ffmpeg's decode.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/codec/clipsource/source_filter.h"
#include "media/codec/clipsource/tests/fixture.h"
#include "media/codec/tonedecode/tonedecode.h"
#include "platform/com/com.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"
#include "platform/media/graph.h"
#include "platform/registry/registry.h"

namespace clipsource {
namespace {

using platform::media::RenderLog;
// Runs the source filter in filter graphs and compares its media types and samples with ffprobe's
// packets and ffmpeg's PCM. The fixture registers the DLLs and connects a loaded source to a
// logging renderer; a test then runs the graph, waits for EC_COMPLETE and reads the log under its
// mutex. VideoPinTest adds a 3GP clip and its probed frames. References are counted by hand:
// NewSource, PinOf and DirectGraph each hand one to the caller to release. Graph times are in
// units of 100 ns, and kMs converts milliseconds to them.
constexpr REFERENCE_TIME kMs = 10000;

// The result of GetPin is dropped on purpose: for an index past the last pin the pointer stays
// null, and callers test for that.
IPin* PinOf(IBaseFilter* filter, int index) {
  IPin* pin = nullptr;
  filter->GetPin(index, &pin);
  return pin;
}

class SourceFilterTest : public ::testing::Test {
 protected:
  // COM has to be up before a module registers or a filter is created. Tonedecode is registered as
  // well, because the tests that call Render expect the graph to find a decoder by itself.
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(platform::com::RegisterServerModule(u"\\Windows\\Clipsource.dll"), S_OK);
    ASSERT_EQ(platform::com::RegisterServerModule(u"\\Windows\\Tonedecode.dll"), S_OK);
  }
  // TearDown runs before device_ is destroyed, so the registry store is closed while the device
  // still exists.
  void TearDown() override {
    CoUninitialize();
    platform::reg::CloseStore();
  }

  // Creates the filter by class id, as an application would, so each test also depends on the
  // registration made in SetUp.
  IBaseFilter* NewSource() {
    IBaseFilter* filter = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_Clipsource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&filter)),
              S_OK);
    return filter;
  }
  // Gives back Load's own result, so the same helper serves the tests that expect a refusal.
  HRESULT Load(IBaseFilter* filter, const std::u16string& name) {
    IFileSourceFilter* load = QueryAs<IFileSourceFilter>(filter, IID_IFileSourceFilter);
    if (load == nullptr) return E_NOINTERFACE;
    const HRESULT hr = load->Load(name.c_str(), nullptr);
    load->Release();
    return hr;
  }
  // The next event within a generous bound, or 0.
  static long NextEvent(IGraphBuilder* graph, long timeout_ms = 30000) {
    IMediaEventEx* events = QueryAs<IMediaEventEx>(graph, IID_IMediaEventEx);
    long code = 0;
    LONG_PTR p1 = 0;
    LONG_PTR p2 = 0;
    // A timeout reads as 0, the same as no event. With a timeout of 0 the call only looks and does
    // not wait.
    if (events->GetEvent(&code, &p1, &p2, timeout_ms) != S_OK) code = 0;
    events->Release();
    return code;
  }
  // Takes the IMediaControl method as a member pointer, so that Run, Pause and Stop share one
  // query and release.
  static HRESULT Control(IGraphBuilder* graph, HRESULT (IMediaControl::*op)()) {
    IMediaControl* control = QueryAs<IMediaControl>(graph, IID_IMediaControl);
    const HRESULT hr = (control->*op)();
    control->Release();
    return hr;
  }

  // A graph of a loaded source and a logging renderer for `subtype`, connected straight to the
  // source's pin `pin`.
  IGraphBuilder* DirectGraph(const std::u16string& file, const GUID& subtype, RenderLog* log, bool paced,
                             const GUID& major = MEDIATYPE_Audio, int pin = 0) {
    IGraphBuilder* graph = platform::media::CreateFilterGraph();
    IBaseFilter* source = NewSource();
    // EXPECT is used here because gtest's ASSERT macros return without a value and cannot stand in
    // a function that returns one. A failed step is reported and the helper goes on.
    EXPECT_EQ(Load(source, file), S_OK);
    IBaseFilter* renderer = platform::media::CreateLoggingRenderer(major, subtype, log, paced);
    EXPECT_EQ(graph->AddFilter(source, u"source"), S_OK);
    EXPECT_EQ(graph->AddFilter(renderer, u"log"), S_OK);
    IPin* out = PinOf(source, pin);
    IPin* in = PinOf(renderer, 0);
    // ConnectDirect joins just these two pins and adds no filter between them, so the log receives
    // the source's samples still compressed.
    EXPECT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);
    // The graph keeps its own references to both filters, so the local ones can go. The renderer
    // goes on writing to `log`, which therefore must outlive the graph.
    out->Release();
    in->Release();
    source->Release();
    renderer->Release();
    return graph;
  }

  platform::testing::TestDevice device_;
};

TEST_F(SourceFilterTest, RegistrationNamesMeritPinsAndTypesInOrder) {
  platform::media::FilterRegistration filter = platform::media::ReadFilter(CLSID_Clipsource);
  EXPECT_EQ(filter.name, u"ZYL Source Filter2");
  EXPECT_EQ(filter.merit, 0x00600000u);
  ASSERT_EQ(filter.pins.size(), 2u);
  // The pins are told apart by name, so this loop accepts them in either order.
  for (const auto& pin : filter.pins) {
    EXPECT_TRUE(pin.output);
    if (pin.name == u"AudioOut") {
      ASSERT_EQ(pin.types.size(), 6u);
      for (const auto& t : pin.types) EXPECT_EQ(t.majortype, MEDIATYPE_Audio);
    } else {
      EXPECT_EQ(pin.name, u"VideoOut");
      ASSERT_EQ(pin.types.size(), 5u);
      for (const auto& t : pin.types) EXPECT_EQ(t.majortype, MEDIATYPE_Video);
    }
  }
  EXPECT_EQ(platform::reg::ReadString(HKEY_CLASSES_ROOT,
                                      u"CLSID\\{C4EF1AB7-F52D-4E83-8C74-0C512FB7EA43}\\InprocServer32", u"", u""),
            u"\\Windows\\Clipsource.dll");
  EXPECT_EQ(platform::reg::ReadString(HKEY_CLASSES_ROOT, u"CLSID\\{C4EF1AB7-F52D-4E83-8C74-0C512FB7EA43}\\InprocServer32",
                                      u"ThreadingModel", u""),
            u"Both");
}

TEST_F(SourceFilterTest, AudioPinTypeAndEverySampleEqualFfprobePackets) {
  const std::vector<uint8_t> bytes = testing::EncodeAmrNb(50);
  const std::u16string name = testing::WriteDeviceFile(device_, "voice.amr", bytes);
  const auto packets = testing::ProbePackets(device_.device().FileRoot() / "voice.amr");
  ASSERT_EQ(packets.size(), 50u);

  IBaseFilter* source = NewSource();
  ASSERT_EQ(Load(source, name), S_OK);
  IPin* pin = PinOf(source, 0);
  ASSERT_NE(pin, nullptr);
  EXPECT_EQ(pin->Name(), u"AudioOut");
  // A clip with sound only has one pin, and audio takes index 0. With a video track, as in
  // VideoPinTest, audio moves to index 1.
  EXPECT_EQ(PinOf(source, 1), nullptr);
  CMediaType type;
  ASSERT_EQ(pin->GetMediaType(0, &type), S_OK);
  EXPECT_EQ(pin->GetMediaType(1, &type), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(type.majortype, MEDIATYPE_Audio);
  EXPECT_EQ(type.subtype, tonedecode::MEDIASUBTYPE_AmrNb);
  EXPECT_EQ(type.formattype, FORMAT_WaveFormatEx);
  // One 12.2 kbit/s storage frame with its header byte.
  EXPECT_EQ(type.lSampleSize, 32u);
  ASSERT_EQ(type.format.size(), 18u);
  WAVEFORMATEX wave{};
  // Copies the 18 bytes of the stored header and not sizeof(wave), so padding in the struct cannot
  // matter.
  std::memcpy(&wave, type.format.data(), 18);
  // The header describes the PCM the frames decode to, and only the subtype says AMR. One channel
  // of 16 bits makes blocks of 2 bytes, and 8000 of them a second make 16000 bytes.
  EXPECT_EQ(wave.wFormatTag, 1);
  EXPECT_EQ(wave.nChannels, 1);
  EXPECT_EQ(wave.nSamplesPerSec, 8000u);
  EXPECT_EQ(wave.wBitsPerSample, 16);
  EXPECT_EQ(wave.nBlockAlign, 2);
  EXPECT_EQ(wave.nAvgBytesPerSec, 16000u);
  EXPECT_EQ(wave.cbSize, 0);
  IMediaSeeking* seeking = QueryAs<IMediaSeeking>(pin, IID_IMediaSeeking);
  ASSERT_NE(seeking, nullptr);
  LONGLONG duration = 0;
  EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
  // 50 frames of 20 ms.
  EXPECT_EQ(duration, 1000 * kMs);
  DWORD caps = 0;
  seeking->GetCapabilities(&caps);
  EXPECT_NE(caps & AM_SEEKING_CanPlayBackwards, 0u);
  EXPECT_EQ(seeking->SetRate(2.0), E_NOTIMPL);
  seeking->Release();
  pin->Release();
  source->Release();

  RenderLog log;
  IGraphBuilder* graph = DirectGraph(name, tonedecode::MEDIASUBTYPE_AmrNb, &log, false);
  ASSERT_EQ(Control(graph, &IMediaControl::Run), S_OK);
  EXPECT_EQ(NextEvent(graph), EC_COMPLETE);
  {
    // The renderer fills the log while the graph runs, so it is read under the mutex. The scope
    // ends before Stop, which keeps Stop from being called with the mutex held.
    std::lock_guard lock(log.mutex);
    ASSERT_EQ(log.samples.size(), packets.size());
    EXPECT_EQ(log.end_of_stream, 1);
    // The samples must be the file's bytes back to back, frame headers included, beginning behind
    // the 6 bytes of "#!AMR\n".
    size_t offset = 6;
    for (size_t i = 0; i < packets.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& s = log.samples[i];
      EXPECT_EQ(s.bytes.size(), packets[i].size);
      // Adding a half before the cast rounds to whole milliseconds, the unit in which the readers
      // give their times; only then is the value scaled.
      EXPECT_EQ(s.start, static_cast<REFERENCE_TIME>(packets[i].pts_time * 1000 + 0.5) * kMs);
      EXPECT_EQ(s.stop, s.start + 20 * kMs);
      EXPECT_FALSE(s.discontinuity);
      EXPECT_EQ(std::memcmp(s.bytes.data(), bytes.data() + offset, s.bytes.size()), 0);
      offset += s.bytes.size();
    }
  }
  ASSERT_EQ(Control(graph, &IMediaControl::Stop), S_OK);
  graph->Release();
}

TEST_F(SourceFilterTest, SeekingStartsAtTheFrameOfTheTimeAndStampsFromIt) {
  const std::vector<uint8_t> bytes = testing::EncodeAmrNb(50);
  const std::u16string name = testing::WriteDeviceFile(device_, "voice.amr", bytes);
  RenderLog log;
  // With GUID_NULL as its subtype the renderer still connects to the AMR pin, so the test need not
  // name the format.
  IGraphBuilder* graph = DirectGraph(name, GUID_NULL, &log, false);
  IMediaSeeking* seeking = QueryAs<IMediaSeeking>(graph, IID_IMediaSeeking);
  LONGLONG start = 400 * kMs;
  LONGLONG stop = 900 * kMs;
  ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning), S_OK);
  LONGLONG current = 0;
  seeking->GetCurrentPosition(&current);
  EXPECT_EQ(current, 400 * kMs);
  ASSERT_EQ(Control(graph, &IMediaControl::Run), S_OK);
  EXPECT_EQ(NextEvent(graph), EC_COMPLETE);
  {
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.segment_start, 400 * kMs);
    // Frames 21 (400 ms) to 45 (880 ms): the stop position ends the stream.
    ASSERT_EQ(log.samples.size(), 25u);
    // Stamps count from the seek point: frame 21 gets 0, and the 400 ms are carried by the segment
    // start.
    EXPECT_EQ(log.samples[0].start, 0);
    EXPECT_TRUE(log.samples[0].discontinuity);
    // The magic and 20 frames of 32 bytes come before frame 21, which puts it at byte 646.
    EXPECT_EQ(std::memcmp(log.samples[0].bytes.data(), bytes.data() + 6 + 20 * 32, 32), 0);
    // 880 ms less the 400 ms start. Frame 46 would begin exactly at the 900 ms stop position and
    // is not sent, so the stop is exclusive.
    EXPECT_EQ(log.samples[24].start, 480 * kMs);
    EXPECT_EQ(std::memcmp(log.samples[24].bytes.data(), bytes.data() + 6 + 44 * 32, 32), 0);
    EXPECT_FALSE(log.samples[1].discontinuity);
  }
  Control(graph, &IMediaControl::Stop);
  seeking->Release();
  graph->Release();
}

TEST_F(SourceFilterTest, PacedRendererFollowsTheSteppedClockAndThePositionWithIt) {
  const std::u16string name = testing::WriteDeviceFile(device_, "voice.amr", testing::EncodeAmrNb(50));
  // Time in this test moves only through Advance, which makes the number of frames due at each
  // step exact.
  platform::ManualClock clock;
  RenderLog log;
  IGraphBuilder* graph = DirectGraph(name, GUID_NULL, &log, true);
  IMediaSeeking* seeking = QueryAs<IMediaSeeking>(graph, IID_IMediaSeeking);
  ASSERT_EQ(Control(graph, &IMediaControl::Run), S_OK);
  auto rendered = [&] {
    std::lock_guard lock(log.mutex);
    return log.samples.size();
  };
  // Frame 1 is due at 0 and shows before the clock has moved.
  ASSERT_TRUE(testing::Eventually([&] { return rendered() == 1; }));
  for (int step = 1; step <= 5; ++step) {
    clock.Advance(100);
    // Each step of 100 ms makes five more 20 ms frames due, and the frame due exactly at the new
    // time counts too: 6 after the first step, 26 after the fifth.
    ASSERT_TRUE(testing::Eventually([&] { return rendered() == static_cast<size_t>(5 * step + 1); })) << step;
    LONGLONG current = 0;
    seeking->GetCurrentPosition(&current);
    EXPECT_EQ(current, step * 100 * kMs);
  }
  {
    std::lock_guard lock(log.mutex);
    for (const auto& s : log.samples) EXPECT_GE(s.rendered_at, s.start);
  }
  // Paused, the position holds; running again it goes on from there.
  ASSERT_EQ(Control(graph, &IMediaControl::Pause), S_OK);
  // These 300 ms pass while the graph is paused and must not count: after Run and 20 ms more the
  // position is 520 ms, not 820.
  clock.Advance(300);
  LONGLONG current = 0;
  seeking->GetCurrentPosition(&current);
  EXPECT_EQ(current, 500 * kMs);
  ASSERT_EQ(Control(graph, &IMediaControl::Run), S_OK);
  clock.Advance(20);
  seeking->GetCurrentPosition(&current);
  EXPECT_EQ(current, 520 * kMs);
  // At 520 ms of a 1000 ms clip no event may be waiting, least of all the end of the stream.
  EXPECT_EQ(NextEvent(graph, 0), 0);
  // Goes well past the end of the clip, so the frames that remain all fall due.
  clock.Advance(1000);
  EXPECT_EQ(NextEvent(graph), EC_COMPLETE);
  seeking->GetCurrentPosition(&current);
  EXPECT_EQ(current, 1000 * kMs);  // capped at the stop position, the clip's end
  EXPECT_EQ(rendered(), 50u);
  Control(graph, &IMediaControl::Stop);
  seeking->Release();
  graph->Release();
}

TEST_F(SourceFilterTest, RenderingAudioOutInsertsTonedecodeAndThePcmEqualsFfmpeg) {
  const auto frames = testing::WideBandFrames(30);
  const std::u16string name = testing::WriteDeviceFile(device_, "voice.awb", testing::WideBandFile(frames));
  const std::string reference = platform::testing::RunCommand(
      "ffmpeg -v error -i '" + (device_.device().FileRoot() / "voice.awb").string() + "' -f s16le -");
  // Each of the 30 frames is 20 ms at 16 kHz: 320 samples of two bytes, 640 bytes.
  ASSERT_EQ(reference.size(), 30u * 640);
  // This entry ties the .awb extension to the source filter's class id, so that AddSourceFilter
  // can find the filter from the file name.
  ASSERT_EQ(platform::reg::WriteString(HKEY_CLASSES_ROOT, u"Media Type\\Extensions\\.awb", u"Source Filter",
                                       u"{C4EF1AB7-F52D-4E83-8C74-0C512FB7EA43}"),
            0);

  IGraphBuilder* graph = platform::media::CreateFilterGraph();
  RenderLog log;
  IBaseFilter* renderer = platform::media::CreateLoggingRenderer(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, &log, false);
  // The PCM renderer goes in before Render is called, so the graph has a sink to reach and only
  // the decoder to add. That gives the renderer index 0, the source 1, the decoder 2 and nothing
  // at 3.
  ASSERT_EQ(graph->AddFilter(renderer, u"log"), S_OK);
  IBaseFilter* source = nullptr;
  ASSERT_EQ(graph->AddSourceFilter(name.c_str(), u"Source Filter", &source), S_OK);
  IPin* out = PinOf(source, 0);
  ASSERT_EQ(graph->Render(out), S_OK);
  ASSERT_NE(graph->FilterAt(2), nullptr);
  EXPECT_EQ(graph->FilterAt(2)->FilterName(), u"ZYL Audio Decode Transform");
  EXPECT_EQ(graph->FilterAt(3), nullptr);
  ASSERT_EQ(Control(graph, &IMediaControl::Run), S_OK);
  EXPECT_EQ(NextEvent(graph), EC_COMPLETE);
  {
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.type.subtype, MEDIASUBTYPE_PCM);
    std::string pcm;
    for (const auto& s : log.samples) pcm.append(s.bytes.begin(), s.bytes.end());
    EXPECT_EQ(pcm.size(), reference.size());
    // A plain comparison keeps the 19200 raw bytes out of the failure message.
    EXPECT_TRUE(pcm == reference);
    // Three blocks of nine frames, each stamped up to the frame that did not fit, and the last
    // three frames at the end of the stream.
    ASSERT_EQ(log.samples.size(), 4u);
    for (int i = 0; i < 3; ++i) {
      // Nine frames of 20 ms last 180 ms, so the blocks stop at 180, 360 and 540 ms, and the three
      // frames left over add 60 ms.
      EXPECT_EQ(log.samples[i].stop, (180 * (i + 1)) * kMs) << i;
      EXPECT_EQ(log.samples[i].stop - log.samples[i].start, 180 * kMs);
    }
    EXPECT_EQ(log.samples[3].start, 540 * kMs);
    EXPECT_EQ(log.samples[3].stop, 600 * kMs);
  }
  Control(graph, &IMediaControl::Stop);
  out->Release();
  source->Release();
  renderer->Release();
  graph->Release();
}

TEST_F(SourceFilterTest, LoadRefusals) {
  platform::DebugCapture debug;
  const std::u16string name = testing::WriteDeviceFile(device_, "voice.amr", testing::EncodeAmrNb(5));
  IBaseFilter* source = NewSource();
  IFileSourceFilter* load = QueryAs<IFileSourceFilter>(source, IID_IFileSourceFilter);
  EXPECT_EQ(load->Load(nullptr, nullptr), E_POINTER);
  // Starts from a value other than null to show that GetCurFile itself clears the pointer when no
  // file is loaded.
  WCHAR* current = reinterpret_cast<WCHAR*>(1);
  EXPECT_EQ(load->GetCurFile(&current, nullptr), S_OK);
  EXPECT_EQ(current, nullptr);
  EXPECT_EQ(load->GetCurFile(nullptr, nullptr), E_POINTER);
  ASSERT_EQ(load->Load(name.c_str(), nullptr), S_OK);
  EXPECT_EQ(load->GetCurFile(&current, nullptr), S_OK);
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(std::u16string(current), name);
  // The caller owns the returned path and frees it with the COM task allocator.
  CoTaskMemFree(current);
  // A filter that holds a file refuses another Load, even of the same path.
  EXPECT_EQ(load->Load(name.c_str(), nullptr), static_cast<HRESULT>(0xC00D001Du));
  EXPECT_TRUE(debug.Contains("NULLL file path"));
  // This clip brings no title or author, and the interface is then not offered at all, so callers
  // have to test for null.
  EXPECT_EQ(QueryAs<IAMMediaContent>(source, IID_IAMMediaContent), nullptr);
  load->Release();
  source->Release();

  struct Case {
    const char* file;
    std::vector<uint8_t> bytes;
    const char* line;
  };
  std::vector<uint8_t> cut = testing::EncodeAmrNb(3);
  // Keeps the magic and 10 bytes of the first 32-byte frame: the type can still be recognised, but
  // there is no whole frame to open.
  cut.resize(6 + 10);
  const Case cases[] = {
      {"missing.amr", {}, "Cannot create the CZYLAVRdr for"},
      {"junk.amr", std::vector<uint8_t>(200, 0x5A), "Cannot create the CZYLAVRdr for"},
      {"cut.amr", cut, "open"},
      {"empty.amr", {'#', '!', 'A', 'M', 'R', '\n'}, "open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::u16string path = u"\\missing.amr";
    // Empty `bytes` means that no file is written, and the path stays on a name that does not
    // exist.
    if (!c.bytes.empty()) path = testing::WriteDeviceFile(device_, c.file, c.bytes);
    IBaseFilter* filter = NewSource();
    EXPECT_EQ(Load(filter, path), static_cast<HRESULT>(0xC00D001Du));
    IPin* pin = nullptr;
    // After a refused Load the filter is still usable as an object but has no pin to offer.
    EXPECT_EQ(filter->GetPin(0, &pin), S_FALSE);
    filter->Release();
    EXPECT_TRUE(debug.Contains(c.line));
  }
}

TEST_F(SourceFilterTest, ContentOfAnId3TaggedAacFile) {
  const auto aac = device_.device().FileRoot() / "song.aac";
  platform::testing::RunCommand(
      "ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:duration=1' -c:a aac -b:a 32k -metadata title=Greeting "
      "-metadata artist=Caller -write_id3v2 1 -f adts '" + aac.string() + "'");
  IBaseFilter* source = NewSource();
  ASSERT_EQ(Load(source, u"\\song.aac"), S_OK);
  IAMMediaContent* content = QueryAs<IAMMediaContent>(source, IID_IAMMediaContent);
  ASSERT_NE(content, nullptr);
  BSTR text = nullptr;
  ASSERT_EQ(content->get_Title(&text), S_OK);
  EXPECT_EQ(std::u16string(text), u"Greeting");
  // Each getter returns a string of its own that the caller frees, so `text` is released before it
  // is used again.
  SysFreeString(text);
  ASSERT_EQ(content->get_AuthorName(&text), S_OK);
  EXPECT_EQ(std::u16string(text), u"Caller");
  SysFreeString(text);
  EXPECT_EQ(content->get_Copyright(&text), E_NOTIMPL);
  content->Release();
  IPin* pin = PinOf(source, 0);
  CMediaType type;
  ASSERT_EQ(pin->GetMediaType(0, &type), S_OK);
  // The subtype does not tell plain AAC LC from SBR; the object type in the configuration bytes
  // checked below does.
  EXPECT_EQ(type.subtype, tonedecode::MEDIASUBTYPE_AacSbr);
  // The AudioSpecificConfig behind the WAVEFORMATEX: AAC LC (2) at 44.1 kHz (4), one channel.
  ASSERT_GT(type.format.size(), 20u);
  EXPECT_EQ(type.format[18], 0x12);
  EXPECT_EQ(type.format[19], 0x08);
  pin->Release();
  source->Release();
}

// ---- the video pin, on 3GP clips made by ffmpeg (H.263 at 10 frames/s, a key frame every 5) ----

class VideoPinTest : public SourceFilterTest {
 protected:
  // The base class comes first, since it sets up COM and the registry. When an ASSERT fails in
  // SetUp, gtest skips the test body, so the tests may rely on a clip with exactly 20 probed
  // frames.
  void SetUp() override {
    SourceFilterTest::SetUp();
    name_ = testing::Make3gp(device_, "clip.3gp", 2, 5);
    ASSERT_FALSE(name_.empty());
    frames_ = testing::ProbeStream(device_.device().FileRoot() / "clip.3gp", "v");
    ASSERT_EQ(frames_.size(), 20u);
  }
  // The 1-based frame numbers the log holds, by their times (a play from the start).
  std::vector<size_t> FrameNumbers(const RenderLog& log) {
    // Takes no lock itself, so the caller holds log.mutex.
    std::vector<size_t> numbers;
    for (const auto& s : log.samples) {
      for (size_t i = 0; i < frames_.size(); ++i) {
        // Matching on the time and not on the position lets skipped frames show as gaps in the
        // result. A sample whose start equals no frame's time adds nothing.
        if (s.start == frames_[i].pts_ms * kMs) numbers.push_back(i + 1);
      }
    }
    return numbers;
  }
  std::u16string name_;
  std::vector<testing::ProbeFrame> frames_;
};

TEST_F(VideoPinTest, MediaTypeCarriesThePictureRateAndTheFirstFrame) {
  IBaseFilter* source = NewSource();
  ASSERT_EQ(Load(source, name_), S_OK);
  IPin* video = PinOf(source, 0);
  IPin* audio = PinOf(source, 1);
  ASSERT_NE(video, nullptr);
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(video->Name(), u"VideoOut");
  EXPECT_EQ(audio->Name(), u"AudioOut");
  CMediaType type;
  // An index past the end is answered with a success code, a negative one with an error.
  EXPECT_EQ(video->GetMediaType(1, &type), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(video->GetMediaType(-1, &type), E_INVALIDARG);
  ASSERT_EQ(video->GetMediaType(0, &type), S_OK);
  EXPECT_EQ(type.majortype, MEDIATYPE_Video);
  EXPECT_EQ(type.subtype, SUBTYPE_H263);
  EXPECT_EQ(type.formattype, FORMAT_VideoInfo);
  uint32_t largest = 0;
  for (const auto& f : frames_) largest = std::max(largest, f.size);
  // The H.263 configuration is the first frame in a block of the largest frame's size (the
  // reader keeps three times the largest frame).
  ASSERT_EQ(type.format.size(), 88u + 3 * largest);
  // Twice the reader's reported maximum, which is itself three times the largest frame.
  EXPECT_EQ(type.lSampleSize, 6 * largest);
  VIDEOINFOHEADER header{};
  // The header takes 88 bytes, 48 before the bitmap header and 40 for it, so the configuration
  // block begins at offset 88.
  std::memcpy(&header, type.format.data(), sizeof(header));
  LONGLONG duration = 0;
  IMediaSeeking* seeking = QueryAs<IMediaSeeking>(video, IID_IMediaSeeking);
  ASSERT_NE(seeking, nullptr);
  seeking->GetDuration(&duration);
  seeking->Release();
  // The frame time is derived from the duration and the frame count: 2000 ms over 20 frames gives
  // 100 ms, or 1000000 units.
  EXPECT_EQ(header.AvgTimePerFrame, duration / 20);
  EXPECT_EQ(header.bmiHeader.biSize, 40u);
  EXPECT_EQ(header.bmiHeader.biWidth, 176);
  EXPECT_EQ(header.bmiHeader.biHeight, 144);
  EXPECT_EQ(header.bmiHeader.biPlanes, 1);
  EXPECT_EQ(header.bmiHeader.biBitCount, 16);
  // This is the rate of the raw picture at 16 bits a pixel, and the extra factor of 1000 offsets a
  // duration in milliseconds: 176 x 144 x 20 x 16000 / 2000 = 4055040. The product before the
  // division exceeds 32 bits, hence the ull.
  EXPECT_EQ(header.dwBitRate, static_cast<uint32_t>(176ull * 144 * 20 * 16000 / (duration / kMs)));
  // H.263 picture start code at the front of the configuration block.
  EXPECT_EQ(type.format[88], 0x00);
  EXPECT_EQ(type.format[89], 0x00);
  // The start code is 22 bits long, 16 zeros and then 100000. The mask drops the two low bits,
  // which already belong to the next field.
  EXPECT_EQ(type.format[90] & 0xFC, 0x80);
  EXPECT_EQ(video->QueryAccept(type), S_OK);
  CMediaType other = type;
  header.AvgTimePerFrame += 1;
  std::memcpy(other.format.data(), &header, sizeof(header));
  EXPECT_EQ(video->QueryAccept(other), E_FAIL) << "a frame rate one unit off";
  other = type;
  other.subtype = GUID_NULL;
  EXPECT_EQ(video->QueryAccept(other), E_FAIL);
  other = type;
  // One byte less than the header itself needs.
  other.format.resize(87);
  EXPECT_EQ(video->QueryAccept(other), E_FAIL);
  CMediaType audio_type;
  ASSERT_EQ(audio->GetMediaType(0, &audio_type), S_OK);
  EXPECT_EQ(audio_type.subtype, tonedecode::MEDIASUBTYPE_AmrNb);
  IAMMediaContent* content = QueryAs<IAMMediaContent>(source, IID_IAMMediaContent);
  ASSERT_NE(content, nullptr);
  BSTR text = nullptr;
  ASSERT_EQ(content->get_Title(&text), S_OK);
  EXPECT_EQ(std::u16string(text), u"Clip");
  SysFreeString(text);
  ASSERT_EQ(content->get_AuthorName(&text), S_OK);
  EXPECT_EQ(std::u16string(text), u"Caller");
  SysFreeString(text);
  content->Release();
  video->Release();
  audio->Release();
  source->Release();
}

TEST_F(VideoPinTest, EveryFrameInOrderWithItsKeyFlagThenTheEnd) {
  RenderLog log;
  IGraphBuilder* graph = DirectGraph(name_, SUBTYPE_H263, &log, false, MEDIATYPE_Video, 0);
  ASSERT_EQ(Control(graph, &IMediaControl::Run), S_OK);
  EXPECT_EQ(NextEvent(graph), EC_COMPLETE);
  {
    std::lock_guard lock(log.mutex);
    ASSERT_EQ(log.samples.size(), frames_.size());
    EXPECT_EQ(log.end_of_stream, 1);
    for (size_t i = 0; i < frames_.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& s = log.samples[i];
      EXPECT_EQ(s.bytes.size(), frames_[i].size);
      EXPECT_TRUE(s.times_set);
      EXPECT_EQ(s.start, frames_[i].pts_ms * kMs);
      // At 10 frames/s each picture lasts 100 ms.
      EXPECT_EQ(s.stop, s.start + 100 * kMs);
      EXPECT_EQ(s.sync_point, frames_[i].key);
      EXPECT_FALSE(s.preroll);
      // A play from the start marks no discontinuity, not even on its first sample; the mark comes
      // with a seek.
      EXPECT_FALSE(s.discontinuity);
    }
  }
  Control(graph, &IMediaControl::Stop);
  graph->Release();
}

TEST_F(VideoPinTest, SeekToANonKeyFrameStartsAtItsKeyFrameWithPreroll) {
  // The expectations below rest on this layout: frame 8 is not a key frame, and frame 6 is the key
  // frame to start from.
  ASSERT_TRUE(frames_[5].key && !frames_[7].key);
  RenderLog log;
  IGraphBuilder* graph = DirectGraph(name_, SUBTYPE_H263, &log, false, MEDIATYPE_Video, 0);
  IMediaSeeking* seeking = QueryAs<IMediaSeeking>(graph, IID_IMediaSeeking);
  LONGLONG start = frames_[7].pts_ms * kMs;
  // The stop position is left as it is, so the play runs to the end of the clip.
  ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  ASSERT_EQ(Control(graph, &IMediaControl::Run), S_OK);
  EXPECT_EQ(NextEvent(graph), EC_COMPLETE);
  {
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.segment_start, start);
    // Frames 6 to 20: 6 and 7 decode as preroll, 8 is the first shown, stamped 0.
    ASSERT_EQ(log.samples.size(), 15u);
    EXPECT_EQ(log.samples[0].bytes.size(), frames_[5].size);
    EXPECT_TRUE(log.samples[0].discontinuity);
    EXPECT_FALSE(log.samples[0].times_set) << "a discontinuity carries no times";
    EXPECT_TRUE(log.samples[0].sync_point);
    EXPECT_TRUE(log.samples[0].preroll);
    EXPECT_TRUE(log.samples[1].preroll);
    // Frame 7 lies 100 ms before the seek point. Its stamp is held at 0 and does not go negative.
    EXPECT_EQ(log.samples[1].start, 0);
    EXPECT_FALSE(log.samples[2].preroll);
    EXPECT_FALSE(log.samples[2].discontinuity);
    EXPECT_EQ(log.samples[2].bytes.size(), frames_[7].size);
    EXPECT_EQ(log.samples[2].start, 0);
    EXPECT_EQ(log.samples[3].start, (frames_[8].pts_ms - frames_[7].pts_ms) * kMs);
  }
  Control(graph, &IMediaControl::Stop);
  seeking->Release();
  graph->Release();
}

TEST_F(VideoPinTest, SeekWhileRunningFlushesAndMarksTheNextFrame) {
  platform::ManualClock clock;
  RenderLog log;
  IGraphBuilder* graph = DirectGraph(name_, SUBTYPE_H263, &log, true, MEDIATYPE_Video, 0);
  // DirectGraph adds the source first, so it is filter 0.
  IBaseFilter* source = graph->FilterAt(0);
  IPin* pin = PinOf(source, 0);
  IMediaSeeking* seeking = QueryAs<IMediaSeeking>(pin, IID_IMediaSeeking);
  ASSERT_EQ(Control(graph, &IMediaControl::Run), S_OK);
  auto rendered = [&] {
    std::lock_guard lock(log.mutex);
    return log.samples.size();
  };
  // With the clock standing still, frame 1 is shown at 0 and frame 2, due at 100 ms, has to wait.
  // That is the state the seek must break into.
  ASSERT_TRUE(testing::Eventually([&] { return rendered() == 1; }));
  // The pin's own seek, to key frame 11, while its thread waits to deliver frame 2.
  LONGLONG start = frames_[10].pts_ms * kMs;
  ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  // The clock still has not moved, so a further sample can appear only because the seek dropped
  // the waiting frame and the new one is due at once.
  ASSERT_TRUE(testing::Eventually([&] { return rendered() >= 2; }));
  {
    std::lock_guard lock(log.mutex);
    EXPECT_GE(log.flushes, 1);
    const auto& s = log.samples.back();
    EXPECT_EQ(s.bytes.size(), frames_[10].size);
    EXPECT_TRUE(s.discontinuity);
    EXPECT_FALSE(s.preroll);
  }
  Control(graph, &IMediaControl::Stop);
  seeking->Release();
  pin->Release();
  graph->Release();
}

TEST_F(VideoPinTest, LatenessSkipsToTheNextKeyFrameOnlyWhenItIsWithinReach) {
  platform::ManualClock clock;
  // Runs with the clock stepped by `step_ms` once the first frame is shown; returns the frame
  // numbers shown once `shown` frames are (and the rest, run out on a late clock).
  auto run = [&](uint32_t step_ms, size_t shown) {
    RenderLog log;
    IGraphBuilder* graph = DirectGraph(name_, SUBTYPE_H263, &log, true, MEDIATYPE_Video, 0);
    EXPECT_EQ(Control(graph, &IMediaControl::Run), S_OK);
    // The clock jumps only after frame 1 is shown, so the lateness begins with frame 2 and the
    // numbers below hold.
    EXPECT_TRUE(testing::Eventually([&] {
      std::lock_guard lock(log.mutex);
      return log.samples.size() == 1;
    }));
    clock.Advance(step_ms);
    EXPECT_TRUE(testing::Eventually([&] {
      std::lock_guard lock(log.mutex);
      return log.samples.size() >= shown;
    }));
    // Carries the clock past the end of the 2 s clip, so that the rest falls due and the run
    // completes.
    clock.Advance(3000);
    EXPECT_EQ(NextEvent(graph), EC_COMPLETE);
    Control(graph, &IMediaControl::Stop);
    graph->Release();
    // The guard is declared after `log`, so it is released before the log and its mutex are
    // destroyed, and it is still held while the result is built.
    std::lock_guard lock(log.mutex);
    return FrameNumbers(log);
  };
  // Frame 2 (100 ms) shown at 450 ms, 350 ms late: key frame 6 (500 ms) is 400 ms ahead of
  // it, out of reach, so nothing is skipped; frames 3 to 5 are less late. (The clock's last
  // jump makes the later frames late again.)
  std::vector<size_t> all = run(450, 5);
  ASSERT_GE(all.size(), 6u);
  // Only six frames are compared, since the last clock jump decides what follows. Frame 6 is
  // certain either way: it is the next key frame after 5, so a skip would land on it too.
  EXPECT_EQ(std::vector<size_t>(all.begin(), all.begin() + 6), (std::vector<size_t>{1, 2, 3, 4, 5, 6}));
  // Frame 2 shown at 1000 ms, 900 ms late: frames 3 to 5 are skipped for key frame 6, which is
  // still 500 ms late and skips 7 to 10 for key frame 11 (1000 ms), on time.
  std::vector<size_t> skipped = run(1000, 4);
  ASSERT_GE(skipped.size(), 4u);
  // These four are shown before the last clock jump, because the run waits for four samples first.
  EXPECT_EQ(std::vector<size_t>(skipped.begin(), skipped.begin() + 4), (std::vector<size_t>{1, 2, 6, 11}));
}

TEST_F(VideoPinTest, ThreeGppThroughTheGraphGivesEveryFrameAndTheClipsPcm) {
  IGraphBuilder* graph = platform::media::CreateFilterGraph();
  RenderLog pcm;
  RenderLog video;
  IBaseFilter* pcm_renderer = platform::media::CreateLoggingRenderer(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, &pcm, false);
  IBaseFilter* video_renderer = platform::media::CreateLoggingRenderer(MEDIATYPE_Video, SUBTYPE_H263, &video, false);
  ASSERT_EQ(graph->AddFilter(pcm_renderer, u"pcm"), S_OK);
  ASSERT_EQ(graph->AddFilter(video_renderer, u"video"), S_OK);
  IBaseFilter* source = NewSource();
  ASSERT_EQ(Load(source, name_), S_OK);
  ASSERT_EQ(graph->AddFilter(source, u"source"), S_OK);
  IPin* video_out = PinOf(source, 0);
  IPin* audio_out = PinOf(source, 1);
  // Each output is rendered by itself. Video connects to its renderer as it is, while audio needs
  // the decoder, which becomes filter 3 behind the two renderers and the source.
  ASSERT_EQ(graph->Render(video_out), S_OK);
  ASSERT_EQ(graph->Render(audio_out), S_OK);
  ASSERT_NE(graph->FilterAt(3), nullptr);
  EXPECT_EQ(graph->FilterAt(3)->FilterName(), u"ZYL Audio Decode Transform");
  ASSERT_EQ(Control(graph, &IMediaControl::Run), S_OK);
  // The graph reports EC_COMPLETE once, after both renderers have reached their end, so both logs
  // are full from here on.
  EXPECT_EQ(NextEvent(graph), EC_COMPLETE);
  {
    std::lock_guard lock(video.mutex);
    ASSERT_EQ(video.samples.size(), frames_.size());
    for (size_t i = 0; i < frames_.size(); ++i) EXPECT_EQ(video.samples[i].start, frames_[i].pts_ms * kMs) << i;
  }
  {
    std::lock_guard lock(pcm.mutex);
    size_t bytes = 0;
    for (const auto& s : pcm.samples) bytes += s.bytes.size();
    // 100 AMR frames decode to 160 samples of two bytes each, 32000 bytes in all.
    EXPECT_EQ(bytes, 100u * 320) << "2 s of 8 kHz 16-bit mono";
  }
  Control(graph, &IMediaControl::Stop);
  video_out->Release();
  audio_out->Release();
  source->Release();
  pcm_renderer->Release();
  video_renderer->Release();
  graph->Release();
}

}  // namespace
}  // namespace clipsource
