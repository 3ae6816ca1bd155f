// The exported functions of Portguard: the library, the context, the identity and the certificates
// (the links and single-method objects are in link_exports.cc).
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "wlan/supplicant/api/certs.h"
#include "wlan/supplicant/api/guard.h"
#include "wlan/supplicant/api/objects.h"
#include "wlan/supplicant/api/text.h"
#include "wlan/supplicant/api/toolkit.h"
#include "wlan/supplicant/api/trace.h"
#include "wlan/supplicant/crypto/sha1.h"
#include "wlan/supplicant/crypto/toolkit_support.h"

// C linkage keeps each symbol name unmangled, and default visibility exports it even when the
// library is built with hidden symbols.
#define YB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<long> g_initialise_count{0};

// Both overloads store UTF-8. The setters and SetPassword choose between them by the character
// type alone, so one body serves the A and W forms.
void StoreText(std::string& field, const char* text) { field = ybCheckedUtf8(text); }
void StoreText(std::string& field, const char16_t* text) { field = ybUtf16ToUtf8(text); }

uint32_t SetList(supplicant::EapMethodSettings& list, const uint32_t* types, uint32_t count) {
  // The new list replaces the old one. With a null pointer both iterators are null, so the count
  // is ignored and the list becomes empty.
  list.allowed_eap_types.assign(types, types == nullptr ? types : types + count);
  return kYbstkOk;
}

}  // namespace

YB_EXPORT uint32_t YBSTK_Initialize() {
  return ybGuardExport("YBSTK_Initialize", 0, [] {
    ++g_initialise_count;
    // The crypto layer is started on each call, whatever the count, and its status is what the
    // host gets back.
    return static_cast<uint32_t>(supplicant::StartCryptoLayer());
  });
}

YB_EXPORT uint32_t YBSTK_Terminate() {
  // OpenSSL releases its global tables itself at process exit; only the count is kept here.
  if (g_initialise_count > 0) --g_initialise_count;
  return kYbstkOk;
}

YB_EXPORT uint32_t YBSTK_SetTraceCallbackA(YBSTK_TRACE_CALLBACK_A callback) {
  ybSetTraceCallbackA(callback);
  return kYbstkOk;
}

YB_EXPORT uint32_t YBSTK_SetTraceCallbackW(YBSTK_TRACE_CALLBACK_W callback) {
  ybSetTraceCallbackW(callback);
  return kYbstkOk;
}

YB_EXPORT uint32_t YBSTK_SetTraceLevel(int32_t level) {
  ybSetTraceLevel(level);
  return kYbstkOk;
}

// A zero size gives a null pointer on purpose. A failed allocation shows as null too, because the
// return value is kYbstkOk either way.
YB_EXPORT uint32_t YBSTK_Alloc(uint32_t size, void** out) {
  *out = size == 0 ? nullptr : std::malloc(size);
  return kYbstkOk;
}

YB_EXPORT uint32_t YBSTK_Free(void* block) {
  // The block must come from the C heap, as those of YBSTK_Alloc do. Null is accepted, since free
  // ignores it.
  std::free(block);
  return kYbstkOk;
}

YB_EXPORT uint32_t YBSTK_AllocBlob(YBSTK_BLOB* blob, const void* data, uint32_t size) {
  blob->data = static_cast<uint8_t*>(supplicant::AllocCopy(data, size));
  blob->length = size;
  return kYbstkOk;
}

YB_EXPORT uint32_t YBSTK_AllocStringA(const char* text, char** out) {
  // Null is treated as an empty string, so the host gets a one-byte block holding the terminator.
  // The terminator is part of the copied size: "abc" takes 4 bytes.
  const char* source = text == nullptr ? "" : text;
  *out = static_cast<char*>(supplicant::AllocCopy(source, static_cast<uint32_t>(std::strlen(source) + 1)));
  return kYbstkOk;
}

YB_EXPORT uint32_t YBSTK_AllocStringW(const char16_t* text, char16_t** out) {
  const char16_t* source = text == nullptr ? u"" : text;
  // The count is in UTF-16 units with the terminator, and becomes bytes below: two characters of
  // one unit each make 3 units and 6 bytes.
  const size_t units = std::char_traits<char16_t>::length(source) + 1;
  *out = static_cast<char16_t*>(supplicant::AllocCopy(source, static_cast<uint32_t>(units * sizeof(char16_t))));
  return kYbstkOk;
}

YB_EXPORT uint32_t YBSTK_AddRef(kglRefCount* object) {
  object->AddRef();
  return kYbstkOk;
}

YB_EXPORT uint32_t YBSTK_Release(kglRefCount* object) {
  return ybGuardExport("YBSTK_Release", kYbstkOk, [&] {
    object->Release();
    return kYbstkOk;
  });
}

