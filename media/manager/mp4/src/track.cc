// Entries of every table come from the file, so each walk is bounded by its table's entry count
// and every division by a field of the file (a time delta, a samples-per-chunk count, a time
// scale) is guarded: a zero there means an empty run, not a crash.
#include "media/manager/mp4/track.h"

#include <algorithm>
#include <cstring>

#include "media/manager/mp4/src/bytes.h"

using mp4::detail::BE32;

namespace {

// Borrowed records of one track. `trak` stays null when the chain is built from the media box, so
// code that needs it must start from ChainFromTrak.
struct Chain {
  MP4TrakRecord* trak = nullptr;
  MP4MdiaRecord* mdia = nullptr;
  MP4StblRecord* stbl = nullptr;
};

// Separate from ChainFromTrak because LocateSample is given a media box. The sample tables
// themselves are not checked here; the functions that use them test for the ones they need.
int ChainFromMdia(MP4Box* mdia_box, Chain* c) {
  if (mdia_box == nullptr) return mp4::kNoMdia;
  c->mdia = MP4Body<MP4MdiaRecord>(mdia_box);
  if (c->mdia == nullptr) return mp4::kNoMdiaRecord;
  if (!c->mdia->minf) return mp4::kNoMinf;
  auto* minf = MP4Body<MP4MinfRecord>(c->mdia->minf.get());
  if (minf == nullptr) return mp4::kNoMinfRecord;
  if (!minf->stbl) return mp4::kNoStbl;
  c->stbl = MP4Body<MP4StblRecord>(minf->stbl.get());
  if (c->stbl == nullptr) return mp4::kNoStblRecord;
  return mp4::kOk;
}

// Stores the track record before going down, so after kOk the three fields are set.
int ChainFromTrak(MP4Box* trak, Chain* c) {
  if (trak == nullptr) return mp4::kBadArg;
  c->trak = MP4Body<MP4TrakRecord>(trak);
  if (c->trak == nullptr) return mp4::kNoTrackRecord;
  return ChainFromMdia(c->trak->mdia.get(), c);
}

template <class R>
R* Table(const MP4BoxPtr& box) {
  return MP4Body<R>(box.get());
}

// Field `field` (4 bytes each) of entry `index`.
int Field(MP4TableWindow* w, uint32_t index, uint32_t field, uint32_t* out) {
  // Room for three 4-byte fields, as in "stsc", the widest entry read here. GetEntry copies a
  // whole entry, so a table with wider entries would need a larger buffer.
  uint8_t entry[12];
  if (int rc = gMP4Table_GetEntry(w, index, entry); rc != 0) return rc;
  *out = BE32(entry + 4 * field);
  return mp4::kOk;
}

// One run of the time table: n samples that each last d.
int SttsEntry(MP4SttsRecord* stts, uint32_t k, uint32_t* n, uint32_t* d) {
  if (int rc = Field(&stts->table, k, 0, n); rc != 0) return rc;
  return Field(&stts->table, k, 1, d);
}

// A missing size record counts as no samples, so range tests against the result reject sample
// numbers from 1 up.
uint32_t SampleCount(const MP4StblRecord* stbl) {
  auto* stsz = Table<MP4StszRecord>(stbl->stsz);
  return stsz == nullptr ? 0 : stsz->sample_count;
}

// Decoding and composition time of `sample` (no edit delay).
int SampleTimes(MP4StblRecord* stbl, uint32_t sample, uint64_t* dts, uint64_t* cts) {
  // The cursor stands on one entry, and cursor_samples and cursor_time are the totals of the
  // entries before it. Reading in order therefore costs little, as each call goes on from the
  // last. TimeToSample moves the same cursor and has to keep the same rule.
  auto* stts = Table<MP4SttsRecord>(stbl->stts);
  if (stts == nullptr || !stbl->stsz) return mp4::kNoTable;
  if (sample == 0) return mp4::kBadArg;
  if (sample > SampleCount(stbl)) return mp4::kOutOfRange;
  // A target in the first half of the distance covered is nearer to the start, so walking forward
  // from there is shorter than walking back.
  if (sample < stts->cursor_samples / 2) {
    stts->cursor_entry = stts->cursor_samples = 0;
    stts->cursor_time = 0;
  }
  uint32_t n = 0, d = 0;
  if (sample > stts->cursor_samples) {
    // Stops on the run that holds the sample. With runs of 3 samples of 100 and 2 of 50, sample 5
    // passes the first run, leaving 3 samples and time 300 before the cursor, and starts at 300 +
    // (5 - 3 - 1) * 50 = 350.
    for (;;) {
      if (int rc = SttsEntry(stts, stts->cursor_entry, &n, &d); rc != 0) return rc;
      // The sum is taken in 64 bits because a count from the file could wrap a 32-bit sum and make
      // the run look too short.
      if (sample <= stts->cursor_samples + static_cast<uint64_t>(n)) break;
      if (stts->cursor_entry + 1 >= stts->table.entry_count) return mp4::kOutOfRange;
      stts->cursor_samples += n;
      stts->cursor_time += static_cast<uint64_t>(n) * d;
      ++stts->cursor_entry;
    }
  } else {
    // Takes back exactly what the forward walk added for the entry, so the totals stay true. The
    // entry is read before the cursor changes, so a failed read leaves the cursor consistent.
    while (stts->cursor_samples >= sample && stts->cursor_entry > 0) {
      if (int rc = SttsEntry(stts, stts->cursor_entry - 1, &n, &d); rc != 0) return rc;
      --stts->cursor_entry;
      stts->cursor_samples -= n;
      stts->cursor_time -= static_cast<uint64_t>(n) * d;
    }
    if (int rc = SttsEntry(stts, stts->cursor_entry, &n, &d); rc != 0) return rc;
  }
  *dts = stts->cursor_time + static_cast<uint64_t>(sample - stts->cursor_samples - 1) * d;
  *cts = *dts;
  auto* ctts = Table<MP4CttsRecord>(stbl->ctts);
  // Without composition offsets the composition time equals the decoding time already stored.
  if (ctts == nullptr || ctts->table.entry_count == 0) return mp4::kOk;
  uint32_t count = 0;
  // The offset table has runs of its own, unrelated to those of the time table, so it keeps a
  // separate cursor that walks in the same way.
  if (sample > ctts->cursor_samples) {
    for (;;) {
      if (int rc = Field(&ctts->table, ctts->cursor_entry, 0, &count); rc != 0) return rc;
      if (sample <= ctts->cursor_samples + static_cast<uint64_t>(count)) break;
      if (ctts->cursor_entry + 1 >= ctts->table.entry_count) return mp4::kOk;  // not covered
      ctts->cursor_samples += count;
      ++ctts->cursor_entry;
    }
  } else {
    while (ctts->cursor_samples >= sample && ctts->cursor_entry > 0) {
      if (int rc = Field(&ctts->table, ctts->cursor_entry - 1, 0, &count); rc != 0) return rc;
      --ctts->cursor_entry;
      ctts->cursor_samples -= count;
    }
  }
  uint32_t offset = 0;
  // The offset applies to the whole run, so the sample's position inside the run does not matter.
  if (int rc = Field(&ctts->table, ctts->cursor_entry, 1, &offset); rc != 0) return rc;
  *cts = *dts + offset;
  return mp4::kOk;
}

// The chunk that holds `sample`, the samples before that chunk and the chunk's sample-entry index.
int SampleToChunk(MP4StblRecord* stbl, uint32_t sample, uint32_t* chunk, uint32_t* before,
                  uint32_t* description) {
  auto* stsc = Table<MP4StscRecord>(stbl->stsc);
  auto* stco = Table<MP4PlainTableRecord>(stbl->stco);
  if (stsc == nullptr || stco == nullptr || !stbl->stsz) return mp4::kNoTable;
  if (sample == 0) return mp4::kBadArg;
  if (sample > SampleCount(stbl)) return mp4::kOutOfRange;
  // The table lists runs of chunks with the same number of samples, and the cursor counts the
  // samples before its run. If chunks 1 and 2 hold 3 samples and later chunks 2, then sample 9 has
  // 6 before its run, lies in chunk 3 + (9 - 6 - 1) / 2 = 4, and 8 samples come before that chunk.
  const uint32_t entries = stsc->table.entry_count;
  // The run of entry k: its first chunk, samples per chunk, description, and sample count.
  auto run = [&](uint32_t k, uint32_t* f, uint32_t* p, uint32_t* x, uint64_t* samples) {
    uint32_t g = 0;
    if (int rc = Field(&stsc->table, k, 0, f); rc != 0) return rc;
    if (int rc = Field(&stsc->table, k, 1, p); rc != 0) return rc;
    if (int rc = Field(&stsc->table, k, 2, x); rc != 0) return rc;
    // An entry gives only its first chunk, so the run's length comes from the first chunk of the
    // next entry.
    if (k + 1 < entries) {
      if (int rc = Field(&stsc->table, k + 1, 0, &g); rc != 0) return rc;
    } else {
      // The last run goes on to the end of the chunk table. With 4 chunks numbered from 1 the end
      // is 5, so a run starting at 3 has 2 chunks.
      g = stco->table.entry_count + stbl->first_chunk_base;
    }
    *samples = g > *f ? static_cast<uint64_t>(g - *f) * *p : 0;
    return mp4::kOk;
  };
  // As with the time cursor, a target in the first half is reached faster from the start.
  if (sample < stsc->cursor_samples / 2) stsc->cursor_entry = stsc->cursor_samples = 0;
  uint32_t f = 0, p = 0, x = 0;
  uint64_t samples = 0;
  // Undoes runs until fewer samples than the target lie before the cursor. The loop below then
  // reads the current run again, so f, p and x describe the entry the cursor is on.
  while (sample <= stsc->cursor_samples && stsc->cursor_entry > 0) {
    if (int rc = run(stsc->cursor_entry - 1, &f, &p, &x, &samples); rc != 0) return rc;
    --stsc->cursor_entry;
    stsc->cursor_samples -= static_cast<uint32_t>(samples);
  }
  for (;;) {
    if (int rc = run(stsc->cursor_entry, &f, &p, &x, &samples); rc != 0) return rc;
    // Leaving here means the run contains the sample and so is not empty. That makes p nonzero for
    // the division below. Runs with a zero count, or whose first chunk is not below the next one,
    // are passed over as empty.
    if (sample <= stsc->cursor_samples + samples) break;
    if (stsc->cursor_entry + 1 >= entries) return mp4::kOutOfRange;  // the runs end first
    // The cast loses nothing: the test above showed the new total to be smaller than a 32-bit
    // sample number.
    stsc->cursor_samples += static_cast<uint32_t>(samples);
    ++stsc->cursor_entry;
  }
  *chunk = f + (sample - stsc->cursor_samples - 1) / p;
  *before = stsc->cursor_samples + (*chunk - f) * p;
  *description = x;
  return mp4::kOk;
}

// The delay of the first empty edit, converted from the movie's time scale to the track's.
uint64_t TrackDelay(MP4Box* track, const Chain& c) {
  uint64_t delay = 0;
  // Any failure counts as no delay, including an edit list without an empty edit, so timing still
  // works on such tracks.
  if (!c.trak->edts || gMP4Reader_GetEditDelay(c.trak->edts.get(), &delay) != 0) return 0;
  // The movie time scale is reached through the track's parent, so the box must still hang in the
  // file's tree.
  auto* moov = MP4Body<MP4MoovRecord>(track->parent);
  auto* mvhd = moov == nullptr ? nullptr : MP4Body<MP4MvhdRecord>(moov->mvhd.get());
  auto* mdhd = MP4Body<MP4MdhdRecord>(c.mdia->mdhd.get());
  if (mvhd == nullptr || mdhd == nullptr || mvhd->time_scale == 0) return 0;
  // Multiplies before dividing to keep the fraction: 500 units at a movie scale of 1000 become
  // 24000 at a track scale of 48000.
  return delay * mdhd->time_scale / mvhd->time_scale;
}

// Drops the buffers and the file pointers the windows borrow. It has to run before the table file
// is closed. Cursors are left alone; OpenTrack resets them.
void ReleaseWindows(MP4StblRecord* stbl) {
  if (auto* t = Table<MP4SttsRecord>(stbl->stts)) gMP4Table_Release(&t->table);
  if (auto* t = Table<MP4CttsRecord>(stbl->ctts)) gMP4Table_Release(&t->table);
  if (auto* t = Table<MP4StssRecord>(stbl->stss)) gMP4Table_Release(&t->table);
  if (auto* t = Table<MP4StszRecord>(stbl->stsz)) gMP4Table_Release(&t->table);
  if (auto* t = Table<MP4StscRecord>(stbl->stsc)) gMP4Table_Release(&t->table);
  if (auto* t = Table<MP4PlainTableRecord>(stbl->stco)) gMP4Table_Release(&t->table);
}

}  // namespace

