// One pass over a clip with sequential reads and relative seeks. Every size comes from the file,
// so each box is checked against its parent before it is read, a body that claims more bytes
// than the file still holds is refused before anything is allocated, and slot counts are bounded
// by what the box can hold. A failed open leaves nothing allocated: the tree is owned by the
// boxes built so far and goes away with them.
#include <algorithm>
#include <cstring>
#include <functional>

#include "media/manager/mp4/box.h"
#include "media/manager/mp4/src/bytes.h"

// Compares exactly four bytes and no terminator, so padding counts: "url " needs its space.
bool MP4Box::Is(const char* four) const { return std::memcmp(type, four, 4) == 0; }

// The data is a name, a zero byte, then a location. Without a zero byte all of it is the name.
std::string MP4UrnRecord::Name() const {
  const auto zero = std::find(data.begin(), data.end(), 0);
  return std::string(data.begin(), zero);
}

std::string MP4UrnRecord::Location() const {
  auto zero = std::find(data.begin(), data.end(), 0);
  // No separator means no location; returning here also keeps zero + 1 from stepping past the end.
  if (zero == data.end()) return {};
  return std::string(zero + 1, data.end());
}

namespace {

using mp4::detail::BE16;
using mp4::detail::BE32;
using mp4::detail::BE64;

// Keeps its own count of the file position, so bounds can be checked without asking the file.
// Whatever moves the stream has to go through Read or SeekTo, or the next relative seek lands in
// the wrong place.
class Reader {
 public:
  Reader(OSAL_File* file, uint64_t file_size) : file_(file), file_size_(file_size) {}

  uint64_t Position() const { return position_; }

  int Read(void* out, uint64_t count) {
    if (count == 0) return mp4::kOk;
    // SeekTo can leave position_ beyond the end of the file. The std::min then makes the remainder
    // 0 instead of letting the unsigned subtraction wrap: at position 120 of a 100-byte file, 100
    // - 100 leaves nothing to read and the call fails.
    if (count > file_size_ - std::min(position_, file_size_)) return mp4::kReadFailed;
    const long n = OSAL_FileRead(file_, out, count);
    if (n < 0 || static_cast<uint64_t>(n) != count) return mp4::kReadFailed;
    position_ += count;
    return mp4::kOk;
  }

  // A body of `count` bytes that the file may not hold: checked before the buffer is made.
  int ReadBytes(std::vector<uint8_t>& out, uint64_t count) {
    if (count > file_size_ - std::min(position_, file_size_)) return mp4::kReadFailed;
    out.resize(count);
    return Read(out.data(), count);
  }

  int SeekTo(uint64_t position) {
    if (position == position_) return mp4::kOk;
    // Signed, so a target behind the current position gives a negative step.
    const int64_t delta = static_cast<int64_t>(position) - static_cast<int64_t>(position_);
    if (OSAL_FileSeek(file_, static_cast<long>(delta), 1) != 0) return mp4::kSeekFailed;
    position_ = position;
    return mp4::kOk;
  }