// The default processing of a record: the library's own verdict on a server chain (types 14
// and 30); every other record is left as it is.
YB_EXPORT uint32_t YBSTK_ProcessCallbackA(YbSuppCallbackRecord* record) {
  return ybGuardExport("YBSTK_ProcessCallback", kYbstkOk, [&] {
    if (record->type != 14 && record->type != 30) return kYbstkOk;
    // The cast relies on record types 14 and 30 sharing the YbRecordServerChain layout, which is
    // why the type is tested first.
    auto* chain_record = reinterpret_cast<YbRecordServerChain*>(record);
    auto* list = static_cast<ybrelonSuppCertListBase*>(chain_record->certificates);
    if (list == nullptr) return kYbstkOk;
    ybrelonSuppCertListBase* chain = nullptr;
    // Starting from a failure means that a build which ends before writing a verdict does not
    // leave the record marked as trusted.
    uint32_t result = kVerifyOtherFailure;
    YBSTK_CERT_LIST_BuildCertChain(list, &chain, &result);
    // Only the verdict is wanted. The built chain arrives with a reference that belongs to this
    // function, so it is dropped here.
    if (chain != nullptr) chain->Release();
    chain_record->trust = result;
    return kYbstkOk;
  });
}

// The wide form can share the narrow one because the fields used, the type, the list and the
// verdict, hold no text.
YB_EXPORT uint32_t YBSTK_ProcessCallbackW(YbSuppCallbackRecord* record) { return YBSTK_ProcessCallbackA(record); }

YB_EXPORT uint32_t YBSTK_CreateContext(ybrelonSuppContext** out) {
  *out = nullptr;
  // The output is set to null before the guarded part, so a constructor that throws leaves the
  // host with null and not with a stale pointer.
  return ybGuardExport("YBSTK_CreateContext", kYbstkOk, [&] {
    *out = new ybrelonSuppContext;
    return kYbstkOk;
  });
}

YB_EXPORT uint32_t YBSTK_CONTEXT_SetTlsCipherSuites(ybrelonSuppContext* context, const uint32_t* suites,
                                                    uint32_t count) {
  return ybGuardExport("YBSTK_CONTEXT_SetTlsCipherSuites", kYbstkOk, [&] {
    // As with the EAP lists, a null pointer empties the stored suites, whatever the count says.
    context->cipher_suites.assign(suites, suites == nullptr ? suites : suites + count);
    return kYbstkOk;
  });
}

YB_EXPORT uint32_t YBSTK_CONTEXT_SetDhExponentBits(ybrelonSuppContext* context, uint32_t bits) {
  context->dh_exponent_bits = bits;
  return kYbstkOk;
}

YB_EXPORT uint32_t YBSTK_CONTEXT_Initialize(ybrelonSuppContext* context) {
  return ybGuardExport("YBSTK_CONTEXT_Initialize", kYbstkOk, [&] {
    context->BuildTlsContext();
    return kYbstkOk;
  });
}

YB_EXPORT uint32_t YBSTK_CONTEXT_CreateCertList(ybrelonSuppContext* context, ybrelonSuppCertListBase** out) {
  *out = nullptr;
  // The list takes its own reference on the context, so the host may release the context first and
  // still build chains from the list.
  return ybGuardExport("YBSTK_CONTEXT_CreateCertList", kYbstkOk, [&] {
    *out = new ybrelonSuppCertList(context);
    return kYbstkOk;
  });
}

YB_EXPORT uint32_t YBSTK_CONTEXT_CreateIdentity(ybrelonSuppContext* context, ybrelonSuppIdentity** out) {
  *out = nullptr;
  return ybGuardExport("YBSTK_CONTEXT_CreateIdentity", kYbstkOk, [&] {
    *out = new ybrelonSuppIdentity(context);
    return kYbstkOk;
  });
}

// Identity preparation beyond its fields (the crypto identity) comes with the TLS layer.
YB_EXPORT uint32_t YBSTK_IDENTITY_Initialize(ybrelonSuppIdentity* identity) {
  return ybGuardExport("YBSTK_IDENTITY_Initialize", kYbstkOk, [&] {
    // A null identity is passed over and still answered with kYbstkOk.
    if (identity != nullptr) identity->InitializeCryptoIdentities();
    return kYbstkOk;
  });
}

// Each use makes one exported setter. The field names the identity member to write, the character
// type picks the StoreText overload, and #name gives the guard the function's own name.
#define YB_TEXT_SETTER(name, field, type)                                  \
  YB_EXPORT uint32_t name(ybrelonSuppIdentity* identity, const type* text) { \
    return ybGuardExport(#name, kYbstkOk, [&] {                            \
      StoreText(identity->field, text);                                    \
      return kYbstkOk;                                                     \
    });                                                                    \
  }