// ---- table windows -----------------------------------------------------------------------------

int gMP4Table_Create(MP4TableWindow* window, uint32_t first_entry_offset, uint32_t entry_count,
                     uint32_t entry_size) {
  // Records only where the table lies and how it is divided. No memory or file is attached until
  // gMP4Table_Open.
  if (window == nullptr || first_entry_offset == 0 || entry_size == 0) return mp4::kBadArg;
  *window = MP4TableWindow{};
  window->first_entry_offset = first_entry_offset;
  window->entry_count = entry_count;
  window->entry_size = entry_size;
  return mp4::kOk;
}

// capacity goes in as the most bytes the window may use and comes back as the bytes it took, which
// OpenTrack subtracts from its budget. The file is borrowed and must stay open until the window is
// released.
int gMP4Table_Open(MP4TableWindow* window, uint32_t* capacity, OSAL_File* file) {
  if (window == nullptr || capacity == nullptr || file == nullptr) return mp4::kBadArg;
  if (window->entry_size == 0 || *capacity < window->entry_size) return mp4::kBadArg;
  const uint64_t whole = static_cast<uint64_t>(window->entry_count) * window->entry_size;
  uint32_t cut = static_cast<uint32_t>(std::min<uint64_t>(*capacity, whole));
  // Rounds down to whole entries, so an entry is not split between two fills. A capacity of 100
  // with 50 entries of 12 bytes gives 96, a window of 8 entries.
  cut -= cut % window->entry_size;
  *capacity = cut;
  window->buffer.assign(cut, 0);
  window->file = file;
  window->filled = false;
  // An empty table opens successfully with an empty buffer, and there is nothing to load.
  if (window->entry_count == 0) return mp4::kOk;
  if (int rc = gMP4Table_Fill(window, 0, file); rc != 0) {
    gMP4Table_Release(window);
    return rc;
  }
  return mp4::kOk;
}

