// The filter graph of the phone's media playback, with its renderers.
//
// The graph answers IGraphBuilder, IMediaControl, IMediaSeeking, IMediaPosition, IMediaEventEx,
// IBasicAudio and IMediaEventSink. Its clock is the host clock (a test's ManualClock steps it).
// IVideoWindow and IBasicVideo are those of a video renderer in the graph (none without one).
// Filters change state downstream first; the current position of a running graph is the seek
// start plus the stream time, held while paused and capped at the stop position.
//
// Rendering a pin tries the free input pins of the graph's filters, then the registered
// transforms that take the pin's type (highest merit first, created by class id and rendered on),
// then the graph's own renderer for 16-bit PCM audio (wave out). Source filters for a file come
// from HKEY_CLASSES_ROOT\Media Type\Extensions\<.ext> "Source Filter" (a CLSID string).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/dshow.h"

namespace platform::media {

// A new graph with one reference; null when it cannot be made.
IGraphBuilder* CreateFilterGraph();

// PCM into wave out, converted to the device's 8 kHz mono; the volume applies to what it writes.
// The renderer answers IBasicAudio.
IBaseFilter* CreateAudioRenderer();

// What a logging renderer saw of each sample.
struct LoggedSample {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool times_set = false;
  bool preroll = false;
  bool discontinuity = false;
  bool sync_point = false;
  std::vector<uint8_t> bytes;
  // The stream time when the sample was taken (-1 when not running).
  REFERENCE_TIME rendered_at = -1;
};

struct RenderLog {
  std::mutex mutex;
  CMediaType type;
  std::vector<LoggedSample> samples;
  int end_of_stream = 0;
  int flushes = 0;
  REFERENCE_TIME segment_start = 0;
};

// A renderer that takes the types of `major` and `subtype` (GUID_NULL: any) and keeps what it
// receives in `log` (which must outlive it). With `paced` it waits for each sample's start on
// the graph's clock, like a real renderer; otherwise it takes samples as they come. Sends
// EC_COMPLETE at the end of the stream once running. A paced renderer that takes a sample after
// its start reports the lateness to the upstream pin's IQualityControl.
IBaseFilter* CreateLoggingRenderer(const GUID& major, const GUID& subtype, RenderLog* log, bool paced);

}  // namespace platform::media
