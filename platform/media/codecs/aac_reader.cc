// \Windows\aac_reader.dll: ADTS AAC files, indexed whole at open, with the texts of an ID3v2 tag
// in front of the stream.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/media/audio_readers.h"

// Holds the whole file. The frames of the index are offsets into bytes, so bytes must stay
// unchanged while the index is in use.
struct DrAacFile {
  std::vector<uint8_t> bytes;
  platform::media::AdtsIndex index;
  // Length of the tag in front of the audio; 0 makes PopulateId3Info report that there is none.
  size_t tag_bytes = 0;
};

namespace {

constexpr uint32_t kSamplesPerFrame = 1024;

// Rounded down to whole milliseconds: at 44100 Hz, 1024000 / 44100 gives 23. An unknown rate gives
// 0, which callers must not divide by.
uint32_t FrameMs(const DrAacFile& file) {
  uint32_t rate = platform::media::AdtsSampleRate(file.index.sample_rate_index);
  return rate == 0 ? 0 : kSamplesPerFrame * 1000 / rate;
}

// The text of an ID3v2 text frame body after its encoding byte.
std::u16string DecodeText(uint8_t encoding, const uint8_t* data, size_t size) {
  std::u16string text;
  // Both are UTF-16: 1 starts with a byte order mark, 2 is big-endian without one.
  if (encoding == 1 || encoding == 2) {
    bool big = encoding == 2;
    size_t at = 0;
    if (encoding == 1 && size >= 2) {
      big = data[0] == 0xFE && data[1] == 0xFF;
      at = 2;
    }
    // Ends at a zero unit; an odd byte left at the end is ignored.
    for (; at + 1 < size; at += 2) {
      auto unit = static_cast<char16_t>(big ? (data[at] << 8) | data[at + 1] : data[at] | (data[at + 1] << 8));
      if (unit == 0) break;
      text.push_back(unit);
    }
    return text;
  }
  if (encoding == 3) {
    // UTF-8, decoded for the basic plane; a malformed sequence ends the text.
    for (size_t at = 0; at < size && data[at] != 0;) {
      uint8_t b = data[at];
      if (b < 0x80) {
        text.push_back(b);
        at += 1;
      } else if ((b & 0xE0) == 0xC0 && at + 1 < size) {
        // Five bits of the lead byte and six of the next: C3 A9 gives 3 << 6 | 29 hex = E9 hex.
        text.push_back(static_cast<char16_t>(((b & 0x1F) << 6) | (data[at + 1] & 0x3F)));
        at += 2;
      } else if ((b & 0xF0) == 0xE0 && at + 2 < size) {
        text.push_back(static_cast<char16_t>(((b & 0x0F) << 12) | ((data[at + 1] & 0x3F) << 6) | (data[at + 2] & 0x3F)));
        at += 3;
      } else {
        // Four-byte sequences land here too, as they lie outside the basic plane. The text decoded
        // so far is kept.
        break;
      }
    }
    return text;
  }
  // ISO-8859-1, where each byte value is its own code point; unknown encodings are read the same
  // way.
  for (size_t at = 0; at < size && data[at] != 0; ++at) text.push_back(data[at]);
  return text;
}

// Skips a terminated text of `encoding` (one or two zero bytes); returns the offset after it.
size_t SkipTerminated(uint8_t encoding, const uint8_t* data, size_t size) {
  size_t at = 0;
  if (encoding == 1 || encoding == 2) {
    while (at + 1 < size && (data[at] != 0 || data[at + 1] != 0)) at += 2;
    // Clamped so that a text without a terminator yields size, leaving callers a remaining length
    // of 0 instead of one that wraps. Steps of two keep the zero test on unit boundaries.
    return std::min(at + 2, size);
  }
  while (at < size && data[at] != 0) ++at;
  return std::min(at + 1, size);
}

// Each text of a record is its own allocation, freed by the record's release function.
void ReleaseTexts(DrId3Record* record) {
  if (record == nullptr) return;
  for (const WCHAR*& text : record->text) {
    delete[] text;
    // Nulled so that releasing the same record twice frees nothing twice.
    text = nullptr;
  }
}

// Gives the slot in DrId3Record's text array, or -1 for a frame that is not kept. Exactly four
// bytes are compared because an id in the tag has no terminator. TYER and TDRC share slot 5, as
// ID3v2.4 replaced the one with the other.
int WordOf(const char* id) {
  static constexpr std::pair<const char*, int> kWords[] = {
      {"TIT2", 0}, {"TPE1", 1}, {"TPE2", 2}, {"TALB", 3}, {"COMM", 4}, {"TYER", 5},
      {"TDRC", 5}, {"TCON", 6}, {"TRCK", 7}, {"TCOM", 8}, {"TCOP", 9}, {"WXXX", 10}};
  for (const auto& [name, word] : kWords) {
    if (std::memcmp(id, name, 4) == 0) return word;
  }
  return -1;
}

}  // namespace

