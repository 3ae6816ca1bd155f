/*
 * Fetches icon images from the SIM through the radio connection and caches them as 24-bit BMP
 * files. EnsureIconFile returns at once when the cached file opens; otherwise ReadImage reads the
 * image record, collects the image data in pieces, decodes it and stores the bitmap. The requests
 * go through DevSpecific, which needs a connection opened by Init and a radio that is present.
 * Sizes that come from the card are checked against the bytes received before pixels are decoded.
 */
#include "radio/services/stk/icon.h"

#include <algorithm>
#include <array>
#include <string>
#include <fstream>

#include "platform/kernel/device.h"
#include "platform/telephony/ril_toolkit.h"
#include "radio/services/stk/ril_func.h"

namespace stk {
namespace {

// A 14-byte file header followed by a 40-byte information header.
constexpr uint32_t kBitmapHeader = 54;

// Writes the low byte first, as BMP fields require; the caller makes sure that at + 1 is inside
// the buffer.
void Put16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  Put16(out, at, v & 0xFFFF);
  Put16(out, at + 2, v >> 16);
}

// Reads `bits`-bit points most significant bit first, across byte boundaries.
class PointReader {
 public:
  PointReader(std::span<const uint8_t> raster, uint32_t bits) : raster_(raster), bits_(bits) {}
  // Example with 3-bit points and first byte 0xB4 (10110100): the first two calls return 5 and 5,
  // and the third joins the last two bits with the top bit of the next byte. There is no end check
  // here, so callers run RasterFits first.
  uint32_t Next() {
    uint32_t value = 0;
    for (uint32_t i = 0; i < bits_; ++i, ++bit_) {
      uint8_t byte = raster_[bit_ / 8];
      value = (value << 1) | ((byte >> (7 - bit_ % 8)) & 1);
    }
    return value;
  }

 private:
  std::span<const uint8_t> raster_;
  uint32_t bits_;
  size_t bit_ = 0;
};

// The bitmap with its header and rows bottom-up; `pixel` gives the RGB bytes of point i (in the
// image's order, first row first), in the file's blue-green-red order.
template <typename Pixel>
std::vector<uint8_t> Bitmap(uint32_t width, uint32_t height, Pixel pixel) {
  // BMP rows are padded to a multiple of 4 bytes: width 5 needs 15 bytes and gets 16. The padding
  // keeps the zero fill of the buffer. With sides of at most 255 the sizes stay far below the
  // 32-bit limit.
  uint32_t stride = (width * 3 + 3) & ~3u;
  uint32_t image = stride * height;
  std::vector<uint8_t> out(kBitmapHeader + image, 0);
  out[0] = 'B';
  out[1] = 'M';
  Put32(out, 2, image + kBitmapHeader);
  Put32(out, 10, kBitmapHeader);
  Put32(out, 14, 40);
  Put32(out, 18, width);
  Put32(out, 22, height);
  Put16(out, 26, 1);
  Put16(out, 28, 24);
  Put32(out, 34, image);
  for (uint32_t y = 0; y < height; ++y) {
    // A positive height in the header means that the bottom row is stored first, so source row 0
    // goes to the end of the buffer.
    uint8_t* row = out.data() + kBitmapHeader + (height - 1 - y) * stride;
    for (uint32_t x = 0; x < width; ++x) {
      auto rgb = pixel();
      row[x * 3] = rgb[2];
      row[x * 3 + 1] = rgb[1];
      row[x * 3 + 2] = rgb[0];
    }
  }
  return out;
}

// Rounds the raster up to whole bytes: 25 one-bit points need 4 bytes. The size is compared with
// the header first, so the subtraction cannot wrap.
bool RasterFits(std::span<const uint8_t> body, size_t header, uint32_t points, uint32_t bits) {
  uint64_t bytes = (static_cast<uint64_t>(points) * bits + 7) / 8;
  return body.size() >= header && body.size() - header >= bytes;
}

}  // namespace