 private:
  OSAL_File* file_;
  uint64_t file_size_;
  uint64_t position_ = 0;
};

struct Header {
  uint32_t size;
  char type[4];
};

// Passes the size on as stored. Each caller has to refuse a value below 8 before subtracting the
// header from it.
int ReadHeader(Reader& r, Header* h) {
  uint8_t bytes[8];
  if (int rc = r.Read(bytes, 8); rc != 0) return rc;
  h->size = BE32(bytes);
  std::memcpy(h->type, bytes + 4, 4);
  return mp4::kOk;
}

// Fills in the header fields; the body stays empty until a reader attaches one. The parent pointer
// does not own anything and relies on the parent keeping its address, which holds because boxes
// live on the heap and only their MP4BoxPtr moves.
MP4BoxPtr MakeBox(const Header& h, uint64_t offset, MP4Box* parent) {
  auto box = std::make_unique<MP4Box>();
  box->size = h.size;
  std::memcpy(box->type, h.type, 4);
  box->offset = static_cast<uint32_t>(offset);
  box->parent = parent;
  return box;
}

bool TypeIs(const Header& h, const char* four) { return std::memcmp(h.type, four, 4) == 0; }

// Reads `count` bytes of a box's fixed part after the `already` read; the box must be large
// enough to hold both after its 8-byte header.
int ReadFixed(Reader& r, const MP4Box& box, uint8_t* out, uint32_t count, uint32_t already = 0) {
  // For example, a version 1 "mvhd" asks for 34 bytes after the first 4, so the box must be at
  // least 8 + 4 + 34 = 46 bytes.
  if (box.size < 8 + already + count) return mp4::kBadSize;
  return r.Read(out, count);
}

using ChildReader = std::function<int(MP4BoxPtr child)>;

// Walks the children of `box` from `start` (bytes into the box) to its end; each child is checked
// against the box and handed to `on_child`, which reads what it keeps. The walk then moves to the
// child's end whatever the reader consumed. `limit` stops after that many children.
int WalkChildren(Reader& r, MP4Box& box, uint32_t start, const ChildReader& on_child,
                 uint32_t limit = UINT32_MAX) {
  uint64_t position = start;
  uint32_t seen = 0;
  while (position < box.size && seen < limit) {
    // Leftover bytes too short for a header are an error, not padding: a 20-byte box with one
    // 8-byte child from offset 8 has 4 bytes left and is refused.
    if (box.size - position < 8) return mp4::kBadSize;
    if (int rc = r.SeekTo(box.offset + position); rc != 0) return rc;
    Header h;
    if (int rc = ReadHeader(r, &h); rc != 0) return rc;
    // The lower bound makes the walk advance, since a size of 0 would loop forever. It also lets
    // readers subtract the 8-byte header without wrapping. The upper bound keeps the child inside
    // its parent.
    if (h.size < 8 || h.size > box.size - position) return mp4::kBadSize;
    const uint64_t child_start = box.offset + position;
    if (int rc = on_child(MakeBox(h, child_start, &box)); rc != 0) return rc;
    position += h.size;
    ++seen;
  }
  // When `limit` ends the walk this may lie before the end of the box. That is harmless to the
  // enclosing walk, which seeks to its own next child by absolute position.
  return r.SeekTo(box.offset + position);
}

// ---- leaf boxes --------------------------------------------------------------------------------

int ReadVersionFlags(Reader& r, MP4Box& box) {
  uint8_t vf[4];
  if (int rc = ReadFixed(r, box, vf, 4); rc != 0) return rc;
  box.version_flags = BE32(vf);
  return mp4::kOk;
}

// The first four bytes are read alone because the version in b[0] decides how long the rest is.
// Version 1 widens two times and the duration from 4 to 8 bytes, 12 more in total, hence 34
// against 22. Offsets into `b` count from the end of the box header.
int ReadMvhd(Reader& r, MP4Box& box) {
  uint8_t b[38];
  if (int rc = ReadFixed(r, box, b, 4); rc != 0) return rc;
  box.version_flags = BE32(b);
  auto rec = std::make_unique<MP4MvhdRecord>();
  if (b[0] == 1) {
    if (int rc = ReadFixed(r, box, b + 4, 34, 4); rc != 0) return rc;
    rec->creation_time = BE64(b + 4);
    rec->modification_time = BE64(b + 12);
    rec->time_scale = BE32(b + 20);
    rec->duration = BE64(b + 24);
    rec->rate = BE32(b + 32);
    rec->volume = BE16(b + 36);
  } else {
    if (int rc = ReadFixed(r, box, b + 4, 22, 4); rc != 0) return rc;
    rec->creation_time = BE32(b + 4);
    rec->modification_time = BE32(b + 8);
    rec->time_scale = BE32(b + 12);
    rec->duration = BE32(b + 16);
    rec->rate = BE32(b + 20);
    rec->volume = BE16(b + 24);
  }
  box.body = std::move(rec);
  return mp4::kOk;
}

int ReadTkhd(Reader& r, MP4Box& box) {
  // Sized for version 1, which fills 4 + 92 = 96 bytes; version 0 fills 84.
  uint8_t b[96];
  if (int rc = ReadFixed(r, box, b, 4); rc != 0) return rc;
  box.version_flags = BE32(b);
  auto rec = std::make_unique<MP4TkhdRecord>();
  // Version 1 widens the two times and the duration to 64 bits; the rest moves by 12 bytes.
  const bool v1 = b[0] == 1;
  if (int rc = ReadFixed(r, box, b + 4, v1 ? 92 : 80, 4); rc != 0) return rc;
  const uint8_t* p = b + 4;
  if (v1) {
    rec->creation_time = BE64(p);
    rec->modification_time = BE64(p + 8);
    rec->track_id = BE32(p + 16);
    rec->duration = BE64(p + 24);
    // In both layouts `p` ends up just past the duration, so the offsets below serve both. The
    // last field ends at p + 60: 4 + 32 + 60 = 96 for version 1 and 4 + 20 + 60 = 84 for version
    // 0, exactly what was read.
    p += 32;
  } else {
    rec->creation_time = BE32(p);
    rec->modification_time = BE32(p + 4);
    rec->track_id = BE32(p + 8);
    rec->duration = BE32(p + 16);
    p += 20;
  }
  rec->layer = BE16(p + 8);
  rec->alternate_group = BE16(p + 10);
  rec->volume = BE16(p + 12);
  // Width and height are kept as stored, in 16.16 fixed point: 320 pixels is 0x01400000.
  rec->width = BE32(p + 52);
  rec->height = BE32(p + 56);
  box.body = std::move(rec);
  return mp4::kOk;
}

// Two-step read as in ReadMvhd. The language is kept as the stored 16 bits, while ReadText and
// ReadRtng mask off the top bit.
int ReadMdhd(Reader& r, MP4Box& box) {
  uint8_t b[34];
  if (int rc = ReadFixed(r, box, b, 4); rc != 0) return rc;
  box.version_flags = BE32(b);
  auto rec = std::make_unique<MP4MdhdRecord>();
  if (b[0] == 1) {
    if (int rc = ReadFixed(r, box, b + 4, 30, 4); rc != 0) return rc;
    rec->creation_time = BE64(b + 4);
    rec->modification_time = BE64(b + 12);
    rec->time_scale = BE32(b + 20);
    rec->duration = BE64(b + 24);
    rec->language = BE16(b + 32);
  } else {
    if (int rc = ReadFixed(r, box, b + 4, 18, 4); rc != 0) return rc;
    rec->creation_time = BE32(b + 4);
    rec->modification_time = BE32(b + 8);
    rec->time_scale = BE32(b + 12);
    rec->duration = BE32(b + 16);
    rec->language = BE16(b + 20);
  }
  box.body = std::move(rec);
  return mp4::kOk;
}

int ReadHdlr(Reader& r, MP4Box& box) {
  uint8_t b[12];
  if (int rc = ReadFixed(r, box, b, 12); rc != 0) return rc;
  box.version_flags = BE32(b);
  auto rec = std::make_unique<MP4HdlrRecord>();
  std::memcpy(rec->handler_type, b + 8, 4);
  box.body = std::move(rec);
  return mp4::kOk;
}

int ReadHmhd(Reader& r, MP4Box& box) {
  uint8_t b[20];
  // All 20 bytes must be present, although the last four are not kept.
  if (int rc = ReadFixed(r, box, b, 20); rc != 0) return rc;
  box.version_flags = BE32(b);
  auto rec = std::make_unique<MP4HmhdRecord>();
  rec->max_pdu_size = BE16(b + 4);
  rec->avg_pdu_size = BE16(b + 6);
  rec->max_bit_rate = BE32(b + 8);
  rec->avg_bit_rate = BE32(b + 12);
  box.body = std::move(rec);
  return mp4::kOk;
}

// "iods" and "esds": version and flags, then the rest raw.
int ReadFullRaw(Reader& r, MP4Box& box) {
  if (int rc = ReadVersionFlags(r, box); rc != 0) return rc;
  auto rec = std::make_unique<MP4RawRecord>();
  // ReadVersionFlags has already shown that the size is at least 12, so this cannot wrap; a box of
  // exactly 12 bytes gives an empty record.
  if (int rc = r.ReadBytes(rec->bytes, box.size - 12); rc != 0) return rc;
  box.body = std::move(rec);
  return mp4::kOk;
}

int ReadRaw(Reader& r, MP4Box& box) {
  auto rec = std::make_unique<MP4RawRecord>();
  if (int rc = r.ReadBytes(rec->bytes, box.size - 8); rc != 0) return rc;
  box.body = std::move(rec);
  return mp4::kOk;
}

int ReadElst(Reader& r, MP4Box& box) {
  uint8_t b[8];
  if (int rc = ReadFixed(r, box, b, 8); rc != 0) return rc;
  box.version_flags = BE32(b);
  auto rec = std::make_unique<MP4ElstRecord>();
  rec->entry_count = BE32(b + 4);
  const uint32_t entry_size = b[0] == 1 ? 20 : 12;
  // The 16 bytes are the header, version and flags, and the count. A version 0 box of 40 bytes
  // holds (40 - 16) / 12 = 2 entries, even if it declares 5. entry_count keeps the declared
  // number, so loops over the list must go by the size of `entries`.
  const uint32_t fit = (box.size - 16) / entry_size;
  const uint32_t count = std::min(rec->entry_count, fit);
  rec->entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t e[20];
    if (int rc = r.Read(e, entry_size); rc != 0) return rc;
    MP4EditEntry entry{};
    if (entry_size == 20) {
      entry.segment_duration = BE64(e);
      entry.media_time = static_cast<int64_t>(BE64(e + 8));
      entry.media_rate_integer = static_cast<int16_t>(BE16(e + 16));
      entry.media_rate_fraction = static_cast<int16_t>(BE16(e + 18));
    } else {
      entry.segment_duration = BE32(e);
      // Going through int32_t extends the sign: 0xFFFFFFFF, which marks an empty edit, becomes -1
      // and not 4294967295.
      entry.media_time = static_cast<int32_t>(BE32(e + 4));
      entry.media_rate_integer = static_cast<int16_t>(BE16(e + 8));
      entry.media_rate_fraction = static_cast<int16_t>(BE16(e + 10));
    }
    rec->entries.push_back(entry);
  }
  box.body = std::move(rec);
  return mp4::kOk;
}

