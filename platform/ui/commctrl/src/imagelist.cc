// Image lists: images of one size kept as pixels with a transparency mask.
#include <map>
#include <memory>
#include <mutex>

#include "platform/kernel/kernel.h"
#include "platform/ui/commctrl/commctrl.h"

namespace platform::ui {
namespace {

// Keeps image lists in one process-wide table and gives out the table's keys as handles. Images
// come in as bitmap strips or icons, are cut or scaled to the list's size, and are stored row by
// row as pixels beside one transparency flag per pixel. Adding, counting, measuring and drawing
// start with Find, which returns a shared owner, so a list destroyed meanwhile stays alive until
// that call ends. The table's mutex also guards the images inside the lists; it is not recursive,
// so Find must have returned before its caller locks again.
struct Image {
  std::vector<std::uint32_t> pixels;
  std::vector<bool> transparent;
};

struct ImageList {
  int cx = 0;
  int cy = 0;
  bool masked = false;
  std::vector<Image> images;
};

// The handle is a number, not an address. It moves up by 8 per list and is not handed out again on
// destroy, so the handle of a destroyed list stays unknown instead of naming a newer one.
struct Lists {
  std::mutex mutex;
  std::map<std::uintptr_t, std::shared_ptr<ImageList>> lists;
  std::uintptr_t next = 0x1A000010;
};

Lists& AllImageLists() {
  static Lists lists;
  return lists;
}

std::shared_ptr<ImageList> Find(HIMAGELIST list) {
  auto& all = AllImageLists();
  std::lock_guard lock(all.mutex);
  auto it = all.lists.find(reinterpret_cast<std::uintptr_t>(list));
  return it == all.lists.end() ? nullptr : it->second;
}

// Cuts a strip of pixels into images of the list's width; `key` marks transparent pixels.
int AddStrip(HIMAGELIST handle, int width, int height, const std::vector<std::uint32_t>& pixels,
             const std::vector<bool>& transparent) {
  auto list = Find(handle);
  // The size is read without the lock because it is fixed before the list enters the table. A
  // strip smaller than one image is refused here, which also keeps the pixel index below inside
  // the strip.
  if (list == nullptr || list->cx <= 0 || width < list->cx || height < list->cy) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  auto& all = AllImageLists();
  std::lock_guard lock(all.mutex);
  const int first = static_cast<int>(list->images.size());
  // Whole images only: a strip 50 wide cut for a width of 16 gives images at 0, 16 and 32, and the
  // last two columns are dropped. Rows below the list's height are ignored too.
  for (int n = 0; n + list->cx <= width; n += list->cx) {
    Image image;
    for (int y = 0; y < list->cy; ++y) {
      for (int x = 0; x < list->cx; ++x) {
        // The index steps by the strip's width, not the image's: row 2, column 3 of the image at n
        // = 16 in a strip 48 wide is 2 * 48 + 16 + 3 = 115.
        const std::size_t k = static_cast<std::size_t>(y) * width + n + x;
        image.pixels.push_back(pixels[k]);
        image.transparent.push_back(!transparent.empty() && transparent[k]);
      }
    }
    list->images.push_back(std::move(image));
  }
  // The index of the first image added; the others of the strip follow it without gaps.
  return first;
}

}  // namespace

std::size_t ImageListCount() {
  auto& all = AllImageLists();
  std::lock_guard lock(all.mutex);
  return all.lists.size();
}

}  // namespace platform::ui

using platform::ui::AddStrip;
using platform::ui::Find;

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int, int) {
  if (cx <= 0 || cy <= 0 || cx > 1024 || cy > 1024) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto list = std::make_shared<platform::ui::ImageList>();
  list->cx = cx;
  list->cy = cy;
  list->masked = (flags & ILC_MASK) != 0;
  auto& all = platform::ui::AllImageLists();
  std::lock_guard lock(all.mutex);
  const std::uintptr_t handle = all.next;
  all.next += 8;
  all.lists.emplace(handle, std::move(list));
  return reinterpret_cast<HIMAGELIST>(handle);
}

// Removes the table's share of the list. A call that already holds the list from Find finishes on
// it, and the memory goes with the last owner.
BOOL ImageList_Destroy(HIMAGELIST list) {
  auto& all = platform::ui::AllImageLists();
  std::lock_guard lock(all.mutex);
  return all.lists.erase(reinterpret_cast<std::uintptr_t>(list)) == 1 ? TRUE : FALSE;
}