YB_TEXT_SETTER(YBSTK_IDENTITY_SetUserNameA, user_name, char)
YB_TEXT_SETTER(YBSTK_IDENTITY_SetUserNameW, user_name, char16_t)
YB_TEXT_SETTER(YBSTK_IDENTITY_SetWindowsNameA, windows_name, char)
YB_TEXT_SETTER(YBSTK_IDENTITY_SetWindowsNameW, windows_name, char16_t)
YB_TEXT_SETTER(YBSTK_IDENTITY_SetAnonymousIdentityA, anonymous_identity, char)
YB_TEXT_SETTER(YBSTK_IDENTITY_SetAnonymousIdentityW, anonymous_identity, char16_t)
#undef YB_TEXT_SETTER

YB_EXPORT uint32_t YBSTK_IDENTITY_SetTtlsIdentityA(ybrelonSuppIdentity* identity, const char* text) {
  // The TTLS identity and the anonymous identity are one field, so whichever setter is called last
  // decides both.
  return YBSTK_IDENTITY_SetAnonymousIdentityA(identity, text);
}

YB_EXPORT uint32_t YBSTK_IDENTITY_SetTtlsIdentityW(ybrelonSuppIdentity* identity, const char16_t* text) {
  return YBSTK_IDENTITY_SetAnonymousIdentityW(identity, text);
}

namespace {

template <class Char>
uint32_t SetPassword(ybrelonSuppIdentity* identity, const Char* text) {
  // Null and empty differ: null clears the password and sets kNoPassword, while an empty string is
  // stored and counts as kPasswordGiven.
  if (text == nullptr) {
    identity->password.Clear();
    identity->password_state = ybrelonSuppIdentity::kNoPassword;
    return kYbstkOk;
  }
  std::string utf8;
  StoreText(utf8, text);
  identity->password.Assign(utf8);
  // The identity has its copy by now; the plain UTF-8 text in between is wiped so that it does not
  // stay behind in freed memory.
  ybWipe(utf8.data(), utf8.size());
  identity->password_state = ybrelonSuppIdentity::kPasswordGiven;
  return kYbstkOk;
}

}  // namespace

YB_EXPORT uint32_t YBSTK_IDENTITY_SetPasswordA(ybrelonSuppIdentity* identity, const char* text) {
  return ybGuardExport("YBSTK_IDENTITY_SetPasswordA", kYbstkOk, [&] { return SetPassword(identity, text); });
}

YB_EXPORT uint32_t YBSTK_IDENTITY_SetPasswordW(ybrelonSuppIdentity* identity, const char16_t* text) {
  return ybGuardExport("YBSTK_IDENTITY_SetPasswordW", kYbstkOk, [&] { return SetPassword(identity, text); });
}

YB_EXPORT uint32_t YBSTK_IDENTITY_SetUserCertificate(ybrelonSuppIdentity* identity, const uint8_t* sha1_hash) {
  // A null hash changes nothing: an earlier hash stays in force, so this call cannot be used to
  // withdraw a certificate.
  if (sha1_hash != nullptr) {
    // The number of bytes read comes from the field and not from the caller, who must supply a
    // full hash.
    std::memcpy(identity->user_certificate_hash, sha1_hash, sizeof identity->user_certificate_hash);
    identity->has_user_certificate = true;
  }
  return kYbstkOk;
}

YB_EXPORT uint32_t YBSTK_IDENTITY_SetUserCertificateChain(ybrelonSuppIdentity* identity, kglRefCount* list) {
  return ybGuardExport("YBSTK_IDENTITY_SetUserCertificateChain", kYbstkOk, [&] {
    identity->SetCertificateChain(list);
    return kYbstkOk;
  });
}

YB_EXPORT uint32_t YBSTK_IDENTITY_SetEapTypes(ybrelonSuppIdentity* identity, const uint32_t* types, uint32_t count) {
  return ybGuardExport("YBSTK_IDENTITY_SetEapTypes", kYbstkOk,
                       [&] { return SetList(identity->methods.outer, types, count); });
}

YB_EXPORT uint32_t YBSTK_IDENTITY_SetTtlsInnerEapTypes(ybrelonSuppIdentity* identity, const uint32_t* types,
                                                       uint32_t count) {
  return ybGuardExport("YBSTK_IDENTITY_SetTtlsInnerEapTypes", kYbstkOk,
                       [&] { return SetList(identity->methods.ttls_inner, types, count); });
}