int ReadUrlUrn(Reader& r, MP4Box& box, bool urn) {
  if (int rc = ReadVersionFlags(r, box); rc != 0) return rc;
  // Flag bit 0 says the media is in this same file. Body bytes are then left unread, and the
  // enclosing walk steps over them.
  const bool self_contained = (box.version_flags & 1) != 0;
  std::vector<uint8_t> rest;
  if (!self_contained) {
    if (int rc = r.ReadBytes(rest, box.size - 12); rc != 0) return rc;
  }
  if (urn) {
    auto rec = std::make_unique<MP4UrnRecord>();
    rec->self_contained = self_contained;
    rec->data = std::move(rest);
    box.body = std::move(rec);
  } else {
    auto rec = std::make_unique<MP4UrlRecord>();
    rec->self_contained = self_contained;
    rec->location = std::move(rest);
    box.body = std::move(rec);
  }
  return mp4::kOk;
}

int ReadDref(Reader& r, MP4Box& box) {
  uint8_t b[8];
  if (int rc = ReadFixed(r, box, b, 8); rc != 0) return rc;
  box.version_flags = BE32(b);
  auto rec = std::make_unique<MP4DrefRecord>();
  rec->entry_count = BE32(b + 4);
  // Taken before the move. The record itself stays where it is when box.body takes ownership, so
  // the lambda can go on filling it; the container readers below do the same.
  auto* raw = rec.get();
  box.body = std::move(rec);
  // A child takes at least 8 bytes. The limit counts children of other types too, so `entries` can
  // end up shorter than entry_count.
  const uint32_t limit = std::min(raw->entry_count, (box.size - 16) / 8);
  return WalkChildren(r, box, 16, [&](MP4BoxPtr child) {
    if (child->Is("url ") || child->Is("urn ")) {
      if (int rc = ReadUrlUrn(r, *child, child->Is("urn ")); rc != 0) return rc;
      raw->entries.push_back(std::move(child));
    }
    return mp4::kOk;
  }, limit);
}

