// \Windows\amr_reader.dll: AMR and AMR-WB storage files, indexed whole at open.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/media/audio_readers.h"

// Holds the whole file; frames in the index are offsets into bytes, so the two must stay together.
struct DrAmrFile {
  std::vector<uint8_t> bytes;
  platform::media::AmrIndex index;
};

namespace {
// Narrow-band and wide-band speech frames both last 20 ms, so times and sample numbers convert
// without a sample rate.
constexpr uint32_t kFrameMs = 20;
}  // namespace

extern "C" int gDrAmrOpenFile(DrAmrFile** out, const WCHAR* name, const DrFileTable* table) {
  if (out == nullptr || name == nullptr || table == nullptr || table->fopen == nullptr || table->fseek == nullptr ||
      table->fread == nullptr || table->fclose == nullptr || table->ftell == nullptr) {
    return 1;
  }
  *out = nullptr;
  void* handle = table->fopen(name, u"rb");
  if (handle == nullptr) return 2;
  auto file = std::unique_ptr<DrAmrFile>(new (std::nothrow) DrAmrFile);
  // A failed allocation counts as a failed read, so the handle is still closed before returning 3.
  bool read = file != nullptr &&
              platform::media::ReadWholeFile(handle, table->fseek, table->fread, table->ftell, &file->bytes);
  table->fclose(handle);
  if (!read) return 3;
  std::optional<platform::media::AmrIndex> index = platform::media::IndexAmr(file->bytes.data(), file->bytes.size());
  if (!index) return 4;
  // Reached only with a valid index; on the earlier failures the unique_ptr frees the file and the
  // caller's pointer stays null.
  file->index = std::move(*index);
  *out = file.release();
  return 0;
}

extern "C" int gDrAmrGetMaxSampleSize(DrAmrFile* file) {
  if (file == nullptr) return 0;
  // Stays 0 for a file without frames, the same answer as for a null file.
  uint32_t largest = 0;
  for (const platform::media::AmrFrame& frame : file->index.frames) largest = std::max(largest, frame.size);
  return static_cast<int>(largest);
}

extern "C" int gDrAmrReadSample(DrAmrFile* file, DrReadRequest* request) {
  if (file == nullptr || request == nullptr || request->buffer == nullptr) return 1;
  // Numbers start at 1, so the last valid one equals the frame count.
  if (request->index == 0 || request->index > file->index.frames.size()) return 2;
  const platform::media::AmrFrame& frame = file->index.frames[request->index - 1];
  // Nothing is copied or changed when the buffer is too small. On success length turns from the
  // capacity into the bytes copied.
  if (request->length < frame.size) return 3;
  std::memcpy(request->buffer, file->bytes.data() + frame.offset, frame.size);
  request->length = frame.size;
  return 0;
}

extern "C" int gDrAmrCloseFile(DrAmrFile* file) {
  // Takes ownership back from the caller, so the file is deleted on return and the pointer must
  // not be used again.
  std::unique_ptr<DrAmrFile> owned(file);
  return file == nullptr ? 1 : 0;
}

extern "C" int gDrAmrGetMediaDetails(DrAmrFile* file, DrMediaDetails* details) {
  if (file == nullptr || details == nullptr) return 1;
  auto frames = static_cast<uint32_t>(file->index.frames.size());
  *details = DrMediaDetails{frames * kFrameMs, frames,
                            file->index.wide ? kDrCodecAmrWb : kDrCodecAmrNb};
  return 0;
}

extern "C" int gDrAmrGetTimeForSampleNum(DrAmrFile* file, uint32_t index, uint32_t* time_ms) {
  // Sample 1 starts at 0 ms and sample 4 at 60.
  if (file == nullptr || time_ms == nullptr || index == 0 || index > file->index.frames.size()) return 1;
  *time_ms = (index - 1) * kFrameMs;
  return 0;
}

extern "C" int gDrAmrGetSampleNumForTime(DrAmrFile* file, uint32_t time_ms, uint32_t* index) {
  // The clamp below needs at least one frame, or it would give sample 0. Time 45 gives 45 / 20 + 1
  // = 3; times past the end give the last sample.
  if (file == nullptr || index == nullptr || file->index.frames.empty()) return 1;
  *index = std::min<uint32_t>(time_ms / kFrameMs + 1,
                              static_cast<uint32_t>(file->index.frames.size()));
  return 0;
}
