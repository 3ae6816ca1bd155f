// Pictolib.dll: the image library's GIF entries over giflib. A decoder reads the whole file at
// init (frames, their graphic-control extensions and colour tables) within fixed bounds, so a
// file of any shape costs bounded memory; lines are then handed out per frame.
#include "platform/media/pictolib.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// Bounds of one decoder: frames and decoded pixels (all frames together).
constexpr size_t kMaxFrames = 4096;
// 64 << 20 is 67,108,864 pixels, kept as one byte each, so a single 8192 x 8192 frame uses up the
// whole allowance.
constexpr size_t kMaxPixels = size_t{64} << 20;

// One image of the file as ReadGif keeps it. The pixels stay empty when just the delays were asked
// for.
struct Frame {
  GifFrameInfo info{};
  std::vector<uint8_t> colours;  // blue, green, red, 0 per entry; empty without a local table
  int32_t colour_count = 0;
  std::vector<uint8_t> pixels;  // width x height indices, top to bottom
};

// The object behind the void* handle of the GIF_Decode entries. It holds no pointer to the stream,
// since everything is read at init. `selected` is -1 until GIF_DecodeSetFrameIndex succeeds, and
// `next_row` counts the lines already handed out of that frame.
struct Decoder {
  GifScreenInfo screen{};
  std::vector<uint8_t> global;
  int32_t global_count = 0;
  std::vector<Frame> frames;
  int32_t selected = -1;
  int32_t next_row = 0;
};

