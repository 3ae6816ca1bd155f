// The platform's contacts store: the contacts folder of the device's personal-information store,
// kept in the device folder in SQLite (pim/contacts.db), so every process of the device sees one
// set of contacts.
//
// A session logs on, opens the contacts folder (folder id 10) and works on its items: the count,
// an item by its 1-based position (in the order they were added), an item by object id, the
// first item whose file-as name matches (flag kMatchFileAs), the first item holding a phone
// number (digits compared, separators ignored), add, save and delete. Items are plain values:
// Save writes one back by its object id. Property reads by id (GetProps) answer the size first
// when given no buffer, as the platform's item property calls do.
//
// Threading: a ContactsStore serves one thread at a time; separate stores (in any processes) may
// work on the same folder at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/kernel/types.h"

namespace platform::pim {

constexpr int kFolderContacts = 10;
constexpr uint32_t kMatchFileAs = 4;
// The company telephone number as an item property (a UTF-16 string, terminated).
constexpr uint32_t kPropCompanyTelephone = 0x00A0001F;

enum class Phone : size_t {
  kMobile,
  kBusiness,
  kHome,
  kBusiness2,
  kHome2,
  kRadio,
  kPager,
  kCar,
  kAssistant,
  kHomeFax,
  kBusinessFax,
  kCompany,
  kCount
};
constexpr size_t kPhoneCount = static_cast<size_t>(Phone::kCount);

struct Contact {
  uint32_t oid = 0;  // 0 until added
  std::u16string first_name, middle_name, last_name, company_name, file_as;
  std::array<std::u16string, 3> email;
  std::array<std::u16string, kPhoneCount> phones;

  std::u16string& phone(Phone p) { return phones[static_cast<size_t>(p)]; }
  const std::u16string& phone(Phone p) const { return phones[static_cast<size_t>(p)]; }
};

// The number's digits (and a leading "+"), for comparing numbers written with separators.
std::u16string NumberKey(std::u16string_view number);

class ContactsStore {
 public:
  ContactsStore();
  ~ContactsStore();
  ContactsStore(const ContactsStore&) = delete;
  ContactsStore& operator=(const ContactsStore&) = delete;

  // Opens (and creates) the store of the process's device. E_FAIL when it cannot be opened.
  HRESULT Logon();
  void Logoff();
  bool logged_on() const { return db_ != nullptr; }
  // Only folder 10 exists: E_INVALIDARG for any other, E_FAIL before Logon.
  HRESULT OpenFolder(int folder);

  // The folder's items; E_FAIL while no folder is open.
  HRESULT Count(int* count);
  // 1-based; E_INVALIDARG outside 1 .. count.
  HRESULT Item(int position, Contact* contact);
  HRESULT ItemFromOid(uint32_t oid, Contact* contact);
  // S_OK with the first match, S_FALSE with none (an empty text matches nothing). Only
  // kMatchFileAs is served (E_INVALIDARG).
  HRESULT Find(std::u16string_view text, uint32_t flags, Contact* contact);
  // S_FALSE when no contact holds a number with the same key (NumberKey; empty keys never match).
  HRESULT FindByNumber(std::u16string_view number, Contact* contact);
  // Add gives the contact its object id.
  HRESULT Add(Contact* contact);
  // E_INVALIDARG for an object id that is not in the folder.
  HRESULT Save(const Contact& contact);
  HRESULT Delete(uint32_t oid);
  // `*size` in: the buffer's bytes (0 or a null buffer asks the size); out: the bytes the value
  // takes (terminator included). E_OUTOFMEMORY when the buffer is too small, E_INVALIDARG for an
  // unknown property or object.
  HRESULT GetProps(uint32_t oid, uint32_t property, void* buffer, size_t* size);

 private:
  struct Db;
  std::unique_ptr<Db> db_;
  bool folder_open_ = false;
};

}  // namespace platform::pim
