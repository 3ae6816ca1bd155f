// The image library binding (Pictolib, from the ImageDecPath folder) and animated GIF frames
// rendered with their disposal into 24-bit bitmaps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "messaging/voicemail/content/exports.h"
#include "platform/media/pictolib.h"

namespace messaging::voicemail {

// The library's functions, each looked up by name on first use (or again while the shared module
// handle, kept in VKD_Global, is null) and cached. A call whose module or function cannot be had
// answers -1 without calling.
class ImageLibraryBinding {
 public:
  ImageLibraryBinding() = default;
  // Frees the shared module and clears the handle.
  ~ImageLibraryBinding();
  ImageLibraryBinding(const ImageLibraryBinding&) = delete;
  ImageLibraryBinding& operator=(const ImageLibraryBinding&) = delete;

  // The ImageDecPath folder followed by "Pictolib.dll".
  static std::u16string LibraryPath();

  int32_t DecodeInit(PictolibStream* stream, void** decoder);
  int32_t GetScreenInfo(void* decoder, GifScreenInfo* info);
  int32_t GetGlobalColorTab(void* decoder, uint8_t* table, int32_t* size);
  int32_t SetFrameIndex(void* decoder, int32_t index);
  int32_t GetFrameInfo(void* decoder, GifFrameInfo* info, int32_t index);
  int32_t GetColorTab(void* decoder, uint8_t* table, int32_t* size);
  int32_t ScanLines(void* decoder, uint8_t* line, int32_t lines, int32_t* row, int32_t* count);
  int32_t DecodeUninit(void* decoder);
  int32_t GetDuration(PictolibStream* stream, int32_t* total);

 private:
  void* Function(void** cache, const char* name);

  void* init_ = nullptr;
  void* screen_ = nullptr;
  void* global_table_ = nullptr;
  void* set_frame_ = nullptr;
  void* frame_info_ = nullptr;
  void* colour_table_ = nullptr;
  void* scan_lines_ = nullptr;
  void* uninit_ = nullptr;
  void* duration_ = nullptr;
};

struct DibDeleter {
  void operator()(void* block) const;
};
using DibBlock = std::unique_ptr<void, DibDeleter>;

// One decoded GIF and its composed output.
struct GifImage {
  GifImage() = default;
  GifImage(const GifImage&) = delete;
  GifImage& operator=(const GifImage&) = delete;
  // Uninitialises the decoder; the file, bitmaps and maps go with the object.
  ~GifImage();

  ImageLibraryBinding* binding = nullptr;
  void* decoder = nullptr;
  std::unique_ptr<ViewerFile> file;
  uint8_t colours[1024] = {};  // the global colour table: blue, green, red, 0
  int32_t width = 0;            // output size
  int32_t height = 0;
  std::vector<int32_t> column_map;  // for each output column, the source column it shows
  std::vector<int32_t> row_map;     // for each output row, the source row
  DibBlock output;                  // 24-bit DIB (AllocateDib), rows bottom-up
  DibBlock backup;
  GifFrameInfo current{};
  uint32_t background = 0;  // 0x00RRGGBB
  bool backup_valid = false;
};

// Opens the GIF file at `path` through the library and makes an image whose output is `width` x
// `height` (0: the logical screen's size), its maps taking source pixel (i x source / output). Null
// when the file, the library or its decoder cannot be had, or the output would pass 4096 x 4096.
std::unique_ptr<GifImage> CreateGifImage(ImageLibraryBinding& binding, std::u16string_view path, int32_t width = 0,
                                         int32_t height = 0);

// Composes frame `index` into the output bitmap and answers it (null on failure); *end is set to
// 1 when there is no such frame, *delay_ms is the frame's delay (10 ms for a delay of 0).
void* RenderGifFrame(GifImage* image, int32_t index, int32_t* end, int32_t* delay_ms);

// The play time of a GIF file in ms through the library's GIF_GetDuration; -1 when it cannot be
// read or the library is missing.
int32_t LibraryGifDuration(ImageLibraryBinding& binding, std::u16string_view path);

// A pixel of a 24-bit DIB block as 0x00RRGGBB (row 0 at the top).
uint32_t DibPixel(const void* block, int32_t x, int32_t y);

}  // namespace messaging::voicemail
