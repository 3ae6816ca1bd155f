/*
 * Builds small MP4 clips in memory, parses them with gMP4Parser_Open and checks the resulting box
 * tree or the error code. The fixture writes the bytes to a file on a test device, opens it and
 * holds the one MP4File that the checks read; its helpers walk from the movie box down to the
 * first track and its sample tables. Well-formed clips come from MakeClip, malformed ones from
 * nested Box calls with sizes given by hand. Records belong to the file that is open at the
 * moment, so a test that parses twice must copy what it wants to compare.
 */
#include <gtest/gtest.h>

#include "media/manager/mp4/box.h"
#include "media/manager/mp4/tests/mp4_builder.h"
#include "platform/testing/testing.h"

namespace {

using namespace mp4test;

// Keeps at most one parsed file open: a second Open closes the first, and the destructor closes
// what a failed assertion left behind.
class ParserTest : public ::testing::Test {
 protected:
  // Writes `bytes` as "\clip.3gp" and parses it; the file is kept for the test's checks.
  int Open(const Bytes& bytes) {
    WriteFile(device_.device().FileRoot() / "clip.3gp", bytes);
    // Resets file_ to null before parsing, so a null seen after a failed Open shows that no file
    // was handed out, and a repeated Open does not lose the earlier handle.
    Close();
    return gMP4Parser_Open(&file_, "\\clip.3gp");
  }
  void Close() {
    // The null check is needed because gMP4Parser_Close answers null with kBadArg; clearing the
    // pointer afterwards lets the destructor call Close again.
    if (file_ != nullptr) gMP4Parser_Close(file_);
    file_ = nullptr;
  }
  ~ParserTest() override { Close(); }

  // Needs a parsed movie box. A track index past the end throws from at() instead of reading
  // outside the vector.
  MP4TrakRecord* Trak(size_t i = 0) {
    auto* moov = MP4Body<MP4MoovRecord>(file_->moov.get());
    return MP4Body<MP4TrakRecord>(moov->traks.at(i).get());
  }
  // Follows mdia, minf and stbl of the first track without null checks, so it suits clips that
  // have all three.
  MP4StblRecord* Stbl() {
    auto* mdia = MP4Body<MP4MdiaRecord>(Trak()->mdia.get());
    return MP4Body<MP4StblRecord>(MP4Body<MP4MinfRecord>(mdia->minf.get())->stbl.get());
  }

