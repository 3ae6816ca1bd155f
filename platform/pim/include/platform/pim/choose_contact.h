// The contacts store's contact chooser (ChooseContact). The host has no chooser window: the
// candidates (each contact of the store with each value it holds of the required property) go to
// the process's responder (SetContactChooserResponder), which picks one by its index or cancels;
// without a responder the chooser counts as cancelled. Every request is recorded.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/window/window.h"

using CEPROPID = DWORD;
using CEOID = DWORD;

// Any of a contact's telephone numbers, as a required property of the chooser.
inline constexpr CEPROPID PIMPR_ALL_PHONE = 0x1806001F;
inline constexpr DWORD CCF_HIDENEW = 0x00000001;
inline constexpr DWORD CCF_CHOOSECONTACTONLY = 0x00000008;
inline constexpr DWORD CCF_CHOOSEPROPERTYONLY = 0x00000010;
inline constexpr HRESULT kChooserCancelled = static_cast<HRESULT>(0x800704C7u);  // ERROR_CANCELLED

// The caller's record; cbSize is 52 on the phone (4-byte pointers) or this host's sizeof. On
// success the chooser fills bstrContactName and bstrPropertyValueSelected (free both with
// SysFreeString), propidSelected and oidContactID.
struct CHOOSECONTACT {
  UINT cbSize;
  HWND hwndOwner;
  DWORD dwFlags;
  LPCWSTR lpstrTitle;
  LPCWSTR lpstrChoosePropertyText;
  LPCWSTR lpstrRestrictContacts;
  LPCWSTR lpstrIncrementalFilter;
  UINT cRequiredProperties;
  const CEPROPID* rgpropidRequiredProperties;
  CEPROPID propidSelected;
  BSTR bstrContactName;
  BSTR bstrPropertyValueSelected;
  CEOID oidContactID;
};

// S_OK with the choice; kChooserCancelled when cancelled or when no contact fits; E_INVALIDARG for
// a null record, another size, or required properties other than PIMPR_ALL_PHONE; E_FAIL when
// the store cannot be opened.
HRESULT ChooseContact(CHOOSECONTACT* request);

namespace platform::pim {

struct ContactCandidate {
  uint32_t oid = 0;
  std::u16string name;    // the file-as name, else first and last name
  std::u16string number;  // the property value
};

struct ContactChooserRequest {
  UINT size = 0;
  HWND owner = nullptr;
  DWORD flags = 0;
  std::vector<CEPROPID> required;
  std::vector<ContactCandidate> candidates;
};

using ContactChooserResponder = std::function<std::optional<size_t>(const ContactChooserRequest&)>;
void SetContactChooserResponder(ContactChooserResponder responder);
std::vector<ContactChooserRequest> ContactChooserRequests();
void ClearContactChooserRequests();

}  // namespace platform::pim
