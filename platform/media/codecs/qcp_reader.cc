// \Windows\qcp_reader.dll: QCELP and EVRC speech in QCP files, indexed whole at open.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/media/audio_readers.h"

// Loads a whole QCP file into memory at open, indexes its packets and then answers from that copy.
// The caller's file table is used only during DrQcpOpenFile. Packets are numbered from 1 and last
// 20 ms each, so times come from plain arithmetic.
struct DrQcpFile {
  std::vector<uint8_t> bytes;
  platform::media::QcpIndex index;
};

namespace {
constexpr uint32_t kPacketMs = 20;
}  // namespace

extern "C" int DrQcpOpenFile(DrQcpFile** out, const WCHAR* name, const ZYLFileOps* table) {
  if (out == nullptr || name == nullptr || table == nullptr || table->fopen == nullptr || table->fseek == nullptr ||
      table->fread == nullptr || table->fclose == nullptr || table->ftell == nullptr) {
    return 1;
  }
  *out = nullptr;
  void* handle = table->fopen(name, u"rb");
  if (handle == nullptr) return 2;
  auto file = std::unique_ptr<DrQcpFile>(new (std::nothrow) DrQcpFile);
  bool read = file != nullptr &&
              platform::media::ReadWholeFile(handle, table->fseek, table->fread, table->ftell, &file->bytes);
  // Closed before the result is tested, so no return path leaves the handle open.
  table->fclose(handle);
  if (!read) return 3;
  std::optional<platform::media::QcpIndex> index = platform::media::IndexQcp(file->bytes.data(), file->bytes.size());
  if (!index) return 4;
  file->index = std::move(*index);
  *out = file.release();
  return 0;
}

// Returns a size, not a status: 0 stands for a null file or one without packets.
extern "C" int DrQcpGetMaxSampleSize(DrQcpFile* file) {
  if (file == nullptr) return 0;
  uint32_t largest = 0;
  for (const auto& packet : file->index.packets) largest = std::max(largest, packet.size);
  return static_cast<int>(largest);
}

extern "C" int DrQcpReadSample(DrQcpFile* file, DrReadRequest* request) {
  if (file == nullptr || request == nullptr || request->buffer == nullptr) return 1;
  if (request->index == 0 || request->index > file->index.packets.size()) return 2;
  const auto& packet = file->index.packets[request->index - 1];
  // A buffer that is too small gets 3 and nothing is copied. On success the length becomes the
  // packet's size.
  if (request->length < packet.size) return 3;
  std::memcpy(request->buffer, file->bytes.data() + packet.offset, packet.size);
  request->length = packet.size;
  return 0;
}

extern "C" int DrQcpCloseFile(DrQcpFile* file) {
  std::unique_ptr<DrQcpFile> owned(file);
  return file == nullptr ? 1 : 0;
}

extern "C" int DrQcpGetMediaDetails(DrQcpFile* file, DrMediaDetails* details) {
  if (file == nullptr || details == nullptr) return 1;
  auto packets = static_cast<uint32_t>(file->index.packets.size());
  *details = DrMediaDetails{packets * kPacketMs, packets, file->index.codec_id};
  return 0;
}

extern "C" int DrQcpGetTimeForSampleNum(DrQcpFile* file, uint32_t index, uint32_t* time_ms) {
  if (file == nullptr || time_ms == nullptr || index == 0 || index > file->index.packets.size()) return 1;
  *time_ms = (index - 1) * kPacketMs;
  return 0;
}

// Rounds down to the packet playing at that time: 45 ms gives 45 / 20 + 1 = 3, which starts at 40
// ms. Times past the end give the last packet.
extern "C" int DrQcpGetSampleNumForTime(DrQcpFile* file, uint32_t time_ms, uint32_t* index) {
  if (file == nullptr || index == nullptr || file->index.packets.empty()) return 1;
  *index = std::min<uint32_t>(time_ms / kPacketMs + 1, static_cast<uint32_t>(file->index.packets.size()));
  return 0;
}