// Loads entries from first_index on. The seek is to an absolute position, so several windows can
// share one file handle without disturbing each other.
int gMP4Table_Fill(MP4TableWindow* window, uint32_t first_index, OSAL_File* file) {
  if (window == nullptr || file == nullptr || window->buffer.empty()) return mp4::kBadArg;
  if (first_index >= window->entry_count) return mp4::kBadArg;
  const uint64_t position =
      window->first_entry_offset + static_cast<uint64_t>(first_index) * window->entry_size;
  if (OSAL_FileSeek(file, static_cast<long>(position), 0) != 0) return mp4::kSeekFailed;
  // Near the end of the table fewer entries remain than the buffer holds, and reading more would
  // take in bytes behind the table.
  const uint64_t want = std::min<uint64_t>(
      window->buffer.size(),
      static_cast<uint64_t>(window->entry_count - first_index) * window->entry_size);
  const long got = OSAL_FileRead(file, window->buffer.data(), want);
  if (got < 0 || static_cast<uint64_t>(got) != want) {
    // A short read may have overwritten part of the buffer, so the old entries can no longer be
    // used. A failed seek, by contrast, returns before the buffer is touched and leaves the old
    // window in force.
    window->filled = false;
    return mp4::kReadFailed;
  }
  window->first = first_index;
  // Both bounds are inclusive. At least one entry is read here, so the subtraction cannot wrap.
  window->last = first_index + static_cast<uint32_t>(want / window->entry_size) - 1;
  window->filled = true;
  return mp4::kOk;
}

