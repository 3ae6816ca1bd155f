// The contact chooser of a headless device over the contacts store.

#include "platform/pim/choose_contact.h"

#include <mutex>

#include "platform/pim/contacts.h"

namespace platform::pim {
namespace {

// One instance for the process, built on first use. The mutex guards both the responder and the
// request log.
struct Choosers {
  std::mutex mutex;
  ContactChooserResponder responder;
  std::vector<ContactChooserRequest> requests;
  static Choosers& Get() {
    static Choosers choosers;
    return choosers;
  }
};

// The file-as name wins. Without one, a space goes in just when both names are present: Ann and
// Lee give "Ann Lee", Lee alone stays "Lee".
std::u16string DisplayName(const Contact& contact) {
  if (!contact.file_as.empty()) return contact.file_as;
  std::u16string name = contact.first_name;
  if (!name.empty() && !contact.last_name.empty()) name += u' ';
  return name + contact.last_name;
}

// Gives one candidate per filled phone, so a contact with three numbers appears three times under
// the same oid. A contact that cannot be read is skipped, while a store that cannot be opened or
// counted fails the call.
HRESULT Candidates(std::vector<ContactCandidate>* candidates) {
  ContactsStore store;
  if (FAILED(store.Logon()) || FAILED(store.OpenFolder(kFolderContacts))) return E_FAIL;
  int count = 0;
  if (FAILED(store.Count(&count))) return E_FAIL;
  for (int i = 1; i <= count; ++i) {
    Contact contact;
    if (FAILED(store.Item(i, &contact))) continue;
    for (const auto& number : contact.phones) {
      if (!number.empty()) candidates->push_back({contact.oid, DisplayName(contact), number});
    }
  }
  return S_OK;
}

}  // namespace

void SetContactChooserResponder(ContactChooserResponder responder) {
  auto& choosers = Choosers::Get();
  std::lock_guard lock(choosers.mutex);
  choosers.responder = std::move(responder);
}

std::vector<ContactChooserRequest> ContactChooserRequests() {
  auto& choosers = Choosers::Get();
  std::lock_guard lock(choosers.mutex);
  return choosers.requests;
}

void ClearContactChooserRequests() {
  auto& choosers = Choosers::Get();
  std::lock_guard lock(choosers.mutex);
  choosers.requests.clear();
}

}  // namespace platform::pim

HRESULT ChooseContact(CHOOSECONTACT* request) {
  using namespace platform::pim;
  constexpr UINT kPhoneSize = 52;
  if (request == nullptr || (request->cbSize != kPhoneSize && request->cbSize != sizeof(CHOOSECONTACT))) {
    return E_INVALIDARG;
  }
  ContactChooserRequest asked;
  asked.size = request->cbSize;
  asked.owner = request->hwndOwner;
  asked.flags = request->dwFlags;
  if (request->cRequiredProperties > 0) {
    if (request->rgpropidRequiredProperties == nullptr) return E_INVALIDARG;
    asked.required.assign(request->rgpropidRequiredProperties,
                          request->rgpropidRequiredProperties + request->cRequiredProperties);
  }
  // An unsupported property is refused here, before the store is opened and before the request is
  // logged.
  for (const CEPROPID property : asked.required) {
    if (property != PIMPR_ALL_PHONE) return E_INVALIDARG;
  }
  if (FAILED(Candidates(&asked.candidates))) return E_FAIL;
  ContactChooserResponder responder;
  {
    // The responder is copied under the lock and called after it is released. The mutex is not
    // recursive, so a responder that reads or clears the request log would otherwise block itself.
    auto& choosers = Choosers::Get();
    std::lock_guard lock(choosers.mutex);
    choosers.requests.push_back(asked);
    responder = choosers.responder;
  }
  const auto chosen = responder ? responder(asked) : std::nullopt;
  // No responder, no choice and an index past the last candidate all count as a cancel, and the
  // output fields of the request stay untouched.
  if (!chosen || *chosen >= asked.candidates.size()) return kChooserCancelled;
  const auto& candidate = asked.candidates[*chosen];
  request->bstrContactName = SysAllocString(candidate.name.c_str());
  request->bstrPropertyValueSelected = SysAllocString(candidate.number.c_str());
  request->propidSelected = PIMPR_ALL_PHONE;
  request->oidContactID = candidate.oid;
  return S_OK;
}
