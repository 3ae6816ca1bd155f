// Hand-made boxes for the reader's tests: a byte writer, boxes, and a whole one-track clip
// whose tables, edits and sample entry each test shapes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace mp4test {

using Bytes = std::vector<uint8_t>;

// Keeps the low byte and drops the rest. The wider writers call down to it with the high part
// first, which gives the big-endian order MP4 uses: Put16 of 0x1234 appends 12 34.
inline void Put8(Bytes& b, uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
inline void Put16(Bytes& b, uint32_t v) { Put8(b, v >> 8); Put8(b, v); }
inline void Put32(Bytes& b, uint32_t v) { Put16(b, v >> 16); Put16(b, v); }
inline void Put64(Bytes& b, uint64_t v) { Put32(b, static_cast<uint32_t>(v >> 32)); Put32(b, static_cast<uint32_t>(v)); }
// Copies exactly four characters without a terminator, so the text must have at least four.
inline void PutType(Bytes& b, const char* t) { b.insert(b.end(), t, t + 4); }
inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) Append(out, p);
  return out;
}

// A box with its size field computed, or forced to `size` when given.
inline Bytes Box(const char* type, const Bytes& body, int64_t size = -1) {
  Bytes b;
  // The size field counts its own 8-byte header: a 10-byte body gives 18. Any `size` from 0 up is
  // written as given, which lets a test make a box that lies about its length; the body is still
  // appended whole.
  Put32(b, size >= 0 ? static_cast<uint32_t>(size) : static_cast<uint32_t>(body.size() + 8));
  PutType(b, type);
  Append(b, body);
  return b;
}

inline Bytes Full(const char* type, uint8_t version, uint32_t flags, const Bytes& body) {
  Bytes b;
  // The version takes the top byte and the flags the lower 24 bits, so version 1 with flags 7
  // becomes 01 00 00 07. Larger flags would run into the version.
  Put32(b, static_cast<uint32_t>(version) << 24 | flags);
  Append(b, body);
  return Box(type, b);
}

inline Bytes Zeros(size_t n) { return Bytes(n, 0); }

// One elst entry. By the MP4 format the duration counts in movie ticks and the media time in media
// ticks, where -1 marks an empty edit; hence the signed type.
struct Edit {
  uint64_t duration;
  int64_t media_time;
};

// The defaults fit together: four samples of 100 ticks at 1000 ticks a second last 400 ms and lie
// in two chunks of two. Nothing checks this after a change, so a test that alters the number of
// `sizes` has to adapt `stts` itself, unless a mismatch is what it wants.
struct Clip {
  uint32_t movie_time_scale = 1000;
  uint32_t media_time_scale = 1000;
  uint32_t track_id = 1;
  std::vector<std::pair<uint32_t, uint32_t>> stts{{4, 100}};  // count, delta
  std::vector<std::pair<uint32_t, uint32_t>> ctts;            // count, offset
  std::vector<uint32_t> sizes{10, 20, 30, 40};                // one per sample
  uint32_t default_size = 0;                                  // with it, `sizes` only counts
  std::vector<uint32_t> sync;                                 // stss entries
  // A missing box and an empty one differ: without stss, MP4 counts every sample as a sync sample.
  // `sync` has no effect while this is false.
  bool stss = false;                                          // write a stss box (may be empty)
  std::vector<std::array<uint32_t, 3>> stsc{{1, 2, 1}};       // first chunk, per chunk, index
  std::vector<Edit> edits;
  bool version1 = false;
  const char* handler = "vide";
  Bytes sample_entries;  // the stsd entries; an "s263" entry when empty
  bool moov_first = false;
};

inline Bytes S263Entry(uint16_t width = 176, uint16_t height = 144, const Bytes& d263 = {}) {
  // The fixed part of a visual sample entry comes to 6 + 2 + 16 + 2 + 2 + 50 = 78 bytes, and
  // readers look for child boxes right behind it, so the zero runs must keep their lengths.
  Bytes e = Zeros(6);
  Put16(e, 1);
  Append(e, Zeros(16));
  Put16(e, width);
  Put16(e, height);
  Append(e, Zeros(50));
  if (d263.empty()) {
    Bytes d;
    PutType(d, "ZYL ");
    Put8(d, 0);
    Put8(d, 10);
    Put8(d, 0);
    Append(e, Box("d263", d));
  } else {
    // The caller's bytes stand in for the whole child box and must bring their own size and type.
    Append(e, d263);
  }
  return Box("s263", e);
}