// out must have room for entry_size bytes. Entries are returned as the file's raw bytes; Field
// does the big-endian conversion.
int gMP4Table_GetEntry(MP4TableWindow* window, uint32_t index, uint8_t* out) {
  if (window == nullptr || out == nullptr || index >= window->entry_count) return mp4::kBadArg;
  if (!window->filled || index < window->first || index > window->last) {
    uint32_t start = index;
    if (window->filled && index < window->first) {
      // When the index lies before the window, the new window starts half a length earlier, so
      // further steps back are already loaded. With entries 40 to 47 loaded, index 39 gives half =
      // 3 and loads 36 to 43. Misses ahead start at the index itself.
      const uint32_t half = (window->last - window->first) / 2;
      start = index > half ? index - half : 0;
    }
    if (int rc = gMP4Table_Fill(window, start, window->file); rc != 0) return rc;
  }
  std::memcpy(out, window->buffer.data() + (index - window->first) * window->entry_size,
              window->entry_size);
  return mp4::kOk;
}

// Keeps the offset, count and entry size, so the same table can be opened again. window must not
// be null.
void gMP4Table_Release(MP4TableWindow* window) {
  window->buffer.clear();
  // clear alone keeps the memory reserved; this asks for it to be given back.
  window->buffer.shrink_to_fit();
  window->filled = false;
  window->file = nullptr;
}

// ---- tracks ------------------------------------------------------------------------------------

int gMP4Reader_FindTrack(const MP4File* file, uint32_t track_id, MP4Box** trak) {
  if (file == nullptr || trak == nullptr) return mp4::kBadArg;
  if (!file->moov) return mp4::kNoMovie;
  auto* moov = MP4Body<MP4MoovRecord>(file->moov.get());
  if (moov == nullptr) return mp4::kNoMovieRecord;
  for (const auto& t : moov->traks) {
    auto* rec = MP4Body<MP4TrakRecord>(t.get());
    auto* tkhd = rec == nullptr ? nullptr : MP4Body<MP4TkhdRecord>(rec->tkhd.get());
    if (tkhd != nullptr && tkhd->track_id == track_id) {
      *trak = t.get();
      return mp4::kOk;
    }
  }
  return mp4::kTrackNotFound;
}

