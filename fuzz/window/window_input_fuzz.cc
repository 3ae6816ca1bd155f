// Feeds the bytes to the frame splitter, line by line to the directory's window-line decoder, and
// as request and reply payloads of pointer-carrying messages to the receiver's and the sender's
// copy code.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/window/src/directory.h"
#include "platform/window/src/marshal.h"
#include "platform/window/src/transport.h"

namespace {

// Exercises three readers of bytes that come from another process, all on the same input. The
// entry point first splits it into frames, then decodes it as lines of text, and last hands it to
// the copy code, which runs both directions for each message layout. This record stands for a
// message structure with one text going in and one counted buffer coming back. Volatile sinks keep
// the compiler from dropping reads whose only purpose is to touch memory.
struct Record {
  int count;
  const char16_t* name;
  char16_t* buffer;
  int chars;
};

void Copies(const std::uint8_t* data, std::size_t size) {
  using namespace platform::window_internal::marshal;
  using platform::MessageLayout;
  const std::vector<std::uint8_t> payload(data, data + size);
  // Stays within 0 to 7, below the 8 records that the array case offers as its destination.
  const WPARAM wParam = size > 0 ? data[0] % 8 : 0;
  const MessageLayout layouts[] = {
      {MessageLayout::Kind::kRecord, sizeof(Record), true,
       {{offsetof(Record, name), -1, true, true}, {offsetof(Record, buffer), static_cast<std::int32_t>(offsetof(Record, chars))}}},
      {MessageLayout::Kind::kRecordArray, sizeof(Record), false, {{offsetof(Record, name), -1, true}}},
      {MessageLayout::Kind::kTextIn, 0, false, {}},
      {MessageLayout::Kind::kTextOut, 0, true, {}},
  };
  volatile char16_t sink = 0;
  for (const auto& layout : layouts) {
    if (const auto copies = Materialize(layout, wParam, payload)) {
      if (layout.kind == MessageLayout::Kind::kRecord) {
        const auto* r = reinterpret_cast<const Record*>(copies->lParam());
        const auto number = reinterpret_cast<std::uintptr_t>(r->name);
        // Small numbers and -1 can stand in a pointer field without being addresses, so only other
        // values are followed to their terminating zero.
        if (number > 0xFFFF && number != static_cast<std::uintptr_t>(-1)) {
          for (const char16_t* c = r->name; *c != 0; ++c) sink = sink ^ *c;
        }
        // Writes the full count the record claims, so a count larger than the memory behind the
        // buffer shows up as an overrun. This comes before Reply, which then meets a filled
        // buffer.
        if (r->buffer != nullptr) std::memset(r->buffer, 'x', static_cast<std::size_t>(r->chars) * sizeof(char16_t));
      }
      copies->Reply();
    }
    // The same bytes as the answer to a caller whose buffer holds 4 characters.
    char16_t buffer[4] = {};
    char16_t text[8] = {};
    Record r{1, u"n", buffer, 4};
    Record rs[8] = {};
    switch (layout.kind) {
      case MessageLayout::Kind::kRecord: Unpack(layout, 0, reinterpret_cast<LPARAM>(&r), payload); break;
      case MessageLayout::Kind::kRecordArray: Unpack(layout, wParam, reinterpret_cast<LPARAM>(rs), payload); break;
      case MessageLayout::Kind::kTextOut: Unpack(layout, 8, reinterpret_cast<LPARAM>(text), payload); break;
      default: break;
    }
    // The payload carries bytes where a pointer would be; unpacking must leave the caller's own
    // pointer in place.
    if (r.buffer != buffer) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform::window_internal;
  // Reading every payload byte lets the address sanitizer catch a frame that runs past the input.
  volatile std::uint8_t sink = 0;
  const auto used = transport::SplitFrames(data, size, [&](const transport::FrameHeader& h, const std::uint8_t* p) {
    for (std::uint32_t i = 0; i < h.size; ++i) sink = sink ^ p[i];
  });
  if (used && *used > size) __builtin_trap();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start < text.size()) {
    // A last line without a newline ends at the text's end: for "a\nb" the ends are 1 and 3, and
    // start becomes 4, which stops the loop.
    const auto end = std::min(text.find('\n', start), text.size());
    const auto line = text.substr(start, end - start);
    if (const auto w = directory::DecodeWindow(line, 4242)) {
      // The process id comes from the argument, so no line may yield a handle that belongs to
      // another process.
      if (HwndProcess(w->hwnd) != 4242) __builtin_trap();
      if (directory::DecodeWindow(directory::EncodeWindow(*w), 4242)->title != w->title) __builtin_trap();
    }
    directory::DecodeText(line);
    start = end + 1;
  }
  Copies(data, size);
  return 0;
}
