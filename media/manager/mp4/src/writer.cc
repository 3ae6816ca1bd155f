/*
 * Writes 3GP/MP4 files: samples go to the media-data file as they arrive, while the tables that
 * describe them grow in cache pages and are written at the end. A movie is a tree of Node boxes,
 * and each track keeps plain pointers to the boxes it must fill in later. The calls run in a fixed
 * order: Mp4Writer_CreateMovie, Mp4Writer_AddTrack, Mp4Writer_WriteSample, then
 * Mp4Writer_CloseTrack for each track, and last Mp4Writer_CloseMovie, which writes the tree and
 * frees everything. Mp4Writer_OpenRecording and Mp4Writer_CloseRecording wrap these steps for one
 * optional video and one optional audio track.
 */
#include "media/manager/mp4/writer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "media/manager/framework/osal.h"
#include "media/manager/mp4/src/page_cache.h"
#include "platform/registry/registry.h"

using mp4w::Page;
using mp4w::PageCache;

namespace {

using Bytes = std::vector<uint8_t>;

// Keeps the low 8 bits only; the wider Put functions rely on this and pass shifted values without
// masking. They write the high byte first.
void Put8(Bytes& b, uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
void Put16(Bytes& b, uint32_t v) { Put8(b, v >> 8); Put8(b, v); }
void Put24(Bytes& b, uint32_t v) { Put8(b, v >> 16); Put16(b, v); }
void Put32(Bytes& b, uint32_t v) { Put16(b, v >> 16); Put16(b, v); }
void PutType(Bytes& b, const char* t) { b.insert(b.end(), t, t + 4); }
void PutZeros(Bytes& b, size_t n) { b.insert(b.end(), n, 0); }
// Overwrites a field reserved earlier, so the box size does not change. The offsets passed by
// callers count from the start of the payload, after the size and type, and follow the order in
// which the box was built.
void Set32(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 24);
  b[at + 1] = static_cast<uint8_t>(v >> 16);
  b[at + 2] = static_cast<uint8_t>(v >> 8);
  b[at + 3] = static_cast<uint8_t>(v);
}
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | p[2] << 8 | p[3];
}
// The identity matrix: the first two diagonal values are 1.0 in 16.16 form, the last is 1.0 in
// 2.30 form.
void PutMatrix(Bytes& b) {
  for (uint32_t v : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) Put32(b, v);
}
// A descriptor size in the 4-byte form.
void PutDescriptorSize(Bytes& b, uint32_t size) {
  Put8(b, 0x80 | (size >> 21 & 0x7F));
  Put8(b, 0x80 | (size >> 14 & 0x7F));
  Put8(b, 0x80 | (size >> 7 & 0x7F));
  Put8(b, size & 0x7F);
}

// Entries of one table in cache pages.
struct EntryTable {
  char type[4];
  uint32_t track_id;
  uint32_t entry_size;
  uint32_t count = 0;          // all entries
  uint32_t in_page = 0;        // entries in the current page
  Page* current = nullptr;
  PageCache* cache;

  EntryTable(const char* t, uint32_t track, uint32_t size, PageCache* c)
      : track_id(track), entry_size(size), cache(c) {
    std::memcpy(type, t, 4);
  }
  // Entries never straddle two pages. If a page held 100 bytes, 8 entries of 12 bytes would fit
  // and the last 4 bytes would stay unused.
  uint32_t PerPage() const { return cache->PageData() / entry_size; }

  int Append(const uint8_t* entry) {
    if (current == nullptr || in_page == PerPage()) {
      if (current != nullptr) cache->StorePage(current, type, track_id);
      // Cleared before GetPage, so that a failure there does not leave a pointer to a page already
      // given to the cache.
      current = nullptr;
      if (int rc = cache->GetPage(&current); rc != 0) return rc;
      in_page = 0;
    }
    std::memcpy(current->data.data() + in_page * entry_size, entry, entry_size);
    ++in_page;
    ++count;
    return mp4w::kOk;
  }

  // Calls `on_bytes` with the entries in order: the stored pages, then the current one.
  int Walk(const std::function<int(const uint8_t*, size_t)>& on_bytes) {
    if (count > in_page) {
      if (int rc = cache->RestartFind(); rc != 0) return rc;
      const Page* page = nullptr;
      int rc;
      while ((rc = cache->FindPage(track_id, type, &page)) == 0) {
        if (int w = on_bytes(page->data.data(), PerPage() * entry_size); w != 0) return w;
      }
      // A positive result just means that no further page was found; a negative one is an error.
      if (rc < 0) return rc;
    }
    if (current != nullptr && in_page > 0) return on_bytes(current->data.data(), in_page * entry_size);
    return mp4w::kOk;
  }

  // Gives the current page back but leaves the counts alone, so a later Walk would miss its
  // entries. Call it only after the last Walk, or when the table is dropped. Calling it again does
  // nothing.
  void Release() {
    if (current != nullptr) cache->ReleasePage(current);
    current = nullptr;
  }
};