// Prepares a track for the sample functions, which read the tables through the windows opened
// here. *track is set only on success.
int gMP4Reader_OpenTrack(MP4File* file, MP4Box** track, uint32_t track_id, uint32_t cache_budget) {
  if (track == nullptr) return mp4::kBadArg;
  MP4Box* trak = nullptr;
  if (int rc = gMP4Reader_FindTrack(file, track_id, &trak); rc != 0) return rc;
  Chain c;
  if (int rc = ChainFromTrak(trak, &c); rc != 0) return rc;
  // One handle serves the sample data in ReadSample, the other is shared by the table windows.
  // Both stay local until nothing more can fail.
  MP4FileHandle data(OSAL_FileOpen(file->path.c_str(), "rb"));
  MP4FileHandle tables(OSAL_FileOpen(file->path.c_str(), "rb"));
  if (!data || !tables) return mp4::kCannotOpen;
  MP4StblRecord* s = c.stbl;
  uint32_t budget = std::max<uint32_t>(cache_budget, 1024);
  // What the memo knows about the last sample belongs to an earlier use of the track.
  s->memo = MP4SequentialMemo{};
  // Opens one window and charges the budget with what it really took. The shares of 1/6, 1/5, 1/4,
  // 1/3 and 1/2 are of the remainder, so what a small table leaves goes to the later ones: of 6000
  // bytes the first may take 1000, but if it needs 100, the second may take 5900 / 5 = 1180.
  auto open = [&](MP4TableWindow* w, const MP4BoxPtr& box, uint32_t share) {
    uint32_t capacity = std::min(share, box->size);
    if (int rc = gMP4Table_Open(w, &capacity, tables.get()); rc != 0) return rc;
    budget -= capacity;
    return mp4::kOk;
  };
  int rc = mp4::kOk;
  // Absent tables are skipped, and once rc is set the remaining blocks do nothing. The cursor is
  // put back to entry 0 with zero totals, the state its walks rely on.
  if (auto* t = Table<MP4SttsRecord>(s->stts); t != nullptr && rc == 0) {
    t->cursor_entry = t->cursor_samples = 0;
    t->cursor_time = 0;
    rc = open(&t->table, s->stts, budget / 6);
  }
  if (auto* t = Table<MP4CttsRecord>(s->ctts); t != nullptr && rc == 0) {
    t->cursor_entry = t->cursor_samples = 0;
    rc = open(&t->table, s->ctts, budget / 5);
  }
  if (auto* t = Table<MP4StssRecord>(s->stss); t != nullptr && rc == 0) {
    t->cursor_entry = 0;
    rc = open(&t->table, s->stss, budget / 4);
  }
  // With one size for all samples there is no table to read.
  if (auto* t = Table<MP4StszRecord>(s->stsz); t != nullptr && t->has_table && rc == 0) {
    rc = open(&t->table, s->stsz, budget / 3);
  }
  if (auto* t = Table<MP4StscRecord>(s->stsc); t != nullptr && rc == 0) {
    t->cursor_entry = t->cursor_samples = 0;
    rc = open(&t->table, s->stsc, budget / 2);
    uint32_t first_chunk = 0;
    if (rc == 0 && t->table.entry_count > 0) rc = Field(&t->table, 0, 0, &first_chunk);
    if (rc == 0) {
      // Chunk numbers may start at 0 or 1. The base is kept so that SampleToChunk can find the end
      // of the last run and LocateSample can turn a chunk number into a table index; other starts
      // are refused.
      s->first_chunk_base = static_cast<uint8_t>(first_chunk);
      if (first_chunk > 1) rc = mp4::kNoTable;
    }
  }
  if (auto* t = Table<MP4PlainTableRecord>(s->stco); t != nullptr && rc == 0) {
    // The last table gets whatever is left, but at least one entry.
    rc = open(&t->table, s->stco, std::max<uint32_t>(budget, t->table.entry_size));
  }
  if (rc != 0) {
    // The windows point to the local table file, which closes on return, so they must be released
    // first.
    ReleaseWindows(s);
    return rc;
  }
  // Moving the handles into the record keeps the files open for as long as the windows use them.
  c.trak->data_file = std::move(data);
  c.trak->table_file = std::move(tables);
  *track = trak;
  return mp4::kOk;
}

int gMP4Reader_CloseTrack(MP4Box* track) {
  Chain c;
  if (int rc = ChainFromTrak(track, &c); rc != 0) return rc;
  // Windows first, as they borrow the table file closed below. The track can be opened again
  // afterwards.
  ReleaseWindows(c.stbl);
  c.trak->data_file.reset();
  c.trak->table_file.reset();
  return mp4::kOk;
}