// A sample table: version and flags and the entry count; the entries stay in the file and must
// lie inside the box.
int ReadTable(Reader& r, MP4Box& box, uint32_t entry_size, MP4TableWindow* table) {
  uint8_t b[8];
  if (int rc = ReadFixed(r, box, b, 8); rc != 0) return rc;
  box.version_flags = BE32(b);
  // An absolute file position: the entries begin after the header, version and flags, and count.
  table->first_entry_offset = box.offset + 16;
  table->entry_count = BE32(b + 4);
  table->entry_size = entry_size;
  // Multiplied in 64 bits because the count comes from the file. With 8-byte entries a count of
  // 0x20000001 would wrap to 8 in 32 bits and pass.
  if (static_cast<uint64_t>(table->entry_count) * entry_size > box.size - 16) return mp4::kBadSize;
  return mp4::kOk;
}

// R is a record with a `table` window. The box gets its body only after the window has been
// checked.
template <class R>
int ReadTableBox(Reader& r, MP4Box& box, uint32_t entry_size) {
  auto rec = std::make_unique<R>();
  if (int rc = ReadTable(r, box, entry_size, &rec->table); rc != 0) return rc;
  box.body = std::move(rec);
  return mp4::kOk;
}

int ReadStsz(Reader& r, MP4Box& box) {
  uint8_t b[12];
  if (int rc = ReadFixed(r, box, b, 12); rc != 0) return rc;
  box.version_flags = BE32(b);
  auto rec = std::make_unique<MP4StszRecord>();
  rec->default_size = BE32(b + 4);
  rec->sample_count = BE32(b + 8);
  // A nonzero default_size applies to every sample, so no entries follow and no window is set up.
  // Otherwise there is one 4-byte size per sample, starting 20 bytes into the box.
  if (rec->default_size == 0) {
    rec->has_table = true;
    rec->table.first_entry_offset = box.offset + 20;
    rec->table.entry_count = rec->sample_count;
    rec->table.entry_size = 4;
    if (static_cast<uint64_t>(rec->sample_count) * 4 > box.size - 20) return mp4::kBadSize;
  }
  box.body = std::move(rec);
  return mp4::kOk;
}