// One box of the file. A node owns its children, and they live on the heap, so pointers returned
// by Add stay valid while the tree grows. The type is four characters without a terminator.
struct Node {
  char type[4];
  Bytes payload;
  std::unique_ptr<EntryTable> table;
  std::vector<std::unique_ptr<Node>> children;
  Node* parent = nullptr;
  uint32_t size = 0;

  Node* Add(const char* t, Bytes body = {}) {
    auto n = std::make_unique<Node>();
    std::memcpy(n->type, t, 4);
    n->payload = std::move(body);
    n->parent = this;
    children.push_back(std::move(n));
    return children.back().get();
  }
  // Destroys the child, so other pointers to it must be cleared by the caller.
  void Remove(Node* child) {
    std::erase_if(children, [child](const std::unique_ptr<Node>& n) { return n.get() == child; });
  }
  // Adds 8 bytes for size and type, the payload, the table entries and the children, and stores
  // the result in each node on the way. It must run after the last change to the tree, because
  // WriteNode writes the stored sizes.
  uint32_t ComputeSize() {
    uint64_t s = 8 + payload.size();
    if (table) s += static_cast<uint64_t>(table->count) * table->entry_size;
    for (auto& c : children) s += c->ComputeSize();
    size = static_cast<uint32_t>(s);
    return size;
  }
};

// The version is the top byte and the flags are the low 24 bits, so 1 means version 0 with flag 1.
Bytes FullHeader(uint32_t version_flags = 0) {
  Bytes b;
  Put32(b, version_flags);
  return b;
}

uint32_t CacheSize() {
  const DWORD size = platform::reg::ReadDword(HKEY_LOCAL_MACHINE,
                                              u"Software\\ZYL\\IMS\\MediaManager\\CachingMechanism",
                                              u"CacheSize", 4096);
  // A zero size would never advance the write loop.
  return size == 0 ? 4096 : size;
}

}  // namespace

// A media-data file with a write buffer whose size is the block size. write_offset is where the
// next sample will land, counting bytes still in the buffer; base_offset is where the mdat box
// begins. Append does not move write_offset, its callers do.
struct Mp4DataFile {
  std::string name;
  uint64_t write_offset = 0;
  uint64_t base_offset = 0;
  OSAL_File* file = nullptr;
  Bytes buffer;
  size_t fill = 0;

  // On failure fill is kept, so the buffered bytes are not counted as written.
  int Flush() {
    if (fill == 0) return mp4w::kOk;
    if (OSAL_FileWrite(file, buffer.data(), fill) != static_cast<long>(fill)) return mp4w::kWriteFailed;
    fill = 0;
    return mp4w::kOk;
  }

  int Append(const uint8_t* data, size_t length) {
    const size_t block = buffer.size();
    // With a block of 4096, 4000 bytes buffered and 5000 coming in, 96 fill the buffer and it is
    // flushed, 4096 go straight to the file and 808 are buffered. Data that exactly fills the
    // buffer stays there until the next call or a Flush.
    if (fill + length > block) {
      const size_t head = block - fill;
      std::memcpy(buffer.data() + fill, data, head);
      fill = block;
      if (int rc = Flush(); rc != 0) return rc;
      data += head;
      length -= head;
      while (length >= block) {
        if (OSAL_FileWrite(file, data, block) != static_cast<long>(block)) return mp4w::kWriteFailed;
        data += block;
        length -= block;
      }
    }
    std::memcpy(buffer.data() + fill, data, length);
    fill += length;
    return mp4w::kOk;
  }
};

struct Mp4Track {
  Mp4Movie* movie;
  Mp4TrackParams params;
  Mp4DataFile* data;
  Node* trak;
  // Owned by the movie's tree; CloseTrack sets stss to null when it removes that box.
  Node *tkhd, *mdhd, *stbl, *stts, *stsz, *stsc, *stco, *stss;
  uint32_t samples = 0;
  bool open = true;
  uint32_t media_duration = 0, track_duration = 0;
  // stts
  uint32_t last_time = 0, run_length = 0xFFFFFFFF, run_delta = 0;
  // stsz
  uint32_t common_size = 1;
  // stsc
  uint32_t chunk_counter = 0, per_chunk = 0, mark = 0;
  // stco
  uint32_t in_chunk = 1;
  // No sample can start at 0 + 1, because an mdat header comes first, so these start values make
  // the first sample open a chunk.
  uint64_t last_offset = 0;
  uint32_t last_size = 1;
  // stss
  bool all_sync = true;
  uint32_t sync_count = 0;
};

struct Mp4Movie {
  Mp4MovieSettings settings;
  std::unique_ptr<Node> ftyp, moov;
  Node* mvhd = nullptr;
  std::unique_ptr<PageCache> cache;
  std::vector<std::unique_ptr<Mp4DataFile>> data_files;
  std::vector<std::unique_ptr<Mp4Track>> tracks;
  uint32_t cache_size = 4096;
  uint32_t ftyp_size = 0;