// *time is both input and output, and it is a media time without the edit delay that GetSampleTime
// and ReadSample add. An unsuccessful call leaves both values as they were.
int gMP4Reader_TimeToSample(MP4Box* track, uint32_t* time, uint32_t* sample) {
  if (time == nullptr || sample == nullptr) return mp4::kBadArg;
  Chain c;
  if (int rc = ChainFromTrak(track, &c); rc != 0) return rc;
  auto* stts = Table<MP4SttsRecord>(c.stbl->stts);
  if (stts == nullptr || stts->table.entry_count == 0) return mp4::kNoTable;
  const uint64_t t = *time;
  // This is the cursor SampleTimes uses, here compared by time instead of by sample number; the
  // three fields must be reset together.
  if (t < stts->cursor_time / 2) {
    stts->cursor_entry = stts->cursor_samples = 0;
    stts->cursor_time = 0;
  }
  uint32_t n = 0, d = 0;
  uint64_t s = 0;
  uint64_t start = 0;
  if (t > stts->cursor_time) {
    for (;;) {
      if (int rc = SttsEntry(stts, stts->cursor_entry, &n, &d); rc != 0) return rc;
      const uint64_t T = stts->cursor_time, S = stts->cursor_samples;
      if (t <= T + static_cast<uint64_t>(n) * d) {  // d > 0 here, as t > T
        s = std::max<uint64_t>(S + (t - T) / d, 1);
        start = s > S ? T + (s - S - 1) * d : (T >= d ? T - d : 0);
        break;
      }
      if (stts->cursor_entry + 1 >= stts->table.entry_count) {
        s = S + n;
        start = T + static_cast<uint64_t>(n) * d;
        break;
      }
      stts->cursor_entry++;
      stts->cursor_samples += n;
      stts->cursor_time += static_cast<uint64_t>(n) * d;
    }
  } else if (stts->cursor_entry == 0) {
    s = 1;
    start = stts->cursor_time;
  } else {
    // Steps back at least once, until the entry begins at or before the time, taking off the
    // samples and duration of each run it leaves.
    do {
      if (int rc = SttsEntry(stts, stts->cursor_entry - 1, &n, &d); rc != 0) return rc;
      stts->cursor_entry--;
      stts->cursor_samples -= n;
      stts->cursor_time -= static_cast<uint64_t>(n) * d;
    } while (t < stts->cursor_time && stts->cursor_entry > 0);
    const uint64_t T = stts->cursor_time, S = stts->cursor_samples;
    // A run with a zero delta has no time to divide by, so its full count is used. Otherwise, in a
    // run of 4 samples of 50 starting at 300 after 3 samples, time 420 gives 120 / 50 + 1 = 3,
    // that is sample 6, which starts at 400.
    const uint64_t into = d == 0 ? n : (t - T) / d + 1;
    s = std::clamp<uint64_t>(S + into, 1, S + std::max<uint32_t>(n, 1));
    start = T + (s - S - 1) * d;
  }
  *sample = static_cast<uint32_t>(s);
  *time = static_cast<uint32_t>(start);
  return mp4::kOk;
}

int gMP4Reader_GetSampleTime(MP4Box* track, uint32_t sample, uint32_t* decoding_time,
                             uint32_t* composition_time) {
  if (decoding_time == nullptr || composition_time == nullptr) return mp4::kBadArg;
  Chain c;
  if (int rc = ChainFromTrak(track, &c); rc != 0) return rc;
  uint64_t dts = 0, cts = 0;
  if (int rc = SampleTimes(c.stbl, sample, &dts, &cts); rc != 0) return rc;
  // Both times shift by the same delay, so the distance between decoding and composition stays the
  // same. The sums are made in 64 bits and then stored in 32.
  const uint64_t delay = TrackDelay(track, c);
  *decoding_time = static_cast<uint32_t>(dts + delay);
  *composition_time = static_cast<uint32_t>(cts + delay);
  return mp4::kOk;
}

// Takes the size box, not the track. A common size is answered from memory; otherwise the table
// window must be open. Samples count from 1 and table entries from 0, hence the subtraction at the
// end.
int gMP4Reader_GetSampleSize(MP4Box* stsz_box, uint32_t sample, uint32_t* size) {
  auto* stsz = MP4Body<MP4StszRecord>(stsz_box);
  if (stsz == nullptr || size == nullptr || sample == 0) return mp4::kBadArg;
  if (sample > stsz->sample_count) return mp4::kOutOfRange;
  if (stsz->default_size != 0) {
    *size = stsz->default_size;
    return mp4::kOk;
  }
  return Field(&stsz->table, sample - 1, 0, size);
}