  platform::testing::TestDevice device_;
  MP4File* file_ = nullptr;
};

// The body is a brand and a minor version with no compatible brands: 8 bytes, or 16 with the
// header.
Bytes FtypBox() {
  Bytes f;
  PutType(f, "3gp4");
  Put32(f, 0);
  return Box("ftyp", f);
}

TEST_F(ParserTest, ClipWithMovieAfterDataParsesWithItsRecords) {
  Clip c;
  ASSERT_EQ(Open(MakeClip(c)), 0);
  ASSERT_TRUE(file_->ftyp && file_->moov);
  EXPECT_EQ(file_->path, "\\clip.3gp");
  auto* moov = MP4Body<MP4MoovRecord>(file_->moov.get());
  ASSERT_EQ(moov->traks.size(), 1u);
  auto* mvhd = MP4Body<MP4MvhdRecord>(moov->mvhd.get());
  EXPECT_EQ(mvhd->time_scale, 1000u);
  // Four samples of 100 units give 400, which is 0.4 s at 1000 units per second.
  EXPECT_EQ(mvhd->duration, 400u);
  // Rate is 16.16 fixed point and volume 8.8, so 0x10000 and 0x100 both mean 1.0.
  EXPECT_EQ(mvhd->rate, 0x10000u);
  EXPECT_EQ(mvhd->volume, 0x100u);
  auto* tkhd = MP4Body<MP4TkhdRecord>(Trak()->tkhd.get());
  EXPECT_EQ(tkhd->track_id, 1u);
  // The track header holds 16.16 fixed point, while the sample entry checked further down holds
  // the plain integers 176 and 144.
  EXPECT_EQ(tkhd->width, 176u << 16);
  EXPECT_EQ(tkhd->height, 144u << 16);
  // The version is in the top byte and the flags in the lower 24 bits: 7 is version 0 with the
  // enabled, in-movie and in-preview flags.
  EXPECT_EQ(Trak()->tkhd->version_flags, 7u);
  auto* mdia = MP4Body<MP4MdiaRecord>(Trak()->mdia.get());
  EXPECT_STREQ(MP4Body<MP4HdlrRecord>(mdia->hdlr.get())->handler_type, "vide");
  // Three letters of 5 bits, each less 0x60: 'u' is 21, 'n' 14 and 'd' 4, so 21 << 10 | 14 << 5 |
  // 4 is 0x55C4.
  EXPECT_EQ(MP4Body<MP4MdhdRecord>(mdia->mdhd.get())->language, 0x55C4);
  // Table positions only: the first entry lies 16 bytes into its box (20 for "stsz").
  MP4StblRecord* s = Stbl();
  auto* stts = MP4Body<MP4SttsRecord>(s->stts.get());
  // The 16 bytes are the header (8), version and flags (4) and the entry count (4); "stsz" has a
  // sample size word as well.
  EXPECT_EQ(stts->table.first_entry_offset, s->stts->offset + 16);
  EXPECT_EQ(stts->table.entry_count, 1u);
  EXPECT_EQ(stts->table.entry_size, 8u);
  EXPECT_TRUE(stts->table.buffer.empty());
  auto* stsz = MP4Body<MP4StszRecord>(s->stsz.get());
  EXPECT_EQ(stsz->table.first_entry_offset, s->stsz->offset + 20);
  EXPECT_EQ(stsz->sample_count, 4u);
  // Three 32-bit words: first chunk, samples per chunk and description index.
  EXPECT_EQ(MP4Body<MP4StscRecord>(s->stsc.get())->table.entry_size, 12u);
  auto* stsd = MP4Body<MP4StsdRecord>(s->stsd.get());
  ASSERT_EQ(stsd->slots.size(), 1u);
  auto* entry = MP4Body<MP4SampleEntryRecord>(stsd->slots[0].get());
  // A slot is null when its entry was passed over, so it must be checked before use.
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->width, 176);
  EXPECT_EQ(entry->height, 144);
  auto* d263 = MP4Body<MP4D263Record>(entry->codec.get());
  ASSERT_NE(d263, nullptr);
  EXPECT_EQ(d263->level, 10);
  EXPECT_EQ(d263->avg_bit_rate, 0u);
  // Self-contained data reference.
  auto* minf = MP4Body<MP4MinfRecord>(mdia->minf.get());
  auto* dref = MP4Body<MP4DrefRecord>(MP4Body<MP4DinfRecord>(minf->dinf.get())->dref.get());
  ASSERT_EQ(dref->entries.size(), 1u);
  auto* url = MP4Body<MP4UrlRecord>(dref->entries[0].get());
  // Bit 0 of the flags says that the media lies in this same file, which is why no location
  // follows.
  EXPECT_EQ(url->self_contained, 1);
  EXPECT_TRUE(url->location.empty());
  // Offsets are absolute file positions.
  EXPECT_EQ(file_->moov->offset + 8, moov->mvhd->offset);
}