  // Pages go back while the cache still exists: this body runs before the members are destroyed,
  // and cache is destroyed before moov. Tables already written hold no page any more.
  ~Mp4Movie() {
    for (auto& t : tracks) {
      for (Node* n : {t->stts, t->stsz, t->stsc, t->stco, t->stss}) {
        if (n != nullptr && n->table) n->table->Release();
      }
    }
    for (auto& d : data_files) {
      if (d->file != nullptr) OSAL_FileClose(d->file);
    }
  }
};

namespace {

// Writes size and type, payload, table entries and then children, the same parts that ComputeSize
// adds up. A size of 0 means ComputeSize has not run, and is refused.
int WriteNode(OSAL_File* file, Node& n) {
  if (n.size == 0) return -1;
  Bytes header;
  Put32(header, n.size);
  PutType(header, n.type);
  if (OSAL_FileWrite(file, header.data(), 8) != 8) return mp4w::kWriteFailed;
  if (!n.payload.empty() &&
      OSAL_FileWrite(file, n.payload.data(), n.payload.size()) != static_cast<long>(n.payload.size())) {
    return mp4w::kWriteFailed;
  }
  if (n.table) {
    const int rc = n.table->Walk([file](const uint8_t* bytes, size_t length) {
      return OSAL_FileWrite(file, bytes, length) == static_cast<long>(length) ? 0 : mp4w::kWriteFailed;
    });
    if (rc != 0) return rc;
    n.table->Release();
  }
  for (auto& c : n.children) {
    if (int rc = WriteNode(file, *c); rc != 0) return rc;
  }
  return mp4w::kOk;
}

Node* AddTable(Mp4Track& t, Node* stbl, const char* type, Bytes payload, uint32_t entry_size) {
  Node* n = stbl->Add(type, std::move(payload));
  n->table = std::make_unique<EntryTable>(type, t.params.track_id, entry_size, t.movie->cache.get());
  return n;
}

// Room for three fields. The number of fields must match the table's entry size, since Append
// copies entry_size bytes whatever was passed.
int AppendEntry(Node* n, std::initializer_list<uint32_t> fields) {
  uint8_t entry[12];
  size_t at = 0;
  for (uint32_t f : fields) {
    entry[at++] = static_cast<uint8_t>(f >> 24);
    entry[at++] = static_cast<uint8_t>(f >> 16);
    entry[at++] = static_cast<uint8_t>(f >> 8);
    entry[at++] = static_cast<uint8_t>(f);
  }
  return n->table->Append(entry);
}

Bytes Esds(const Mp4TrackParams& p) {
  const auto& e = p.esds;
  const uint32_t dsi = static_cast<uint32_t>(e.decoder_specific.size());
  const uint32_t sl = static_cast<uint32_t>(e.sl_config.size());
  Bytes b = FullHeader();
  Put8(b, 3);
  // 31 is 3 bytes of id and flags, 5 + 13 for the decoder part, 5 for the tag and size of the
  // decoder data, and 5 for those of the last descriptor. With 2 bytes of decoder data and 1 of
  // sl_config this writes 34, and the inner size below is 20.
  PutDescriptorSize(b, 31 + dsi + sl);
  Put16(b, e.es_id);
  Put8(b, 0);
  Put8(b, 4);
  PutDescriptorSize(b, 18 + dsi);
  Put8(b, e.object_type);
  // The type sits in the upper 6 bits and the lowest bit is set: 4 gives 0x11 and 5 gives 0x15.
  Put8(b, e.stream_type * 4 + 1);
  Put24(b, e.buffer_size);
  Put32(b, e.max_bit_rate);
  Put32(b, e.avg_bit_rate);
  Put8(b, 5);
  PutDescriptorSize(b, dsi);
  b.insert(b.end(), e.decoder_specific.begin(), e.decoder_specific.end());
  Put8(b, 6);
  PutDescriptorSize(b, sl);
  b.insert(b.end(), e.sl_config.begin(), e.sl_config.end());
  return b;
}

// The codec has to belong to the track's handler kind, so an audio codec on a video track is
// refused. mp4v and mp4a also need decoder data, because their esds is built around it.
int AddSampleEntry(const Mp4TrackParams& p, Node* stsd) {
  static constexpr struct {
    uint32_t codec;
    uint32_t kind;
    const char* type;
  } kEntries[] = {{kMp4CodecMpeg4Visual, 0, "mp4v"}, {kMp4CodecH263, 0, "s263"}, {kMp4CodecAvc, 0, "avc1"},
                  {kMp4CodecAmr, 1, "samr"},         {kMp4CodecMpeg4Audio, 1, "mp4a"},
                  {kMp4CodecAmrWb, 1, "sawb"},       {kMp4CodecAmrWbPlus, 1, "sawp"}};
  const char* type = nullptr;
  for (const auto& e : kEntries) {
    if (e.codec == p.codec && e.kind == p.handler_kind) type = e.type;
  }
  if (type == nullptr) return mp4w::kBadArg;
  const std::string t = type;
  if ((t == "mp4v" || t == "mp4a") && p.esds.decoder_specific.empty()) return mp4w::kBadArg;
  Bytes b;
  PutZeros(b, 6);
  Put16(b, 1);
  if (p.handler_kind == 0) {
    PutZeros(b, 16);
    Put16(b, p.width);
    Put16(b, p.height);
    // 72 dpi in 16.16 form, horizontal and then vertical.
    Put32(b, 0x00480000);
    Put32(b, 0x00480000);
    Put32(b, 0);
    Put16(b, 1);
    PutZeros(b, 32);
    Put16(b, 0x18);
    Put16(b, 0xFFFF);
  } else {
    PutZeros(b, 8);
    Put16(b, 2);
    Put16(b, 16);
    Put32(b, 0);
    // The rate is 16.16 and filled from the track's time scale, cut to 16 bits: 1000 gives
    // 0x03E80000.
    Put32(b, (p.time_scale & 0xFFFF) << 16);
  }
  Node* entry = stsd->Add(type, std::move(b));
  if (t == "mp4v" || t == "mp4a") {
    entry->Add("esds", Esds(p));
  } else if (t == "s263") {
    Bytes d;
    PutType(d, "drvk");
    Put8(d, p.h263.decoder_version);
    Put8(d, p.h263.level);
    Put8(d, p.h263.profile);
    Node* d263 = entry->Add("d263", std::move(d));
    if (p.h263.avg_bit_rate != 0 && p.h263.max_bit_rate != 0) {
      Bytes r;
      Put32(r, p.h263.avg_bit_rate);
      Put32(r, p.h263.max_bit_rate);
      d263->Add("bitr", std::move(r));
    }
  } else if (t == "samr" || t == "sawb") {
    Bytes d;
    PutType(d, "drvk");
    Put8(d, 0);
    Put16(d, 0x0080);
    Put8(d, 0);
    Put8(d, p.amr_frames_per_sample);
    entry->Add("damr", std::move(d));
  } else if (t == "sawp") {
    Bytes d;
    PutType(d, "drvk");
    Put8(d, 0);
    entry->Add("dawp", std::move(d));
  }
  return mp4w::kOk;
}

// A chunk of n samples has ended.
int ChunkEnded(Mp4Track& t, uint32_t n) {
  // The very first call passes the start value of in_chunk, not a real count, and leaves per_chunk
  // at 1. Without the test on mark, a first chunk of one sample would seem to repeat an earlier
  // one and get no entry.
  if (n == t.per_chunk && t.mark != 1) {
    ++t.chunk_counter;
    t.mark = t.chunk_counter;
    return mp4w::kOk;
  }
  if (t.chunk_counter != 0) {
    if (int rc = AppendEntry(t.stsc, {t.mark, n, 1}); rc != 0) return rc;
  }
  t.per_chunk = n;
  ++t.chunk_counter;
  t.mark = t.chunk_counter;
  return mp4w::kOk;
}

int UpdateTables(Mp4Track& t, const Mp4WriterSample& s) {
  ++t.samples;
  // stsz
  if (t.samples == 1) {
    t.common_size = s.length;
  } else if (t.common_size != 0 && t.common_size != s.length) {
    // While the sizes agree, only common_size is kept. The first different size writes out the
    // earlier ones: for 100, 100 and 120, the third sample adds 100 twice and then 120. After that
    // common_size stays 0, because WriteSample refuses empty samples.
    for (uint32_t i = 1; i < t.samples; ++i) {
      if (int rc = AppendEntry(t.stsz, {t.common_size}); rc != 0) return rc;
    }
    t.common_size = 0;
  }
  if (t.common_size == 0) {
    if (int rc = AppendEntry(t.stsz, {s.length}); rc != 0) return rc;
  }
  // stts
  if (t.samples == 1 && s.time_stamp != 0) t.last_time = s.time_stamp;
  const uint32_t delta = s.time_stamp - t.last_time;
  // run_length starts one below zero, so the first sample, which has no delta yet, brings it to 0.
  // Times 0, 40, 80 and 140 write {2, 40} at the fourth sample, and CloseTrack adds {2, 60}: four
  // samples in total, the last one taking the latest delta as its duration.
  if (t.run_delta != 0 && t.run_delta != delta) {
    if (int rc = AppendEntry(t.stts, {t.run_length, t.run_delta}); rc != 0) return rc;
    t.run_length = 0;
  }
  ++t.run_length;
  t.run_delta = delta;
  t.last_time = s.time_stamp;
  // stss
  if (t.all_sync) {
    if (s.sync) {
      ++t.sync_count;
    } else {
      // Nothing is stored while each sample is a sync sample. At the first other one, the samples
      // before it, numbered 1 to sync_count, are entered afterwards.
      t.all_sync = false;
      for (uint32_t i = 1; i <= t.sync_count; ++i) {
        if (int rc = AppendEntry(t.stss, {i}); rc != 0) return rc;
      }
    }
  } else if (s.sync) {
    if (int rc = AppendEntry(t.stss, {t.samples}); rc != 0) return rc;
    ++t.sync_count;
  }
  // stco and stsc
  if (s.file_offset != t.last_offset + t.last_size) {
    if (int rc = AppendEntry(t.stco, {static_cast<uint32_t>(s.file_offset)}); rc != 0) return rc;
    if (int rc = ChunkEnded(t, t.in_chunk); rc != 0) return rc;
    t.in_chunk = 0;
  }
  ++t.in_chunk;
  t.last_offset = s.file_offset;
  t.last_size = s.length;
  return mp4w::kOk;
}

}  // namespace