// The codec box that must follow a sample entry's fixed part, inside the entry.
int ReadCodecHeader(Reader& r, const MP4Box& entry, uint64_t used, const char* type, MP4BoxPtr* out) {
  // Expects the reader to stand at entry.offset + used, and `used` to be no larger than the entry,
  // or the subtraction wraps. The callers check the entry's size first.
  if (entry.size - used < 8) return mp4::kBadSize;
  Header h;
  if (int rc = ReadHeader(r, &h); rc != 0) return rc;
  if (h.size < 8 || h.size > entry.size - used) return mp4::kBadSize;
  // A different box in this place fails the whole open, whereas an entry of an unknown format is
  // merely skipped.
  if (!TypeIs(h, type)) return mp4::kBadCodecBox;
  *out = MakeBox(h, entry.offset + used, const_cast<MP4Box*>(&entry));
  return mp4::kOk;
}

// Builds the box in a local, so *out changes only on success; ReadD263 does the same.
int ReadEsds(Reader& r, const MP4Box& entry, uint64_t used, MP4BoxPtr* out) {
  MP4BoxPtr esds;
  if (int rc = ReadCodecHeader(r, entry, used, "esds", &esds); rc != 0) return rc;
  if (int rc = ReadFullRaw(r, *esds); rc != 0) return rc;
  *out = std::move(esds);
  return mp4::kOk;
}

int ReadD263(Reader& r, const MP4Box& entry, uint64_t used, MP4BoxPtr* out) {
  MP4BoxPtr d263;
  if (int rc = ReadCodecHeader(r, entry, used, "d263", &d263); rc != 0) return rc;
  uint8_t b[7];
  if (int rc = ReadFixed(r, *d263, b, 7); rc != 0) return rc;
  auto rec = std::make_unique<MP4D263Record>();
  rec->vendor = BE32(b);
  rec->decoder_version = b[4];
  rec->level = b[5];
  rec->profile = b[6];
  // The header and the seven field bytes make 15. Anything beyond must start with a whole box;
  // with a 16-byte "bitr" the total is 31.
  if (d263->size > 15) {
    Header h;
    if (d263->size - 15 < 8) return mp4::kBadSize;
    if (int rc = ReadHeader(r, &h); rc != 0) return rc;
    if (h.size < 8 || h.size > 16 || h.size > d263->size - 15) return mp4::kBadSize;
    // Another box of at most 16 bytes is accepted here and ignored, and the rates are then not
    // set.
    if (TypeIs(h, "bitr") && h.size == 16) {
      uint8_t rates[8];
      if (int rc = r.Read(rates, 8); rc != 0) return rc;
      rec->avg_bit_rate = BE32(rates);
      rec->max_bit_rate = BE32(rates + 4);
    }
  }
  d263->body = std::move(rec);
  *out = std::move(d263);
  return mp4::kOk;
}

int ReadAvcC(Reader& r, MP4Box& box) {
  uint8_t b[5];
  // This box has no version and flags word: b[0] is the configuration version, which is not kept.
  if (int rc = ReadFixed(r, box, b, 5); rc != 0) return rc;
  auto rec = std::make_unique<MP4AvcCRecord>();
  rec->profile = b[1];
  rec->compatibility = b[2];
  rec->level = b[3];
  // The low two bits hold the NAL length size less one, so 3 stands for 4-byte lengths.
  rec->nal_length_minus_one = b[4] & 3;
  // The rest after 8 + 5 bytes is kept still encoded, starting with the byte that counts the
  // sequence parameter sets.
  if (int rc = r.ReadBytes(rec->parameter_sets, box.size - 13); rc != 0) return rc;
  box.body = std::move(rec);
  return mp4::kOk;
}

constexpr uint32_t kVisualEntryFixed = 86;  // header, 78 bytes of fields

int ReadVisualEntry(Reader& r, MP4Box& entry, MP4SampleEntryRecord* rec) {
  if (entry.size < kVisualEntryFixed) return mp4::kBadSize;
  // Width and height lie 24 bytes into the fields, 32 bytes from the start of the entry.
  if (int rc = r.SeekTo(entry.offset + 8 + 24); rc != 0) return rc;
  uint8_t b[4];
  if (int rc = r.Read(b, 4); rc != 0) return rc;
  rec->width = BE16(b);
  rec->height = BE16(b + 2);
  // Leaves the reader at the first box after the fixed fields, where ReadEsds and ReadD263 begin
  // reading.
  return r.SeekTo(entry.offset + kVisualEntryFixed);
}