YB_EXPORT uint32_t YBSTK_IDENTITY_SetPeapInnerEapTypes(ybrelonSuppIdentity* identity, const uint32_t* types,
                                                       uint32_t count) {
  return ybGuardExport("YBSTK_IDENTITY_SetPeapInnerEapTypes", kYbstkOk,
                       [&] { return SetList(identity->methods.peap_inner, types, count); });
}

YB_EXPORT uint32_t YBSTK_IDENTITY_SetEapTypeList(ybrelonSuppIdentity* identity, uint32_t selector,
                                                 const uint32_t* types, uint32_t count) {
  return ybGuardExport("YBSTK_IDENTITY_SetEapTypeList", kYbstkOk, [&] {
    // An unknown selector gives no list. The answer is then kYbstkNotAllowed and no list is
    // changed.
    auto* list = SelectEapList(identity, selector);
    return list == nullptr ? kYbstkNotAllowed : SetList(*list, types, count);
  });
}

YB_EXPORT uint32_t YBSTK_IDENTITY_SetNoPasswordInGTC(ybrelonSuppIdentity* identity, uint32_t selector,
                                                     uint32_t flag) {
  auto* list = SelectEapList(identity, selector);
  if (list == nullptr) return kYbstkNotAllowed;
  // The host's flag says "no password" while the field says the opposite: flag 0 stores true, and
  // any other value stores false.
  list->password_in_gtc = flag == 0;
  return kYbstkOk;
}

YB_EXPORT uint32_t YBSTK_IDENTITY_SetPeapNoPasswordInGTC(ybrelonSuppIdentity* identity, uint32_t flag) {
  // The same inversion as in YBSTK_IDENTITY_SetNoPasswordInGTC, with the PEAP inner list fixed
  // instead of selected.
  identity->methods.peap_inner.password_in_gtc = flag == 0;
  return kYbstkOk;
}

YB_EXPORT uint32_t YBSTK_IDENTITY_SetTtlsInnerAuthProtocol(ybrelonSuppIdentity* identity, uint32_t value) {
  identity->ttls_inner_protocol = value;
  return kYbstkOk;
}

YB_EXPORT uint32_t YBSTK_CERT_LIST_AddCert(ybrelonSuppCertListBase* list, const uint8_t* der, uint32_t length) {
  return ybGuardExport("YBSTK_CERT_LIST_AddCert", kYbstkOk, [&] {
    // The cast is unchecked, here and in YBSTK_CERT_LIST_GetNumCerts: the list must really be a
    // ybrelonSuppCertList.
    static_cast<ybrelonSuppCertList*>(list)->AddCert(der, length);
    return kYbstkOk;
  });
}

YB_EXPORT uint32_t YBSTK_CERT_LIST_GetNumCerts(ybrelonSuppCertListBase* list, uint32_t* count) {
  *count = static_cast<ybrelonSuppCertList*>(list)->Count();
  return kYbstkOk;
}

// The certificate comes with a reference of its own, which the host gives back through
// YBSTK_Release. An index past the end gives null, still with kYbstkOk.
YB_EXPORT uint32_t YBSTK_CERT_LIST_GetCert(ybrelonSuppCertListBase* list, uint32_t index, ybrelonSuppCert** out) {
  *out = list->GetCert(index);
  return kYbstkOk;
}

YB_EXPORT uint32_t YBSTK_CERT_LIST_BuildCertChain(ybrelonSuppCertListBase* list, ybrelonSuppCertListBase** chain,
                                                  uint32_t* result) {
  *chain = nullptr;
  return ybGuardExport("YBSTK_CERT_LIST_BuildCertChain", kYbstkOk, [&] {
    uint32_t verdict = kVerifyOtherFailure;
    // A status of -1 means that there was no chain engine to ask. The host sees this as
    // 0xFFFFFFFF, apart from the verdict codes, which say how a chain was judged.
    const int32_t status = list->BuildCertChain(chain, &verdict);
    *result = status == -1 ? 0xFFFFFFFFu : verdict;
    return kYbstkOk;
  });
}

YB_EXPORT uint32_t YBSTK_CERT_GetDer(ybrelonSuppCert* cert, YBSTK_BLOB* out) {
  const auto& der = cert->Der();
  // The host gets a copy, so the blob may outlive the certificate it was taken from.
  return YBSTK_AllocBlob(out, der.data(), static_cast<uint32_t>(der.size()));
}

YB_EXPORT uint32_t YBSTK_CERT_GetSha1Hash(ybrelonSuppCert* cert, uint8_t out[20]) {
  kglSHA1 sha;
  // The hash covers the whole DER encoding. The three calls must come in this order, and the last
  // writes 20 bytes to the output.
  sha.Init();
  sha.Update(cert->Der().data(), cert->Der().size());
  sha.Final(out);
  return kYbstkOk;
}