// Passes the listed codes through and turns the others into -1.
int Mp4Writer_MapError(int code) {
  switch (code) {
    case 0: case -2: case -4: case -8: case -9: case -13: case -2001: case -2002: case -2003:
    case -2004: case -2008: case -2009: case -2011:
      return code;
    default:
      return -1;
  }
}

// Creates the file at once with its ftyp box and closes it again, so that AddTrack can append
// media data behind it. On failure *out stays null and the movie is freed, but a file already
// created remains.
int Mp4Writer_CreateMovie(Mp4Movie** out, uint32_t brand_set, const Mp4MovieSettings& settings) {
  if (out == nullptr) return mp4w::kBadArg;
  *out = nullptr;
  if (brand_set != kMp4BrandSet3gp) return -1;
  auto movie = std::make_unique<Mp4Movie>();
  movie->settings = settings;
  movie->cache_size = CacheSize();
  OSAL_File* file = OSAL_FileOpen(settings.file_name.c_str(), "wb");
  if (file == nullptr) return mp4w::kCannotOpen;
  // Major brand, minor version and three whole compatible brands.
  Bytes f;
  PutType(f, "3gp6");
  Put32(f, 0);
  PutType(f, "3gp6");
  PutType(f, "3gp5");
  PutType(f, "isom");
  movie->ftyp = std::make_unique<Node>();
  std::memcpy(movie->ftyp->type, "ftyp", 4);
  movie->ftyp->payload = std::move(f);
  // 8 bytes of header and 20 of payload make 28; this is where mdat begins when the media shares
  // the movie's file.
  movie->ftyp_size = movie->ftyp->ComputeSize();
  const int rc = WriteNode(file, *movie->ftyp);
  OSAL_FileClose(file);
  if (rc != 0) return rc;
  movie->moov = std::make_unique<Node>();
  std::memcpy(movie->moov->type, "moov", 4);
  Bytes m = FullHeader();
  Put32(m, settings.creation_time);
  Put32(m, settings.modification_time);
  Put32(m, settings.movie_time_scale);
  // The duration, at payload offset 16, which CloseMovie fills in.
  Put32(m, 0);
  Put32(m, 0x10000);
  Put16(m, 0x100);
  PutZeros(m, 10);
  PutMatrix(m);
  PutZeros(m, 24);
  // The next track id, at payload offset 96, which AddTrack updates.
  Put32(m, 1);
  movie->mvhd = movie->moov->Add("mvhd", std::move(m));
  movie->cache = PageCache::Create(settings.cache_budget, settings.page_size, settings.cache_file_name);
  if (!movie->cache) return mp4w::kCannotOpen;
  *out = movie.release();
  return mp4w::kOk;
}