// The samples of each chunk, from the stsc runs, until every sample has a chunk.
inline std::vector<uint32_t> ChunkSizes(const Clip& c) {
  std::vector<uint32_t> per_chunk;
  uint32_t left = static_cast<uint32_t>(c.sizes.size());
  for (size_t k = 0; k < c.stsc.size() && left > 0; ++k) {
    const uint32_t per = c.stsc[k][1];
    const bool last = k + 1 == c.stsc.size();
    // The last run goes on until the samples run out, rounded up: 5 samples at 2 per chunk give (5
    // + 2 - 1) / 2 = 3 chunks of 2, 2 and 1. With 0 per chunk it yields no chunks, which avoids a
    // division by zero. Earlier runs end where the next one starts, so first-chunk numbers have to
    // rise or the unsigned difference wraps.
    uint32_t chunks = last ? (per == 0 ? 0 : (left + per - 1) / per) : c.stsc[k + 1][0] - c.stsc[k][0];
    for (uint32_t i = 0; i < chunks && left > 0; ++i) {
      const uint32_t n = std::min(per, left);
      per_chunk.push_back(n);
      left -= n;
    }
  }
  return per_chunk;
}

// The fill byte for a sample number counted from 1: 8, 15, 22 and so on. Since 7 is odd, the
// values repeat only after 256 samples, so neighbouring samples can be told apart.
inline uint8_t SampleByte(uint32_t sample) { return static_cast<uint8_t>(sample * 7 + 1); }

// Boxes are put together from the inside out, because each size field needs the finished body. The
// length of the result depends on the number of chunk offsets and not on their values, which
// MakeClip relies on.
inline Bytes Moov(const Clip& c, const std::vector<uint32_t>& chunk_offsets) {
  const bool v1 = c.version1;
  uint64_t duration = 0;
  // Four samples of 100 ticks give 400. The same sum goes into mvhd, tkhd and mdhd, with no
  // conversion between the movie and media time scales.
  for (auto [n, d] : c.stts) duration += static_cast<uint64_t>(n) * d;
  Bytes mvhd;
  if (v1) { Put64(mvhd, 1); Put64(mvhd, 2); Put32(mvhd, c.movie_time_scale); Put64(mvhd, duration); }
  else { Put32(mvhd, 1); Put32(mvhd, 2); Put32(mvhd, c.movie_time_scale); Put32(mvhd, static_cast<uint32_t>(duration)); }
  Put32(mvhd, 0x10000); Put16(mvhd, 0x100); Append(mvhd, Zeros(10 + 36 + 24)); Put32(mvhd, 2);
  Bytes tkhd;
  if (v1) { Put64(tkhd, 3); Put64(tkhd, 4); Put32(tkhd, c.track_id); Put32(tkhd, 0); Put64(tkhd, duration); }
  else { Put32(tkhd, 3); Put32(tkhd, 4); Put32(tkhd, c.track_id); Put32(tkhd, 0); Put32(tkhd, static_cast<uint32_t>(duration)); }
  Append(tkhd, Zeros(8)); Put16(tkhd, 0); Put16(tkhd, 0); Put16(tkhd, 0); Put16(tkhd, 0);
  // Width and height are 16.16 fixed point, hence the shift. They stay 176 x 144 whatever the
  // sample entry says.
  Append(tkhd, Zeros(36)); Put32(tkhd, 176 << 16); Put32(tkhd, 144 << 16);
  Bytes mdhd;
  if (v1) { Put64(mdhd, 5); Put64(mdhd, 6); Put32(mdhd, c.media_time_scale); Put64(mdhd, duration); }
  else { Put32(mdhd, 5); Put32(mdhd, 6); Put32(mdhd, c.media_time_scale); Put32(mdhd, static_cast<uint32_t>(duration)); }
  Put16(mdhd, 0x55C4); Put16(mdhd, 0);
  Bytes hdlr = Zeros(4);
  PutType(hdlr, c.handler);
  Append(hdlr, Zeros(13));
  Bytes stsd;
  Bytes entries = c.sample_entries.empty() ? S263Entry() : c.sample_entries;
  Put32(stsd, 1);
  Append(stsd, entries);
  Bytes stts;
  Put32(stts, static_cast<uint32_t>(c.stts.size()));
  for (auto [n, d] : c.stts) { Put32(stts, n); Put32(stts, d); }
  Bytes stsz;
  Put32(stsz, c.default_size);
  Put32(stsz, static_cast<uint32_t>(c.sizes.size()));
  // With a default size the MP4 format has no table here, just the count, so the entries must be
  // left out.
  if (c.default_size == 0) for (uint32_t s : c.sizes) Put32(stsz, s);
  Bytes stsc;
  Put32(stsc, static_cast<uint32_t>(c.stsc.size()));
  for (auto& e : c.stsc) { Put32(stsc, e[0]); Put32(stsc, e[1]); Put32(stsc, e[2]); }
  Bytes stco;
  Put32(stco, static_cast<uint32_t>(chunk_offsets.size()));
  for (uint32_t o : chunk_offsets) Put32(stco, o);
  Bytes stbl = Cat({Full("stsd", 0, 0, stsd), Full("stts", 0, 0, stts), Full("stsz", 0, 0, stsz),
                    Full("stsc", 0, 0, stsc), Full("stco", 0, 0, stco)});
  if (!c.ctts.empty()) {
    Bytes ctts;
    Put32(ctts, static_cast<uint32_t>(c.ctts.size()));
    for (auto [n, o] : c.ctts) { Put32(ctts, n); Put32(ctts, o); }
    Append(stbl, Full("ctts", 0, 0, ctts));
  }
  if (c.stss) {
    Bytes stss;
    Put32(stss, static_cast<uint32_t>(c.sync.size()));
    for (uint32_t s : c.sync) Put32(stss, s);
    Append(stbl, Full("stss", 0, 0, stss));
  }
  // Flag 1 says the media data is in this same file, so the box needs no location.
  Bytes url = Full("url ", 0, 1, {});
  Bytes dref;
  Put32(dref, 1);
  Append(dref, url);
  Bytes minf = Cat({Full("vmhd", 0, 1, Zeros(8)), Box("dinf", Full("dref", 0, 0, dref)), Box("stbl", stbl)});
  Bytes mdia = Cat({Full("mdhd", v1 ? 1 : 0, 0, mdhd), Full("hdlr", 0, 0, hdlr), Box("minf", minf)});
  Bytes trak = Full("tkhd", v1 ? 1 : 0, 7, tkhd);
  if (!c.edits.empty()) {
    Bytes elst;
    Put32(elst, static_cast<uint32_t>(c.edits.size()));
    for (const Edit& e : c.edits) {
      // Version 1 widens both fields to 64 bits; in version 0 a media time of -1 is cut to
      // FFFFFFFF, which is still -1 in 32 bits.
      if (v1) { Put64(elst, e.duration); Put64(elst, static_cast<uint64_t>(e.media_time)); }
      else { Put32(elst, static_cast<uint32_t>(e.duration)); Put32(elst, static_cast<uint32_t>(e.media_time)); }
      Put16(elst, 1); Put16(elst, 0);
    }
    Append(trak, Box("edts", Full("elst", v1 ? 1 : 0, 0, elst)));
  }
  Append(trak, Box("mdia", mdia));
  return Box("moov", Cat({Full("mvhd", v1 ? 1 : 0, 0, mvhd), Box("trak", trak)}));
}