// Reads the first image instance of a record, with two-byte fields high byte first: 0x4F, 0x20
// gives file 0x4F20. Bytes after the tenth are ignored, and an image of length 0 is refused.
std::optional<ImageDescriptor> ParseImageRecord(std::span<const uint8_t> r) {
  if (r.size() < 10) return std::nullopt;
  ImageDescriptor d;
  d.instances = r[0];
  d.width = r[1];
  d.height = r[2];
  d.coding = r[3];
  d.file = static_cast<uint16_t>((r[4] << 8) | r[5]);
  d.offset = static_cast<uint16_t>((r[6] << 8) | r[7]);
  d.length = static_cast<uint16_t>((r[8] << 8) | r[9]);
  if (d.instances < 1 || d.instances > 47 || d.length == 0) return std::nullopt;
  return d;
}

std::optional<uint32_t> ColourInstanceSize(std::span<const uint8_t> h, uint16_t instance_length) {
  if (h.size() < 6) return std::nullopt;
  // The colour table holds 3 bytes per entry and may end after the length given in the record.
  // With length 60, table offset 70 and 16 entries, the end is 70 + 48 = 118, so 118 bytes are
  // read.
  uint32_t clut_end = ((h[4] << 8) | h[5]) + 3u * h[3];
  return std::max<uint32_t>(instance_length, clut_end);
}

std::optional<std::vector<uint8_t>> MonochromeBitmap(std::span<const uint8_t> body) {
  if (body.size() < 2) return std::nullopt;
  uint32_t width = body[0], height = body[1];
  if (width == 0 || height == 0 || !RasterFits(body, 2, width * height, 1)) return std::nullopt;
  PointReader points(body.subspan(2), 1);
  // The lambda is called once per point in raster order, and the reader advances with each call. A
  // set bit becomes white and a clear bit black.
  return Bitmap(width, height, [&] {
    uint8_t v = points.Next() ? 0xFF : 0x00;
    return std::array<uint8_t, 3>{v, v, v};
  });
}

std::optional<std::vector<uint8_t>> ColourBitmap(std::span<const uint8_t> body) {
  if (body.size() < 6) return std::nullopt;
  uint32_t width = body[0], height = body[1], bits = body[2], entries = body[3];
  uint32_t clut = (body[4] << 8) | body[5];
  if (width == 0 || height == 0 || bits == 0 || bits > 8) return std::nullopt;
  // Both the colour table and the raster have to lie inside the body, because the lambda below
  // indexes them without further checks.
  if (clut + 3ull * entries > body.size() || !RasterFits(body, 6, width * height, bits)) return std::nullopt;
  PointReader points(body.subspan(6), bits);
  return Bitmap(width, height, [&] {
    uint32_t v = points.Next();
    // A point value without a table entry is drawn white instead of reading past the table: with 2
    // bits and 3 entries, that is value 3.
    if (v >= entries) return std::array<uint8_t, 3>{0xFF, 0xFF, 0xFF};
    // The table offset counts from the start of the body, including its 6-byte header.
    const uint8_t* c = body.data() + clut + 3 * v;
    return std::array<uint8_t, 3>{c[0], c[1], c[2]};
  });
}

std::u16string IconFilePath(uint32_t record, std::u16string_view folder) {
  std::string n = std::to_string(record);
  // The decimal digits are ASCII, so they can be widened one by one. Record 7 gives a name that
  // ends in 7.bmp.
  return std::u16string(folder) + u"\\" + kIconStem + std::u16string(n.begin(), n.end()) + u".bmp";
}

}  // namespace stk