// Builds the track's boxes apart from the movie and joins them to moov only when each step has
// worked, so a refused track leaves no half-built box in the tree. The returned track belongs to
// the movie.
int Mp4Writer_AddTrack(Mp4Movie* movie, Mp4Track** out, const Mp4TrackParams& p) {
  if (movie == nullptr || out == nullptr) return mp4w::kBadArg;
  *out = nullptr;
  if (p.handler_kind > 1) return mp4w::kBadArg;
  auto track = std::make_unique<Mp4Track>();
  Mp4Track& t = *track;
  t.movie = movie;
  t.params = p;
  auto trak = std::make_unique<Node>();
  std::memcpy(trak->type, "trak", 4);
  trak->parent = movie->moov.get();
  const bool video = p.handler_kind == 0;
  Bytes k = FullHeader(1);
  Put32(k, p.creation_time);
  Put32(k, p.modification_time);
  Put32(k, p.track_id);
  // Reserved; the 0 after it is the duration at payload offset 20, filled in by CloseTrack.
  Put32(k, 0);
  Put32(k, 0);
  PutZeros(k, 8);
  Put16(k, 0);
  Put16(k, 0);
  Put16(k, video ? 0 : 0x100);
  Put16(k, 0);
  PutMatrix(k);
  Put32(k, video ? static_cast<uint32_t>(p.width) << 16 : 0);
  Put32(k, video ? static_cast<uint32_t>(p.height) << 16 : 0);
  t.tkhd = trak->Add("tkhd", std::move(k));
  Node* mdia = trak->Add("mdia");
  Bytes d = FullHeader();
  Put32(d, p.creation_time);
  Put32(d, p.modification_time);
  Put32(d, p.time_scale);
  Put32(d, 0);
  Put16(d, 0x55C4);
  Put16(d, 0);
  t.mdhd = mdia->Add("mdhd", std::move(d));
  Bytes h = FullHeader();
  Put32(h, 0);
  PutType(h, video ? "vide" : "soun");
  PutZeros(h, 12);
  const char* name = video ? "VideoHandler" : "AudioHandler";
  // 12 letters and the terminating zero; both names have the same length.
  h.insert(h.end(), name, name + 13);
  mdia->Add("hdlr", std::move(h));
  Node* minf = mdia->Add("minf");
  if (video) {
    Bytes v = FullHeader();
    PutZeros(v, 8);
    minf->Add("vmhd", std::move(v));
  } else {
    Bytes s = FullHeader();
    PutZeros(s, 4);
    minf->Add("smhd", std::move(s));
  }
  Bytes r = FullHeader();
  Put32(r, 1);
  // The entry is written by hand: 4 bytes of size, 4 of type and 4 of version and flags make 12.
  Put32(r, 12);
  PutType(r, "url ");
  Put32(r, 1);
  minf->Add("dinf")->Add("dref", std::move(r));
  t.stbl = minf->Add("stbl");
  Bytes sd = FullHeader();
  Put32(sd, 1);
  Node* stsd = t.stbl->Add("stsd", std::move(sd));
  if (int rc = AddSampleEntry(p, stsd); rc != 0) return rc;
  // Version and flags, then an entry count at offset 4 that CloseTrack sets. stsz has the common
  // size at offset 4 instead, and its count at offset 8.
  Bytes counted = FullHeader();
  Put32(counted, 0);
  t.stts = AddTable(t, t.stbl, "stts", counted, 8);
  Bytes sz = FullHeader();
  Put32(sz, 0);
  Put32(sz, 0);
  t.stsz = AddTable(t, t.stbl, "stsz", sz, 4);
  t.stsc = AddTable(t, t.stbl, "stsc", counted, 12);
  t.stco = AddTable(t, t.stbl, "stco", counted, 4);
  t.stss = AddTable(t, t.stbl, "stss", counted, 4);
  // The media-data file, shared by every track that names it.
  Mp4DataFile* data = nullptr;
  for (auto& f : movie->data_files) {
    if (f->name == p.data_file_name) data = f.get();
  }
  if (data == nullptr) {
    auto f = std::make_unique<Mp4DataFile>();
    f->name = p.data_file_name;
    const bool own = p.data_file_name == movie->settings.file_name;
    f->base_offset = own ? movie->ftyp_size : 0;
    // The movie's own file is opened for appending because it already holds ftyp; another file
    // starts empty.
    f->file = OSAL_FileOpen(p.data_file_name.c_str(), own ? "ab" : "wb");
    if (f->file == nullptr) return mp4w::kCannotCreateData;
    f->buffer.assign(movie->cache_size, 0);
    // The size is left at 0 until CloseMovie knows it.
    const uint8_t header[8] = {0, 0, 0, 0, 'm', 'd', 'a', 't'};
    if (int rc = f->Append(header, 8); rc != 0) {
      // This file is not yet in data_files, so the movie's destructor would not close it.
      OSAL_FileClose(f->file);
      return rc;
    }
    f->write_offset = f->base_offset + 8;
    movie->data_files.push_back(std::move(f));
    data = movie->data_files.back().get();
  }
  t.data = data;
  t.trak = trak.get();
  movie->moov->children.push_back(std::move(trak));
  // Follows the track added last, so ids must rise from call to call for the next id to lie above
  // those in use.
  Set32(movie->mvhd->payload, 96, p.track_id + 1);
  movie->tracks.push_back(std::move(track));
  *out = movie->tracks.back().get();
  return mp4w::kOk;
}

