// SIM toolkit icons: EF IMG records and image instances (3GPP TS 31.102 annex B) turned into
// 24-bit Windows bitmaps ("BM", 54-byte header, rows bottom-up, each padded to four bytes).
// The writers check every size against the data the SIM gave: a raster or colour table that
// would reach past it, a zero width or height, or a depth outside 1-8 bits gives no bitmap.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace stk {

constexpr uint32_t kEfImg = 0x4F20;
constexpr uint8_t kImageBasic = 0x11;
constexpr uint8_t kImageColour = 0x21;

// The first image instance descriptor of an EF IMG record (10 bytes as read).
struct ImageDescriptor {
  uint8_t instances = 0;
  uint8_t width = 0;
  uint8_t height = 0;
  uint8_t coding = 0;
  uint16_t file = 0;
  uint16_t offset = 0;
  uint16_t length = 0;
};
// nullopt for fewer than 10 bytes, 0 or more than 47 instances, or a zero instance length.
std::optional<ImageDescriptor> ParseImageRecord(std::span<const uint8_t> record);

// Bytes of a colour instance that must be read: the larger of the instance length and the end
// of its colour look-up table, from the 6-byte instance header. nullopt for a short header.
std::optional<uint32_t> ColourInstanceSize(std::span<const uint8_t> header, uint16_t instance_length);

// The bitmap file's bytes; nullopt when the data do not hold the image.
std::optional<std::vector<uint8_t>> MonochromeBitmap(std::span<const uint8_t> body);
std::optional<std::vector<uint8_t>> ColourBitmap(std::span<const uint8_t> body);

// "\Windows\STK", "STK_EFImg": the cache folder and the files' name stem.
constexpr char16_t kIconFolder[] = u"\\Windows\\STK";
constexpr char16_t kIconStem[] = u"STK_EFImg";
// "<folder>\STK_EFImg<n>.bmp"
std::u16string IconFilePath(uint32_t record, std::u16string_view folder = kIconFolder);

}  // namespace stk

#include <memory>

#include "platform/telephony/ril.h"

namespace stk {

class CRilFunc;

// The 16-byte request of device-specific code 120 (read a SIM record or a piece of a file).
struct ImageRequest {
  uint32_t code = 120;
  uint32_t file = kEfImg;
  uint8_t p1 = 1;
  uint8_t p2 = 4;
  uint16_t reserved = 0;
  uint32_t length = 0;
};
static_assert(sizeof(ImageRequest) == 16);

// A RIL connection for one device-specific call at a time (code 120's reads), over CRilFunc's
// per-call results.
class CStkRilCall {
 public:
  CStkRilCall();
  virtual ~CStkRilCall();
  CStkRilCall(const CStkRilCall&) = delete;
  CStkRilCall& operator=(const CStkRilCall&) = delete;

  // Connects (the notification classes are not used: the connection ignores notifications).
  virtual bool Init(uint32_t classes);
  virtual void Deinit();
  // Connected; the proxy has no radio-presence query, so a connection counts as a radio.
  virtual bool IsRadioPresent();
  // The bytes of one read; nullopt when the radio is absent, the call fails or nothing came.
  virtual std::optional<std::vector<uint8_t>> DevSpecific(const ImageRequest& request, uint32_t ms);

 private:
  std::unique_ptr<CRilFunc> call_;
};

class CStkImageReader : public CStkRilCall {
 public:
  // EF IMG record `n`, its first instance read in pieces of 256 bytes, written as a bitmap at
  // the host path; false for any failed read, a bad record, an unknown coding or data that do
  // not hold the image (no file is left then).
  bool ReadImage(uint32_t n, const std::filesystem::path& path);
};

// The icon cache (in "\Windows\STK"; tests give a folder of their device): the file of record
// `n` exists or is made with `reader`.
bool EnsureIconFile(uint32_t n, CStkImageReader& reader, std::u16string_view folder = kIconFolder);
// Deletes every "STK_EFImg*.bmp" of the cache (at most 1000).
void DeleteIconFiles(std::u16string_view folder = kIconFolder);

}  // namespace stk
