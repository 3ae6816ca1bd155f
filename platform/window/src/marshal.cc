/*
 * Carries a pointer message to another process and its answer back, guided by a layout found by
 * class and message number. The sender's Pack flattens the caller's record, the receiver's
 * Materialize rebuilds it in its own memory, and after the window procedure has run, Copies::Reply
 * flattens the result for the sender's Unpack. Payloads don't describe their layout, so both sides
 * must hold the same one and use the same wParam. The layouts sit in one table per process,
 * guarded by its mutex.
 */
#include "platform/window/src/marshal.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

#include "platform/window/src/core.h"

namespace platform::window_internal::marshal {
namespace {

// A className of "*" serves classes that have no entry of their own for the message.
struct Entry {
  std::u16string className;
  UINT message = 0;
  MessageLayout layout;
};

struct Registry {
  // Every class's WM_GETTEXT fills a buffer of wParam characters.
  Registry() : entries{{u"*", WM_GETTEXT, MessageLayout{MessageLayout::Kind::kTextOut, 0, true, {}}}}, messages{WM_GETTEXT} {}
  // Guards entries and messages together, so that a number is never seen in one without the other.
  std::mutex mutex;
  std::vector<Entry> entries;
  // The message numbers found in entries, kept as a set so that AnyLayoutFor need not scan and
  // compare names.
  std::unordered_set<UINT> messages;
};

Registry& Layouts() {
  static Registry registry;
  return registry;
}

// Pack and Materialize read fields at these offsets without further checks, so a layout must pass
// here first. With 8-byte pointers and a 16-byte record, a pointer at 8 fits (8 + 8 = 16), while
// one at 12 is misaligned. A negative countOffset means the field has no count.
bool FieldsFit(const MessageLayout& layout) {
  for (const auto& f : layout.texts) {
    if (f.pointerOffset % alignof(char16_t*) != 0 || f.pointerOffset + sizeof(void*) > layout.size) return false;
    if (f.countOffset >= 0 && static_cast<std::uint32_t>(f.countOffset) + sizeof(int) > layout.size) return false;
  }
  return true;
}

// Writes the host's own byte order, which Reader::U32 copies back unchanged.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
  out.insert(out.end(), p, p + 4);
}

void PutChars(std::vector<std::uint8_t>& out, const char16_t* chars, std::size_t n) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(chars);
  out.insert(out.end(), p, p + n * sizeof(char16_t));
}

// Bounds-checked reader of a payload from another process.
class Reader {
 public:
  // Keeps a reference only, so the payload must outlive the reader and every pointer that Take
  // returns.
  explicit Reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  bool U32(std::uint32_t* v) {
    // at_ never passes the end, so the subtraction cannot wrap; a failed read leaves the position
    // where it was.
    if (bytes_.size() - at_ < 4) return false;
    std::memcpy(v, bytes_.data() + at_, 4);
    at_ += 4;
    return true;
  }
  const std::uint8_t* Take(std::size_t n) {
    if (bytes_.size() - at_ < n) return nullptr;
    const auto* p = bytes_.data() + at_;
    at_ += n;
    return p;
  }
  bool AtEnd() const { return at_ == bytes_.size(); }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
};

std::uintptr_t PointerAt(const std::uint8_t* record, std::uint32_t offset) {
  std::uintptr_t v;
  // Copied bytewise because the record is a plain byte buffer, not an object of a known type.
  std::memcpy(&v, record + offset, sizeof v);
  return v;
}

void SetPointerAt(std::uint8_t* record, std::uint32_t offset, std::uintptr_t v) { std::memcpy(record + offset, &v, sizeof v); }

int CountAt(const std::uint8_t* record, std::int32_t offset) {
  int v;
  std::memcpy(&v, record + offset, sizeof v);
  return v;
}

void SetCountAt(std::uint8_t* record, std::int32_t offset, int v) { std::memcpy(record + offset, &v, sizeof v); }

// A pointer field whose value means something without its memory (null, a string index, the
// callback marker).
bool IsNumber(const MessageTextField& f, std::uintptr_t v) {
  // Without its flag a field gets no such exception: 5 or -1 then counts as the address of a text.
  // Pack and Materialize share this test, so they agree on which fields travel as numbers.
  return v == 0 || (f.maybeIndex && v <= 0xFFFF) || (f.maybeCallback && v == static_cast<std::uintptr_t>(-1));
}

// Reads at most limit characters, so a text without a terminator is cut there instead of being
// read on.
std::size_t BoundedLength(const char16_t* text, std::size_t limit) {
  std::size_t n = 0;
  while (n < limit && text[n] != 0) ++n;
  return n;
}

std::uint32_t RecordCount(const MessageLayout& layout, WPARAM wParam) {
  return layout.kind == MessageLayout::Kind::kRecordArray ? static_cast<std::uint32_t>(wParam) : 1;
}