// Stores where the sample went in sample->file_offset, which UpdateTables then compares with the
// end of the previous sample. In a shared file, the first sample of the first track lands at 28 +
// 8 = 36.
int Mp4Writer_WriteSample(Mp4Track* track, Mp4WriterSample* sample) {
  if (track == nullptr || sample == nullptr || sample->data == nullptr || sample->length == 0) {
    return mp4w::kBadArg;
  }
  if (!track->open) return mp4w::kBadArg;
  // Asks for more room than the sample itself needs; a non-zero answer refuses the sample before
  // anything is written or counted.
  if (OSAL_FreeSpace(1200ull + sample->length + 10272, track->movie->settings.file_name.c_str()) != 0) {
    return mp4w::kNoSpace;
  }
  Mp4DataFile& d = *track->data;
  sample->file_offset = d.write_offset;
  if (int rc = d.Append(sample->data, sample->length); rc != 0) return rc;
  d.write_offset += sample->length;
  return UpdateTables(*track, *sample);
}

// Adds zero bytes that belong to no sample. As write_offset moves on, the next sample after them
// starts a new chunk.
int Mp4Writer_WritePadding(Mp4Track* track, uint32_t n) {
  if (track == nullptr) return mp4w::kBadArg;
  const Bytes zeros(n, 0);
  Mp4DataFile& d = *track->data;
  if (n > 0) {
    if (int rc = d.Append(zeros.data(), n); rc != 0) return rc;
  }
  d.write_offset += n;
  return mp4w::kOk;
}