// giflib's input callback. The stream may deliver less than asked, so reading goes on until
// `count` bytes are there or the stream gives 0 or an error; giflib sees the short total and fails
// the call it was serving.
int Read(GifFileType* gif, GifByteType* buffer, int count) {
  auto* stream = static_cast<PictolibStream*>(gif->UserData);
  int done = 0;
  while (done < count) {
    const int32_t n = stream->read(stream->context, buffer + done, count - done);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

// Turns giflib's red, green, blue entries into four-byte ones. The table always gets 256 x 4 =
// 1024 bytes, whatever the count, so a later copy of up to `count` entries stays inside it.
void CopyColours(const ColorMapObject* map, std::vector<uint8_t>* table, int32_t* count) {
  table->assign(1024, 0);
  *count = std::clamp(map->ColorCount, 0, 256);
  for (int32_t i = 0; i < *count; ++i) {
    (*table)[i * 4] = map->Colors[i].Blue;
    (*table)[i * 4 + 1] = map->Colors[i].Green;
    (*table)[i * 4 + 2] = map->Colors[i].Red;
  }
}

// Lets the unique_ptr in ReadGif close the giflib handle on each way out, an allocation exception
// included. The close error is dropped because the frames are already copied.
struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

// Reads frames until the end, an error or a bound; the frames read whole are kept. With
// `delays_only` no pixels are kept (each line is read into one buffer).
bool ReadGif(PictolibStream* stream, Decoder* decoder, bool delays_only) {
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(stream, &Read, &error));
  // The screen sizes are checked here because they are narrowed to 16 bits just below.
  if (!gif || gif->SWidth <= 0 || gif->SHeight <= 0 || gif->SWidth > 0xFFFF || gif->SHeight > 0xFFFF) return false;
  decoder->screen.width = static_cast<uint16_t>(gif->SWidth);
  decoder->screen.height = static_cast<uint16_t>(gif->SHeight);
  decoder->screen.background_index = gif->SBackGroundColor;
  if (gif->SColorMap != nullptr) {
    CopyColours(gif->SColorMap, &decoder->global, &decoder->global_count);
    decoder->screen.global_colour_table = 1;
  }
  // The graphic control read from an extension applies to the next image alone. It waits here
  // until that image takes it and is set back to these defaults afterwards.
  GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  size_t pixels = 0;
  std::vector<uint8_t> line;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR || type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* data = nullptr;
      if (DGifGetExtension(gif.get(), &code, &data) == GIF_ERROR) break;
      // data[0] is the length of the sub-block and its bytes follow, hence data + 1; giflib's
      // parser wants exactly four of them.
      if (code == GRAPHICS_EXT_FUNC_CODE && data != nullptr && data[0] >= 4) {
        DGifExtensionToGCB(4, data + 1, &control);
      }
      while (data != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &data) == GIF_ERROR) return !decoder->frames.empty();
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) break;
    const GifImageDesc& desc = gif->Image;
    const size_t width = static_cast<size_t>(desc.Width);
    const size_t height = static_cast<size_t>(desc.Height);
    // `pixels` never passes kMaxPixels, so the subtraction can't wrap. An image that breaks a
    // bound ends the reading, and the frames before it remain usable.
    if (desc.Width <= 0 || desc.Height <= 0 || width > 0xFFFF || height > 0xFFFF || desc.Left < 0 || desc.Top < 0 ||
        desc.Left > 0xFFFF || desc.Top > 0xFFFF || decoder->frames.size() >= kMaxFrames ||
        (!delays_only && width * height > kMaxPixels - pixels)) {
      break;
    }
    Frame frame;
    frame.info.left = static_cast<uint16_t>(desc.Left);
    frame.info.top = static_cast<uint16_t>(desc.Top);
    frame.info.width = static_cast<uint16_t>(width);
    frame.info.height = static_cast<uint16_t>(height);
    frame.info.delay = static_cast<uint16_t>(std::clamp(control.DelayTime, 0, 0xFFFF));
    frame.info.disposal = control.DisposalMode;
    frame.info.transparent = control.TransparentColor != NO_TRANSPARENT_COLOR ? 1 : 0;
    // -1 means no transparent colour, as 0 is a valid index.
    frame.info.transparent_index = frame.info.transparent != 0 ? control.TransparentColor : -1;
    if (desc.ColorMap != nullptr) {
      CopyColours(desc.ColorMap, &frame.colours, &frame.colour_count);
      frame.info.local_colour_table = 1;
    }
    control = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    bool whole = true;
    line.resize(width);
    if (!delays_only) frame.pixels.assign(width * height, 0);
    // Interlaced rows come in four passes.
    static constexpr size_t kStart[] = {0, 4, 2, 1};
    static constexpr size_t kStep[] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    // For an interlaced image of 10 rows the passes fill rows 0 and 8, then 4, then 2 and 6, then
    // 1, 3, 5, 7 and 9. Writing each line at its own row leaves the stored pixels in top to bottom
    // order.
    for (int pass = 0; pass < passes && whole; ++pass) {
      const size_t start = desc.Interlace ? kStart[pass] : 0;
      const size_t step = desc.Interlace ? kStep[pass] : 1;
      for (size_t row = start; row < height; row += step) {
        // Even when the pixels aren't wanted each line must be decoded, because giflib reaches the
        // next record only after the image's data is consumed.
        uint8_t* target = delays_only ? line.data() : frame.pixels.data() + row * width;
        if (DGifGetLine(gif.get(), target, desc.Width) == GIF_ERROR) {
          whole = false;
          break;
        }
      }
    }
    // A frame cut short is dropped, not kept half filled.
    if (!whole) break;
    pixels += delays_only ? 0 : width * height;
    decoder->frames.push_back(std::move(frame));
  }
  decoder->screen.frame_count = static_cast<int32_t>(decoder->frames.size());
  return !decoder->frames.empty();
}

Decoder* AsDecoder(void* handle) { return static_cast<Decoder*>(handle); }

// The frame chosen by GIF_DecodeSetFrameIndex, or null before any choice. The index needs no check
// here: it was checked when set, and the frames don't change after init.
Frame* Selected(Decoder* decoder) {
  if (decoder == nullptr || decoder->selected < 0) return nullptr;
  return &decoder->frames[static_cast<size_t>(decoder->selected)];
}

// `size` counts entries, not bytes: on entry the room in `table`, on return the entries copied.
// With room for 256 and a table of 16 colours, 64 bytes are copied and `size` becomes 16. A
// missing colour table gives -1.
int32_t CopyTable(const std::vector<uint8_t>& colours, int32_t count, uint8_t* table, int32_t* size) {
  if (table == nullptr || size == nullptr || *size <= 0 || colours.empty() || count <= 0) return -1;
  *size = std::min(*size, count);
  std::memcpy(table, colours.data(), static_cast<size_t>(*size) * 4);
  return 0;
}

}  // namespace

