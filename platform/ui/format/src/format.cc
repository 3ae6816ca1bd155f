/*
 * Builds and parses the binary forms of user-interface resources: a container of typed, named
 * entries, the payloads inside it (string blocks, menus, accelerators, dialogs, icon groups,
 * version information) and bitmaps. Parsing runs from the outside in: a section is found in an ELF
 * file, split into containers, then into views whose bytes go to the parser for their kind.
 * Writers append to a growing byte buffer and return it. Parsers return false and give a reason
 * through `error`, which may be null; a list they were filling may then hold the items read before
 * the failure. Container entries and icon images are views into the caller's bytes, so those bytes
 * must outlive them.
 */
#include "platform/ui/format/format.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace platform::ui::format {
namespace {

// Bounds-checked little-endian reads over a span; a read past the end sets `failed` and gives 0,
// so a parser checks once after a group of fields.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t Offset() const { return offset_; }
  // Gives 0 once a read has failed, so a loop that runs while bytes are left also ends on failure.
  std::size_t Left() const { return failed_ ? 0 : bytes_.size() - offset_; }
  bool Failed() const { return failed_; }
  void Fail() { failed_ = true; }
  // Going exactly to the end is allowed. A bad offset leaves the position where it was, and a
  // later good seek does not clear the failure.
  void Seek(std::size_t offset) {
    if (offset > bytes_.size()) failed_ = true;
    else offset_ = offset;
  }
  // Alignment counts from the start of the span, not from a memory address. Offset 5 goes to 8,
  // and if the span holds fewer than 8 bytes the reader fails.
  void AlignTo4() { Seek((offset_ + 3) & ~std::size_t{3}); }
  // Like AlignTo4, but the end of the bytes counts as aligned (the last item of a template may
  // omit its padding).
  void AlignTo4OrEnd() { Seek(std::min(bytes_.size(), (offset_ + 3) & ~std::size_t{3})); }

  std::uint8_t U8() {
    if (!Need(1)) return 0;
    return bytes_[offset_++];
  }
  std::uint16_t U16() {
    if (!Need(2)) return 0;
    // The bytes are joined by hand, so the result does not depend on the byte order or alignment
    // rules of the machine.
    const std::uint16_t v = static_cast<std::uint16_t>(bytes_[offset_] | bytes_[offset_ + 1] << 8);
    offset_ += 2;
    return v;
  }
  std::uint32_t U32() {
    // The halves are read in separate statements because the low half must be consumed first;
    // operands of one expression have no fixed order.
    const std::uint32_t lo = U16();
    const std::uint32_t hi = U16();
    return lo | hi << 16;
  }
  std::int16_t S16() { return static_cast<std::int16_t>(U16()); }
  std::int32_t S32() { return static_cast<std::int32_t>(U32()); }
  // Returns a view, not a copy. A failed read gives an empty span, so callers check Failed()
  // before they touch its data.
  std::span<const std::uint8_t> Bytes(std::size_t n) {
    if (!Need(n)) return {};
    auto out = bytes_.subspan(offset_, n);
    offset_ += n;
    return out;
  }
  // A NUL-terminated UTF-16 string.
  std::u16string Sz() {
    std::u16string out;
    for (;;) {
      // Without a terminator the units gathered so far are dropped and the reader is marked
      // failed, so a cut string is not taken for a short one.
      if (!Need(2)) return {};
      const char16_t c = U16();
      if (c == 0) return out;
      out.push_back(c);
    }
  }
  // A number (0xFFFF then the number) or a NUL-terminated string; a lone 0 is number 0.
  ResId SzOrOrd() {
    if (!Need(2)) return {};
    // Looks at the first unit without moving on, because in the string case it is already the
    // first character and Sz() has to read it again.
    const std::uint16_t first =
        static_cast<std::uint16_t>(bytes_[offset_] | bytes_[offset_ + 1] << 8);
    if (first == 0xFFFF) {
      offset_ += 2;
      return ResId::Number(U16());
    }
    ResId id;
    id.name = Sz();
    return id;
  }