// Writes the entries still pending in stts and stsc, then fills in the counts and durations left
// at 0 by AddTrack. No sample can follow, since WriteSample refuses a closed track.
int Mp4Writer_CloseTrack(Mp4Track* track) {
  if (track == nullptr || !track->open) return mp4w::kBadArg;
  Mp4Track& t = *track;
  if (int rc = AppendEntry(t.stts, {t.run_length + 1, t.run_delta}); rc != 0) return rc;
  Set32(t.stts->payload, 4, t.stts->table->count);
  Set32(t.stco->payload, 4, t.stco->table->count);
  // A last chunk with the same count as the one before is already covered by the earlier entry.
  // The first chunk has no earlier entry, so it is written even when the counts agree.
  if (t.in_chunk != t.per_chunk || t.chunk_counter == 1) {
    if (int rc = AppendEntry(t.stsc, {t.chunk_counter, t.in_chunk, 1}); rc != 0) return rc;
  }
  Set32(t.stsc->payload, 4, t.stsc->table->count);
  if (!t.all_sync && t.stss->table->count > 0) {
    Set32(t.stss->payload, 4, t.stss->table->count);
  } else {
    // The page must go back before Remove destroys the table, and the pointer is cleared because
    // the movie's destructor looks at it.
    t.stss->table->Release();
    t.stbl->Remove(t.stss);
    t.stss = nullptr;
  }
  t.open = false;
  uint64_t media = 0;
  const int rc = t.stts->table->Walk([&media](const uint8_t* bytes, size_t length) {
    for (size_t at = 0; at + 8 <= length; at += 8) media += static_cast<uint64_t>(Get32(bytes + at)) * Get32(bytes + at + 4);
    return 0;
  });
  if (rc != 0) return rc;
  t.media_duration = static_cast<uint32_t>(media);
  const uint32_t movie_scale = t.movie->settings.movie_time_scale;
  t.track_duration =
      t.params.time_scale == 0 ? 0 : static_cast<uint32_t>(media * movie_scale / t.params.time_scale);
  Set32(t.mdhd->payload, 16, t.media_duration);
  Set32(t.tkhd->payload, 20, t.track_duration);
  Set32(t.stsz->payload, 4, t.common_size);
  Set32(t.stsz->payload, 8, t.samples);
  return mp4w::kOk;
}

// Takes ownership: the movie and its tracks are freed on each path past the null check, failures
// included, so the caller must not use those pointers afterwards.
int Mp4Writer_CloseMovie(Mp4Movie* movie_ptr) {
  if (movie_ptr == nullptr) return mp4w::kBadArg;
  std::unique_ptr<Mp4Movie> movie(movie_ptr);
  for (auto& d : movie->data_files) {
    if (int rc = d->Flush(); rc != 0) return rc;
    OSAL_FileClose(d->file);
    // Reopened for update because the size lies near the start of the box: append mode would write
    // at the end, and "wb" would empty the file.
    d->file = OSAL_FileOpen(d->name.c_str(), "r+b");
    if (d->file == nullptr) return mp4w::kCannotOpen;
    Bytes size;
    // Counts the mdat header too: base 28 and 1000 sample bytes give write_offset 1036 and a size
    // of 1008.
    Put32(size, static_cast<uint32_t>(d->write_offset - d->base_offset));
    if (OSAL_FileSeek(d->file, static_cast<long>(d->base_offset), 0) != 0) return mp4w::kWriteFailed;
    if (OSAL_FileWrite(d->file, size.data(), 4) != 4) return mp4w::kWriteFailed;
    OSAL_FileClose(d->file);
    // Keeps the destructor from closing the file a second time.
    d->file = nullptr;
  }
  uint32_t duration = 0;
  for (auto& t : movie->tracks) {
    if (t->open) return mp4w::kTrackOpen;
    duration = std::max(duration, t->track_duration);
  }
  Set32(movie->mvhd->payload, 16, duration);
  // Runs after the tracks are closed, since closing adds entries and may remove stss. The data
  // files were flushed and closed above, so moov lands behind the media data.
  movie->moov->ComputeSize();
  OSAL_File* file = OSAL_FileOpen(movie->settings.file_name.c_str(), "ab");
  if (file == nullptr) return mp4w::kCannotOpen;
  const int rc = WriteNode(file, *movie->moov);
  OSAL_FileClose(file);
  return rc;
}

