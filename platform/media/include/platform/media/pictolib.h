// The outside image library Pictolib.dll as the viewer reaches it: functions looked up by name,
// its records and its file object. Every function answers 0 on success and -1 on failure.
#pragma once

#include <cstdint>

extern "C" {

// What the library reads a picture through: `read` moves at most `count` bytes into `buffer` and
// answers how many (0 at the end, -1 on failure).
struct PictolibStream {
  void* context;
  int32_t (*read)(void* context, void* buffer, int32_t count);
};

// One frame (32 bytes).
struct GifFrameInfo {
  uint16_t left;
  uint16_t top;
  uint16_t width;
  uint16_t height;
  uint16_t reserved;
  uint16_t delay;     // 1/100 s
  int32_t disposal;   // 2 restore to background, 3 restore to previous
  int32_t local_colour_table;
  int32_t reserved2;
  int32_t transparent;
  int32_t transparent_index;
};
static_assert(sizeof(GifFrameInfo) == 32);

// The logical screen.
struct GifScreenInfo {
  uint16_t width;
  uint16_t height;
  int32_t background_index;
  int32_t frame_count;
  int32_t global_colour_table;  // 1 when the file has one
};

// Reads the whole GIF from `stream` into a decoder; *decoder is the handle. Files beyond the
// library's bounds (frames, pixels) keep the frames read before them.
int32_t GIF_DecodeInit(PictolibStream* stream, void** decoder);
int32_t GIF_DecodeGetScreenInfo(void* decoder, GifScreenInfo* info);
// The global colour table (256 entries of blue, green, red, 0; *size in: entries, out: entries
// used).
int32_t GIF_DecodeGetGlobalColorTab(void* decoder, uint8_t* table, int32_t* size);
// Selects a frame; its lines start again at row 0.
int32_t GIF_DecodeSetFrameIndex(void* decoder, int32_t index);
int32_t GIF_DecodeGetFrameInfo(void* decoder, GifFrameInfo* info, int32_t index);
// The selected frame's own colour table, as the global one; -1 when it has none.
int32_t GIF_DecodeGetColorTab(void* decoder, uint8_t* table, int32_t* size);
// The selected frame's next line (width bytes of colour indices, top to bottom whatever the
// file's interlacing) into `line`; *row the line's row within the frame, *count the pixels, 0
// once the frame has ended. `lines` must be 1.
int32_t GIF_DecodeScanLines(void* decoder, uint8_t* line, int32_t lines, int32_t* row, int32_t* count);
int32_t GIF_DecodeUninit(void* decoder);
// The sum of the frames' delays in 1/100 s.
int32_t GIF_GetDuration(PictolibStream* stream, int32_t* total);

}
