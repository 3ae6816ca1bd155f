/*
 * Finds picture codes in a text and keeps an animated GIF for each one. FindTextIcons swaps every
 * match for blanks and records its place, LoadTextIcons decodes the files into slots, and
 * TickTextIcons then moves each loaded slot on by a frame. Codes, files and slots run in parallel,
 * so one index means one icon in all three. The table only points to the binding, which must still
 * exist when the icons are loaded.
 */
#include "messaging/voicemail/text/text_icons.h"

#include "platform/ui/gdi/draw.h"

namespace messaging::voicemail {
namespace {

constexpr int kMinClientPixels = 5;

void RenderFirstFrame(TextIconSlot& slot) {
  int32_t end = 0;
  int32_t delay = 0;
  slot.bitmap = RenderGifFrame(slot.image.get(), 0, &end, &delay);
  slot.next_frame = 1;
}

}  // namespace

TextIconTable MakeTextIconTable(ImageLibraryBinding& binding, std::vector<std::u16string> codes,
                                std::vector<std::u16string> files, int32_t width_in_blanks, int32_t icon_size) {
  TextIconTable table;
  table.binding = &binding;
  table.icon_count = static_cast<int32_t>(codes.size());
  table.codes = std::move(codes);
  table.files = std::move(files);
  // Pads or cuts to one name per code, so a slot's index is valid here too; a padded name is empty
  // and LoadTextIcons skips it.
  table.files.resize(table.codes.size());
  table.slots.resize(table.codes.size());
  table.width_in_blanks = width_in_blanks;
  table.icon_size = icon_size;
  table.enabled = 1;
  table.loaded = 1;
  return table;
}

void ResetTextIcons(TextIconTable& table) {
  for (TextIconSlot& slot : table.slots) {
    slot.image.reset();
    slot.bitmap = nullptr;
    slot.next_frame = 0;
  }
}

bool FindTextIcons(TextIconTable& table, std::u16string& text, HWND view, RECT* rect,
                   std::vector<TextIconMatch>& matches, int32_t* match_count) {
  if (!table.Ready()) return true;
  if (text.empty()) return false;
  if (rect != nullptr) {
    if (!GetClientRect(view, rect) || rect->right - rect->left < kMinClientPixels ||
        rect->bottom - rect->top < kMinClientPixels) {
      return false;
    }
  }
  const size_t icons = std::min(table.codes.size(), static_cast<size_t>(table.icon_count));
  const size_t blanks = static_cast<size_t>(std::max(table.width_in_blanks, 1));
  size_t position = 0;
  // Entries already in matches count towards the limit and the reported count.
  while (position < text.size() && matches.size() < kMaxTextIconMatches) {
    size_t icon = 0;
    for (; icon < icons; ++icon) {
      const std::u16string& code = table.codes[icon];
      // The first code in table order wins, not the longest: ":)" listed before ":))" hides the
      // latter.
      if (!code.empty() && text.compare(position, code.size(), code) == 0) break;
    }
    if (icon == icons) {
      ++position;
      continue;
    }
    matches.push_back({static_cast<int32_t>(position), static_cast<int32_t>(icon), 0});
    text.replace(position, table.codes[icon].size(), blanks, u' ');
    // Continues behind the blanks, so positions refer to the changed text.
    position += blanks;
  }
  if (match_count != nullptr) *match_count = static_cast<int32_t>(matches.size());
  return true;
}

void LoadTextIcons(TextIconTable& table) {
  if (table.binding == nullptr) return;
  for (size_t i = 0; i < table.slots.size(); ++i) {
    TextIconSlot& slot = table.slots[i];
    if (slot.image || table.files[i].empty()) continue;
    slot.image = CreateGifImage(*table.binding, table.files[i], table.icon_size, table.icon_size);
    if (slot.image) RenderFirstFrame(slot);
  }
}

void TickTextIcons(TextIconTable& table, HWND view) {
  for (TextIconSlot& slot : table.slots) {
    if (!slot.image) continue;
    int32_t end = 0;
    int32_t delay = 0;
    void* bitmap = RenderGifFrame(slot.image.get(), slot.next_frame, &end, &delay);
    // Past the last frame the icon restarts within the same tick.
    if (bitmap == nullptr) {
      RenderFirstFrame(slot);
    } else {
      slot.bitmap = bitmap;
      ++slot.next_frame;
    }
  }
  InvalidateRect(view, nullptr, FALSE);
}

}  // namespace messaging::voicemail
