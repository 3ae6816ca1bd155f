// The writer's table pages: a fixed memory budget of pages, each tagged with its track and box
// type; when the budget is used up the oldest filled page is written whole to the cache file
// and its memory reused. Reading a table back yields its spilled pages in spill order, then its
// pages in memory in filling order, which is the order of its entries.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "media/manager/framework/osal.h"

namespace mp4w {

struct Page {
  uint32_t track_id = 0;
  char type[4] = {};
  std::vector<uint8_t> data;  // page size - 8 bytes of entries
};

class PageCache {
 public:
  // Null when the cache file cannot be created.
  static std::unique_ptr<PageCache> Create(uint32_t budget, uint32_t page_size, const std::string& file);
  ~PageCache();

  uint32_t PageData() const { return page_size_ - 8; }
  int GetPage(Page** page);
  void StorePage(Page* page, const char* type, uint32_t track_id);
  void ReleasePage(Page* page);
  int RestartFind();
  // The next page of (track, type): 0 with `*page`, 1 when there is none, or a code.
  int FindPage(uint32_t track_id, const char* type, const Page** page);
  uint32_t SpilledPages() const { return spilled_; }

 private:
  PageCache() = default;
  uint32_t budget_ = 0, page_size_ = 0, allocated_ = 0;
  std::vector<std::unique_ptr<Page>> pages_;
  std::deque<Page*> used_, free_;
  OSAL_File* file_ = nullptr;
  uint32_t spilled_ = 0;
  // Read-back state: the position in the cache file and in the used list.
  uint64_t read_position_ = 0;
  size_t used_index_ = 0;
  Page read_back_;
};

}  // namespace mp4w