extern "C" {

// Reads the whole stream before returning, so the stream isn't used by later calls. The output is
// nulled first and set only on success; running out of memory becomes -1 so that the exception
// doesn't cross the C interface. The caller frees the handle with GIF_DecodeUninit.
int32_t GIF_DecodeInit(PictolibStream* stream, void** decoder) {
  if (stream == nullptr || stream->read == nullptr || decoder == nullptr) return -1;
  *decoder = nullptr;
  std::unique_ptr<Decoder> made(new (std::nothrow) Decoder());
  if (!made) return -1;
  try {
    if (!ReadGif(stream, made.get(), false)) return -1;
  } catch (const std::bad_alloc&) {
    return -1;
  }
  *decoder = made.release();
  return 0;
}

int32_t GIF_DecodeGetScreenInfo(void* handle, GifScreenInfo* info) {
  if (handle == nullptr || info == nullptr) return -1;
  *info = AsDecoder(handle)->screen;
  return 0;
}

int32_t GIF_DecodeGetGlobalColorTab(void* handle, uint8_t* table, int32_t* size) {
  if (handle == nullptr) return -1;
  return CopyTable(AsDecoder(handle)->global, AsDecoder(handle)->global_count, table, size);
}

// Selecting a frame, even the current one again, restarts its lines at row 0. A refused index
// leaves the earlier selection and position alone.
int32_t GIF_DecodeSetFrameIndex(void* handle, int32_t index) {
  Decoder* decoder = AsDecoder(handle);
  if (decoder == nullptr || index < 0 || static_cast<size_t>(index) >= decoder->frames.size()) return -1;
  decoder->selected = index;
  decoder->next_row = 0;
  return 0;
}

int32_t GIF_DecodeGetFrameInfo(void* handle, GifFrameInfo* info, int32_t index) {
  Decoder* decoder = AsDecoder(handle);
  if (decoder == nullptr || info == nullptr || index < 0 || static_cast<size_t>(index) >= decoder->frames.size()) {
    return -1;
  }
  *info = decoder->frames[static_cast<size_t>(index)].info;
  return 0;
}

// Fails for a frame without a local table; the caller then has the global one from
// GIF_DecodeGetGlobalColorTab.
int32_t GIF_DecodeGetColorTab(void* handle, uint8_t* table, int32_t* size) {
  const Frame* frame = Selected(AsDecoder(handle));
  if (frame == nullptr) return -1;
  return CopyTable(frame->colours, frame->colour_count, table, size);
}

// Hands out one line of colour indices per call, so `lines` must be 1. `line` must have room for
// the frame's width, which isn't checked. After the last row the call still succeeds, with `count`
// 0 and `row` equal to the height.
int32_t GIF_DecodeScanLines(void* handle, uint8_t* line, int32_t lines, int32_t* row, int32_t* count) {
  Decoder* decoder = AsDecoder(handle);
  const Frame* frame = Selected(decoder);
  if (frame == nullptr || line == nullptr || lines != 1 || row == nullptr || count == nullptr) return -1;
  *row = decoder->next_row;
  if (decoder->next_row >= frame->info.height) {
    *count = 0;
    return 0;
  }
  const size_t width = frame->info.width;
  std::memcpy(line, frame->pixels.data() + static_cast<size_t>(decoder->next_row) * width, width);
  *count = static_cast<int32_t>(width);
  ++decoder->next_row;
  return 0;
}

int32_t GIF_DecodeUninit(void* handle) {
  if (handle == nullptr) return -1;
  delete AsDecoder(handle);
  return 0;
}

// Adds up the frame delays, in GIF's hundredths of a second. The pixel bound doesn't apply here,
// so it may count frames that GIF_DecodeInit would stop before.
int32_t GIF_GetDuration(PictolibStream* stream, int32_t* total) {
  if (stream == nullptr || stream->read == nullptr || total == nullptr) return -1;
  Decoder decoder;
  try {
    if (!ReadGif(stream, &decoder, true)) return -1;
  } catch (const std::bad_alloc&) {
    return -1;
  }
  // Can't overflow: 4096 frames of at most 65535 make 268,431,360.
  int32_t sum = 0;
  for (const Frame& frame : decoder.frames) sum += frame.info.delay;
  *total = sum;
  return 0;
}

}