int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask) {
  int w = 0, h = 0;
  std::vector<std::uint32_t> pixels;
  if (!platform::ui::gdi::BitmapPixels(image, &w, &h, &pixels)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  std::vector<bool> transparent;
  int mw = 0, mh = 0;
  std::vector<std::uint32_t> maskPixels;
  // A mask that is missing, unreadable or of another size leaves the flags empty, which AddStrip
  // takes as fully opaque.
  if (mask != nullptr && platform::ui::gdi::BitmapPixels(mask, &mw, &mh, &maskPixels) && mw == w && mh == h) {
    // A white mask pixel is transparent.
    for (const auto p : maskPixels) transparent.push_back((p & 0xFFFFFF) == 0xFFFFFF);
  }
  return AddStrip(list, w, h, pixels, transparent);
}

int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF mask) {
  int w = 0, h = 0;
  std::vector<std::uint32_t> pixels;
  if (!platform::ui::gdi::BitmapPixels(image, &w, &h, &pixels)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  // A COLORREF holds red in its low byte, the pixels hold it in bits 16 to 23, so the two ends are
  // swapped: RGB(1, 2, 3) is 0x030201 and becomes 0x010203. The pixels' top byte is left out of
  // the comparison.
  const std::uint32_t key = (mask & 0xFF) << 16 | (mask & 0xFF00) | (mask >> 16 & 0xFF);
  std::vector<bool> transparent;
  for (const auto p : pixels) transparent.push_back((p & 0xFFFFFF) == key);
  return AddStrip(list, w, h, pixels, transparent);
}

int ImageList_ReplaceIcon(HIMAGELIST handle, int index, HICON icon) {
  int w = 0, h = 0;
  std::vector<std::uint32_t> pixels;
  std::vector<bool> transparent;
  auto list = Find(handle);
  if (list == nullptr || !platform::ui::gdi::IconPixels(icon, &w, &h, &pixels, &transparent)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  // The icon is scaled to the list's size (nearest pixel).
  platform::ui::Image image;
  for (int y = 0; y < list->cy; ++y) {
    for (int x = 0; x < list->cx; ++x) {
      // Maps a target pixel back to its source: for a 32-pixel icon in a 16-pixel list, column 5
      // reads column 5 * 32 / 16 = 10. Multiplying before dividing keeps the fraction from being
      // lost.
      const std::size_t k = static_cast<std::size_t>(y * h / list->cy) * w + x * w / list->cx;
      image.pixels.push_back(pixels[k]);
      image.transparent.push_back(!transparent.empty() && transparent[k]);
    }
  }
  auto& all = platform::ui::AllImageLists();
  std::lock_guard lock(all.mutex);
  // -1 appends. Any other index must name an existing image, which is replaced in place, so the
  // indexes of the others hold.
  if (index == -1) {
    list->images.push_back(std::move(image));
    return static_cast<int>(list->images.size()) - 1;
  }
  if (index < 0 || index >= static_cast<int>(list->images.size())) return -1;
  list->images[static_cast<std::size_t>(index)] = std::move(image);
  return index;
}

int ImageList_GetImageCount(HIMAGELIST handle) {
  auto list = Find(handle);
  if (list == nullptr) return 0;
  std::lock_guard lock(platform::ui::AllImageLists().mutex);
  return static_cast<int>(list->images.size());
}

BOOL ImageList_GetIconSize(HIMAGELIST handle, int* cx, int* cy) {
  auto list = Find(handle);
  if (list == nullptr || cx == nullptr || cy == nullptr) return FALSE;
  *cx = list->cx;
  *cy = list->cy;
  return TRUE;
}

BOOL ImageList_Draw(HIMAGELIST handle, int index, HDC dc, int x, int y, UINT) {
  auto list = Find(handle);
  if (list == nullptr) return FALSE;
  // The image is copied under the lock and painted after it is released, so the many SetPixel
  // calls do not hold up other users of image lists.
  platform::ui::Image image;
  {
    std::lock_guard lock(platform::ui::AllImageLists().mutex);
    if (index < 0 || index >= static_cast<int>(list->images.size())) return FALSE;
    image = list->images[static_cast<std::size_t>(index)];
  }
  for (int j = 0; j < list->cy; ++j) {
    for (int i = 0; i < list->cx; ++i) {
      const std::size_t k = static_cast<std::size_t>(j) * list->cx + i;
      if (image.transparent[k]) continue;
      const std::uint32_t p = image.pixels[k];
      SetPixel(dc, x + i, y + j, RGB(p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF));
    }
  }
  return TRUE;
}