// Characters the caller's buffer takes: a count of 40 gives 40, 0 or -5 gives 0, and 100000 gives
// 32768. Pack, Materialize and Unpack all compute it here, and Materialize rejects a payload whose
// capacity differs.
std::uint32_t OutCapacity(const MessageTextField& f, const std::uint8_t* record) {
  const int count = CountAt(record, f.countOffset);
  return count <= 0 ? 0 : std::min<std::uint32_t>(static_cast<std::uint32_t>(count), kMaxTextChars);
}

}  // namespace

bool AnyLayoutFor(UINT message) {
  auto& r = Layouts();
  std::lock_guard lock(r.mutex);
  return r.messages.count(message) != 0;
}

// An entry for the class itself wins over "*" wherever it stands in the table. The layout is
// returned as a copy, so a later registration can replace the entry while the caller still uses
// it.
std::optional<MessageLayout> FindLayout(std::u16string_view className, UINT message) {
  auto& r = Layouts();
  std::lock_guard lock(r.mutex);
  const MessageLayout* any = nullptr;
  for (const auto& e : r.entries) {
    if (e.message != message) continue;
    if (SameName(e.className, className)) return e.layout;
    if (e.className == u"*") any = &e.layout;
  }
  return any != nullptr ? std::optional<MessageLayout>(*any) : std::nullopt;
}

std::optional<std::vector<std::uint8_t>> Pack(const MessageLayout& layout, WPARAM wParam, LPARAM lParam) {
  std::vector<std::uint8_t> out;
  const auto* base = reinterpret_cast<const std::uint8_t*>(lParam);
  switch (layout.kind) {
    case MessageLayout::Kind::kTextIn: {
      const auto* text = reinterpret_cast<const char16_t*>(lParam);
      // One character is held back for the terminator, so the longest text still passes
      // Materialize's limit. The size is in bytes: "ab" is sent as 6.
      const std::size_t n = BoundedLength(text, kMaxTextChars - 1);
      PutU32(out, static_cast<std::uint32_t>((n + 1) * sizeof(char16_t)));
      PutChars(out, text, n);
      PutChars(out, u"", 1);
      return out;
    }
    case MessageLayout::Kind::kTextOut:
      // Only the buffer's size travels; its present content is not sent.
      PutU32(out, static_cast<std::uint32_t>(std::min<WPARAM>(wParam, kMaxTextChars)));
      return out;
    case MessageLayout::Kind::kLocalOnly:
      return std::nullopt;
    case MessageLayout::Kind::kRecord:
    case MessageLayout::Kind::kRecordArray:
      break;
  }
  const std::uint32_t records = RecordCount(layout, wParam);
  if (records > kMaxRecords) return std::nullopt;
  const std::uint32_t bytes = records * layout.size;
  PutU32(out, bytes);
  // The raw bytes still contain the sender's addresses; Materialize replaces each one that is
  // tagged as a text.
  out.insert(out.end(), base, base + bytes);
  for (std::uint32_t i = 0; i < records; ++i) {
    const auto* record = base + static_cast<std::size_t>(i) * layout.size;
    for (const auto& f : layout.texts) {
      const std::uintptr_t v = PointerAt(record, f.pointerOffset);
      if (IsNumber(f, v)) {
        // The number itself is already among the record's bytes, so the tag is all that is needed.
        PutU32(out, 0);
        continue;
      }
      PutU32(out, 1);
      const auto* text = reinterpret_cast<const char16_t*>(v);
      if (f.countOffset < 0) {
        const std::size_t n = BoundedLength(text, kMaxTextChars - 1);
        // Capacity counts the terminator and count does not: "abc" is sent as 4 and 3, and the
        // receiver's zero-filled copy supplies the end.
        PutU32(out, static_cast<std::uint32_t>(n + 1));
        PutU32(out, static_cast<std::uint32_t>(n));
        PutChars(out, text, n);
      } else {
        // A field with a count is a buffer for the receiver to fill, so it sends its capacity and
        // no characters.
        PutU32(out, OutCapacity(f, record));
        PutU32(out, 0);
      }
    }
  }
  return out;
}