// ftyp, then mdat and moov in the clip's order, the chunk offsets pointing into mdat.
inline Bytes MakeClip(const Clip& c) {
  Bytes ftyp;
  PutType(ftyp, "3gp4");
  Put32(ftyp, 0x200);
  PutType(ftyp, "3gp4");
  const Bytes ftyp_box = Box("ftyp", ftyp);
  Bytes data;
  std::vector<uint32_t> relative;
  uint32_t sample = 1;
  // Samples that no chunk covers get no bytes in mdat, although stsz still lists them.
  for (uint32_t n : ChunkSizes(c)) {
    relative.push_back(static_cast<uint32_t>(data.size()));
    for (uint32_t i = 0; i < n; ++i, ++sample) {
      const uint32_t size = c.default_size != 0 ? c.default_size : c.sizes[sample - 1];
      data.insert(data.end(), size, SampleByte(sample));
    }
  }
  const Bytes mdat = Box("mdat", data);
  // The moov size does not depend on the offsets' values, so measure it first.
  const size_t moov_size = Moov(c, relative).size();
  // The last 8 bytes are the mdat header. In the default clip ftyp takes 20, so the first chunk
  // starts at 28 and the second, after samples of 10 and 20 bytes, at 58. With moov first, its
  // size shifts both.
  const size_t data_start = ftyp_box.size() + (c.moov_first ? moov_size : 0) + 8;
  std::vector<uint32_t> offsets;
  for (uint32_t r : relative) offsets.push_back(static_cast<uint32_t>(data_start + r));
  const Bytes moov = Moov(c, offsets);
  return c.moov_first ? Cat({ftyp_box, moov, mdat}) : Cat({ftyp_box, mdat, moov});
}

inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace mp4test