// Reports two things: the return code says whether the file is bad, and *kept whether the entry's
// format is one that is read here.
int ReadSampleEntry(Reader& r, MP4Box& entry, bool* kept) {
  *kept = false;
  auto rec = std::make_unique<MP4SampleEntryRecord>();
  if (entry.Is("mp4v") || entry.Is("s263")) {
    if (int rc = ReadVisualEntry(r, entry, rec.get()); rc != 0) return rc;
    const int rc = entry.Is("mp4v") ? ReadEsds(r, entry, kVisualEntryFixed, &rec->codec)
                                    : ReadD263(r, entry, kVisualEntryFixed, &rec->codec);
    if (rc != 0) return rc;
  } else if (entry.Is("mp4s")) {
    // This entry has 8 bytes of fields after its header, with "esds" directly behind them. The
    // check also keeps ReadCodecHeader's subtraction from wrapping.
    if (entry.size < 16) return mp4::kBadSize;
    if (int rc = r.SeekTo(entry.offset + 16); rc != 0) return rc;
    if (int rc = ReadEsds(r, entry, 16, &rec->codec); rc != 0) return rc;
  } else if (entry.Is("avc1")) {
    if (int rc = ReadVisualEntry(r, entry, rec.get()); rc != 0) return rc;
    auto* raw = rec.get();
    const int rc = WalkChildren(r, entry, kVisualEntryFixed, [&](MP4BoxPtr child) {
      // The first "avcC" wins, unlike in Keep, where the last box does. Without one the entry is
      // still kept, with a null codec.
      if (!child->Is("avcC") || raw->codec) return mp4::kOk;
      if (int rc = ReadAvcC(r, *child); rc != 0) return rc;
      raw->codec = std::move(child);
      return mp4::kOk;
    });
    if (rc != 0) return rc;
  } else {
    // An unknown format is not an error: *kept stays false and ReadStsd leaves that slot empty.
    return mp4::kOk;
  }
  if (rec->codec) rec->codec->parent = &entry;
  entry.body = std::move(rec);
  *kept = true;
  return mp4::kOk;
}

int ReadStsd(Reader& r, MP4Box& box) {
  uint8_t b[8];
  if (int rc = ReadFixed(r, box, b, 8); rc != 0) return rc;
  box.version_flags = BE32(b);
  auto rec = std::make_unique<MP4StsdRecord>();
  // Each entry takes at least a header, so a count the box cannot hold is cut to what fits.
  const uint32_t slots = std::min(BE32(b + 4), (box.size - 16) / 8);
  rec->slots.resize(slots);
  auto* raw = rec.get();
  box.body = std::move(rec);
  uint32_t index = 0;
  return WalkChildren(r, box, 16, [&](MP4BoxPtr child) {
    bool kept = false;
    if (int rc = ReadSampleEntry(r, *child, &kept); rc != 0) return rc;
    if (kept) {
      // The slot number is the entry's position in the file. With an unknown entry followed by
      // "avc1", slot 0 stays null, slot 1 holds the box and `used` is 2, so code going through the
      // slots must expect nulls.
      raw->slots[index] = std::move(child);
      raw->used = index + 1;
    }
    // Counts skipped entries as well; otherwise later ones would shift and no longer match the
    // description indexes in "stsc". The walk's limit keeps `index` below the number of slots.
    ++index;
    return mp4::kOk;
  }, slots);
}

int ReadText(Reader& r, MP4Box& box) {
  uint8_t b[6];
  if (int rc = ReadFixed(r, box, b, 6); rc != 0) return rc;
  box.version_flags = BE32(b);
  auto rec = std::make_unique<MP4TextRecord>();
  // The top bit is padding; the other 15 hold three letters of 5 bits each, so "und" is 0x55C4.
  rec->language = BE16(b + 4) & 0x7FFF;
  // 14 is the header plus the six bytes just read. The text is kept as raw bytes and not decoded.
  if (int rc = r.ReadBytes(rec->text, box.size - 14); rc != 0) return rc;
  box.body = std::move(rec);
  return mp4::kOk;
}

// Like ReadText with two more 4-byte fields ahead of the language, so the text starts at 8 + 14 =
// 22.
int ReadRtng(Reader& r, MP4Box& box) {
  uint8_t b[14];
  if (int rc = ReadFixed(r, box, b, 14); rc != 0) return rc;
  box.version_flags = BE32(b);
  auto rec = std::make_unique<MP4RtngRecord>();
  rec->entity = BE32(b + 4);
  rec->criteria = BE32(b + 8);
  rec->language = BE16(b + 12) & 0x7FFF;
  if (int rc = r.ReadBytes(rec->text, box.size - 22); rc != 0) return rc;
  box.body = std::move(rec);
  return mp4::kOk;
}

// ---- containers --------------------------------------------------------------------------------

using LeafReader = int (*)(Reader&, MP4Box&);

// Reads `child` with `read` into `slot`; a later box of the same type replaces an earlier one.
int Keep(Reader& r, MP4BoxPtr child, MP4BoxPtr* slot, LeafReader read) {
  // A failure leaves the slot as it was, but the code passes up through the enclosing walks and
  // ends the open.
  if (int rc = read(r, *child); rc != 0) return rc;
  *slot = std::move(child);
  return mp4::kOk;
}