// Fills in everything except the data. sample_number is the input, and the times carry no edit
// delay, which ReadSample adds.
int gMP4Reader_LocateSample(MP4Box* mdia, MP4Sample* sample) {
  if (sample == nullptr) return mp4::kBadArg;
  Chain c;
  if (int rc = ChainFromMdia(mdia, &c); rc != 0) return rc;
  MP4StblRecord* s = c.stbl;
  auto* stco = Table<MP4PlainTableRecord>(s->stco);
  if (!s->stsz || !s->stts || stco == nullptr) return mp4::kNoTable;
  const uint32_t n = sample->sample_number;
  // Cleared first, so a failed chunk lookup does not leave an index from an earlier sample.
  sample->description_index = 0;
  uint32_t chunk = 0, before = 0, description = 0;
  if (int rc = SampleToChunk(s, n, &chunk, &before, &description); rc != 0) return rc;
  // A number below the base would wrap in the subtraction that follows and become a huge index.
  if (chunk < s->first_chunk_base) return mp4::kNoTable;
  uint32_t chunk_offset = 0;
  if (int rc = Field(&stco->table, chunk - s->first_chunk_base, 0, &chunk_offset); rc != 0) {
    return rc;
  }
  sample->description_index = description;
  uint32_t size = 0;
  uint64_t offset = chunk_offset;
  // When the previous sample was located last and lies in the same chunk, this one begins where
  // that one ended. Reading in order thus avoids adding up the chunk's sizes for each sample.
  // Equal chunk offsets stand for the same chunk.
  if (s->memo.valid && s->memo.last_sample + 1 == n && s->memo.chunk_offset == chunk_offset) {
    offset = s->memo.end_offset;
    if (int rc = gMP4Reader_GetSampleSize(s->stsz.get(), n, &size); rc != 0) {
      s->memo.valid = false;
      return rc;
    }
  } else {
    // Samples lie one after another in a chunk, so the sizes of those ahead are added to the
    // chunk's offset. With 6 samples before a chunk at 5000 and sample 7 of size 120, sample 8 is
    // at 5120.
    for (uint32_t k = before + 1; k < n; ++k) {
      uint32_t other = 0;
      if (int rc = gMP4Reader_GetSampleSize(s->stsz.get(), k, &other); rc != 0) return rc;
      offset += other;
    }
    if (int rc = gMP4Reader_GetSampleSize(s->stsz.get(), n, &size); rc != 0) return rc;
    s->memo.valid = true;
    s->memo.chunk_offset = chunk_offset;
  }
  s->memo.end_offset = static_cast<uint32_t>(offset + size);
  sample->file_offset = static_cast<uint32_t>(offset);
  sample->size = size;
  uint64_t dts = 0, cts = 0;
  if (int rc = SampleTimes(s, n, &dts, &cts); rc != 0) return rc;
  sample->decoding_time = static_cast<uint32_t>(dts);
  sample->composition_time = static_cast<uint32_t>(cts);
  s->memo.last_sample = n;
  return mp4::kOk;
}

// Works in two stages: it locates the sample, then reads its bytes into the caller's buffer if
// there is one.
int gMP4Reader_ReadSample(MP4Box* track, MP4Sample* sample) {
  if (sample == nullptr) return mp4::kBadArg;
  Chain c;
  if (int rc = ChainFromTrak(track, &c); rc != 0) return rc;
  if (int rc = gMP4Reader_LocateSample(c.trak->mdia.get(), sample); rc != 0) return rc;
  const uint64_t delay = TrackDelay(track, c);
  sample->decoding_time = static_cast<uint32_t>(sample->decoding_time + delay);
  sample->composition_time = static_cast<uint32_t>(sample->composition_time + delay);
  // A null buffer asks for the position, size and times only.
  if (sample->data == nullptr) return mp4::kOk;
  // The other fields are already filled in, so the caller can see the size, provide a larger
  // buffer and try again.
  if (sample->size > sample->data_capacity) return mp4::kSampleTooLarge;
  if (!c.trak->data_file) return mp4::kBadArg;
  if (OSAL_FileSeek(c.trak->data_file.get(), static_cast<long>(sample->file_offset), 0) != 0) {
    return mp4::kSeekFailed;
  }
  const long got = OSAL_FileRead(c.trak->data_file.get(), sample->data, sample->size);
  if (got < 0 || static_cast<uint32_t>(got) != sample->size) return mp4::kReadFailed;
  return mp4::kOk;
}