namespace {

// Codec values used in Mp4RecordingFormat; the two functions below translate them into the
// kMp4Codec values that AddSampleEntry looks up.
constexpr uint32_t kFormatMpeg4Visual = 0x201, kFormatH263 = 0x202;
constexpr uint32_t kFormatAmr = 0x101, kFormatMpeg4Audio = 0x102;

bool VideoTrackParams(const Mp4RecordingFormat& f, const std::string& file, Mp4TrackParams* p) {
  p->time_scale = 1000;
  p->handler_kind = 0;
  p->track_id = 1;
  p->data_file_name = file;
  p->width = f.width;
  p->height = f.height;
  if (f.codec == kFormatMpeg4Visual) {
    p->codec = kMp4CodecMpeg4Visual;
    p->esds.es_id = 0;
    p->esds.object_type = 0x20;
    p->esds.stream_type = 4;
    p->esds.decoder_specific = f.decoder_config;
    p->esds.buffer_size = f.buffer_size;
    p->esds.max_bit_rate = p->esds.avg_bit_rate = f.bit_rate;
    p->esds.sl_config = {2};
    return true;
  }
  if (f.codec == kFormatH263) {
    p->codec = kMp4CodecH263;
    // True only if both sides exceed 352x288, or for exactly 320x240: 704x576 and 320x240 get
    // profile 3, while 352x288 gets 0.
    const bool large = (f.width > 352 && f.height > 288) || (f.width == 320 && f.height == 240);
    p->h263.decoder_version = 1;
    p->h263.level = 70;
    p->h263.profile = large ? 3 : 0;
    p->h263.avg_bit_rate = p->h263.max_bit_rate = f.bit_rate;
    return true;
  }
  return false;
}

bool AudioTrackParams(const Mp4RecordingFormat& f, const std::string& file, uint32_t id, Mp4TrackParams* p) {
  p->time_scale = 1000;
  p->handler_kind = 1;
  p->track_id = id;
  p->data_file_name = file;
  if (f.codec == kFormatAmr) {
    p->codec = kMp4CodecAmr;
    p->amr_frames_per_sample = 10;
    return true;
  }
  if (f.codec == kFormatMpeg4Audio) {
    p->codec = kMp4CodecMpeg4Audio;
    p->esds.object_type = 0x40;
    p->esds.stream_type = 5;
    p->esds.buffer_size = 0;
    p->esds.max_bit_rate = p->esds.avg_bit_rate = 128000;
    p->esds.decoder_specific = f.decoder_config;
    return true;
  }
  return false;
}

}  // namespace

// Checks the formats before creating the movie, so an unsupported codec leaves an existing file of
// that name untouched. Either format may be null, and audio gets track id 1 when there is no
// video.
int Mp4Writer_OpenRecording(Mp4Recording* out, const std::string& file_name,
                            const std::string& cache_file_name, const Mp4RecordingFormat* video,
                            const Mp4RecordingFormat* audio) {
  if (out == nullptr) return mp4w::kBadArg;
  *out = Mp4Recording{};
  Mp4TrackParams video_params, audio_params;
  if (video != nullptr && !VideoTrackParams(*video, file_name, &video_params)) return -1;
  if (audio != nullptr && !AudioTrackParams(*audio, file_name, video ? 2 : 1, &audio_params)) return -1;
  // An esds needs the decoder configuration: refused before the file is made.
  if ((video_params.codec == kMp4CodecMpeg4Visual && video != nullptr && video->decoder_config.empty()) ||
      (audio_params.codec == kMp4CodecMpeg4Audio && audio != nullptr && audio->decoder_config.empty())) {
    return mp4w::kBadArg;
  }
  Mp4MovieSettings settings;
  settings.movie_time_scale = 1000;
  settings.file_name = file_name;
  settings.cache_file_name = cache_file_name;
  settings.cache_budget = 32768;
  settings.page_size = 2048;
  Mp4Recording r;
  int rc = Mp4Writer_CreateMovie(&r.movie, kMp4BrandSet3gp, settings);
  if (rc == 0 && video != nullptr) rc = Mp4Writer_AddTrack(r.movie, &r.video, video_params);
  if (rc == 0 && audio != nullptr) rc = Mp4Writer_AddTrack(r.movie, &r.audio, audio_params);
  if (rc != 0) {
    // Closes whatever was opened so far and frees the movie; its result is dropped so that the
    // caller gets the error that came first.
    Mp4Writer_CloseRecording(&r);
    return Mp4Writer_MapError(rc);
  }
  *out = r;
  return 0;
}

// Tracks go first, because CloseMovie refuses a movie with an open track. A failure does not stop
// the remaining steps, which still have to free the movie, and the first error is returned. The
// recording is cleared at the end, so closing it again does nothing and returns 0.
int Mp4Writer_CloseRecording(Mp4Recording* r) {
  if (r == nullptr) return mp4w::kBadArg;
  int first = 0;
  for (Mp4Track* t : {r->video, r->audio}) {
    if (t == nullptr) continue;
    const int rc = Mp4Writer_CloseTrack(t);
    if (first == 0) first = rc;
  }
  if (r->movie != nullptr) {
    const int rc = Mp4Writer_CloseMovie(r->movie);
    if (first == 0) first = rc;
  }
  *r = Mp4Recording{};
  return first;
}