int ReadStbl(Reader& r, MP4Box& box) {
  auto rec = std::make_unique<MP4StblRecord>();
  auto* s = rec.get();
  box.body = std::move(rec);
  // Children follow the 8-byte header directly here, while "dref" and "stsd" have a flags word and
  // a count first and start at 16.
  return WalkChildren(r, box, 8, [&](MP4BoxPtr c) {
    // These lambdas capture nothing, which is what lets them convert to the plain function pointer
    // LeafReader. They exist to bind the entry size of each table.
    if (c->Is("stts")) return Keep(r, std::move(c), &s->stts, [](Reader& r, MP4Box& b) { return ReadTableBox<MP4SttsRecord>(r, b, 8); });
    if (c->Is("ctts")) return Keep(r, std::move(c), &s->ctts, [](Reader& r, MP4Box& b) { return ReadTableBox<MP4CttsRecord>(r, b, 8); });
    if (c->Is("stsh")) return Keep(r, std::move(c), &s->stsh, [](Reader& r, MP4Box& b) { return ReadTableBox<MP4PlainTableRecord>(r, b, 8); });
    if (c->Is("stco")) return Keep(r, std::move(c), &s->stco, [](Reader& r, MP4Box& b) { return ReadTableBox<MP4PlainTableRecord>(r, b, 4); });
    if (c->Is("stsc")) return Keep(r, std::move(c), &s->stsc, [](Reader& r, MP4Box& b) { return ReadTableBox<MP4StscRecord>(r, b, 12); });
    if (c->Is("stsz")) return Keep(r, std::move(c), &s->stsz, ReadStsz);
    if (c->Is("stsd")) return Keep(r, std::move(c), &s->stsd, ReadStsd);
    // Only version and flags are read and no body is attached; the box's offset and size still
    // tell where its entries are.
    if (c->Is("stdp")) return Keep(r, std::move(c), &s->stdp, ReadVersionFlags);
    if (c->Is("stss")) {
      // Does not go through Keep, because the entry count has to be known before the slot is
      // touched. An empty table therefore does not displace an earlier one that has entries.
      if (int rc = ReadTableBox<MP4StssRecord>(r, *c, 4); rc != 0) return rc;
      // An empty sync-sample table is dropped: every sample then counts as a sync sample.
      if (MP4Body<MP4StssRecord>(c.get())->table.entry_count != 0) s->stss = std::move(c);
    }
    return mp4::kOk;
  });
}

int ReadEdts(Reader& r, MP4Box& box) {
  auto rec = std::make_unique<MP4EdtsRecord>();
  auto* e = rec.get();
  box.body = std::move(rec);
  return WalkChildren(r, box, 8, [&](MP4BoxPtr c) {
    return c->Is("elst") ? Keep(r, std::move(c), &e->elst, ReadElst) : mp4::kOk;
  });
}

int ReadDinf(Reader& r, MP4Box& box) {
  auto rec = std::make_unique<MP4DinfRecord>();
  auto* d = rec.get();
  box.body = std::move(rec);
  return WalkChildren(r, box, 8, [&](MP4BoxPtr c) {
    return c->Is("dref") ? Keep(r, std::move(c), &d->dref, ReadDref) : mp4::kOk;
  });
}

// Child types not listed are passed over without error, here and in the other containers. A slot
// whose box is absent stays null, so users of the tree must check it.
int ReadMinf(Reader& r, MP4Box& box) {
  auto rec = std::make_unique<MP4MinfRecord>();
  auto* m = rec.get();
  box.body = std::move(rec);
  return WalkChildren(r, box, 8, [&](MP4BoxPtr c) {
    if (c->Is("hmhd")) return Keep(r, std::move(c), &m->hmhd, ReadHmhd);
    if (c->Is("dinf")) return Keep(r, std::move(c), &m->dinf, ReadDinf);
    if (c->Is("stbl")) return Keep(r, std::move(c), &m->stbl, ReadStbl);
    return mp4::kOk;
  });
}

int ReadMdia(Reader& r, MP4Box& box) {
  auto rec = std::make_unique<MP4MdiaRecord>();
  auto* m = rec.get();
  box.body = std::move(rec);
  return WalkChildren(r, box, 8, [&](MP4BoxPtr c) {
    if (c->Is("mdhd")) return Keep(r, std::move(c), &m->mdhd, ReadMdhd);
    if (c->Is("hdlr")) return Keep(r, std::move(c), &m->hdlr, ReadHdlr);
    if (c->Is("minf")) return Keep(r, std::move(c), &m->minf, ReadMinf);
    return mp4::kOk;
  });
}

