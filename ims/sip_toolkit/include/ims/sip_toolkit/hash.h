// The toolkit's hash table: a generic chained table whose entries carry reference counts, so
// that an entry removed while someone still uses it goes only when the last user lets go.
//
// The table holds one reference of every entry; every fetch and every cursor position holds one
// more. Keys and elements are stored by value (the transaction layer stores counted `Ref`s);
// "release" of a key or element means the release function when one is set, and the value's
// destruction in any case. Not thread-safe: the toolkit uses it on the engine thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "ims/sip/model.h"

namespace sip {

// `uak_fn_uaElfHash`: the System V ELF hash of a text; 0 for no text.
std::uint32_t uak_fn_uaElfHash(const char* text);

template <class K, class E>
struct Uak_st_hashEntry {
  E element;
  K key;
  std::unique_ptr<Uak_st_hashEntry> next;
  std::uint32_t removalPending = 0;
  std::uint16_t refCount = 0;
};

template <class K, class E>
struct Uak_st_hashCursor {
  Uak_st_hashEntry<K, E>* entry = nullptr;  // none at the end
  std::uint32_t bucket = 0;
};

inline constexpr std::uint32_t kHashFetchOnly = 0;
inline constexpr std::uint32_t kHashFetchOrAdd = 1;
inline constexpr std::uint32_t kHashReleaseOnly = 0;
inline constexpr std::uint32_t kHashReleaseAndRemove = 2;

template <class K, class E>
struct Uak_st_hashTable {
  using Entry = Uak_st_hashEntry<K, E>;
  std::uint32_t (*hash)(const K& key) = nullptr;
  int (*compare)(const K& stored, const K& probe) = nullptr;  // 0 when they match
  void (*releaseElement)(E& element) = nullptr;
  void (*releaseKey)(K& key) = nullptr;
  std::uint32_t buckets = 0;
  std::uint32_t entries = 0;
  std::uint32_t limit = 0;  // kept, not enforced
  std::vector<std::unique_ptr<Entry>> bucketArray;
};

template <class K, class E>
[[nodiscard]] int uak_fn_uaHashInit(Uak_st_hashTable<K, E>* t, std::uint32_t (*hash)(const std::type_identity_t<K>&),
                                    int (*compare)(const std::type_identity_t<K>&, const std::type_identity_t<K>&),
                                    void (*releaseElement)(std::type_identity_t<E>&),
                                    void (*releaseKey)(std::type_identity_t<K>&), std::uint32_t buckets,
                                    std::uint32_t limit, Error* err) {
  if (!t || !hash || !compare || buckets == 0) {
    if (err) *err = kErrNoMemory;
    return 0;
  }
  t->hash = hash;
  t->compare = compare;
  t->releaseElement = releaseElement;
  t->releaseKey = releaseKey;
  t->buckets = buckets;
  t->entries = 0;
  t->limit = limit;
  t->bucketArray.clear();
  t->bucketArray.resize(buckets);
  if (err) *err = kErrNone;
  return 1;
}

namespace hash_detail {

// The link of the first entry of the key's bucket that matches; `live` skips removal-pending
// entries, which only their remaining holders still reach.
template <class K, class E>
std::unique_ptr<Uak_st_hashEntry<K, E>>* slotOf(Uak_st_hashTable<K, E>* t, const K& key, bool live) {
  std::unique_ptr<Uak_st_hashEntry<K, E>>* slot = &t->bucketArray[t->hash(key) % t->buckets];
  while (*slot && ((live && (*slot)->removalPending) || t->compare((*slot)->key, key) != 0)) slot = &(*slot)->next;
  return slot;
}

// The link that holds `e` in its bucket.
template <class K, class E>
std::unique_ptr<Uak_st_hashEntry<K, E>>* linkOf(Uak_st_hashTable<K, E>* t, std::uint32_t bucket,
                                                 const Uak_st_hashEntry<K, E>* e) {
  std::unique_ptr<Uak_st_hashEntry<K, E>>* slot = &t->bucketArray[bucket];
  while (*slot && slot->get() != e) slot = &(*slot)->next;
  return slot;
}

template <class K, class E>
std::unique_ptr<Uak_st_hashEntry<K, E>> unlink(Uak_st_hashTable<K, E>* t,
                                               std::unique_ptr<Uak_st_hashEntry<K, E>>* slot) {
  std::unique_ptr<Uak_st_hashEntry<K, E>> gone = std::move(*slot);
  *slot = std::move(gone->next);
  --t->entries;
  return gone;
}

template <class K, class E>
void releaseEntry(Uak_st_hashTable<K, E>* t, std::unique_ptr<Uak_st_hashEntry<K, E>> gone) {
  if (t->releaseElement) t->releaseElement(gone->element);
  if (t->releaseKey) t->releaseKey(gone->key);
}

}  // namespace hash_detail

// Gives the bucket array back; entries still held are released as by `uak_fn_uaHashRemove`.
template <class K, class E>
int uak_fn_uaHashFree(Uak_st_hashTable<K, E>* t, Error* err) {
  if (!t) {
    if (err) *err = kErrInvalidParam;
    return 0;
  }
  for (auto& head : t->bucketArray) {
    while (head) hash_detail::releaseEntry(t, hash_detail::unlink(t, &head));
  }
  t->bucketArray.clear();
  t->entries = 0;
  if (err) *err = kErrNone;
  return 1;
}

// Mode 1 adds the caller's element under the key when no entry matches (count 2: the table's and
// the caller's); otherwise a match has its count raised and its element handed out. 0 when
// nothing was found (the element is cleared) or added.
template <class K, class E>
[[nodiscard]] int uak_fn_uaHashFetch(Uak_st_hashTable<K, E>* t, const std::type_identity_t<K>& key,
                                     std::type_identity_t<E>* element, std::uint32_t mode) {
  if (!t || !element || t->bucketArray.empty()) return 0;
  auto* slot = hash_detail::slotOf(t, key, true);
  if (*slot) {
    ++(*slot)->refCount;
    *element = (*slot)->element;
    return 1;
  }
  if (mode != kHashFetchOrAdd) {
    *element = E{};
    return 0;
  }
  auto& head = t->bucketArray[t->hash(key) % t->buckets];
  auto e = std::make_unique<Uak_st_hashEntry<K, E>>();
  e->element = *element;
  e->key = key;
  e->refCount = 2;
  e->next = std::move(head);
  head = std::move(e);
  ++t->entries;
  return 1;
}

// Drops the caller's reference; mode 2 also drops the table's. An entry whose table reference
// went and that others still hold is marked removal-pending and keeps the count it has; it goes
// once only one count is left. An entry that goes is unlinked and its key and element are
// handed back (not released). No match clears both outputs.
template <class K, class E>
void uak_fn_uaHashRelease(Uak_st_hashTable<K, E>* t, const std::type_identity_t<K>& key, std::uint32_t mode,
                          std::type_identity_t<K>* outKey, std::type_identity_t<E>* outElement) {
  if (outKey) *outKey = K{};
  if (outElement) *outElement = E{};
  if (!t || t->bucketArray.empty()) return;
  auto* slot = hash_detail::slotOf(t, key, false);
  if (!*slot) return;
  Uak_st_hashEntry<K, E>& e = **slot;
  if (e.refCount > 1) --e.refCount;
  if (mode == kHashReleaseAndRemove && e.refCount > 1) {
    e.removalPending = 1;
    return;
  }
  if (mode != kHashReleaseAndRemove && !(e.removalPending && e.refCount == 1)) return;
  auto gone = hash_detail::unlink(t, slot);
  if (outKey) *outKey = std::move(gone->key);
  if (outElement) *outElement = std::move(gone->element);
}

// Drops the table's reference: an entry still in use is marked removal-pending (count unchanged;
// it goes when its last holder lets go), any other is unlinked and released. 1 found, 0 not
// found.
template <class K, class E>
int uak_fn_uaHashRemove(Uak_st_hashTable<K, E>* t, const std::type_identity_t<K>& key) {
  if (!t || t->bucketArray.empty()) return 0;
  auto* slot = hash_detail::slotOf(t, key, true);
  if (!*slot) return 0;
  if ((*slot)->refCount > 1) {
    (*slot)->removalPending = 1;
    return 1;
  }
  hash_detail::releaseEntry(t, hash_detail::unlink(t, slot));
  return 1;
}

namespace hash_detail {
template <class K, class E>
void firstFrom(Uak_st_hashTable<K, E>* t, Uak_st_hashCursor<K, E>* c, std::uint32_t bucket) {
  for (; bucket < t->buckets; ++bucket) {
    if (auto& head = t->bucketArray[bucket]) {
      c->entry = head.get();
      c->bucket = bucket;
      ++head->refCount;
      return;
    }
  }
  c->entry = nullptr;
  c->bucket = t->buckets;
}
}  // namespace hash_detail

template <class K, class E>
void uak_fn_uaHashFirst(Uak_st_hashTable<K, E>* t, Uak_st_hashCursor<K, E>* c) {
  if (!t || !c) return;
  hash_detail::firstFrom(t, c, 0);
}

template <class K, class E>
void uak_fn_uaHashNext(Uak_st_hashTable<K, E>* t, Uak_st_hashCursor<K, E>* c) {
  if (!t || !c || !c->entry) return;
  Uak_st_hashEntry<K, E>* cur = c->entry;
  Uak_st_hashEntry<K, E>* next = cur->next.get();
  --cur->refCount;
  if (cur->removalPending && cur->refCount == 1) {
    hash_detail::releaseEntry(t, hash_detail::unlink(t, hash_detail::linkOf(t, c->bucket, cur)));
  }
  if (next) {
    c->entry = next;
    ++next->refCount;
    return;
  }
  hash_detail::firstFrom(t, c, c->bucket + 1);
}

}  // namespace sip