namespace stk {
namespace {
constexpr uint32_t kPieceBytes = 256;
constexpr uint32_t kReadMs = 15000;
}  // namespace

CStkRilCall::CStkRilCall() = default;
CStkRilCall::~CStkRilCall() = default;

bool CStkRilCall::Init(uint32_t) {
  // Destroys the old connection first; assigning alone would open the new one while the old still
  // exists.
  Deinit();
  call_ = std::make_unique<CRilFunc>(true);
  return call_->Handle() != nullptr;
}

void CStkRilCall::Deinit() { call_.reset(); }

bool CStkRilCall::IsRadioPresent() {
  uint32_t present = 0;
  // A missing connection or a failed query counts as no radio.
  return call_ && call_->Handle() && platform::RIL_GetRadioPresence(call_->Handle(), &present) == 0 && present == 1;
}

std::optional<std::vector<uint8_t>> CStkRilCall::DevSpecific(const ImageRequest& request, uint32_t ms) {
  if (!IsRadioPresent()) return std::nullopt;
  ImageRequest copy = request;
  // The wait takes whole seconds, so 15000 ms becomes 15 and values below 1000 become 0.
  uint32_t r = call_->Await(platform::RIL_DevSpecific(call_->Handle(), &copy, sizeof copy),
                            static_cast<int32_t>(ms / 1000));
  // An empty answer is a failure. ReadImage relies on this: each accepted piece makes its body
  // longer.
  if (r != 0 || call_->ResultData().empty()) return std::nullopt;
  return call_->ResultData();
}

bool CStkImageReader::ReadImage(uint32_t n, const std::filesystem::path& path) {
  ImageRequest record_request;
  record_request.p1 = static_cast<uint8_t>(n);
  record_request.length = 10;
  auto record = DevSpecific(record_request, kReadMs);
  if (!record) return false;
  auto descriptor = ParseImageRecord(*record);
  if (!descriptor) return false;
  uint32_t size = descriptor->length;
  ImageRequest piece;
  piece.file = descriptor->file;
  piece.p2 = 0;
  // A colour image needs its 6-byte header first, because the table position in it decides how
  // many bytes to read.
  if (descriptor->coding == kImageColour) {
    piece.p1 = 0;
    piece.length = 6;
    auto header = DevSpecific(piece, kReadMs);
    if (!header) return false;
    auto wanted = ColourInstanceSize(*header, descriptor->length);
    if (!wanted) return false;
    size = *wanted;
  } else if (descriptor->coding != kImageBasic) {
    return false;
  }
  std::vector<uint8_t> body;
  // A size of 600 is read as 256, 256 and 88 bytes. The limit of 256 rounds keeps the piece number
  // within the byte p1. If the body is still short afterwards, the size checks of the bitmap
  // functions reject it.
  for (uint32_t i = 0; body.size() < size && i < 256; ++i) {
    piece.p1 = static_cast<uint8_t>(i);
    piece.length = std::min<uint32_t>(size - static_cast<uint32_t>(body.size()), kPieceBytes);
    auto bytes = DevSpecific(piece, kReadMs);
    if (!bytes) return false;
    // A longer answer than asked is cut to the piece.
    body.insert(body.end(), bytes->begin(), bytes->begin() + std::min<size_t>(bytes->size(), piece.length));
  }
  auto bitmap = descriptor->coding == kImageBasic ? MonochromeBitmap(body) : ColourBitmap(body);
  if (!bitmap) return false;
  std::error_code ignored;
  // Written under a temporary name and renamed when done, because EnsureIconFile accepts a file
  // that opens as a finished icon.
  std::filesystem::path temporary = path;
  temporary += ".part";
  {
    // The inner block closes the stream before the rename, which Windows can refuse for an open
    // file.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bitmap->data()), static_cast<std::streamsize>(bitmap->size()));
    // This also catches a failed open, since writing to such a stream leaves it in error.
    if (!out) {
      std::filesystem::remove(temporary, ignored);
      return false;
    }
  }
  std::filesystem::rename(temporary, path, ignored);
  return !ignored;
}

bool EnsureIconFile(uint32_t n, CStkImageReader& reader, std::u16string_view cache) {
  auto folder = platform::Device::Current().MapPath(cache);
  auto file = platform::Device::Current().MapPath(IconFilePath(n, cache));
  if (!folder || !file) return false;
  std::error_code ignored;
  // An error here is not reported directly; it shows up when ReadImage cannot write its file.
  std::filesystem::create_directories(*folder, ignored);
  if (std::ifstream(*file, std::ios::binary)) return true;
  return reader.IsRadioPresent() && reader.ReadImage(n, *file);
}

void DeleteIconFiles(std::u16string_view cache) {
  auto folder = platform::Device::Current().MapPath(cache);
  if (!folder) return;
  std::error_code ignored;
  int deleted = 0;
  // Paths are collected first and removed afterwards, so the folder does not change while it is
  // being listed.
  std::vector<std::filesystem::path> doomed;
  for (const auto& entry : std::filesystem::directory_iterator(*folder, ignored)) {
    std::string name = entry.path().filename().string();
    // The counter stands last in the condition, so only matching files count towards the limit of
    // 1000 per call.
    if (name.rfind("STK_EFImg", 0) == 0 && entry.path().extension() == ".bmp" && deleted++ < 1000) {
      doomed.push_back(entry.path());
    }
  }
  for (const auto& path : doomed) std::filesystem::remove(path, ignored);
}

}  // namespace stk
