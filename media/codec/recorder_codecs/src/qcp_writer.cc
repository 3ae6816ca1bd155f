// \Windows\qcp_writer.dll: QCP files (RFC 3625): "RIFF" "QLCM" with "fmt " (the codec and its
// rate map), "vrat" (variable rate, the packet count) and "data" (the packets), 194 bytes before
// the first packet. The sizes are written when the file is finalized.
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "media/codec/recorder_codecs/recorder_codecs.h"

namespace {

// QCELP-13K's codec id as the file stores it.
constexpr uint8_t kQcelp13kGuid[16] = {0x41, 0x6D, 0x7F, 0x5E, 0x15, 0xB1, 0xD0, 0x11,
                                       0xBA, 0x91, 0x00, 0x80, 0x5F, 0xB4, 0xB9, 0x7E};
constexpr size_t kFmtBytes = 150;
constexpr size_t kHeaderBytes = 12 + 8 + kFmtBytes + 8 + 8 + 8;  // RIFF, fmt, vrat, data: 194
constexpr long kRiffSizeAt = 4;
constexpr long kPacketCountAt = 12 + 8 + kFmtBytes + 8 + 4;
constexpr long kDataSizeAt = kHeaderBytes - 4;

struct Writer {
  QcpFileAccess access;
  void* stream = nullptr;
  int sizes[256];  // packet bytes after the rate octet, -1 for an octet the map lacks
  uint32_t packets = 0;
  uint32_t data_bytes = 0;
  bool failed = false;
};

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void PutTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

std::vector<uint8_t> Header(const QcpFormatRecord& f, uint32_t packets, uint32_t data_bytes) {
  std::vector<uint8_t> h;
  PutTag(h, "RIFF");
  Put32(h, static_cast<uint32_t>(kHeaderBytes - 8 + data_bytes + (data_bytes & 1)));
  PutTag(h, "QLCM");
  PutTag(h, "fmt ");
  Put32(h, kFmtBytes);
  h.push_back(static_cast<uint8_t>(f.version));
  h.push_back(0);  // minor version
  h.insert(h.end(), kQcelp13kGuid, kQcelp13kGuid + 16);
  Put16(h, f.codec_version);
  h.insert(h.end(), f.codec_name, f.codec_name + sizeof f.codec_name);
  h.back() = 0;
  Put16(h, f.average_bps);
  Put16(h, f.packet_size);
  Put16(h, f.block_size);
  Put16(h, f.sample_rate);
  Put16(h, f.sample_size);
  const uint32_t rates = f.rate_count > 8 ? 8 : f.rate_count;
  Put32(h, rates);
  for (uint32_t r = 0; r < 8; ++r) {
    h.push_back(r < rates ? f.rate_sizes[r] : 0);
    h.push_back(r < rates ? f.rate_octets[r] : 0);
  }
  h.resize(h.size() + 20, 0);  // reserved
  PutTag(h, "vrat");
  Put32(h, 8);
  Put32(h, f.variable_rate);
  Put32(h, packets);
  PutTag(h, "data");
  Put32(h, data_bytes);
  return h;
}

bool WriteAll(Writer* w, const void* bytes, size_t size) {
  return w->access.write(bytes, 1, size, w->stream) == size;
}

bool Patch(Writer* w, long at, uint32_t value) {
  const uint8_t le[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                         static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return w->access.seek(w->stream, at, SEEK_SET) == 0 && WriteAll(w, le, 4);
}

}  // namespace

extern "C" {

int DrQcpCreateFile(void** writer, const char* path, const QcpFormatRecord* format, const QcpFileAccess* access) {
  if (writer == nullptr) return -1;
  *writer = nullptr;
  if (path == nullptr || format == nullptr || access == nullptr || access->open == nullptr ||
      access->seek == nullptr || access->write == nullptr || access->close == nullptr ||
      std::strlen(path) >= 260) {
    return -1;
  }
  auto* w = new (std::nothrow) Writer{};
  if (w == nullptr) return -1;
  w->access = *access;
  std::fill(std::begin(w->sizes), std::end(w->sizes), -1);
  for (uint32_t r = 0; r < format->rate_count && r < 8; ++r) w->sizes[format->rate_octets[r]] = format->rate_sizes[r];
  w->stream = access->open(path, "wb");
  if (w->stream == nullptr) {
    delete w;
    return -1;
  }
  const std::vector<uint8_t> header = Header(*format, 0, 0);
  if (!WriteAll(w, header.data(), header.size())) {
    access->close(w->stream);
    delete w;
    return -1;
  }
  // The counts are patched in at the end; the record is needed for nothing else.
  *writer = w;
  return 0;
}

int DrQcpWriteSample(void* writer, const uint8_t* packet) {
  auto* w = static_cast<Writer*>(writer);
  if (w == nullptr || packet == nullptr || w->failed) return -1;
  const int size = w->sizes[packet[0]];
  if (size < 0) return -1;
  if (!WriteAll(w, packet, static_cast<size_t>(size) + 1)) {
    w->failed = true;
    return -1;
  }
  ++w->packets;
  w->data_bytes += static_cast<uint32_t>(size) + 1;
  return 0;
}

int DrQcpFinalizeFile(void* writer) {
  auto* w = static_cast<Writer*>(writer);
  if (w == nullptr) return -1;
  bool ok = true;
  // RIFF chunks are padded to an even size.
  if (!w->failed && (w->data_bytes & 1) != 0) {
    const uint8_t pad = 0;
    ok = WriteAll(w, &pad, 1);
  }
  ok = Patch(w, kRiffSizeAt, static_cast<uint32_t>(kHeaderBytes - 8 + w->data_bytes + (w->data_bytes & 1))) && ok;
  ok = Patch(w, kPacketCountAt, w->packets) && ok;
  ok = Patch(w, kDataSizeAt, w->data_bytes) && ok;
  ok = w->access.close(w->stream) == 0 && ok;
  delete w;
  return ok ? 0 : -1;
}

}  // extern "C"
