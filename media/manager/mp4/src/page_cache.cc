/*
 * Hands out fixed-size buffers for table entries and, when none is free, appends the oldest stored
 * one to the cache file so that its memory can be used again. A caller takes a page with GetPage,
 * fills it, then passes it to StorePage or gives it back with ReleasePage. Reading starts with
 * RestartFind; repeated FindPage calls then walk the file first and the pages in memory after it.
 * The walk's position lives in the object, so one search runs at a time.
 */
#include "media/manager/mp4/src/page_cache.h"

#include <algorithm>
#include <cstring>

#include "media/manager/mp4/writer.h"

namespace mp4w {

std::unique_ptr<PageCache> PageCache::Create(uint32_t budget, uint32_t page_size, const std::string& file) {
  std::unique_ptr<PageCache> cache(new PageCache());
  if (budget == 0) {
    budget = 32768;
    if (page_size == 0) page_size = 2048;
  }
  cache->budget_ = std::max<uint32_t>(budget, 1024);
  cache->page_size_ = std::max<uint32_t>(page_size == 0 ? 2048 : page_size, 64);
  cache->file_ = OSAL_FileOpen(file.c_str(), "w+b");
  if (cache->file_ == nullptr) return nullptr;
  // With both arguments zero this makes 32768 / 2048 = 16 pages. GetPage only recycles these and
  // does not allocate more.
  while (cache->allocated_ + cache->page_size_ <= cache->budget_) {
    auto page = std::make_unique<Page>();
    page->data.assign(cache->PageData(), 0);
    cache->free_.push_back(page.get());
    cache->pages_.push_back(std::move(page));
    cache->allocated_ += cache->page_size_;
  }
  cache->read_back_.data.assign(cache->PageData(), 0);
  return cache;
}

PageCache::~PageCache() {
  if (file_ != nullptr) OSAL_FileClose(file_);
}

int PageCache::GetPage(Page** page) {
  Page* p = nullptr;
  if (!free_.empty()) {
    p = free_.front();
    free_.pop_front();
  } else if (!used_.empty()) {
    p = used_.front();
    uint8_t tag[8];
    std::memcpy(tag, &p->track_id, 4);
    std::memcpy(tag + 4, p->type, 4);
    // FindPage moves the file position, so each spill seeks to the end first. Tag and data
    // together make exactly page_size_ bytes, the stride FindPage steps by.
    if (OSAL_FileSeek(file_, 0, 2) != 0) return kWriteFailed;
    if (OSAL_FileWrite(file_, tag, 8) != 8 ||
        OSAL_FileWrite(file_, p->data.data(), p->data.size()) != static_cast<long>(p->data.size())) {
      return kWriteFailed;
    }
    used_.pop_front();
    ++spilled_;
  } else {
    return kNoMemory;
  }
  p->track_id = 0;
  std::memset(p->type, 0, 4);
  *page = p;
  return kOk;
}

void PageCache::StorePage(Page* page, const char* type, uint32_t track_id) {
  page->track_id = track_id;
  std::memcpy(page->type, type, 4);
  used_.push_back(page);
}

void PageCache::ReleasePage(Page* page) { free_.push_back(page); }

int PageCache::RestartFind() {
  if (OSAL_FileSeek(file_, 0, 0) != 0) return kCacheSeekFailed;
  read_position_ = 0;
  used_index_ = 0;
  return kOk;
}

int PageCache::FindPage(uint32_t track_id, const char* type, const Page** page) {
  const uint64_t spilled_bytes = static_cast<uint64_t>(spilled_) * page_size_;
  while (read_position_ < spilled_bytes) {
    if (OSAL_FileSeek(file_, static_cast<long>(read_position_), 0) != 0) return kCacheSeekFailed;
    uint8_t tag[8];
    if (OSAL_FileRead(file_, tag, 8) != 8) return kCacheReadFailed;
    // Advanced before the tag is compared, so the next call resumes after this page whether it
    // matched or not. A match lands in read_back_, which the next spilled match overwrites.
    read_position_ += page_size_;
    uint32_t id = 0;
    std::memcpy(&id, tag, 4);
    if (id != track_id || std::memcmp(tag + 4, type, 4) != 0) continue;
    if (OSAL_FileRead(file_, read_back_.data.data(), read_back_.data.size()) !=
        static_cast<long>(read_back_.data.size())) {
      return kCacheReadFailed;
    }
    *page = &read_back_;
    return kOk;
  }
  while (used_index_ < used_.size()) {
    const Page* p = used_[used_index_++];
    if (p->track_id == track_id && std::memcmp(p->type, type, 4) == 0) {
      *page = p;
      return kOk;
    }
  }
  return 1;
}

}  // namespace mp4w
