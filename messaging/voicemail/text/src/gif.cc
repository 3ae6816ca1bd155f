/*
 * Decodes GIF files frame by frame through functions looked up by name in Pictolib.dll, into
 * 24-bit bottom-up bitmaps that may be scaled to a wanted size. CreateGifImage opens the file,
 * reads screen size and palette, and prepares the sampling maps and two bitmaps. RenderGifFrame
 * then composes one frame on top of what the previous call left in the output, so frames are meant
 * to be rendered in order from 0. The library handle is shared through VKD_Global, while the
 * function pointers belong to the binding. An image must not outlive its binding, which it needs
 * to close its decoder.
 */
#include "messaging/voicemail/text/gif.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "messaging/voicemail/framework/global.h"
#include "messaging/voicemail/framework/media_hooks.h"
#include "messaging/voicemail/framework/settings.h"
#include "platform/kernel/kernel.h"
#include "platform/ui/gdi/draw.h"

namespace messaging::voicemail {
namespace {

constexpr int kImageDecPath = 12;
// The pixels follow the bitmap header directly, as a 24-bit bitmap needs no colour table.
constexpr size_t kHeaderBytes = 40;
// The largest output (and backup) bitmap made: 4096 x 4096 pixels.
constexpr int64_t kMaxOutputPixels = int64_t{1} << 24;

using InitFn = int32_t (*)(PictolibStream*, void**);
using ScreenFn = int32_t (*)(void*, GifScreenInfo*);
using TableFn = int32_t (*)(void*, uint8_t*, int32_t*);
using SetFrameFn = int32_t (*)(void*, int32_t);
using FrameInfoFn = int32_t (*)(void*, GifFrameInfo*, int32_t);
using ScanLinesFn = int32_t (*)(void*, uint8_t*, int32_t, int32_t*, int32_t*);
using UninitFn = int32_t (*)(void*);
using DurationFn = int32_t (*)(PictolibStream*, int32_t*);

// The library's read callback; the context is the ViewerFile that was put into the PictolibStream.
// A read error gives -1, a count of zero or less reads nothing.
int32_t ReadFile(void* context, void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const int64_t n = ReadViewerFile(*static_cast<ViewerFile*>(context), buffer, static_cast<size_t>(count));
  return n < 0 ? -1 : static_cast<int32_t>(n);
}

// Rows are stored bottom up, so y = 0, the top one, is the last in memory: with height 10 it
// starts 9 strides behind the header.
uint8_t* Row(void* block, int32_t height, int32_t width, int32_t y) {
  const size_t stride = static_cast<size_t>(DibRowBytes(width, 24));
  return static_cast<uint8_t*>(block) + kHeaderBytes + static_cast<size_t>(height - 1 - y) * stride;
}

// Output indices [first, last) whose map entries lie in [low, high): the maps never decrease.
std::pair<int32_t, int32_t> MappedRange(const std::vector<int32_t>& map, int32_t low, int32_t high) {
  // Two binary searches. With the map 0, 0, 1, 1 the range [1, 2) gives {2, 4}; with a shrinking
  // map 0, 2 it gives {1, 1}, an empty range, so that source row or column is not drawn.
  const auto first = std::lower_bound(map.begin(), map.end(), low);
  const auto last = std::lower_bound(first, map.end(), high);
  return {static_cast<int32_t>(first - map.begin()), static_cast<int32_t>(last - map.begin())};
}

// Clears the area of a frame to the background, in output pixels: the frame's source rectangle
// goes through the same maps that are used to draw it, so both cover the same pixels.
void FillArea(GifImage& image, const GifFrameInfo& frame) {
  const auto [x0, x1] = MappedRange(image.column_map, frame.left, frame.left + frame.width);
  const auto [y0, y1] = MappedRange(image.row_map, frame.top, frame.top + frame.height);
  for (int32_t y = y0; y < y1; ++y) {
    uint8_t* p = Row(image.output.get(), image.height, image.width, y) + static_cast<size_t>(x0) * 3;
    for (int32_t x = x0; x < x1; ++x, p += 3) {
      p[0] = static_cast<uint8_t>(image.background);
      p[1] = static_cast<uint8_t>(image.background >> 8);
      p[2] = static_cast<uint8_t>(image.background >> 16);
    }
  }
}

// Only pixels are copied, so both bitmaps must have the same size and a header already in place.
void CopyPixels(void* to, const void* from, int32_t width, int32_t height) {
  std::memcpy(static_cast<uint8_t*>(to) + kHeaderBytes, static_cast<const uint8_t*>(from) + kHeaderBytes,
              static_cast<size_t>(DibRowBytes(width, 24)) * static_cast<size_t>(height));
}

// Nearest-pixel scaling: 2 source pixels on 4 output pixels give 0, 0, 1, 1, and 4 on 2 give 0, 2.
// Entries stay below the source size and never decrease, which MappedRange needs for its searches.
std::vector<int32_t> SampleMap(int32_t out, int32_t source) {
  std::vector<int32_t> map(static_cast<size_t>(out));
  for (int32_t i = 0; i < out; ++i) {
    // The product needs 64 bits: an output side can reach 16777216, which times 200 does not fit
    // in 32.
    map[static_cast<size_t>(i)] = static_cast<int32_t>(int64_t{i} * source / out);
  }
  return map;
}

}  // namespace

void DibDeleter::operator()(void* block) const { ReleaseDib(block); }

// Clearing the handle makes a later Function call load the library again and look its entry up
// anew, even when the cache is filled.
ImageLibraryBinding::~ImageLibraryBinding() {
  VKD_Global* global = VKD_Global::GetGlobal();
  if (global != nullptr && global->image_library != nullptr) {
    FreeLibrary(global->image_library);
    global->image_library = nullptr;
  }
}

std::u16string ImageLibraryBinding::LibraryPath() { return FolderSetting(kImageDecPath) + u"Pictolib.dll"; }

// Loads the library on first use and keeps the entry's address in the caller's cache. A name that
// is not found leaves the cache null, so it is looked up again at the next call.
void* ImageLibraryBinding::Function(void** cache, const char* name) {
  VKD_Global* global = VKD_Global::GetGlobal();
  if (global == nullptr) return nullptr;
  if (*cache == nullptr || global->image_library == nullptr) {
    if (global->image_library == nullptr) global->image_library = LoadLibrary(LibraryPath().c_str());
    if (global->image_library == nullptr) return nullptr;
    *cache = reinterpret_cast<void*>(GetProcAddress(global->image_library, name));
  }
  return *cache;
}

// Like the wrappers below, returns -1 when the library or the entry is not there; callers that
// look at the result accept only 0.
int32_t ImageLibraryBinding::DecodeInit(PictolibStream* stream, void** decoder) {
  auto fn = reinterpret_cast<InitFn>(Function(&init_, "GIF_DecodeInit"));
  return fn == nullptr ? -1 : fn(stream, decoder);
}
int32_t ImageLibraryBinding::GetScreenInfo(void* decoder, GifScreenInfo* info) {
  auto fn = reinterpret_cast<ScreenFn>(Function(&screen_, "GIF_DecodeGetScreenInfo"));
  return fn == nullptr ? -1 : fn(decoder, info);
}
int32_t ImageLibraryBinding::GetGlobalColorTab(void* decoder, uint8_t* table, int32_t* size) {
  auto fn = reinterpret_cast<TableFn>(Function(&global_table_, "GIF_DecodeGetGlobalColorTab"));
  return fn == nullptr ? -1 : fn(decoder, table, size);
}
int32_t ImageLibraryBinding::SetFrameIndex(void* decoder, int32_t index) {
  auto fn = reinterpret_cast<SetFrameFn>(Function(&set_frame_, "GIF_DecodeSetFrameIndex"));
  return fn == nullptr ? -1 : fn(decoder, index);
}
int32_t ImageLibraryBinding::GetFrameInfo(void* decoder, GifFrameInfo* info, int32_t index) {
  auto fn = reinterpret_cast<FrameInfoFn>(Function(&frame_info_, "GIF_DecodeGetFrameInfo"));
  return fn == nullptr ? -1 : fn(decoder, info, index);
}
int32_t ImageLibraryBinding::GetColorTab(void* decoder, uint8_t* table, int32_t* size) {
  auto fn = reinterpret_cast<TableFn>(Function(&colour_table_, "GIF_DecodeGetColorTab"));
  return fn == nullptr ? -1 : fn(decoder, table, size);
}
int32_t ImageLibraryBinding::ScanLines(void* decoder, uint8_t* line, int32_t lines, int32_t* row, int32_t* count) {
  auto fn = reinterpret_cast<ScanLinesFn>(Function(&scan_lines_, "GIF_DecodeScanLines"));
  return fn == nullptr ? -1 : fn(decoder, line, lines, row, count);
}
int32_t ImageLibraryBinding::DecodeUninit(void* decoder) {
  auto fn = reinterpret_cast<UninitFn>(Function(&uninit_, "GIF_DecodeUninit"));
  return fn == nullptr ? -1 : fn(decoder);
}
int32_t ImageLibraryBinding::GetDuration(PictolibStream* stream, int32_t* total) {
  auto fn = reinterpret_cast<DurationFn>(Function(&duration_, "GIF_GetDuration"));
  return fn == nullptr ? -1 : fn(stream, total);
}

// The members are destroyed after this body, so the file is still open while the decoder shuts
// down.
GifImage::~GifImage() {
  if (binding != nullptr && decoder != nullptr) binding->DecodeUninit(decoder);
}

// A width or height of 0 or less takes the GIF's own. On failure the half-built image is destroyed
// on return, which also closes a decoder already made.
std::unique_ptr<GifImage> CreateGifImage(ImageLibraryBinding& binding, std::u16string_view path, int32_t width,
                                         int32_t height) {
  std::unique_ptr<GifImage> image(new (std::nothrow) GifImage());
  if (!image) return nullptr;
  image->binding = &binding;
  image->file = OpenViewerFile(path, 1);
  if (!image->file) return nullptr;
  PictolibStream stream{image->file.get(), &ReadFile};
  GifScreenInfo screen{};
  if (binding.DecodeInit(&stream, &image->decoder) != 0 || image->decoder == nullptr ||
      binding.GetScreenInfo(image->decoder, &screen) != 0 || screen.width == 0 || screen.height == 0) {
    return nullptr;
  }
  int32_t entries = 256;
  // Without a global table, or with an index outside it, the background keeps the value it was
  // built with.
  if (screen.global_colour_table != 0 && binding.GetGlobalColorTab(image->decoder, image->colours, &entries) == 0 &&
      screen.background_index >= 0 && screen.background_index < entries) {
    // An entry takes four bytes, so index 3 starts at byte 12.
    const uint8_t* c = image->colours + screen.background_index * 4;
    image->background = (uint32_t{c[2]} << 16) | (uint32_t{c[1]} << 8) | c[0];
  }
  image->width = width > 0 ? width : screen.width;
  image->height = height > 0 ? height : screen.height;
  // Tested in 64 bits before anything is allocated: 4096 x 4096 passes, 4096 x 4097 does not, and
  // 65536 x 65536 cannot wrap round to 0.
  if (int64_t{image->width} * image->height > kMaxOutputPixels) return nullptr;
  image->column_map = SampleMap(image->width, screen.width);
  image->row_map = SampleMap(image->height, screen.height);
  image->output.reset(AllocateDib(image->width, image->height, 24));
  image->backup.reset(AllocateDib(image->width, image->height, 24));
  if (!image->output || !image->backup) return nullptr;
  return image;
}

// The result is the image's own output bitmap, which the next call draws over. `end` is written
// only when the frame cannot be selected, so the caller has to preset it.
void* RenderGifFrame(GifImage* image, int32_t index, int32_t* end, int32_t* delay_ms) {
  if (image == nullptr || image->decoder == nullptr || image->binding == nullptr || index < 0) return nullptr;
  ImageLibraryBinding& binding = *image->binding;
  // Copied because `current` is replaced before the old frame is disposed of. When the new frame
  // cannot be selected, `current` still describes what the output shows.
  const GifFrameInfo previous = image->current;
  GifFrameInfo frame{};
  if (binding.SetFrameIndex(image->decoder, index) != 0 || binding.GetFrameInfo(image->decoder, &frame, index) != 0) {
    if (end != nullptr) *end = 1;
    return nullptr;
  }
  image->current = frame;
  void* output = image->output.get();
  if (index == 0) {
    image->backup_valid = false;
    FillDib(output, static_cast<uint8_t>(image->background), static_cast<uint8_t>(image->background >> 8),
            static_cast<uint8_t>(image->background >> 16));
    // A first frame that restores to previous returns to the background.
    if (frame.disposal == 3) {
      CopyPixels(image->backup.get(), output, image->width, image->height);
      image->backup_valid = true;
    }
  } else {
    // The previous frame is disposed of before this one keeps a copy to return to, so that the
    // copy does not hold what the previous frame asked to clear.
    if (previous.disposal == 3 && image->backup_valid) {
      CopyPixels(output, image->backup.get(), image->width, image->height);
    } else if (previous.disposal == 2) {
      FillArea(*image, previous);
    }
    // In a run of such frames the first copy serves all: if frames 1 and 2 both restore, frame 2
    // finds the output already put back to the copy taken before frame 1.
    if (frame.disposal == 3 && previous.disposal != 3) {
      CopyPixels(image->backup.get(), output, image->width, image->height);
      image->backup_valid = true;
    }
  }
  uint8_t local[1024] = {};
  const uint8_t* colours = image->colours;
  // A local table holds for this frame only. If it cannot be read, the previous frame has already
  // been disposed of and no line of the new one is drawn.
  if (frame.local_colour_table != 0) {
    int32_t entries = 256;
    if (binding.GetColorTab(image->decoder, local, &entries) != 0) return nullptr;
    colours = local;
  }
  const auto [x0, x1] = MappedRange(image->column_map, frame.left, frame.left + frame.width);
  std::vector<uint8_t> line(frame.width);
  // One line per call and one more that ends the frame; a library that goes on is not followed.
  for (int32_t calls = 0; calls <= frame.height; ++calls) {
    int32_t row = 0;
    int32_t count = 0;
    // Lines drawn before an error stay, and the frame still counts as rendered.
    if (binding.ScanLines(image->decoder, line.data(), 1, &row, &count) != 0 || count <= 0) break;
    if (row < 0 || row >= frame.height || count > frame.width) break;
    // Every output row that shows this source row gets the line.
    const auto [y0, y1] = MappedRange(image->row_map, frame.top + row, frame.top + row + 1);
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* p = Row(output, image->height, image->width, y) + static_cast<size_t>(x0) * 3;
      for (int32_t x = x0; x < x1; ++x, p += 3) {
        // The columns lie inside the frame, so the index is never negative; pixels beyond a short
        // line keep what is under them.
        const int32_t source = image->column_map[static_cast<size_t>(x)] - frame.left;
        if (source >= count) continue;
        const uint8_t value = line[static_cast<size_t>(source)];
        if (frame.transparent != 0 && value == frame.transparent_index) continue;
        const uint8_t* c = colours + value * 4;
        p[0] = c[0];
        p[1] = c[1];
        p[2] = c[2];
      }
    }
  }
  // GIF delays are hundredths of a second: 7 gives 70 ms. A delay of 0 is reported as 10 ms.
  if (delay_ms != nullptr) *delay_ms = frame.delay == 0 ? 10 : frame.delay * 10;
  return output;
}

// Opens the file on its own, without an image or decoder. A library total of 25 gives 250; -1
// stands for any failure.
int32_t LibraryGifDuration(ImageLibraryBinding& binding, std::u16string_view path) {
  std::unique_ptr<ViewerFile> file = OpenViewerFile(path, 1);
  if (!file) return -1;
  PictolibStream stream{file.get(), &ReadFile};
  int32_t total = 0;
  if (binding.GetDuration(&stream, &total) != 0) return -1;
  return total * 10;
}

// Takes the size from the block's own header, with y counted from the top. The position is not
// tested, so it must lie inside the bitmap.
uint32_t DibPixel(const void* block, int32_t x, int32_t y) {
  BITMAPINFOHEADER header{};
  std::memcpy(&header, block, sizeof(header));
  const uint8_t* p = Row(const_cast<void*>(block), header.biHeight, header.biWidth, y) + static_cast<size_t>(x) * 3;
  return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

}  // namespace messaging::voicemail