 private:
  bool Need(std::size_t n) {
    // Subtracting from the size, rather than adding n to the offset, cannot wrap for a huge n. It
    // relies on offset_ staying within the size, which Seek and the reads keep true.
    if (failed_ || bytes_.size() - offset_ < n) {
      failed_ = true;
      return false;
    }
    return true;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t offset_ = 0;
  bool failed_ = false;
};

// Little-endian counterpart of Reader over a buffer it owns. Alignment counts from the start of
// that buffer, so a structure with padding must start at offset 0 or at an aligned place.
class Writer {
 public:
  void U8(std::uint8_t v) { out_.push_back(v); }
  void U16(std::uint16_t v) {
    out_.push_back(static_cast<std::uint8_t>(v));
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  void U32(std::uint32_t v) {
    U16(static_cast<std::uint16_t>(v));
    U16(static_cast<std::uint16_t>(v >> 16));
  }
  // Writes the units with neither length nor terminator; the caller supplies whichever the format
  // needs.
  void Text(std::u16string_view text) {
    for (char16_t c : text) U16(c);
  }
  void Sz(std::u16string_view text) {
    Text(text);
    U16(0);
  }
  void SzOrOrd(const ResId& id) {
    if (id.IsNumber()) {
      // Number 0 is written as a single zero unit, the same bytes as an empty string, and
      // Reader::SzOrOrd gives it back as number 0. Other numbers take two units, so 5 becomes
      // 0xFFFF, 5.
      if (id.id == 0) {
        U16(0);
      } else {
        U16(0xFFFF);
        U16(id.id);
      }
    } else {
      Sz(id.name);
    }
  }
  void Bytes(std::span<const std::uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
  void AlignTo4() {
    while (out_.size() % 4 != 0) out_.push_back(0);
  }
  // Overwrites two bytes already written, for a length known only after the content. Both must
  // exist, as nothing is appended or checked here.
  void PutU16At(std::size_t at, std::uint16_t v) {
    out_[at] = static_cast<std::uint8_t>(v);
    out_[at + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  std::size_t Size() const { return out_.size(); }
  // Moves the buffer out, so it is the last call made on a writer.
  std::vector<std::uint8_t> Take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
};

// Returns false whatever it is given, so a parser can store the reason and leave in one statement.
bool Refuse(std::string* error, std::string what) {
  if (error != nullptr) *error = std::move(what);
  return false;
}

// Folds ASCII letters only; other characters pass through unchanged and the result does not depend
// on a locale.
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

}  // namespace

// Folds the text to upper case, so names built here from "Main" and "MAIN" are equal. The parsers
// below keep a name's case as stored.
ResId ResId::Name(std::u16string_view text) {
  ResId id;
  id.name.reserve(text.size());
  for (char16_t c : text) id.name.push_back(Upper(c));
  return id;
}

// ---- container -------------------------------------------------------------------------------

std::vector<std::uint8_t> WriteContainer(const std::vector<Resource>& resources) {
  Writer names;
  // Maps a name to its offset in the name area, so a name used by several entries is stored once.
  std::map<std::u16string, std::uint32_t> name_offsets;
  // Turns a type or name into its 32-bit field: a number stands as itself, and a string becomes
  // its offset in the name area with the top bit set. The second string, after a first one of 4
  // characters, starts at 2 + 8 = 10 and gives 0x8000000A.
  auto field = [&](const ResId& id) -> std::uint32_t {
    if (id.IsNumber()) return id.id;
    auto [it, fresh] = name_offsets.try_emplace(id.name, static_cast<std::uint32_t>(names.Size()));
    if (fresh) {
      // Stored names carry a length in 16-bit units and no terminator, unlike the strings in menus
      // and dialogs.
      names.U16(static_cast<std::uint16_t>(id.name.size()));
      names.Text(id.name);
    }
    return 0x80000000u | it->second;
  };
  // The fields are worked out before anything is written, because the header needs the final size
  // of the name area.
  std::vector<std::array<std::uint32_t, 2>> fields;
  for (const auto& r : resources) fields.push_back({field(r.type), field(r.name)});
  // Padding the name area keeps the first data block on a 4-byte boundary, which ReadContainer
  // insists on.
  names.AlignTo4();
  const std::vector<std::uint8_t> name_bytes = names.Take();

  // The two size constants must agree with what is written below: 16 bytes of header and 20 bytes
  // for an entry. Otherwise the computed offsets miss the data.
  const std::size_t names_at = kContainerHeaderSize + kContainerEntrySize * resources.size();
  std::size_t data_at = names_at + name_bytes.size();
  std::vector<std::uint32_t> offsets;
  for (const auto& r : resources) {
    offsets.push_back(static_cast<std::uint32_t>(data_at));
    // Reserves the padded size, so 5 bytes of data take 8. This has to match the AlignTo4() after
    // each block in the last loop.
    data_at += (r.data.size() + 3) & ~std::size_t{3};
  }
  Writer out;
  out.Bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("PRS1"), 4));
  out.U32(static_cast<std::uint32_t>(resources.size()));
  out.U32(static_cast<std::uint32_t>(names_at));
  // The total includes the padding after the last block. ReadResourceSection uses it to step to
  // the next container.
  out.U32(static_cast<std::uint32_t>(data_at));
  for (std::size_t i = 0; i < resources.size(); ++i) {
    out.U32(fields[i][0]);
    out.U32(fields[i][1]);
    out.U16(resources[i].language);
    out.U16(0);
    out.U32(offsets[i]);
    out.U32(static_cast<std::uint32_t>(resources[i].data.size()));
  }
  out.Bytes(name_bytes);
  for (const auto& r : resources) {
    out.Bytes(r.data);
    out.AlignTo4();
  }
  return out.Take();
}

// Reads one container at the start of `bytes`, which may run on past it; the total in the header
// sets the limit for the checks that follow. Extra bytes after that total are ignored.
bool ReadContainer(std::span<const std::uint8_t> bytes, std::vector<ResourceView>* out,
                   std::string* error) {
  out->clear();
  Reader r(bytes);
  const auto magic = r.Bytes(4);
  const std::uint32_t count = r.U32();
  const std::uint32_t names_at = r.U32();
  const std::uint32_t total = r.U32();
  // Has to come before the comparison of the magic, since a failed read leaves that span empty.
  if (r.Failed()) return Refuse(error, "resource header cut short");
  if (std::memcmp(magic.data(), "PRS1", 4) != 0) return Refuse(error, "not a resource container");
  if (total > bytes.size()) return Refuse(error, "resource container larger than its bytes");
  if (total < kContainerHeaderSize) return Refuse(error, "resource container smaller than its header");
  // Dividing the room left, instead of multiplying the count, keeps a huge count from wrapping.
  // The next test widens to 64 bits for the same reason. The loop below can then read its entries
  // without checking for failure.
  if (count > (total - kContainerHeaderSize) / kContainerEntrySize ||
      names_at < kContainerHeaderSize + std::uint64_t{count} * kContainerEntrySize ||
      names_at > total) {
    return Refuse(error, "resource entry table does not fit");
  }
  const auto all = bytes.first(total);
  // Reverses the field encoding of WriteContainer. Values 1 to 0xFFFF are numbers, a set top bit
  // marks an offset into the name area, and 0 or anything between those ranges is refused.
  auto resolve = [&](std::uint32_t field, ResId* id) {
    if (field < 0x10000) {
      *id = ResId::Number(static_cast<std::uint16_t>(field));
      return field != 0;
    }
    if ((field & 0x80000000u) == 0) return false;
    // A separate reader over the whole container leaves the position in the entry table alone.
    Reader n(all);
    n.Seek(names_at + std::uint64_t{field & 0x7FFFFFFFu});
    const std::uint16_t length = n.U16();
    const auto text = n.Bytes(std::size_t{length} * 2);
    // An empty name is refused too, as an id with an empty name could not be told from a number.
    if (n.Failed() || length == 0) return false;
    id->name.clear();
    for (std::size_t i = 0; i < length; ++i) {
      id->name.push_back(static_cast<char16_t>(text[2 * i] | text[2 * i + 1] << 8));
    }
    return true;
  };
  for (std::uint32_t i = 0; i < count; ++i) {
    ResourceView view;
    const std::uint32_t type = r.U32();
    const std::uint32_t name = r.U32();
    view.language = r.U16();
    // Skips the two filler bytes that the writer puts after the language.
    r.U16();
    const std::uint32_t at = r.U32();
    const std::uint32_t size = r.U32();
    if (!resolve(type, &view.type) || !resolve(name, &view.name)) {
      return Refuse(error, "resource " + std::to_string(i) + ": bad type or name");
    }
    // Data may not start before the name area, so it cannot overlap the header or the entries.
    // Comparing the size with total - at avoids a sum that could wrap, and is valid because at >
    // total was ruled out just before.
    if (at % 4 != 0 || at < names_at || at > total || size > total - at) {
      return Refuse(error, "resource " + std::to_string(i) + ": data outside the container");
    }
    view.data = all.subspan(at, size);
    out->push_back(std::move(view));
  }
  return true;
}

// Looks a section up by name and returns a view of its bytes in `file`. The first match wins;
// `section` is left untouched if none is found.
bool FindElfSection(std::span<const std::uint8_t> file, std::string_view name,
                    std::span<const std::uint8_t>* section, std::string* error) {
  Reader r(file);
  const auto ident = r.Bytes(16);
  if (r.Failed() || std::memcmp(ident.data(), "\x7f" "ELF", 4) != 0) return Refuse(error, "not an ELF file");
  // Byte 4 of the identification is the class, where 2 means 64-bit, and byte 5 is the data
  // encoding, where 1 means little-endian. The fixed offsets used below hold for this layout only.
  if (ident[4] != 2 || ident[5] != 1) return Refuse(error, "not a 64-bit little-endian ELF file");
  // In a 64-bit ELF header the offset of the section table is at 0x28; the entry size, entry count
  // and index of the name section follow one another from 0x3A.
  r.Seek(0x28);
  const std::uint64_t shoff = r.U32() | std::uint64_t{r.U32()} << 32;
  r.Seek(0x3A);
  const std::uint16_t shentsize = r.U16();
  const std::uint16_t shnum = r.U16();
  const std::uint16_t shstrndx = r.U16();
  if (r.Failed()) return Refuse(error, "ELF header cut short");
  // An entry takes at least 64 bytes but may be larger, so the table is walked with the size from
  // the header. The index test also refuses a file with no sections, since no index is below 0.
  if (shentsize < 64 || shstrndx >= shnum || shoff > file.size() ||
      std::uint64_t{shnum} * shentsize > file.size() - shoff) {
    return Refuse(error, "ELF section table outside the file");
  }
  // Reads the fields needed from one section header and checks that the section lies within the
  // file. Type 8 is a section with no bytes in the file, so its offset and size are exempt from
  // that check.
  auto header = [&](std::uint16_t index, std::uint32_t* name_at, std::uint32_t* type,
                    std::uint64_t* offset, std::uint64_t* size) {
    Reader h(file);
    h.Seek(static_cast<std::size_t>(shoff + std::uint64_t{index} * shentsize));
    *name_at = h.U32();
    *type = h.U32();
    // Steps over the flags and the address, 8 bytes each, to reach the offset and the size.
    h.Seek(h.Offset() + 16);
    *offset = h.U32() | std::uint64_t{h.U32()} << 32;
    *size = h.U32() | std::uint64_t{h.U32()} << 32;
    return !h.Failed() && (*type == 8 || (*offset <= file.size() && *size <= file.size() - *offset));
  };
  std::uint32_t strings_name = 0, strings_type = 0;
  std::uint64_t strings_at = 0, strings_size = 0;
  // The section that holds the names must have bytes in the file, so type 8 is refused here
  // although the lambda accepts it.
  if (!header(shstrndx, &strings_name, &strings_type, &strings_at, &strings_size) || strings_type == 8) {
    return Refuse(error, "ELF section names outside the file");
  }
  const auto names = file.subspan(static_cast<std::size_t>(strings_at), static_cast<std::size_t>(strings_size));
  for (std::uint16_t i = 0; i < shnum; ++i) {
    std::uint32_t name_at = 0, type = 0;
    std::uint64_t offset = 0, size = 0;
    if (!header(i, &name_at, &type, &offset, &size)) return Refuse(error, "ELF section outside the file");
    if (type == 8 || name_at >= names.size()) continue;  // no bits in the file, or a bad name
    // A name is stored as an offset into the name table and runs to the next zero byte. A name
    // without that byte is passed over, not treated as an error.
    const auto rest = names.subspan(name_at);
    const auto end = std::find(rest.begin(), rest.end(), std::uint8_t{0});
    if (end == rest.end()) continue;
    if (std::string_view(reinterpret_cast<const char*>(rest.data()), static_cast<std::size_t>(end - rest.begin())) == name) {
      *section = file.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
      return true;
    }
  }
  return Refuse(error, "no section " + std::string(name));
}

// Splits a section that holds several containers back to back and gathers their entries into one
// list, in section order. Entries with the same type and name are kept side by side.
bool ReadResourceSection(std::span<const std::uint8_t> section, std::vector<ResourceView>* out,
                         std::string* error) {
  out->clear();
  std::size_t at = 0;
  while (at < section.size()) {
    // Padding between the containers of several objects is zero.
    if (section[at] == 0) {
      ++at;
      continue;
    }
    // Containers start on an 8-byte boundary counted from the start of the section. One of 60
    // bytes at offset 0 is followed by 4 zero bytes, and the next starts at 64.
    if (at % 8 != 0) return Refuse(error, "resource container off its boundary");
    std::vector<ResourceView> one;
    if (!ReadContainer(section.subspan(at), &one, error)) return false;
    Reader r(section.subspan(at));
    // Offset 12 is the total size, after the magic, the count and the name offset. ReadContainer
    // has already checked that it is at least the header size and fits in the section, so the loop
    // moves forward and stays in range.
    r.Seek(12);
    at += r.U32();
    out->insert(out->end(), one.begin(), one.end());
  }
  return true;
}

// ---- strings ---------------------------------------------------------------------------------

std::vector<std::uint8_t> WriteStringBlock(const std::array<std::u16string, 16>& strings) {
  Writer w;
  for (const auto& s : strings) {
    // Length and text are cut at the same 65535 units; if they differed, the strings after this
    // one would be read from the wrong place.
    w.U16(static_cast<std::uint16_t>(std::min<std::size_t>(s.size(), 0xFFFF)));
    w.Text(std::u16string_view(s).substr(0, 0xFFFF));
  }
  return w.Take();
}

// Walks the block from its start, as a string's place depends on the lengths before it. The slot
// gives a byte offset and a length in 16-bit units: with an empty string 0 and "OK" as string 1,
// index 1 gives offset 4 and length 2.
bool FindInStringBlock(std::span<const std::uint8_t> block, unsigned index, StringSlot* slot,
                       std::string* error) {
  if (index >= 16) return Refuse(error, "string index out of its block");
  Reader r(block);
  // The loop needs no bound of its own: index is below 16, so it reaches the string or runs out of
  // bytes. Strings after the wanted one are not looked at.
  for (unsigned i = 0;; ++i) {
    const std::uint16_t length = r.U16();
    const std::size_t at = r.Offset();
    r.Bytes(std::size_t{length} * 2);
    if (r.Failed()) return Refuse(error, "string block cut short");
    if (i == index) {
      *slot = StringSlot{at, length};
      return true;
    }
  }
}

// ---- menus -----------------------------------------------------------------------------------
namespace {

// Writes one level of a menu, going down into a popup right after its text. The items carry no
// count; the end flag on the last one closes the level.
void WriteMenuItems(Writer& w, const std::vector<MenuItem>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    const MenuItem& item = items[i];
    // The end flag follows from the item's position, so one set by the caller is dropped. Left on
    // an earlier item, it would end the level too soon for a reader.
    std::uint16_t flags = item.flags & ~kMfEnd;
    if (!item.children.empty()) flags |= kMfPopup;
    if (i + 1 == items.size()) flags |= kMfEnd;
    w.U16(flags);
    // A popup has no id in the template, and ReadMenuItems skips the field under the same
    // condition.
    if ((flags & kMfPopup) == 0) w.U16(item.id);
    w.Sz(item.text);
    if (flags & kMfPopup) WriteMenuItems(w, item.children);
  }
}

// Reads one level up to the item with the end flag and calls itself for popups. If that flag is
// missing, the reads run off the end and the template is refused, so the loop ends on bad input
// too.
bool ReadMenuItems(Reader& r, int depth, std::vector<MenuItem>* out, std::string* error) {
  // Bounds the recursion, and with it the stack used, whatever nesting the bytes claim.
  if (depth > kMaxMenuDepth) return Refuse(error, "menu nested too deeply");
  for (;;) {
    MenuItem item;
    const std::uint16_t flags = r.U16();
    if ((flags & kMfPopup) == 0) item.id = r.U16();
    item.text = r.Sz();
    if (r.Failed()) return Refuse(error, "menu template cut short");
    // The end flag is left out of the result because the place in the list already says it; the
    // popup flag stays.
    item.flags = flags & ~kMfEnd;
    if (flags & kMfPopup) {
      if (!ReadMenuItems(r, depth + 1, &item.children, error)) return false;
    }
    out->push_back(std::move(item));
    // Tests the flags of this item, read before its children. The end flag inside a popup closes
    // that popup's level alone.
    if (flags & kMfEnd) return true;
  }
}

}  // namespace

std::vector<std::uint8_t> WriteMenuTemplate(const std::vector<MenuItem>& items) {
  Writer w;
  // Two zero units form the header: version 0, and no extra header bytes before the first item.
  w.U16(0);
  w.U16(0);
  WriteMenuItems(w, items);
  return w.Take();
}

bool ReadMenuTemplate(std::span<const std::uint8_t> bytes, std::vector<MenuItem>* out,
                      std::string* error) {
  out->clear();
  Reader r(bytes);
  const std::uint16_t version = r.U16();
  const std::uint16_t header = r.U16();
  if (r.Failed()) return Refuse(error, "menu header cut short");
  if (version != 0) return Refuse(error, "menu template version " + std::to_string(version));
  // The header size counts from after the first 4 bytes, so a header of 6 puts the first item at
  // offset 10.
  r.Seek(4 + std::size_t{header});
  if (r.Failed()) return Refuse(error, "menu header larger than the template");
  // A template with nothing after its header is an empty menu, which is what WriteMenuTemplate
  // produces for an empty list. ReadMenuItems would refuse it, since it expects at least one item.
  if (r.Left() == 0) return true;
  return ReadMenuItems(r, 0, out, error);
}

// ---- accelerators ----------------------------------------------------------------------------

std::vector<std::uint8_t> WriteAccelerators(const std::vector<Accelerator>& table) {
  Writer w;
  for (std::size_t i = 0; i < table.size(); ++i) {
    // There is no count in the table; the flag on the last entry ends it. An entry takes 8 bytes,
    // including the filler unit at its end.
    w.U16(static_cast<std::uint16_t>(table[i].flags | (i + 1 == table.size() ? kAccelLast : 0)));
    w.U16(table[i].key);
    w.U16(table[i].command);
    w.U16(0);
  }
  return w.Take();
}

// Reads 8-byte entries up to the one flagged as last and ignores bytes after it. If the bytes run
// out first, as with empty input, the table is refused.
bool ReadAccelerators(std::span<const std::uint8_t> bytes, std::vector<Accelerator>* out,
                      std::string* error) {
  out->clear();
  Reader r(bytes);
  for (;;) {
    const std::uint16_t flags = r.U16();
    Accelerator a;
    a.key = r.U16();
    a.command = r.U16();
    r.U16();
    if (r.Failed()) return Refuse(error, "accelerator table without its last entry");
    // Keeps the low seven bits, so the flags in the result do not fill the whole stored unit.
    a.flags = static_cast<std::uint8_t>(flags & 0x7F);
    out->push_back(a);
    if (flags & kAccelLast) return true;
  }
}

// ---- dialogs ---------------------------------------------------------------------------------

std::u16string_view PredefinedClassName(std::uint16_t atom) {
  switch (atom) {
    case kClassButton: return u"BUTTON";
    case kClassEdit: return u"EDIT";
    case kClassStatic: return u"STATIC";
    case kClassListBox: return u"LISTBOX";
    case kClassScrollBar: return u"SCROLLBAR";
    case kClassComboBox: return u"COMBOBOX";
    default: return {};
  }
}

// Writes either the classic or the extended layout. They differ in the order of the style fields,
// in the help ids, in the font fields and in the width of the item ids, so ReadDialogTemplate must
// branch at the same places.
std::vector<std::uint8_t> WriteDialogTemplate(const DialogTemplate& d) {
  Writer w;
  const bool font = (d.style & kDsSetFont) != 0;
  if (d.extended) {
    // The pair 1, 0xFFFF marks the extended layout. A classic template has its style in these four
    // bytes.
    w.U16(1);
    w.U16(0xFFFF);
    w.U32(d.helpId);
    w.U32(d.exStyle);
    w.U32(d.style);
  } else {
    w.U32(d.style);
    w.U32(d.exStyle);
  }
  w.U16(static_cast<std::uint16_t>(d.items.size()));
  for (std::int16_t v : {d.x, d.y, d.cx, d.cy}) w.U16(static_cast<std::uint16_t>(v));
  w.SzOrOrd(d.menu);
  w.SzOrOrd(d.windowClass);
  w.Sz(d.title);
  // The font fields are present only when the style says so. Without that bit pointSize and face
  // are not written, even if set.
  if (font) {
    w.U16(d.pointSize);
    if (d.extended) {
      w.U16(d.weight);
      w.U8(d.italic);
      w.U8(d.charset);
    }
    w.Sz(d.face);
  }
  for (const DialogItem& item : d.items) {
    // Items start on a 4-byte boundary from the start of the template. The padding goes before an
    // item, so none follows the last one.
    w.AlignTo4();
    if (d.extended) {
      w.U32(item.helpId);
      w.U32(item.exStyle);
      w.U32(item.style);
    } else {
      w.U32(item.style);
      w.U32(item.exStyle);
    }
    for (std::int16_t v : {item.x, item.y, item.cx, item.cy}) w.U16(static_cast<std::uint16_t>(v));
    // Extended templates store 32-bit ids; classic ones keep the low 16 bits.
    if (d.extended) w.U32(item.id);
    else w.U16(static_cast<std::uint16_t>(item.id));
    w.SzOrOrd(item.windowClass);
    w.SzOrOrd(item.title);
    w.U16(static_cast<std::uint16_t>(item.extra.size()));
    w.Bytes(item.extra);
  }
  return w.Take();
}

bool ReadDialogTemplate(std::span<const std::uint8_t> bytes, DialogTemplate* out,
                        std::string* error) {
  *out = DialogTemplate{};
  Reader r(bytes);
  DialogTemplate& d = *out;
  const std::uint16_t first = r.U16();
  const std::uint16_t second = r.U16();
  if (r.Failed()) return Refuse(error, "dialog template cut short");
  // Both units are needed to decide. In the classic case they are already the low and high half of
  // the style, which is why they are put together below and not read again.
  d.extended = first == 1 && second == 0xFFFF;
  if (d.extended) {
    d.helpId = r.U32();
    d.exStyle = r.U32();
    d.style = r.U32();
  } else {
    d.style = first | std::uint32_t{second} << 16;
    d.exStyle = r.U32();
  }
  const std::uint16_t count = r.U16();
  d.x = r.S16();
  d.y = r.S16();
  d.cx = r.S16();
  d.cy = r.S16();
  d.menu = r.SzOrOrd();
  d.windowClass = r.SzOrOrd();
  d.title = r.Sz();
  // The style decides whether font fields follow, so it must be known by now. After a failed read
  // the style may be 0 and the font is skipped; the check below still reports the failure.
  if (d.style & kDsSetFont) {
    d.pointSize = r.U16();
    if (d.extended) {
      d.weight = r.U16();
      d.italic = r.U8();
      d.charset = r.U8();
    }
    d.face = r.Sz();
  }
  // One check covers the whole header, since reads after a failure give zeros and empty strings.
  if (r.Failed()) return Refuse(error, "dialog header cut short");
  for (std::uint16_t i = 0; i < count; ++i) {
    DialogItem item;
    // The padding is skipped before an item, as the writer puts it there. If the next boundary
    // lies past the end, the reader fails and the check in this loop refuses the item.
    r.AlignTo4();
    if (d.extended) {
      item.helpId = r.U32();
      item.exStyle = r.U32();
      item.style = r.U32();
    } else {
      item.style = r.U32();
      item.exStyle = r.U32();
    }
    item.x = r.S16();
    item.y = r.S16();
    item.cx = r.S16();
    item.cy = r.S16();
    item.id = d.extended ? r.U32() : r.U16();
    item.windowClass = r.SzOrOrd();
    item.title = r.SzOrOrd();
    const std::uint16_t extra = r.U16();
    const auto extra_bytes = r.Bytes(extra);
    if (r.Failed()) {
      return Refuse(error, "dialog item " + std::to_string(i) + " of " + std::to_string(count) +
                               " cut short");
    }
    // A missing class reads as number 0, whether it was stored as a lone zero unit or as 0xFFFF,
    // 0. A title of 0 is fine and means an empty one.
    if (item.windowClass.IsNumber() && item.windowClass.id == 0) {
      return Refuse(error, "dialog item " + std::to_string(i) + " has no class");
    }
    // The extra bytes are copied, and the strings were copied as they were read, so the result
    // does not depend on the input staying alive.
    item.extra.assign(extra_bytes.begin(), extra_bytes.end());
    d.items.push_back(std::move(item));
  }
  return true;
}

// ---- icons -----------------------------------------------------------------------------------

std::vector<std::uint8_t> WriteIconGroup(const std::vector<IconGroupEntry>& entries) {
  Writer w;
  w.U16(0);
  w.U16(1);
  w.U16(static_cast<std::uint16_t>(entries.size()));
  for (const auto& e : entries) {
    w.U8(e.width);
    w.U8(e.height);
    w.U8(e.colors);
    w.U8(0);
    w.U16(e.planes);
    w.U16(e.bitCount);
    w.U32(e.bytes);
    w.U16(e.id);
  }
  return w.Take();
}

namespace {

// Reads the 6-byte start that icon groups and icon files share. Type 1 means icons, so other kinds
// of directory are refused.
bool ReadIconDirectory(Reader& r, std::uint16_t* count, std::string* error) {
  const std::uint16_t reserved = r.U16();
  const std::uint16_t type = r.U16();
  *count = r.U16();
  if (r.Failed()) return Refuse(error, "icon directory cut short");
  if (reserved != 0 || type != 1) return Refuse(error, "not an icon directory");
  return true;
}

}  // namespace

// Reads the entries only; the images are separate resources, found through their ids. A group with
// no entries is accepted, unlike an icon file without images.
bool ReadIconGroup(std::span<const std::uint8_t> bytes, std::vector<IconGroupEntry>* out,
                   std::string* error) {
  out->clear();
  Reader r(bytes);
  std::uint16_t count = 0;
  if (!ReadIconDirectory(r, &count, error)) return false;
  for (std::uint16_t i = 0; i < count; ++i) {
    IconGroupEntry e;
    e.width = r.U8();
    e.height = r.U8();
    e.colors = r.U8();
    r.U8();
    e.planes = r.U16();
    e.bitCount = r.U16();
    e.bytes = r.U32();
    e.id = r.U16();
    if (r.Failed()) return Refuse(error, "icon group cut short");
    out->push_back(e);
  }
  return true;
}

// Like ReadIconGroup, but for a file that holds the images itself. Entries take 16 bytes, ending
// in an offset from the start of the file, and the id in the result is left at its default.
bool ReadIconFile(std::span<const std::uint8_t> bytes, std::vector<IconFileImage>* out,
                  std::string* error) {
  out->clear();
  Reader r(bytes);
  std::uint16_t count = 0;
  if (!ReadIconDirectory(r, &count, error)) return false;
  if (count == 0) return Refuse(error, "icon file without images");
  for (std::uint16_t i = 0; i < count; ++i) {
    IconFileImage image;
    image.entry.width = r.U8();
    image.entry.height = r.U8();
    image.entry.colors = r.U8();
    r.U8();
    image.entry.planes = r.U16();
    image.entry.bitCount = r.U16();
    image.entry.bytes = r.U32();
    const std::uint32_t at = r.U32();
    if (r.Failed()) return Refuse(error, "icon file directory cut short");
    // The offset is tested first, so the subtraction cannot wrap. An image of 0 bytes is refused
    // as well.
    if (at > bytes.size() || image.entry.bytes > bytes.size() - at || image.entry.bytes == 0) {
      return Refuse(error, "icon image " + std::to_string(i) + " outside the file");
    }
    image.data = bytes.subspan(at, image.entry.bytes);
    out->push_back(image);
  }
  return true;
}

// ---- version information ---------------------------------------------------------------------
// Each node: total length, value length (in units of its type), type (0 binary, 1 text), key,
// padding to 4, value, padding to 4, children.
namespace {

constexpr std::uint32_t kFixedSignature = 0xFEEF04BD;

// Writes nodes whose total length is known only at the end. Open() returns the place to pass to
// Close(); children are opened and closed before their parent, so that the parent's length covers
// them.
class NodeWriter {
 public:
  std::size_t Open(Writer& w, std::u16string_view key, std::uint16_t value_length,
                   std::uint16_t type) {
    // Pads before the node, so the gap after a sibling counts towards the parent's length and not
    // the sibling's. ForEachChild rounds lengths up to step over it.
    w.AlignTo4();
    const std::size_t at = w.Size();
    // Holds the place of the total length until Close() fills it in.
    w.U16(0);
    w.U16(value_length);
    w.U16(type);
    w.Sz(key);
    w.AlignTo4();
    return at;
  }
  void Close(Writer& w, std::size_t at) {
    w.PutU16At(at, static_cast<std::uint16_t>(w.Size() - at));
  }
};

}  // namespace

std::vector<std::uint8_t> WriteVersionInfo(const VersionInfo& info) {
  Writer w;
  NodeWriter n;
  // 52 is the size in bytes of the 13 values written next. The header and key take 6 + 32 = 38
  // bytes, so the value starts at 40 and the first child at 92.
  const std::size_t root = n.Open(w, u"VS_VERSION_INFO", 52, 0);
  for (std::uint32_t v : {kFixedSignature, 0x00010000u, info.fileVersionMs, info.fileVersionLs,
                          info.productVersionMs, info.productVersionLs, info.fileFlagsMask,
                          info.fileFlags, info.fileOs, info.fileType, info.fileSubtype, 0u, 0u}) {
    w.U32(v);
  }
  if (!info.strings.empty()) {
    const std::size_t sfi = n.Open(w, u"StringFileInfo", 0, 1);
    // Collects the distinct table names in order of first use. The strings of one table then end
    // up in one node even when the input mixes tables.
    std::vector<std::u16string> tables;
    for (const auto& s : info.strings) {
      if (std::find(tables.begin(), tables.end(), s.table) == tables.end()) tables.push_back(s.table);
    }
    for (const auto& table : tables) {
      const std::size_t t = n.Open(w, table, 0, 1);
      for (const auto& s : info.strings) {
        if (s.table != table) continue;
        // A text value is counted in 16-bit units with its terminator, so "1.0" has length 4.
        const std::size_t v = n.Open(w, s.key, static_cast<std::uint16_t>(s.value.size() + 1), 1);
        w.Sz(s.value);
        n.Close(w, v);
      }
      n.Close(w, t);
    }
    n.Close(w, sfi);
  }
  if (!info.translations.empty()) {
    const std::size_t vfi = n.Open(w, u"VarFileInfo", 0, 1);
    // This value is binary, so its length is in bytes, 4 for a translation.
    const std::size_t tr =
        n.Open(w, u"Translation", static_cast<std::uint16_t>(info.translations.size() * 4), 0);
    for (std::uint32_t t : info.translations) w.U32(t);
    n.Close(w, tr);
    n.Close(w, vfi);
  }
  n.Close(w, root);
  return w.Take();
}

namespace {

struct Node {
  std::u16string key;
  std::uint16_t value_length = 0;
  std::uint16_t type = 0;
  std::span<const std::uint8_t> value;     // as many bytes as the node holds before its children
  std::span<const std::uint8_t> children;  // the bytes of the children
};

// Reads the node at the start of `bytes` (4-byte aligned relative to the resource start).
bool ReadNode(std::span<const std::uint8_t> bytes, std::size_t base, Node* node,
              std::size_t* length, std::string* error) {
  Reader r(bytes);
  const std::uint16_t total = r.U16();
  node->value_length = r.U16();
  node->type = r.U16();
  node->key = r.Sz();
  // A total of at least 6 covers the node's own fixed fields. It also makes ForEachChild move
  // forward after each node it accepts.
  if (r.Failed() || total < 6 || total > bytes.size()) {
    return Refuse(error, "version node cut short");
  }
  const std::size_t key_end = r.Offset();
  // Rounding can pass the end of a node that has no value and no padding, so the result is held to
  // the total; the subtractions below then cannot wrap.
  const std::size_t value_at = std::min<std::size_t>(total, ((base + key_end + 3) & ~std::size_t{3}) - base);
  // The stored length counts 16-bit units for text and bytes for binary values.
  const std::size_t value_bytes = node->type == 1 ? std::size_t{node->value_length} * 2
                                                  : node->value_length;
  if (value_bytes > total - value_at) return Refuse(error, "version value outside its node");
  node->value = bytes.subspan(value_at, value_bytes);
  const std::size_t children_at =
      std::min<std::size_t>(total, ((base + value_at + value_bytes + 3) & ~std::size_t{3}) - base);
  node->children = bytes.subspan(children_at, total - children_at);
  *length = total;
  return true;
}

// Calls f for the nodes packed in `children` and stops at the first failure. `children` must be a
// part of `all`, because the distance between their starts gives the offset used for padding. When
// f returns false it has to have set the error itself.
template <typename F>
bool ForEachChild(std::span<const std::uint8_t> all, std::span<const std::uint8_t> children,
                  int depth, F&& f, std::string* error) {
  if (depth > 4) return Refuse(error, "version nodes nested too deeply");
  std::size_t at = 0;
  while (at < children.size()) {
    const std::size_t base = static_cast<std::size_t>(children.data() - all.data()) + at;
    Node child;
    std::size_t length = 0;
    if (!ReadNode(children.subspan(at), base, &child, &length, error)) return false;
    if (!f(child, base, depth + 1)) return false;
    // The stored length leaves out the padding after a node, so it is rounded up: 38 moves on by
    // 40. After the last node this may pass the end, which ends the loop.
    at += (length + 3) & ~std::size_t{3};
  }
  return true;
}

// Stops at the first zero unit or at the end of the value, so text stored without a terminator is
// accepted. An odd last byte is ignored.
std::u16string TextOf(std::span<const std::uint8_t> value) {
  std::u16string out;
  for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(value[i] | value[i + 1] << 8);
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

}  // namespace

bool ReadVersionInfo(std::span<const std::uint8_t> bytes, VersionInfo* out, std::string* error) {
  *out = VersionInfo{};
  Node root;
  std::size_t length = 0;
  if (!ReadNode(bytes, 0, &root, &length, error)) return false;
  if (root.key != u"VS_VERSION_INFO") return Refuse(error, "not a version resource");
  // The fixed part is optional: with a shorter value its fields keep their defaults and the
  // children are still read.
  if (root.value.size() >= 52) {
    Reader f(root.value);
    if (f.U32() != kFixedSignature) return Refuse(error, "version fixed part has a bad signature");
    f.U32();
    out->fileVersionMs = f.U32();
    out->fileVersionLs = f.U32();
    out->productVersionMs = f.U32();
    out->productVersionLs = f.U32();
    out->fileFlagsMask = f.U32();
    out->fileFlags = f.U32();
    out->fileOs = f.U32();
    out->fileType = f.U32();
    out->fileSubtype = f.U32();
  }
  // Cuts the input to the root's own length but keeps the same start, so offsets taken from it
  // match those used for padding.
  const auto all = bytes.first(length);
  // The levels are blocks, then string tables, then strings. The depth is handed down so the limit
  // covers the nested walks together. Blocks and variables with other keys are skipped without an
  // error.
  return ForEachChild(all, root.children, 0, [&](const Node& block, std::size_t, int depth) {
    if (block.key == u"StringFileInfo") {
      return ForEachChild(all, block.children, depth, [&](const Node& table, std::size_t, int d2) {
        return ForEachChild(all, table.children, d2, [&](const Node& value, std::size_t, int) {
          out->strings.push_back({table.key, value.key, TextOf(value.value)});
          return true;
        }, error);
      }, error);
    }
    if (block.key == u"VarFileInfo") {
      return ForEachChild(all, block.children, depth, [&](const Node& var, std::size_t, int) {
        if (var.key != u"Translation") return true;
        // Takes whole 32-bit values and ignores a remainder of fewer than 4 bytes.
        Reader t(var.value);
        while (t.Left() >= 4) out->translations.push_back(t.U32());
        return true;
      }, error);
    }
    return true;
  }, error);
}

// ---- bitmaps ---------------------------------------------------------------------------------
namespace {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;

// Counts the zero bits below the lowest set bit: 0x07E0 gives 5. The test for 0 is needed, as an
// empty mask would otherwise loop forever.
int MaskShift(std::uint32_t mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// Counts the run of ones from the lowest set bit and stops at the first gap: 0x07E0 gives 6.
int MaskBits(std::uint32_t mask) {
  mask >>= MaskShift(mask);
  int bits = 0;
  while (mask & 1) {
    mask >>= 1;
    ++bits;
  }
  return bits;
}

// Takes one colour channel out of a pixel and brings it to 8 bits. Wider channels lose their low
// bits; narrower ones are scaled with rounding, so that full stays full. For 5 bits, 31 gives 7920
// / 31 = 255 and 16 gives 4095 / 31 = 132. A mask of 0 gives 0.
std::uint32_t Channel(std::uint32_t value, std::uint32_t mask) {
  if (mask == 0) return 0;
  const std::uint32_t v = (value & mask) >> MaskShift(mask);
  const int bits = MaskBits(mask);
  if (bits >= 8) return v >> (bits - 8);
  return bits == 0 ? 0 : (v * 255 + ((1u << bits) - 1) / 2) / ((1u << bits) - 1);
}


// Unpacks rows of any supported depth into 0x00RRGGBB pixels, top row first. The caller must have
// checked the size range, so that negating the height cannot overflow, and the depth.
bool ReadDibBits(std::span<const std::uint8_t> bits_bytes, int width, int height, int bits,
                 const std::uint32_t masks[3], const std::vector<std::uint32_t>& palette, Dib* out,
                 std::string* error) {
  const bool top_down = height < 0;
  const int rows = top_down ? -height : height;
  // Rows are padded to 4 bytes. Three pixels of 24 bits are 72 bits, which round up to 96, so a
  // row takes 12 bytes.
  const std::size_t stride = ((std::size_t{static_cast<unsigned>(width)} * bits + 31) / 32) * 4;
  // Comes before the pixel buffer is allocated, so a large size in the header must be backed by
  // enough bytes. It also keeps the row reads below in range.
  if (stride * static_cast<std::size_t>(rows) > bits_bytes.size()) {
    return Refuse(error, "bitmap bits cut short");
  }
  out->width = width;
  out->height = rows;
  out->bitCount = bits;
  out->topDown = top_down;
  out->pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(rows), 0);
  for (int row = 0; row < rows; ++row) {
    const std::uint8_t* line = bits_bytes.data() + stride * static_cast<std::size_t>(row);
    // A positive height means the bottom row is stored first, so the rows are turned over here.
    // The result runs top down in both cases, and topDown records how they were stored.
    const int y = top_down ? row : rows - 1 - row;
    std::uint32_t* dst = out->pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    for (int x = 0; x < width; ++x) {
      std::uint32_t pixel = 0;
      switch (bits) {
        case 1:
        case 4:
        case 8: {
          const std::size_t bit = static_cast<std::size_t>(x) * static_cast<std::size_t>(bits);
          // The leftmost pixel sits in the highest bits of a byte. At 4 bits, x = 0 shifts by 4
          // and x = 1 shifts by 0, taking the high half and then the low half.
          const unsigned index = (line[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
          // A colour table may have fewer entries than the depth allows, so an index can be past
          // its end.
          if (index >= palette.size()) return Refuse(error, "bitmap pixel outside its colour table");
          pixel = palette[index];
          break;
        }
        case 16: {
          const std::uint32_t v = line[2 * x] | std::uint32_t{line[2 * x + 1]} << 8;
          pixel = Channel(v, masks[0]) << 16 | Channel(v, masks[1]) << 8 | Channel(v, masks[2]);
          break;
        }
        case 24:
          // The bytes are stored as blue, green, red.
          pixel = std::uint32_t{line[3 * x + 2]} << 16 | std::uint32_t{line[3 * x + 1]} << 8 | line[3 * x];
          break;
        case 32: {
          const std::uint32_t v = line[4 * x] | std::uint32_t{line[4 * x + 1]} << 8 |
                                  std::uint32_t{line[4 * x + 2]} << 16 | std::uint32_t{line[4 * x + 3]} << 24;
          pixel = Channel(v, masks[0]) << 16 | Channel(v, masks[1]) << 8 | Channel(v, masks[2]);
          break;
        }
        default:
          return Refuse(error, "bitmap depth");
      }
      dst[x] = pixel;
    }
  }
  return true;
}

}  // namespace

// Reads a bitmap without a file header: info header, masks if present, colour table, then the bits
// directly after. The header is checked in full before anything is computed from it.
bool ReadDib(std::span<const std::uint8_t> bytes, Dib* out, std::string* error) {
  *out = Dib{};
  Reader r(bytes);
  const std::uint32_t header = r.U32();
  const std::int32_t width = r.S32();
  const std::int32_t height = r.S32();
  const std::uint16_t planes = r.U16();
  const std::uint16_t bits = r.U16();
  const std::uint32_t compression = r.U32();
  r.U32();  // image size: often 0 for uncompressed bitmaps; the rows below decide
  r.U32();
  r.U32();
  const std::uint32_t used = r.U32();
  if (r.Failed()) return Refuse(error, "bitmap header cut short");
  // Larger header versions start with the same 40 bytes, so they are accepted, and the rest of
  // such a header is skipped through its stated size.
  if (header < 40 || header > bytes.size()) return Refuse(error, "bitmap header size " + std::to_string(header));
  if (planes != 1) return Refuse(error, "bitmap with " + std::to_string(planes) + " planes");
  // A negative height is valid and marks rows stored top down. The limits on both sides also keep
  // the later products and the sign change from overflowing.
  if (width <= 0 || width > kMaxDibSide || height == 0 || height < -kMaxDibSide ||
      height > kMaxDibSide) {
    return Refuse(error, "bitmap size out of range");
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return Refuse(error, "bitmap depth " + std::to_string(bits));
  }
  // Masks make sense only for 16 and 32 bits; the other depths must be uncompressed.
  if (compression != kBiRgb && !(compression == kBiBitfields && (bits == 16 || bits == 32))) {
    return Refuse(error, "bitmap compression " + std::to_string(compression) + " not supported");
  }
  std::uint32_t masks[3] = {0, 0, 0};
  if (compression == kBiBitfields) {
    // In a 40-byte header the three masks follow it; larger headers hold them at offset 40.
    Reader m(bytes);
    m.Seek(40);
    for (auto& mask : masks) mask = m.U32();
    if (m.Failed()) return Refuse(error, "bitmap masks cut short");
  } else if (bits == 16) {
    // Without masks a 16-bit pixel has 5 bits each for red, green and blue, with the top bit
    // unused.
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  } else {
    masks[0] = 0xFF0000;
    masks[1] = 0x00FF00;
    masks[2] = 0x0000FF;
  }
  // The 12 bytes are the three masks, which sit between a 40-byte header and what follows. A
  // larger header already counts them in its size.
  std::size_t table_at = header + (compression == kBiBitfields && header == 40 ? 12 : 0);
  std::vector<std::uint32_t> palette;
  if (bits <= 8) {
    // A count of 0 stands for the full table, 256 entries at 8 bits. More entries than the depth
    // can address are refused.
    const std::uint32_t entries = used == 0 ? (1u << bits) : used;
    if (entries > (1u << bits)) return Refuse(error, "bitmap colour table too large");
    Reader p(bytes);
    p.Seek(table_at);
    for (std::uint32_t i = 0; i < entries; ++i) {
      // Entries are stored as blue, green, red and a filler byte, and are turned into the pixel
      // form used in the result.
      const std::uint8_t b = p.U8(), g = p.U8(), rr = p.U8();
      p.U8();
      palette.push_back(std::uint32_t{rr} << 16 | std::uint32_t{g} << 8 | b);
    }
    if (p.Failed()) return Refuse(error, "bitmap colour table cut short");
    // The bits begin where the colour table ends, so this depends on the number of entries
    // actually read.
    table_at = p.Offset();
  }
  return ReadDibBits(bytes.subspan(table_at), width, height, bits, masks, palette, out, error);
}


// Goes through the resource form, so files and resources share one decoder. The pixels are copied
// into `out`, so the temporary bytes can go away on return.
bool ReadBmpFile(std::span<const std::uint8_t> bytes, Dib* out, std::string* error) {
  std::vector<std::uint8_t> resource;
  if (!BmpFileToResource(bytes, &resource, error)) return false;
  return ReadDib(resource, out, error);
}

// Turns a bitmap file into the resource form by dropping the 14-byte file header and any gap
// before the bits. The output is empty whenever this returns false.
bool BmpFileToResource(std::span<const std::uint8_t> file, std::vector<std::uint8_t>* out,
                       std::string* error) {
  out->clear();
  Reader r(file);
  const std::uint8_t b = r.U8(), m = r.U8();
  r.U32();  // file size: writers disagree on it; the bitmap's own header decides
  r.U32();
  const std::uint32_t bits_at = r.U32();
  if (r.Failed()) return Refuse(error, "bitmap file header cut short");
  if (b != 'B' || m != 'M') return Refuse(error, "not a bitmap file");
  // The bits cannot start before the 14-byte file header and the smallest info header, 54 bytes
  // together.
  if (bits_at < 14 + 40 || bits_at > file.size()) return Refuse(error, "bitmap bits offset outside the file");
  // The resource form has the colour table right after the header; a file may leave a gap
  // before its bits, which the resource form drops.
  Dib probe;
  const auto info = file.subspan(14);
  Reader h(info);
  const std::uint32_t header = h.U32();
  // This guarantees at least 40 bytes of info header, so the reads at 14 to 36 below cannot fail.
  if (h.Failed() || header < 40 || header > info.size()) return Refuse(error, "bitmap header cut short");
  h.Seek(14);
  const std::uint16_t bits = h.U16();
  const std::uint32_t compression = h.U32();
  h.Seek(32);
  const std::uint32_t used = h.U32();
  std::size_t table = 0;
  // The table size has to follow the same rule as ReadDib, 4 bytes an entry and 0 for a full
  // table, as that decoder expects the bits right behind it.
  if (bits <= 8) table = 4 * std::size_t{used == 0 ? (1u << (bits & 15)) : used};
  if (compression == 3 && header == 40) table += 12;
  const std::size_t head = header + table;
  // With 8 bits and a full table, head is 40 + 1024 = 1064, so the bits may start at 1078 or
  // later. The check also keeps the copy of the head within the file.
  if (14 + head > bits_at) return Refuse(error, "bitmap colour table overlaps its bits");
  out->assign(info.begin(), info.begin() + static_cast<std::ptrdiff_t>(head));
  out->insert(out->end(), file.begin() + bits_at, file.end());
  // A trial decode applies the remaining checks, such as size, depth and indices, so a success
  // here means ReadDib accepts the bytes. The decoded pixels are thrown away.
  if (!ReadDib(*out, &probe, error)) {
    out->clear();
    return false;
  }
  return true;
}

// Writes an uncompressed 24-bit file from 0x00RRGGBB pixels given top row first; the top byte of a
// pixel is dropped. `pixels` must hold width times height values, and neither side may be
// negative.
std::vector<std::uint8_t> WriteBmpFile(int width, int height, std::span<const std::uint32_t> pixels) {
  // Rows are padded to 4 bytes: a width of 3 needs 9 bytes and takes 12.
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  const std::size_t image = stride * static_cast<std::size_t>(height);
  Writer w;
  w.U8('B');
  w.U8('M');
  w.U32(static_cast<std::uint32_t>(14 + 40 + image));
  w.U32(0);
  w.U32(14 + 40);
  w.U32(40);
  w.U32(static_cast<std::uint32_t>(width));
  w.U32(static_cast<std::uint32_t>(height));
  w.U16(1);
  w.U16(24);
  w.U32(0);
  w.U32(static_cast<std::uint32_t>(image));
  w.U32(2835);
  w.U32(2835);
  w.U32(0);
  w.U32(0);
  // The height written above is positive, which means bottom row first, so the rows go out in
  // reverse.
  for (int row = height - 1; row >= 0; --row) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
      w.U8(static_cast<std::uint8_t>(p));
      w.U8(static_cast<std::uint8_t>(p >> 8));
      w.U8(static_cast<std::uint8_t>(p >> 16));
    }
    for (std::size_t pad = static_cast<std::size_t>(width) * 3; pad < stride; ++pad) w.U8(0);
  }
  return w.Take();
}

}  // namespace platform::ui::format
