// Most-significant-bit-first bit reader and the MPEG-4 visual / H.263 baseline header parser that
// finds the coded picture size and stream properties in a decoder configuration or first frame.
#pragma once

#include <cstdint>

struct BitReader;
// Called when every word and the tail are used up; must call BitReader_SetData with new bytes.
using BitReaderRefill = void (*)(BitReader* reader);

struct BitReader {
  uint32_t cache;       // unconsumed bits of the current unit, right-aligned
  uint32_t bits_left;   // in the cache
  uint32_t tail_bytes;  // 0-3 bytes after the last whole word
  const uint8_t* words;
  uint32_t next_word;
  uint32_t word_count;
  BitReaderRefill refill;
  uint8_t zeros[8];
  uint32_t zero_bytes_served;
};

void BitReader_Reset(BitReader* reader);
// Points the reader at `length` bytes and loads the first unit into the cache.
void BitReader_Init(BitReader* reader, const uint8_t* buffer, uint32_t length);
// For refill callbacks: new data; whole words and tail derive from `length`. Nothing is loaded.
void BitReader_SetData(BitReader* reader, const uint8_t* buffer, uint32_t length);
uint32_t BitReader_Read(BitReader* reader, uint32_t n);  // 1 <= n <= 32
// The next n bits without consuming them; the reader is left exactly as it was.
uint32_t BitReader_Peek(const BitReader* reader, uint32_t n);
void BitReader_Skip(BitReader* reader, uint32_t n);
// Serves two words of zeros: reading past the end yields zero bits and never fails.
void BitReader_ZeroRefill(BitReader* reader);
// MPEG-4 stuffing before a start code (0 then ones to the byte boundary, or a whole 0x7F byte
// before 0x0000); -1 when the bits are not stuffing.
int BitReader_NextStartCode(BitReader* reader);

enum VideoStreamKind : uint32_t {
  kVideoStreamH263 = 0,
  kVideoStreamMpeg4 = 1,
  kVideoStreamUnknown = 2,
};

struct VideoHeaderInfo {
  uint32_t stream_kind;
  uint16_t width;
  uint16_t height;
  uint16_t aligned_width;
  uint16_t aligned_height;
  uint32_t bit_rate;              // bit/s; 0 without VBV parameters and for H.263
  uint32_t profile_level_source;  // 1 after a visual object sequence header, 2 H.263, else 0
  uint32_t level;
  uint32_t resync_marker_disabled;
  uint32_t data_partitioned;
  uint32_t reversible_vlc;
  uint32_t spare;
};

// 0, or -1 when the bytes are not a supported MPEG-4 configuration or H.263 picture header
// (also for a null buffer or zero length). On failure `info` keeps what had been filled.
int ParseVideoConfig(const uint8_t* buffer, uint32_t length, VideoHeaderInfo* info);