// Takes the wParam and lParam that were given to Pack, and the caller's buffers must still exist.
// A text reply, or a record of the wrong size, is dropped before anything is written.
void Unpack(const MessageLayout& layout, WPARAM wParam, LPARAM lParam, const std::vector<std::uint8_t>& reply) {
  Reader in(reply);
  if (layout.kind == MessageLayout::Kind::kTextIn || layout.kind == MessageLayout::Kind::kLocalOnly) return;
  if (layout.kind == MessageLayout::Kind::kTextOut) {
    const std::uint32_t capacity = static_cast<std::uint32_t>(std::min<WPARAM>(wParam, kMaxTextChars));
    std::uint32_t n = 0;
    // A longer answer than the buffer holds would be written past its end.
    if (!in.U32(&n) || n > capacity) return;
    const auto* chars = in.Take(n * sizeof(char16_t));
    if (chars != nullptr) std::memcpy(reinterpret_cast<void*>(lParam), chars, n * sizeof(char16_t));
    return;
  }
  if (!layout.out) return;
  const std::uint32_t records = RecordCount(layout, wParam);
  const std::size_t bytes = static_cast<std::size_t>(records) * layout.size;
  std::uint32_t n = 0;
  if (!in.U32(&n) || n != bytes) return;
  const auto* answer = in.Take(n);
  if (answer == nullptr) return;
  auto* base = reinterpret_cast<std::uint8_t*>(lParam);
  // The caller's own pointers and buffer sizes decide where texts go, not the receiver's copy.
  const std::vector<std::uint8_t> original(base, base + bytes);
  std::memcpy(base, answer, bytes);
  for (std::uint32_t i = 0; i < records; ++i) {
    const std::size_t at = static_cast<std::size_t>(i) * layout.size;
    for (const auto& f : layout.texts) {
      const std::uintptr_t v = PointerAt(original.data() + at, f.pointerOffset);
      // The answer holds addresses of the receiver's process, which mean nothing here, so the
      // caller's own pointer goes back in.
      SetPointerAt(base + at, f.pointerOffset, v);
      // Reply writes nothing for these fields, so reading a count here would take the next text's
      // data.
      if (IsNumber(f, v) || f.countOffset < 0) continue;
      const std::uint32_t capacity = OutCapacity(f, original.data() + at);
      std::uint32_t count = 0;
      if (!in.U32(&count) || count > capacity) return;
      const auto* chars = in.Take(count * sizeof(char16_t));
      if (chars == nullptr) return;
      std::memcpy(reinterpret_cast<void*>(v), chars, count * sizeof(char16_t));
    }
  }
}

std::unique_ptr<Copies> Materialize(const MessageLayout& layout, WPARAM wParam,
                                    const std::vector<std::uint8_t>& payload) {
  auto copies = std::unique_ptr<Copies>(new Copies());
  copies->layout_ = layout;
  Reader in(payload);
  std::uint32_t n = 0;
  if (!in.U32(&n)) return nullptr;
  switch (layout.kind) {
    case MessageLayout::Kind::kTextIn: {
      const auto* bytes = in.Take(n);
      if (bytes == nullptr || n % 2 != 0 || n / 2 > kMaxTextChars || !in.AtEnd()) return nullptr;
      Copies::Text t;
      // One zero more than was sent, so the procedure finds an end even if the payload's text has
      // no terminator.
      t.chars.assign(n / 2 + 1, 0);
      std::memcpy(t.chars.data(), bytes, n);
      copies->texts_.push_back(std::move(t));
      copies->lParam_ = reinterpret_cast<LPARAM>(copies->texts_.back().chars.data());
      return copies;
    }
    case MessageLayout::Kind::kTextOut: {
      // The procedure goes by wParam when it fills the buffer, so the size sent must be the one
      // wParam yields.
      if (n > kMaxTextChars || n != std::min<WPARAM>(wParam, kMaxTextChars) || !in.AtEnd()) return nullptr;
      Copies::Text t;
      t.chars.assign(n + 1, 0);
      t.out = true;
      copies->texts_.push_back(std::move(t));
      copies->lParam_ = reinterpret_cast<LPARAM>(copies->texts_.back().chars.data());
      return copies;
    }
    case MessageLayout::Kind::kLocalOnly:
      return nullptr;
    case MessageLayout::Kind::kRecord:
    case MessageLayout::Kind::kRecordArray:
      break;
  }
  const std::uint64_t records = layout.kind == MessageLayout::Kind::kRecordArray ? wParam : 1;
  // Three records of 20 bytes need n to be exactly 60; the limit on records is tested before the
  // product is used.
  if (records > kMaxRecords || n != records * layout.size) return nullptr;
  const auto* bytes = in.Take(n);
  if (bytes == nullptr) return nullptr;
  copies->record_.assign(bytes, bytes + n);
  for (std::uint64_t i = 0; i < records; ++i) {
    const std::uint32_t at = static_cast<std::uint32_t>(i * layout.size);
    for (const auto& f : layout.texts) {
      std::uint32_t tag = 0;
      if (!in.U32(&tag) || tag > 1) return nullptr;
      if (tag == 0) {
        // Passed as a number: anything else would be a pointer into the sender's memory.
        if (!IsNumber(f, PointerAt(copies->record_.data() + at, f.pointerOffset))) return nullptr;
        continue;
      }
      std::uint32_t capacity = 0;
      std::uint32_t count = 0;
      if (!in.U32(&capacity) || !in.U32(&count) || capacity > kMaxTextChars || count > capacity) return nullptr;
      // An output field must arrive without characters and with the capacity that its own record's
      // count gives.
      if (f.countOffset >= 0 && (count != 0 || capacity != OutCapacity(f, copies->record_.data() + at))) return nullptr;
      const auto* chars = in.Take(count * sizeof(char16_t));
      if (chars == nullptr) return nullptr;
      Copies::Text t;
      t.pointerAt = at + f.pointerOffset;
      t.out = f.countOffset >= 0;
      // The extra zero lies beyond the stated capacity, so a buffer filled to the last character
      // is still terminated in memory.
      t.chars.assign(capacity + 1, 0);
      std::memcpy(t.chars.data(), chars, count * sizeof(char16_t));
      // The receiver's procedure sees the size of the buffer it is given: a sender's size beyond
      // kMaxTextChars, or below 0, would have it write past the copy.
      if (t.out) SetCountAt(copies->record_.data() + at, f.countOffset, static_cast<int>(capacity));
      copies->texts_.push_back(std::move(t));
    }
  }
  // Bytes left over mean that the sender used another layout, so the whole payload is refused.
  if (!in.AtEnd()) return nullptr;
  // Points the tagged fields at the copies, which last as long as the Copies object; the caller
  // must keep it until the procedure and Reply are done.
  for (auto& t : copies->texts_) {
    SetPointerAt(copies->record_.data(), t.pointerAt, reinterpret_cast<std::uintptr_t>(t.chars.data()));
  }
  copies->lParam_ = reinterpret_cast<LPARAM>(copies->record_.data());
  return copies;
}

