// The GIF decoder of the start-up animation: GIF87a and GIF89a held whole in memory, the frame
// table with graphic-control data, LZW, interlace, the union box of the frames, and scaled
// drawing into RGB565 or RGB555. Its working storage (line buffer, row and column maps, LZW
// tables, frame table, read cursor) is static, so at most one decoder may be alive; failures
// go to one process-wide error code that every decoding operation sets.
#pragma once

#include <cstdint>

namespace bootreel {

inline constexpr int16_t kGifOk = 0;
inline constexpr int16_t kGifOutsideFrame = 2;  // drawing: source outside the frame; playing: no play record
inline constexpr int16_t kGifBadArgument = 4;
inline constexpr int16_t kGifBadDimension = 5;  // 0 or above 1280
inline constexpr int16_t kGifShortData = 6;
inline constexpr int16_t kGifSecondDecoder = 7;
inline constexpr int16_t kGifNotGif = 11;  // also a JPEG file
inline constexpr int16_t kGifUnknownType = 12;
inline constexpr int16_t kGifNoImage = 13;
inline constexpr int16_t kGifCorruptLzw = 31;

inline constexpr uint16_t kGifMaxDimension = 1280;
inline constexpr uint16_t kGifMaxFrames = 200;

int16_t GifLastError();
void SetGifLastError(int16_t code);
// Decoders alive in this process.
int GifDecoderCount();

struct GifFrame {
  uint8_t interlaced = 0;
  uint8_t disposal = 1;
  int16_t transparent = -1;
  uint16_t delay = 0;  // 1/100 s
  uint16_t left = 0, top = 0, right = 0, bottom = 0;
  uint16_t colour_count = 0;
  const uint8_t* image_data = nullptr;  // the LZW minimum-code-size byte
  const uint8_t* colour_table = nullptr;
};

class ImageDecoder {
 public:
  virtual ~ImageDecoder() = default;
  virtual void Reset() = 0;
  virtual void SetSource(const uint8_t* data, uint32_t length) = 0;
  virtual int16_t Decode() = 0;
  // Draws the source rectangle of frame `index` (normalised image coordinates) scaled to
  // out_width x out_height pixels; out_skip pixels lie between one output row and the next.
  virtual int16_t DrawFrame(uint16_t index, uint16_t* out, uint16_t out_width, uint16_t out_height, uint32_t out_skip,
                            uint16_t left, uint16_t top, uint16_t right, uint16_t bottom, bool rgb565) = 0;
  virtual uint16_t GetWidth() const = 0;
  virtual uint16_t GetHeight() const = 0;
  virtual uint16_t GetFrameCount() const = 0;
  virtual uint8_t GetDisposal(uint16_t index) const = 0;
  virtual uint16_t GetDelay(uint16_t index) const = 0;
  virtual void GetFrameRect(uint16_t index, uint16_t* left, uint16_t* top, uint16_t* right, uint16_t* bottom) const = 0;
};

class GifDecoder final : public ImageDecoder {
 public:
  GifDecoder();
  ~GifDecoder() override;
  GifDecoder(const GifDecoder&) = delete;
  GifDecoder& operator=(const GifDecoder&) = delete;

  void Reset() override;
  void SetSource(const uint8_t* data, uint32_t length) override;
  int16_t Decode() override;
  int16_t DrawFrame(uint16_t index, uint16_t* out, uint16_t out_width, uint16_t out_height, uint32_t out_skip,
                    uint16_t left, uint16_t top, uint16_t right, uint16_t bottom, bool rgb565) override;
  uint16_t GetWidth() const override { return width_; }
  uint16_t GetHeight() const override { return height_; }
  uint16_t GetFrameCount() const override { return frame_count_; }
  uint8_t GetDisposal(uint16_t index) const override;
  uint16_t GetDelay(uint16_t index) const override;
  void GetFrameRect(uint16_t index, uint16_t* left, uint16_t* top, uint16_t* right, uint16_t* bottom) const override;
  // The frame record of `index`, or null.
  const GifFrame* Frame(uint16_t index) const;

 private:
  int16_t Fail(int16_t code);
  int16_t ParseImageDescriptor(GifFrame* frame, const uint8_t* control);
  int16_t SkipSubBlocks();
  int16_t SetupLzw(const GifFrame& frame);
  // Fills `count` colour indices of the line buffer; the line may end early without an error.
  int16_t DecodeLzwLine(uint8_t* line, uint16_t count);
  bool ReadCode(uint16_t* code);
  uint8_t FirstChar(uint16_t code) const;

  uint16_t max_frames_ = kGifMaxFrames;
  uint16_t width_ = 0, height_ = 0;
  uint8_t global_bits_ = 0;
  uint8_t background_ = 0;
  uint16_t global_count_ = 0;
  const uint8_t* global_table_ = nullptr;
  uint16_t frame_count_ = 0;
  GifFrame* frames_ = nullptr;
  uint8_t* line_ = nullptr;
  uint16_t* row_map_ = nullptr;
  uint16_t* column_map_ = nullptr;
  // LZW state of the frame being drawn.
  uint16_t code_size_ = 0, clear_code_ = 0, end_code_ = 0, running_code_ = 0, running_bits_ = 0, max_code_ = 0;
  uint16_t last_code_ = 0, stack_pointer_ = 0, bits_held_ = 0;
  uint32_t bit_buffer_ = 0;
  int16_t block_left_ = 0;
  bool data_ended_ = false;
  uint8_t* stack_ = nullptr;
  uint8_t* suffix_ = nullptr;
  uint16_t* prefix_ = nullptr;
};

}  // namespace bootreel