// A top-level size of 0 (up to the end of the file) or 1 (a 64-bit size follows) stops the walk,
// so the result depends on whether the movie came earlier. A size of 5, less than a header, is
// likewise tolerated once the movie has been read.
TEST_F(ParserTest, TopLevelWalk) {
  const Bytes movie = MakeClip([] { Clip c; c.moov_first = true; return c; }());
  const Bytes no_moov = Cat({FtypBox(), Box("mdat", Zeros(20))});
  struct Case {
    const char* legend;
    Bytes bytes;
    int code;
  } cases[] = {
      {"empty file", {}, mp4::kNoMovie},
      {"no movie box", no_moov, mp4::kNoMovie},
      {"size 0 after the movie ends the walk", Cat({movie, Box("free", {}, 0)}), 0},
      {"size 1 after the movie ends the walk", Cat({movie, Box("mdat", Zeros(8), 1)}), 0},
      {"size 0 before the movie", Cat({FtypBox(), Box("mdat", {}, 0), movie}), mp4::kNoMovie},
      {"size 1 before the movie", Cat({FtypBox(), Box("mdat", Zeros(8), 1), movie}), mp4::kNoMovie},
      {"a bad size after the movie", Cat({movie, Box("free", {}, 5)}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    EXPECT_EQ(Open(c.bytes), c.code);
    EXPECT_EQ(file_ != nullptr, c.code == 0);
  }
  // The last case leaves a file open; without this the next call would overwrite its handle and
  // the null check would prove nothing.
  Close();
  EXPECT_EQ(gMP4Parser_Open(&file_, "\\missing.3gp"), mp4::kCannotOpen);
  EXPECT_EQ(file_, nullptr);
  EXPECT_EQ(gMP4Parser_Close(nullptr), mp4::kBadArg);
}

// A movie box around `children`, its size as given or computed.
Bytes MovieOf(const Bytes& children, int64_t size = -1) { return Cat({FtypBox(), Box("moov", children, size)}); }

// Writes the size word as given and pads with zeros up to it, without adding version and flags as
// Full does. Text("titl", 12) has just 4 bytes behind its header, which leaves none for the
// language.
Bytes Text(const char* type, size_t size) {
  Bytes b;
  Put32(b, static_cast<uint32_t>(size));
  PutType(b, type);
  Append(b, Zeros(size > 8 ? size - 8 : 0));
  return b;
}

// The track has no tkhd, mdhd or hdlr. The parser accepts that, so a failure in these tests comes
// from the table box under test.
Bytes TrackWithTables(const Bytes& children) {
  return Box("trak", Box("mdia", Box("minf", Box("stbl", children))));
}

TEST_F(ParserTest, ForgedSizesAreRefused) {
  Bytes stts_huge;
  Put32(stts_huge, 0);
  // At 8 bytes an entry this is 2^32 bytes, which wraps to 0 in 32 bits; a size check done that
  // way would let the count through.
  Put32(stts_huge, 0x20000000);  // entries the box cannot hold
  // A visual sample entry has 78 bytes of fixed fields behind its header, and child boxes start
  // after them.
  Bytes esds_short = Zeros(78);
  Append(esds_short, Box("esds", Zeros(2)));  // 10 bytes: no room for version and flags
  Bytes avcc_short = Zeros(78);
  Append(avcc_short, Box("avcC", Zeros(4)));  // 12 bytes, 13 needed
  Bytes stsd_one;
  Put32(stsd_one, 0);
  Put32(stsd_one, 1);
  // In the first case "free" takes 12 bytes, so the movie needs 20 but declares 19. In the last
  // case the sizes agree with each other (titl 900, udta 908, movie 1000) and the file is what
  // ends too early, hence kReadFailed and not kBadSize.
  struct Case {
    const char* legend;
    Bytes bytes;
    int code;
  } cases[] = {
      {"last child one byte past the movie", MovieOf(Box("free", Zeros(4)), 8 + 12 - 1), mp4::kBadSize},
      {"child size below 8", MovieOf(Box("free", {}, 4)), mp4::kBadSize},
      {"leftover bytes shorter than a header", MovieOf(Zeros(5)), mp4::kBadSize},
      {"text box shorter than its language", MovieOf(Box("udta", Text("titl", 12))), mp4::kBadSize},
      {"rating box shorter than its fields", MovieOf(Box("udta", Text("rtng", 20))), mp4::kBadSize},
      {"url entry without version and flags",
       MovieOf(Box("trak", Box("mdia", Box("minf", Box("dinf", Full("dref", 0, 0, Cat({Bytes{0, 0, 0, 1}, Text("url ", 10)}))))))),
       mp4::kBadSize},
      {"iods without version and flags", MovieOf(Text("iods", 10)), mp4::kBadSize},
      {"mvhd shorter than its fields", MovieOf(Full("mvhd", 0, 0, Zeros(10))), mp4::kBadSize},
      {"tkhd shorter than its fields", MovieOf(Box("trak", Full("tkhd", 0, 0, Zeros(40)))), mp4::kBadSize},
      {"hdlr shorter than its type", MovieOf(Box("trak", Box("mdia", Full("hdlr", 0, 0, Zeros(2))))), mp4::kBadSize},
      {"stts with more entries than the box", MovieOf(TrackWithTables(Box("stts", stts_huge))), mp4::kBadSize},
      {"esds of 10 bytes", MovieOf(TrackWithTables(Box("stsd", Cat({stsd_one, Box("mp4v", esds_short)})))), mp4::kBadSize},
      {"avcC of 12 bytes", MovieOf(TrackWithTables(Box("stsd", Cat({stsd_one, Box("avc1", avcc_short)})))), mp4::kBadSize},
      {"visual entry shorter than its fields", MovieOf(TrackWithTables(Box("stsd", Cat({stsd_one, Box("mp4v", Zeros(40))})))), mp4::kBadSize},
      {"a body the file does not hold", MovieOf(Box("udta", Box("titl", Zeros(12), 900), 908), 1000), mp4::kReadFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    EXPECT_EQ(Open(c.bytes), c.code);
    EXPECT_EQ(file_, nullptr);
  }
}

TEST_F(ParserTest, SampleDescriptions) {
  Bytes samr = Box("samr", Zeros(28));
  Bytes bitr;
  Put32(bitr, 64000);
  Put32(bitr, 128000);
  Bytes d263_body;
  PutType(d263_body, "ZYL ");
  Append(d263_body, Bytes{1, 45, 3});
  Bytes d263_31 = Box("d263", Cat({d263_body, Box("bitr", bitr)}));
  // Header 8, vendor 4, three single bytes, then a 16-byte "bitr" child: 8 + 7 + 16 = 31.
  ASSERT_EQ(d263_31.size(), 31u);
  Clip c;
  c.sample_entries = Cat({samr, S263Entry(128, 96, d263_31)});
  // The declared count is the box's; the builder declares 1, so write 2 by hand.
  Bytes moov_bytes = MakeClip(c);
  // Patch the stsd entry count (the word after the stsd version and flags).
  const std::string s(moov_bytes.begin(), moov_bytes.end());
  // The match is at the type field, so 4 bytes of type and 4 of version and flags lead to the
  // count. It is big-endian, so its low byte is at + 3.
  const size_t at = s.find("stsd") + 8;
  moov_bytes[at + 3] = 2;
  ASSERT_EQ(Open(moov_bytes), 0);
  auto* stsd = MP4Body<MP4StsdRecord>(Stbl()->stsd.get());
  ASSERT_EQ(stsd->slots.size(), 2u);
  EXPECT_EQ(stsd->slots[0], nullptr) << "audio entries are passed over";
  ASSERT_NE(stsd->slots[1], nullptr);
  // The passed-over audio entry counts as used and keeps its slot, so the position in slots still
  // matches the entry's position in the box.
  EXPECT_EQ(stsd->used, 2u);
  auto* entry = MP4Body<MP4SampleEntryRecord>(stsd->slots[1].get());
  EXPECT_EQ(entry->width, 128);
  auto* d263 = MP4Body<MP4D263Record>(entry->codec.get());
  EXPECT_EQ(d263->decoder_version, 1);
  EXPECT_EQ(d263->level, 45);
  EXPECT_EQ(d263->profile, 3);
  EXPECT_EQ(d263->avg_bit_rate, 64000u);
  EXPECT_EQ(d263->max_bit_rate, 128000u);
}

TEST_F(ParserTest, CodecBoxMustMatchItsEntry) {
  Bytes fixed = Zeros(78);
  Bytes stsd_one;
  Put32(stsd_one, 0);
  Put32(stsd_one, 1);
  // The 7-byte "d263" body is long enough for its fields, so the refusal is about the box type and
  // not its size.
  EXPECT_EQ(Open(MovieOf(TrackWithTables(Box("stsd", Cat({stsd_one, Box("mp4v", Cat({fixed, Box("d263", Zeros(7))}))}))))),
            mp4::kBadCodecBox);
  EXPECT_EQ(Open(MovieOf(TrackWithTables(Box("stsd", Cat({stsd_one, Box("s263", Cat({fixed, Full("esds", 0, 0, {})}))}))))),
            mp4::kBadCodecBox);
  // An avc1 entry of exactly 86 bytes has no children and no avcC.
  ASSERT_EQ(Open(MovieOf(TrackWithTables(Box("stsd", Cat({stsd_one, Box("avc1", fixed)}))))), 0);
  auto* stsd = MP4Body<MP4StsdRecord>(Stbl()->stsd.get());
  auto* avc = MP4Body<MP4SampleEntryRecord>(stsd->slots[0].get());
  ASSERT_NE(avc, nullptr);
  // An entry without a codec box is accepted, so code that reads codec has to expect null.
  EXPECT_EQ(avc->codec, nullptr);
}

TEST_F(ParserTest, SlotCountsAreBoundedByTheBox) {
  Bytes stsd;
  Put32(stsd, 0);
  Put32(stsd, 0xFFFFFFFF);
  Append(stsd, Box("samr", Zeros(8)));
  ASSERT_EQ(Open(MovieOf(TrackWithTables(Box("stsd", stsd)))), 0);
  // The 16 bytes behind the count hold at most two boxes of the 8-byte minimum, hence 2 slots for
  // a count of 2^32 - 1. The one real entry is enough for success.
  EXPECT_EQ(MP4Body<MP4StsdRecord>(Stbl()->stsd.get())->slots.size(), 2u);
}

TEST_F(ParserTest, EmptySyncTableIsNotKept) {
  Clip c;
  c.stss = true;
  ASSERT_EQ(Open(MakeClip(c)), 0);
  // With stss null, the track answers like one that has no sync table, where each sample counts as
  // a sync sample.
  EXPECT_EQ(Stbl()->stss, nullptr);
  c.sync = {1, 3};
  ASSERT_EQ(Open(MakeClip(c)), 0);
  ASSERT_NE(Stbl()->stss, nullptr);
  EXPECT_EQ(MP4Body<MP4StssRecord>(Stbl()->stss.get())->table.entry_count, 2u);
}

TEST_F(ParserTest, VersionOneHeadersGiveTheSameRecords) {
  Clip c;
  c.edits = {{500, -1}, {400, 0}};
  ASSERT_EQ(Open(MakeClip(c)), 0);
  // Copied by value, since the next Open closes this file and frees the records.
  const MP4MvhdRecord mvhd0 = *MP4Body<MP4MvhdRecord>(MP4Body<MP4MoovRecord>(file_->moov.get())->mvhd.get());
  const MP4TkhdRecord tkhd0 = *MP4Body<MP4TkhdRecord>(Trak()->tkhd.get());
  const MP4MdhdRecord mdhd0 = *MP4Body<MP4MdhdRecord>(MP4Body<MP4MdiaRecord>(Trak()->mdia.get())->mdhd.get());
  const MP4ElstRecord elst0 = *MP4Body<MP4ElstRecord>(MP4Body<MP4EdtsRecord>(Trak()->edts.get())->elst.get());
  c.version1 = true;
  ASSERT_EQ(Open(MakeClip(c)), 0);
  const auto& mvhd1 = *MP4Body<MP4MvhdRecord>(MP4Body<MP4MoovRecord>(file_->moov.get())->mvhd.get());
  const auto& tkhd1 = *MP4Body<MP4TkhdRecord>(Trak()->tkhd.get());
  const auto& mdhd1 = *MP4Body<MP4MdhdRecord>(MP4Body<MP4MdiaRecord>(Trak()->mdia.get())->mdhd.get());
  const auto& elst1 = *MP4Body<MP4ElstRecord>(MP4Body<MP4EdtsRecord>(Trak()->edts.get())->elst.get());
  EXPECT_EQ(Trak()->tkhd->version_flags >> 24, 1u);
  EXPECT_EQ(mvhd1.creation_time, mvhd0.creation_time);
  EXPECT_EQ(mvhd1.modification_time, mvhd0.modification_time);
  EXPECT_EQ(mvhd1.time_scale, mvhd0.time_scale);
  EXPECT_EQ(mvhd1.duration, mvhd0.duration);
  EXPECT_EQ(mvhd1.rate, mvhd0.rate);
  EXPECT_EQ(tkhd1.creation_time, tkhd0.creation_time);
  EXPECT_EQ(tkhd1.track_id, tkhd0.track_id);
  EXPECT_EQ(tkhd1.duration, tkhd0.duration);
  EXPECT_EQ(tkhd1.width, tkhd0.width);
  EXPECT_EQ(tkhd1.height, tkhd0.height);
  EXPECT_EQ(mdhd1.time_scale, mdhd0.time_scale);
  EXPECT_EQ(mdhd1.duration, mdhd0.duration);
  EXPECT_EQ(mdhd1.language, mdhd0.language);
  ASSERT_EQ(elst1.entries.size(), 2u);
  ASSERT_EQ(elst0.entries.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(elst1.entries[i].segment_duration, elst0.entries[i].segment_duration);
    // Version 0 stores the media time in 32 bits and version 1 in 64; without sign extension -1
    // would turn into 4294967295 in one of them.
    EXPECT_EQ(elst1.entries[i].media_time, elst0.entries[i].media_time);
    EXPECT_EQ(elst1.entries[i].media_rate_integer, 1);
  }
  // Pins the value itself, as two equal but wrong readings would pass the comparison above.
  EXPECT_EQ(elst0.entries[0].media_time, -1);
}

TEST_F(ParserTest, UserDataStrings) {
  Bytes titl;
  Put32(titl, 0);
  // 0x15C7 is "eng" packed as 5 << 10 | 14 << 5 | 7. The top bit is padding and must be gone from
  // the parsed language.
  Put16(titl, 0x8000 | 0x15C7);
  Append(titl, Bytes{'H', 'i', 0});
  Bytes rtng;
  Put32(rtng, 0);
  PutType(rtng, "ZYLR");
  PutType(rtng, "ALL ");
  Put16(rtng, 0x15C7);
  Append(rtng, Bytes{'G', 0});
  ASSERT_EQ(Open(MovieOf(Box("udta", Cat({Box("titl", titl), Box("rtng", rtng)})))), 0);
  auto* udta = MP4Body<MP4UdtaRecord>(MP4Body<MP4MoovRecord>(file_->moov.get())->udta.get());
  auto* t = MP4Body<MP4TextRecord>(udta->titl.get());
  EXPECT_EQ(t->language, 0x15C7);
  // The text keeps its closing zero byte.
  EXPECT_EQ(t->text, (Bytes{'H', 'i', 0}));
  auto* r = MP4Body<MP4RtngRecord>(udta->rtng.get());
  // The four characters read as one big-endian word: 'Z' 0x5A, 'Y' 0x59, 'L' 0x4C, 'R' 0x52.
  EXPECT_EQ(r->entity, 0x5A594C52u);
  EXPECT_EQ(r->text, (Bytes{'G', 0}));
}

TEST_F(ParserTest, UrnEntrySplitsNameAndLocation) {
  Bytes dref;
  Put32(dref, 0);
  Put32(dref, 1);
  // The name ends at the zero byte; the location has no terminator and runs to the end of the box.
  Append(dref, Full("urn ", 0, 0, Bytes{'n', 0, 'l', 'o'}));
  ASSERT_EQ(Open(MovieOf(Box("trak", Box("mdia", Box("minf", Box("dinf", Box("dref", dref))))))), 0);
  auto* mdia = MP4Body<MP4MdiaRecord>(Trak()->mdia.get());
  auto* minf = MP4Body<MP4MinfRecord>(mdia->minf.get());
  auto* d = MP4Body<MP4DrefRecord>(MP4Body<MP4DinfRecord>(minf->dinf.get())->dref.get());
  auto* urn = MP4Body<MP4UrnRecord>(d->entries.at(0).get());
  EXPECT_EQ(urn->self_contained, 0);
  EXPECT_EQ(urn->Name(), "n");
  EXPECT_EQ(urn->Location(), "lo");
}

// Every prefix of a clip is a truncated file: each gives a code or a tree, never a crash or a
// leak (the sanitizer build checks the latter).
TEST_F(ParserTest, EveryTruncationOfAClipIsHandled) {
  Clip c;
  c.stss = true;
  c.sync = {1};
  c.edits = {{500, -1}, {400, 0}};
  // With the movie in front, cuts behind it shorten just the media data, and the parse still
  // succeeds.
  c.moov_first = true;
  const Bytes whole = MakeClip(c);
  ASSERT_EQ(Open(whole), 0);
  // Taken before the loop, because Open replaces file_. For a movie ending at byte 700, a cut at
  // 695 must fail and one at 696 must parse.
  const size_t movie_end = file_->moov->offset + file_->moov->size;
  for (size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    const int rc = Open(Bytes(whole.begin(), whole.begin() + static_cast<long>(n)));
    // Table entries are not read when parsing: a cut inside the last table (the one sync
    // sample, 4 bytes) still parses; the cut shows when the track reads it.
    EXPECT_EQ(rc == 0, n + 4 >= movie_end) << rc;
    EXPECT_LE(rc, 0);
  }
}

}  // namespace