std::vector<std::uint8_t> Copies::Reply() const {
  std::vector<std::uint8_t> out;
  if (layout_.kind == MessageLayout::Kind::kTextIn || layout_.kind == MessageLayout::Kind::kLocalOnly) return out;
  if (layout_.kind == MessageLayout::Kind::kTextOut) {
    const auto& t = texts_.front();
    // Takes off the extra zero that Materialize added, giving back the caller's capacity.
    const std::uint32_t capacity = static_cast<std::uint32_t>(t.chars.size() - 1);
    const std::size_t n = BoundedLength(t.chars.data(), capacity);
    // Includes the terminator where it fits: with capacity 4, "abc" sends 4 characters, and four
    // characters without an end also send 4. Capacity 0 sends none.
    const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::size_t>(n + 1, capacity));
    PutU32(out, count);
    PutChars(out, t.chars.data(), count);
    return out;
  }
  if (!layout_.out) return out;
  PutU32(out, static_cast<std::uint32_t>(record_.size()));
  out.insert(out.end(), record_.begin(), record_.end());
  for (const auto& t : texts_) {
    // Texts that were only input are not sent back, and Unpack skips the same fields.
    if (!t.out) continue;
    const std::uint32_t capacity = static_cast<std::uint32_t>(t.chars.size() - 1);
    // The receiver may have pointed the field at text of its own instead of filling the buffer.
    const std::uintptr_t v = PointerAt(record_.data(), t.pointerAt);
    // Null and -1 point at no text, so the buffer handed to the procedure is read instead.
    const char16_t* text = v == 0 || v == static_cast<std::uintptr_t>(-1) ? t.chars.data() : reinterpret_cast<const char16_t*>(v);
    // Cuts the text to leave room for its terminator: with capacity 4, "abcdef" goes back as "abc"
    // and a zero, count 4.
    const std::size_t n = capacity == 0 ? 0 : BoundedLength(text, capacity - 1);
    const std::uint32_t count = capacity == 0 ? 0 : static_cast<std::uint32_t>(n + 1);
    PutU32(out, count);
    PutChars(out, text, n);
    if (count > 0) PutChars(out, u"", 1);
  }
  return out;
}

}  // namespace platform::window_internal::marshal

namespace platform {

void RegisterMessageLayout(std::u16string_view className, UINT message, MessageLayout layout) {
  using Kind = MessageLayout::Kind;
  // Layouts of the text kinds have no record to check. A record layout that fails is ignored
  // without a report, and an earlier one for the same class and message stays in force.
  if ((layout.kind == Kind::kRecord || layout.kind == Kind::kRecordArray) && (layout.size == 0 || !window_internal::marshal::FieldsFit(layout))) {
    return;
  }
  auto& r = window_internal::marshal::Layouts();
  std::lock_guard lock(r.mutex);
  r.messages.insert(message);
  for (auto& e : r.entries) {
    if (e.message == message && window_internal::SameName(e.className, className)) {
      // Replaced in place, because FindLayout stops at the first match and would never reach a
      // second entry for the same class and message.
      e.layout = std::move(layout);
      return;
    }
  }
  r.entries.push_back({std::u16string(className), message, std::move(layout)});
}

}  // namespace platform