extern "C" int gDrAacRdrOpenFile(DrAacFile** out, const WCHAR* name, const DrAacOpenParams* params) {
  if (out == nullptr || name == nullptr || params == nullptr || params->table == nullptr) return 1;
  const DrFileTable& table = *params->table;
  if (table.fopen == nullptr || table.fseek == nullptr || table.fread == nullptr || table.fclose == nullptr ||
      table.ftell == nullptr) {
    return 1;
  }
  *out = nullptr;
  void* handle = table.fopen(name, u"rb");
  if (handle == nullptr) return 2;
  auto file = std::unique_ptr<DrAacFile>(new (std::nothrow) DrAacFile);
  // A failed allocation is folded into the read result, so the handle is closed on that path as
  // well.
  bool read = file != nullptr &&
              platform::media::ReadWholeFile(handle, table.fseek, table.fread, table.ftell, &file->bytes);
  table.fclose(handle);
  if (!read) return 3;
  file->tag_bytes = platform::media::Id3TagBytes(file->bytes.data(), file->bytes.size());
  // The tag header can claim more bytes than the file has; passing this check lets PopulateId3Info
  // trust tag_bytes as its limit.
  if (file->tag_bytes > file->bytes.size()) return 4;
  std::optional<platform::media::AdtsIndex> index =
      platform::media::IndexAdts(file->bytes.data(), file->bytes.size(), file->tag_bytes);
  if (!index) return 4;
  file->index = std::move(*index);
  *out = file.release();
  return 0;
}

extern "C" int gDrAacRdrGetMaxSampleSize(DrAacFile* file) {
  if (file == nullptr) return 0;
  uint32_t largest = 0;
  // A buffer of this size is enough for gDrAacRdrReadSample on any frame.
  for (const auto& frame : file->index.frames) largest = std::max(largest, frame.size);
  return static_cast<int>(largest);
}

extern "C" int gDrAacRdrReadSample(DrAacFile* file, DrReadRequest* request) {
  if (file == nullptr || request == nullptr || request->buffer == nullptr) return 1;
  // Samples are numbered from 1, so 0 is refused before the subtraction below.
  if (request->index == 0 || request->index > file->index.frames.size()) return 2;
  const auto& frame = file->index.frames[request->index - 1];
  // length is the buffer's capacity on entry and the frame's size on success; it is left alone
  // when the buffer is too small.
  if (request->length < frame.size) return 3;
  std::memcpy(request->buffer, file->bytes.data() + frame.offset, frame.size);
  request->length = frame.size;
  return 0;
}

extern "C" int gDrAacRdrCloseFile(DrAacFile* file) {
  std::unique_ptr<DrAacFile> owned(file);
  return file == nullptr ? 1 : 0;
}

extern "C" int gDrAacRdrGetMediaDetails(DrAacFile* file, DrMediaDetails* details) {
  if (file == nullptr || details == nullptr) return 1;
  // The product below is taken in 64 bits, since frames * 1024000 passes 32 bits from 4195 frames
  // on. 1000 frames at 44100 Hz last 23219 ms.
  auto frames = static_cast<uint32_t>(file->index.frames.size());
  uint32_t rate = platform::media::AdtsSampleRate(file->index.sample_rate_index);
  *details = DrMediaDetails{static_cast<uint32_t>(uint64_t{frames} * kSamplesPerFrame * 1000 / rate), frames, 0};
  return 0;
}

extern "C" int gDrAacRdrGetTimeForSampleNum(DrAacFile* file, uint32_t index, uint32_t* time_ms) {
  // Sample 1 starts at 0; at 23 ms a frame, sample 3 starts at 46.
  if (file == nullptr || time_ms == nullptr || index == 0 || index > file->index.frames.size()) return 1;
  *time_ms = (index - 1) * FrameMs(*file);
  return 0;
}

