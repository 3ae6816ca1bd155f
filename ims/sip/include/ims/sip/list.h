// List operations and generic reference routines of the message model, for callers written to
// the toolkit's list and reference conventions.
//
// A list is a vector of counted references (`List<T>`) or of texts (`std::vector<std::string>`).
// The list holds one reference per element: an element stored into a list is taken over (pass a
// copy of a `Ref` to keep one's own), and deleting or replacing an element drops it. So every
// list releases its elements; there is no list that only borrows them, and `sip_listInit` drops
// the references of a list that still holds elements instead of losing them.
//
// The reference routines name the record kind (`SipObjectKind`) as the toolkit passes it; it
// must be the kind of the record type handed in, else 2003 and nothing changes. Kind 1 stands
// for a record the caller does not count: raising and releasing it does nothing (the records
// without a kind of their own have kind 1; a `Ref` handed out or stored is counted all the same).
//
// Every routine returns 1 on success and 0 on failure and sets `*err` (2016 on success); without
// an error pointer it returns 0 at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ims/sip/model.h"

namespace sip {

// Kinds of the generic reference routines.
enum SipObjectKind : std::uint32_t {
  SipObjectText = 0,
  SipObjectNotCounted = 1,
  SipObjectSdpConnection = 2,
  SipObjectSdpOrigin = 3,
  SipObjectSdpMedia = 4,
  SipObjectSdpTime = 5,
  SipObjectSdpAttr = 6,
  SipObjectSdpMessage = 7,
  SipObjectSipMessage = 8,
  SipObjectSipRawBody = 9,
  SipObjectSipMsgBody = 10,
};

// Kind of a record type; records without a kind of their own are "not counted" (1).
template <class T>
inline constexpr std::uint32_t kObjectKind = SipObjectNotCounted;
template <>
inline constexpr std::uint32_t kObjectKind<SdpConnection> = SipObjectSdpConnection;
template <>
inline constexpr std::uint32_t kObjectKind<SdpOrigin> = SipObjectSdpOrigin;
template <>
inline constexpr std::uint32_t kObjectKind<SdpMedia> = SipObjectSdpMedia;
template <>
inline constexpr std::uint32_t kObjectKind<SdpTime> = SipObjectSdpTime;
template <>
inline constexpr std::uint32_t kObjectKind<SdpAttr> = SipObjectSdpAttr;
template <>
inline constexpr std::uint32_t kObjectKind<SdpMessage> = SipObjectSdpMessage;
template <>
inline constexpr std::uint32_t kObjectKind<SipMessage> = SipObjectSipMessage;
template <>
inline constexpr std::uint32_t kObjectKind<SipRawBody> = SipObjectSipRawBody;
template <>
inline constexpr std::uint32_t kObjectKind<SipMsgBody> = SipObjectSipMsgBody;

namespace list_detail {

inline int finish(Error* err, Error code) {
  *err = code;
  return code == kErrNone;
}

}  // namespace list_detail

// --- list operations (missing list 2012) ---

// Empties the list.
template <class E, class A>
[[nodiscard]] int sip_listInit(std::vector<E, A>* list, Error* err) {
  if (!err) return 0;
  if (!list) return list_detail::finish(err, kErrDoesNotExist);
  list->clear();
  return list_detail::finish(err, kErrNone);
}

// Number of elements; a missing list gives 0 and 2012.
template <class E, class A>
[[nodiscard]] int sip_listSizeOf(const std::vector<E, A>* list, std::uint32_t* count, Error* err) {
  if (!err) return 0;
  if (!count) return list_detail::finish(err, kErrInvalidParam);
  *count = list ? static_cast<std::uint32_t>(list->size()) : 0;
  return list_detail::finish(err, list ? kErrNone : kErrDoesNotExist);
}

// The element at the index without any reference change (null for an empty element); an empty
// list 2012, an index past the end 2001.
template <class T>
[[nodiscard]] int sip_listGetAt(const List<T>* list, std::uint32_t index, T** data, Error* err) {
  if (!err) return 0;
  if (!data) return list_detail::finish(err, kErrInvalidParam);
  if (!list || list->empty()) return list_detail::finish(err, kErrDoesNotExist);
  if (index >= list->size()) return list_detail::finish(err, kErrInvalidIndex);
  *data = (*list)[index].get();
  return list_detail::finish(err, kErrNone);
}
[[nodiscard]] inline int sip_listGetAt(const std::vector<std::string>* list, std::uint32_t index,
                                       std::string_view* data, Error* err) {
  if (!err) return 0;
  if (!data) return list_detail::finish(err, kErrInvalidParam);
  if (!list || list->empty()) return list_detail::finish(err, kErrDoesNotExist);
  if (index >= list->size()) return list_detail::finish(err, kErrInvalidIndex);
  *data = (*list)[index];
  return list_detail::finish(err, kErrNone);
}

// Replaces the element at the index, dropping the old one; an empty list or an index past the
// end 2001.
template <class E, class A>
[[nodiscard]] int sip_listSetAt(std::vector<E, A>* list, std::uint32_t index, E data, Error* err) {
  if (!err) return 0;
  if (!list) return list_detail::finish(err, kErrDoesNotExist);
  if (index >= list->size()) return list_detail::finish(err, kErrInvalidIndex);
  (*list)[index] = std::move(data);
  return list_detail::finish(err, kErrNone);
}

template <class E, class A>
[[nodiscard]] int sip_listAppend(std::vector<E, A>* list, E data, Error* err) {
  if (!err) return 0;
  if (!list) return list_detail::finish(err, kErrDoesNotExist);
  list->push_back(std::move(data));
  return list_detail::finish(err, kErrNone);
}

// Index = count appends, 0 prepends, otherwise the element goes between index-1 and index; an
// index past the count 2001.
template <class E, class A>
[[nodiscard]] int sip_listInsertAt(std::vector<E, A>* list, std::uint32_t index, E data, Error* err) {
  if (!err) return 0;
  if (!list) return list_detail::finish(err, kErrDoesNotExist);
  if (index > list->size()) return list_detail::finish(err, kErrInvalidIndex);
  list->insert(list->begin() + index, std::move(data));
  return list_detail::finish(err, kErrNone);
}

// Deletes the element at the index, dropping it; an index past the end (empty list included)
// 2001.
template <class E, class A>
[[nodiscard]] int sip_listDeleteAt(std::vector<E, A>* list, std::uint32_t index, Error* err) {
  if (!err) return 0;
  if (!list) return list_detail::finish(err, kErrDoesNotExist);
  if (index >= list->size()) return list_detail::finish(err, kErrInvalidIndex);
  list->erase(list->begin() + index);
  return list_detail::finish(err, kErrNone);
}

template <class E, class A>
[[nodiscard]] int sip_listDeleteAll(std::vector<E, A>* list, Error* err) {
  if (!err) return 0;
  if (!list) return list_detail::finish(err, kErrDoesNotExist);
  list->clear();
  return list_detail::finish(err, kErrNone);
}

// `sip_getListCount`: the count of a list embedded in a record; missing list or out 2015.
template <class E, class A>
[[nodiscard]] int sip_getListCount(const std::vector<E, A>* list, std::uint32_t* count, Error* err) {
  if (!err) return 0;
  if (!list || !count) return list_detail::finish(err, kErrInvalidParam);
  *count = static_cast<std::uint32_t>(list->size());
  return list_detail::finish(err, kErrNone);
}

// --- generic reference routines (a kind other than the record's 2003) ---

// Raises the count of the record; a missing record is accepted.
template <class T>
[[nodiscard]] int sip_raiseRefObject(T* object, std::uint32_t kind, Error* err) {
  if (!err) return 0;
  if (kind != kObjectKind<T> && kind != SipObjectNotCounted) return list_detail::finish(err, kErrInvalidType);
  if (object && kind != SipObjectNotCounted) ++object->refCount;
  return list_detail::finish(err, kErrNone);
}

// Drops one reference to the record (the last one frees it); a missing record is accepted.
template <class T>
[[nodiscard]] int sip_releaseRefObject(T* object, std::uint32_t kind, Error* err) {
  if (!err) return 0;
  if (kind != kObjectKind<T> && kind != SipObjectNotCounted) return list_detail::finish(err, kErrInvalidType);
  if (kind != SipObjectNotCounted) Ref<T>::adopt(object).reset();
  return list_detail::finish(err, kErrNone);
}
// Kind 0: a text is released by emptying it.
[[nodiscard]] inline int sip_releaseRefObject(std::string* text, std::uint32_t kind, Error* err) {
  if (!err) return 0;
  if (kind != SipObjectText) return list_detail::finish(err, kErrInvalidType);
  if (text) text->clear();
  return list_detail::finish(err, kErrNone);
}

// Hands the record out as a new reference; missing out 2015, missing record 2012.
template <class T>
[[nodiscard]] int sip_getRefObject(T* object, Ref<T>* out, std::uint32_t kind, Error* err) {
  if (!err) return 0;
  if (!out) return list_detail::finish(err, kErrInvalidParam);
  if (kind != kObjectKind<T>) return list_detail::finish(err, kErrInvalidType);
  if (!object) return list_detail::finish(err, kErrDoesNotExist);
  *out = Ref<T>::share(object);
  return list_detail::finish(err, kErrNone);
}
// Kind 0: a view of the text (valid while the text lives); an empty text 2012.
[[nodiscard]] inline int sip_getRefObject(const std::string* text, std::string_view* out, std::uint32_t kind,
                                          Error* err) {
  if (!err) return 0;
  if (!out) return list_detail::finish(err, kErrInvalidParam);
  if (kind != SipObjectText) return list_detail::finish(err, kErrInvalidType);
  if (!text || text->empty()) return list_detail::finish(err, kErrDoesNotExist);
  *out = *text;
  return list_detail::finish(err, kErrNone);
}

// Stores a new reference to the record (or none) into the slot, dropping what it held; missing
// slot 2015.
template <class T>
[[nodiscard]] int sip_setRefObject(T* object, Ref<T>* slot, std::uint32_t kind, Error* err) {
  if (!err) return 0;
  if (!slot) return list_detail::finish(err, kErrInvalidParam);
  if (kind != kObjectKind<T>) return list_detail::finish(err, kErrInvalidType);
  *slot = Ref<T>::share(object);
  return list_detail::finish(err, kErrNone);
}
// Kind 0: a copy of the text.
[[nodiscard]] inline int sip_setRefObject(std::string_view text, std::string* slot, std::uint32_t kind, Error* err) {
  if (!err) return 0;
  if (!slot) return list_detail::finish(err, kErrInvalidParam);
  if (kind != SipObjectText) return list_detail::finish(err, kErrInvalidType);
  slot->assign(text);
  return list_detail::finish(err, kErrNone);
}

// `sip_listGetAt` handing out a new reference; an empty element 2012, missing out 2015.
template <class T>
[[nodiscard]] int sip_getListElementAtIndex(const List<T>* list, Ref<T>* out, std::uint32_t index,
                                            std::uint32_t kind, Error* err) {
  if (!err) return 0;
  if (!out) return list_detail::finish(err, kErrInvalidParam);
  if (kind != kObjectKind<T>) return list_detail::finish(err, kErrInvalidType);
  T* data = nullptr;
  if (!sip_listGetAt(list, index, &data, err)) return 0;
  if (!data) return list_detail::finish(err, kErrDoesNotExist);
  *out = Ref<T>::share(data);
  return 1;
}
[[nodiscard]] inline int sip_getListElementAtIndex(const std::vector<std::string>* list, std::string_view* out,
                                                   std::uint32_t index, std::uint32_t kind, Error* err) {
  if (!err) return 0;
  if (!out) return list_detail::finish(err, kErrInvalidParam);
  if (kind != SipObjectText) return list_detail::finish(err, kErrInvalidType);
  std::string_view data;
  if (!sip_listGetAt(list, index, &data, err)) return 0;
  if (data.empty()) return list_detail::finish(err, kErrDoesNotExist);
  *out = data;
  return 1;
}

// `sip_listInsertAt` of a new reference to the record (the caller keeps its own).
template <class T>
[[nodiscard]] int sip_insertListElementAtIndex(List<T>* list, T* object, std::uint32_t index, std::uint32_t kind,
                                               Error* err) {
  if (!err) return 0;
  if (kind != kObjectKind<T>) return list_detail::finish(err, kErrInvalidType);
  return sip_listInsertAt(list, index, Ref<T>::share(object), err);
}
[[nodiscard]] inline int sip_insertListElementAtIndex(std::vector<std::string>* list, std::string_view text,
                                                      std::uint32_t index, std::uint32_t kind, Error* err) {
  if (!err) return 0;
  if (kind != SipObjectText) return list_detail::finish(err, kErrInvalidType);
  return sip_listInsertAt(list, index, std::string(text), err);
}

}  // namespace sip
