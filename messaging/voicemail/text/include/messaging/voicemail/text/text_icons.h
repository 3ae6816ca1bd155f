// Text icons: codes in a message text (":-)", say) replaced by blanks where the rich text view
// draws an animated GIF per icon.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "messaging/voicemail/text/gif.h"
#include "platform/window/window.h"

namespace messaging::voicemail {

struct TextIconSlot {
  std::unique_ptr<GifImage> image;
  void* bitmap = nullptr;  // the current frame (the image's output), or null
  int32_t next_frame = 0;
  int32_t reserved = 0;
};

struct TextIconMatch {
  int32_t position = 0;  // of the icon's blanks in the text
  int32_t icon = 0;
  int32_t reserved = 0;
};
inline constexpr size_t kMaxTextIconMatches = 1000;

struct TextIconTable {
  std::vector<std::u16string> codes;  // one per icon, in the order they are tried
  std::vector<std::u16string> files;  // the GIF of each icon
  std::vector<TextIconSlot> slots;
  int32_t icon_count = 0;
  int32_t width_in_blanks = 2;
  int32_t icon_size = 16;  // pixels, both ways
  // Both must be non-zero for icons to be used.
  int32_t enabled = 0;
  int32_t loaded = 0;
  ImageLibraryBinding* binding = nullptr;

  bool Ready() const { return icon_count > 0 && !slots.empty() && enabled != 0 && loaded != 0; }
};

// A table of `codes` with one slot each, the GIF files beside them.
TextIconTable MakeTextIconTable(ImageLibraryBinding& binding, std::vector<std::u16string> codes,
                                std::vector<std::u16string> files, int32_t width_in_blanks, int32_t icon_size);

// Destroys every icon's image (slots' images and bitmaps cleared).
void ResetTextIcons(TextIconTable& table);

// Finds the icon codes in `text` and replaces each by the icon's width in blanks, recording at
// most 1000 matches (codes beyond them stay as they are). Succeeds doing nothing when the table
// is not ready; fails for an empty text, and, when `rect` is given, for a view whose client area
// (stored there) is under 5 pixels either way.
bool FindTextIcons(TextIconTable& table, std::u16string& text, HWND view, RECT* rect,
                   std::vector<TextIconMatch>& matches, int32_t* match_count);

// Opens the image of every slot that has none and renders its frame 0 (next frame 1).
void LoadTextIcons(TextIconTable& table);

// The view's timer tick: every slot with an image renders its next frame (back to frame 0 when
// that fails) and the view is invalidated.
void TickTextIcons(TextIconTable& table, HWND view);

}  // namespace messaging::voicemail