extern "C" int gDrAacRdrGetSampleNumForTime(DrAacFile* file, uint32_t time_ms, uint32_t* index) {
  // The FrameMs test prevents a division by zero. At 23 ms a frame, time 50 gives 50 / 23 + 1 = 3,
  // and times past the end give the last sample.
  if (file == nullptr || index == nullptr || file->index.frames.empty() || FrameMs(*file) == 0) return 1;
  *index = std::min<uint32_t>(time_ms / FrameMs(*file) + 1, static_cast<uint32_t>(file->index.frames.size()));
  return 0;
}

extern "C" int gDrAacRdrGetHeader(DrAacFile* file, uint8_t* buffer, DrAacHeaderRecord* record) {
  if (file == nullptr || buffer == nullptr || record == nullptr || record->size < 2) return 1;
  const auto& index = file->index;
  // Writes a two-byte AudioSpecificConfig, the rate index split across both bytes. Object type 2,
  // index 4 and two channels give 12 10 hex.
  buffer[0] = static_cast<uint8_t>(index.object_type << 3 | index.sample_rate_index >> 1);
  buffer[1] = static_cast<uint8_t>((index.sample_rate_index & 1) << 7 | index.channel_config << 3);
  // The earlier check for a size of at least 2 keeps this subtraction from wrapping.
  std::memset(buffer + 2, 0, record->size - 2);
  return 0;
}

extern "C" int PopulateId3Info(DrAacFile* file, DrId3Record* record) {
  if (file == nullptr || record == nullptr) return 1;
  *record = DrId3Record{};
  if (file->tag_bytes == 0) return 2;
  const uint8_t* tag = file->bytes.data();
  const uint8_t version = tag[3];
  // Only these versions have the ten-byte frame headers the loop below reads.
  if (version != 3 && version != 4) return 3;
  std::u16string texts[11];
  size_t at = 10;
  while (at + 10 <= file->tag_bytes) {
    const uint8_t* frame = tag + at;
    // A zero where an id should start marks the tag's padding.
    if (frame[0] == 0) break;
    // Version 4 stores seven bits per byte, version 3 plain bytes: 00 00 02 01 is 257 in the first
    // and 513 in the second.
    size_t size = version == 4 ? (size_t{frame[4] & 0x7Fu} << 21) | (size_t{frame[5] & 0x7Fu} << 14) |
                                     (size_t{frame[6] & 0x7Fu} << 7) | size_t{frame[7] & 0x7Fu}
                               : (size_t{frame[4]} << 24) | (size_t{frame[5]} << 16) | (size_t{frame[6]} << 8) | frame[7];
    // Compared by subtraction, which the loop condition keeps from going below zero; adding a huge
    // size to at could overflow.
    if (size > file->tag_bytes - at - 10) break;
    const uint8_t* body = frame + 10;
    int word = WordOf(reinterpret_cast<const char*>(frame));
    const bool user_text = std::memcmp(frame, "TXXX", 4) == 0;
    if ((word >= 0 || user_text) && size >= 1) {
      uint8_t encoding = body[0];
      const uint8_t* text = body + 1;
      size_t length = size - 1;
      if (user_text) {
        // A user text whose description is "comment" (as ffmpeg writes comments) is the comment.
        std::u16string description = DecodeText(encoding, text, length);
        size_t skip = SkipTerminated(encoding, text, length);
        text += skip;
        length -= skip;
        word = description == u"comment" || description == u"COMMENT" ? 4 : -1;
      } else if (word == 4) {
        // COMM: language, then a terminated description, then the text.
        if (length < 3) {
          length = 0;
        } else {
          size_t skip = 3 + SkipTerminated(encoding, text + 3, length - 3);
          text += skip;
          length -= skip;
        }
      } else if (word == 10) {
        // WXXX: a terminated description, then the URL in ISO-8859-1.
        size_t skip = SkipTerminated(encoding, text, length);
        text += skip;
        length -= skip;
        // The encoding byte covers only the description, so it is replaced before the URL is
        // decoded.
        encoding = 0;
      }
      // A later frame for the same slot replaces the earlier text.
      if (word >= 0) texts[word] = DecodeText(encoding, text, length);
    }
    at += 10 + size;
  }
  record->release = ReleaseTexts;
  for (int i = 0; i < 11; ++i) {
    // A slot without text keeps its null pointer.
    if (texts[i].empty()) continue;
    auto* copy = new (std::nothrow) WCHAR[texts[i].size() + 1];
    if (copy == nullptr) {
      // Frees the copies made so far, so a failed call leaves no text in the record.
      ReleaseTexts(record);
      return 4;
    }
    std::memcpy(copy, texts[i].c_str(), (texts[i].size() + 1) * sizeof(WCHAR));
    record->text[i] = copy;
  }
  return 0;
}