int ReadTrak(Reader& r, MP4Box& box) {
  auto rec = std::make_unique<MP4TrakRecord>();
  auto* t = rec.get();
  box.body = std::move(rec);
  return WalkChildren(r, box, 8, [&](MP4BoxPtr c) {
    if (c->Is("tkhd")) return Keep(r, std::move(c), &t->tkhd, ReadTkhd);
    if (c->Is("mdia")) return Keep(r, std::move(c), &t->mdia, ReadMdia);
    if (c->Is("edts")) return Keep(r, std::move(c), &t->edts, ReadEdts);
    // Kept as raw bytes: the reference boxes inside are not walked or checked here.
    if (c->Is("tref")) return Keep(r, std::move(c), &t->tref, ReadRaw);
    return mp4::kOk;
  });
}

// Five of these boxes share the ReadText layout; "rtng" needs its own reader for its extra fields.
int ReadUdta(Reader& r, MP4Box& box) {
  auto rec = std::make_unique<MP4UdtaRecord>();
  auto* u = rec.get();
  box.body = std::move(rec);
  return WalkChildren(r, box, 8, [&](MP4BoxPtr c) {
    if (c->Is("titl")) return Keep(r, std::move(c), &u->titl, ReadText);
    if (c->Is("dscp")) return Keep(r, std::move(c), &u->dscp, ReadText);
    if (c->Is("cprt")) return Keep(r, std::move(c), &u->cprt, ReadText);
    if (c->Is("perf")) return Keep(r, std::move(c), &u->perf, ReadText);
    if (c->Is("auth")) return Keep(r, std::move(c), &u->auth, ReadText);
    if (c->Is("rtng")) return Keep(r, std::move(c), &u->rtng, ReadRtng);
    return mp4::kOk;
  });
}

int ReadMoov(Reader& r, MP4Box& box) {
  auto rec = std::make_unique<MP4MoovRecord>();
  auto* m = rec.get();
  box.body = std::move(rec);
  // Each child fills its own slot, so their order in the file does not matter.
  return WalkChildren(r, box, 8, [&](MP4BoxPtr c) {
    if (c->Is("mvhd")) return Keep(r, std::move(c), &m->mvhd, ReadMvhd);
    if (c->Is("iods")) return Keep(r, std::move(c), &m->iods, ReadFullRaw);
    if (c->Is("udta")) return Keep(r, std::move(c), &m->udta, ReadUdta);
    if (c->Is("trak")) {
      if (int rc = ReadTrak(r, *c); rc != 0) return rc;
      // Tracks are collected in file order, where the other slots hold just the last box of their
      // type.
      m->traks.push_back(std::move(c));
    }
    return mp4::kOk;
  });
}

}  // namespace

// Scans the top-level boxes from the start of the file and descends only into "moov". The result
// holds the path and the box tree; the stream used for parsing is local to this call.
int gMP4Parser_Open(MP4File** out, const char* path) {
  if (out == nullptr || path == nullptr) return mp4::kBadArg;
  *out = nullptr;
  auto file = std::make_unique<MP4File>();
  file->path = path;
  MP4FileHandle stream(OSAL_FileOpen(path, "rb"));
  if (!stream) return mp4::kCannotOpen;
  if (OSAL_FileSeek(stream.get(), 0, 2) != 0) return mp4::kSeekFailed;
  const long file_size = std::ftell(stream.get()->stream);
  // The seek to the end was only for measuring. Going back to 0 is required because Reader starts
  // counting from there.
  if (file_size < 0 || OSAL_FileSeek(stream.get(), 0, 0) != 0) return mp4::kSeekFailed;
  Reader r(stream.get(), static_cast<uint64_t>(file_size));
  for (;;) {
    const uint64_t start = r.Position();
    Header h;
    // The end of the file, a partial header or a size below 8 ends the scan without an error, and
    // what was found so far counts. Trouble inside "moov" is different: it returns its code at
    // once.
    if (ReadHeader(r, &h) != 0 || h.size < 8) break;
    MP4BoxPtr box = MakeBox(h, start, nullptr);
    if (TypeIs(h, "moov")) {
      if (int rc = ReadMoov(r, *box); rc != 0) return rc;
      file->moov = std::move(box);
    } else if (TypeIs(h, "ftyp")) {
      // For "ftyp" and "moof" just the header is kept, that is type, size and offset, with no
      // body.
      file->ftyp = std::move(box);
    } else if (TypeIs(h, "moof")) {
      file->moof = std::move(box);
    }
    // Steps over whatever was not read, media data included. If the size reaches past the end of
    // the file, the next header read fails and ends the loop.
    if (r.SeekTo(start + h.size) != 0) break;
  }
  // Beyond the argument check, failures return with *out still null, since it is set only after
  // this test.
  if (!file->moov) return mp4::kNoMovie;
  *out = file.release();
  return mp4::kOk;
}

// Takes back the ownership that gMP4Parser_Open released to the caller. Boxes and records reached
// through the file are gone afterwards, so pointers to them must not be used again.
int gMP4Parser_Close(MP4File* file) {
  if (file == nullptr) return mp4::kBadArg;
  delete file;
  return mp4::kOk;
}