int gMP4Reader_IsSyncSample(MP4Box* track, uint32_t sample, uint32_t* is_sync) {
  if (is_sync == nullptr) return mp4::kBadArg;
  Chain c;
  if (int rc = ChainFromTrak(track, &c); rc != 0) return rc;
  *is_sync = 0;
  // Numbers past the last sample are answered with "not a sync sample" rather than an error.
  if (sample > SampleCount(c.stbl)) return mp4::kOk;
  auto* stss = Table<MP4StssRecord>(c.stbl->stss);
  // Without this table every sample is a sync sample.
  if (stss == nullptr) {
    *is_sync = 1;
    return mp4::kOk;
  }
  // A reference, so the walk moves the cursor stored in the record and the next query starts from
  // there. FindSyncSample uses the same cursor. The walks rely on ascending sample numbers in the
  // table.
  uint32_t& k = stss->cursor_entry;
  uint32_t entry = 0;
  if (k >= stss->table.entry_count) k = 0;
  if (int rc = Field(&stss->table, k, 0, &entry); rc != 0) return rc;
  if (sample < entry / 2) {
    k = 0;
    if (int rc = Field(&stss->table, k, 0, &entry); rc != 0) return rc;
  }
  // Goes back to the last entry that is not above the sample, or forward to the first that is not
  // below it. If that entry differs, the sample is not listed: with 1, 31 and 61, sample 45 stops
  // at 31 coming from 61.
  if (entry > sample) {
    while (entry > sample && k > 0) {
      --k;
      if (int rc = Field(&stss->table, k, 0, &entry); rc != 0) return rc;
    }
  } else {
    while (entry < sample && k + 1 < stss->table.entry_count) {
      ++k;
      if (int rc = Field(&stss->table, k, 0, &entry); rc != 0) return rc;
    }
  }
  *is_sync = entry == sample;
  return mp4::kOk;
}

// Direction 1 looks for the first sync sample at or after *sample, other values for the last one
// at or before it. With 1, 31 and 61 listed, 40 gives 61 forward and 31 otherwise. *sample is
// replaced only on success.
int gMP4Reader_FindSyncSample(MP4Box* track, uint32_t* sample, int direction) {
  if (sample == nullptr) return mp4::kBadArg;
  Chain c;
  if (int rc = ChainFromTrak(track, &c); rc != 0) return rc;
  const uint32_t count = SampleCount(c.stbl);
  auto* stss = Table<MP4StssRecord>(c.stbl->stss);
  // With no table, the result is the neighbouring sample instead of a search.
  if (stss == nullptr) {
    if (*sample >= count) return mp4::kOutOfRange;
    if (direction == 1) {
      *sample += 1;
    } else if (*sample >= 2) {
      *sample -= 1;
    }
    return mp4::kOk;
  }
  if (*sample < 1 || *sample > count) return mp4::kOutOfRange;
  const uint32_t target = *sample;
  const uint32_t entries = stss->table.entry_count;
  uint32_t& k = stss->cursor_entry;
  if (k >= entries) k = 0;
  uint32_t entry = 0;
  if (int rc = Field(&stss->table, k, 0, &entry); rc != 0) return rc;
  if (direction == 1) {
    // The cursor may be beyond the answer from an earlier call, so it first goes back while the
    // entry before still reaches the target. `entry` is kept equal to the value at k throughout.
    while (k > 0) {
      uint32_t previous = 0;
      if (int rc = Field(&stss->table, k - 1, 0, &previous); rc != 0) return rc;
      if (previous < target) break;
      --k;
      entry = previous;
    }
    while (entry < target) {
      // The table ends before the target, so no sync sample follows it.
      if (k + 1 >= entries) return mp4::kNoSync;
      ++k;
      if (int rc = Field(&stss->table, k, 0, &entry); rc != 0) return rc;
    }
  } else {
    while (k + 1 < entries) {
      uint32_t next = 0;
      if (int rc = Field(&stss->table, k + 1, 0, &next); rc != 0) return rc;
      // The next entry is looked at before the cursor moves, so k stays on the last entry that
      // does not pass the target.
      if (next > target) break;
      ++k;
      entry = next;
    }
    // Below the first sync sample the search gives the first one.
    while (entry > target && k > 0) {
      --k;
      if (int rc = Field(&stss->table, k, 0, &entry); rc != 0) return rc;
    }
  }
  *sample = entry;
  return mp4::kOk;
}

// The delay is in units of the movie's time scale; TrackDelay converts it.
int gMP4Reader_GetEditDelay(MP4Box* edts, uint64_t* delay) {
  auto* e = MP4Body<MP4EdtsRecord>(edts);
  if (e == nullptr || delay == nullptr) return mp4::kBadArg;
  *delay = 0;
  auto* elst = MP4Body<MP4ElstRecord>(e->elst.get());
  // A missing list or a single edit means no delay and is not an error.
  if (elst == nullptr || elst->entries.size() < 2) return mp4::kOk;
  for (const auto& entry : elst->entries) {
    // A media time of -1 marks an empty edit, a stretch in which nothing of the track is shown.
    if (entry.media_time == -1) {
      *delay = entry.segment_duration;
      return mp4::kOk;
    }
  }
  // Two or more edits and none of them empty: *delay is still 0 and the code tells this case
  // apart.
  return mp4::kNoEmptyEdit;
}
