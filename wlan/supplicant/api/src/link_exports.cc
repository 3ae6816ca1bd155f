// The exported functions of Portguard for links and single-method objects: each forwards to the
// object's operation and returns 0 whatever it answered (the host sees refusals in the trace and
// the records), except YBSTK_LINK_SetNetworkInfoA/W and the single-method exports that report
// 0x80004005.
#include <cstring>

#include "wlan/supplicant/api/eap_method.h"
#include "wlan/supplicant/api/guard.h"
#include "wlan/supplicant/api/link.h"
#include "wlan/supplicant/api/text.h"
#include "wlan/supplicant/api/toolkit.h"

// Gives the host a flat C interface over the C++ link and EAP method objects. Creation exports
// hand back a raw object pointer, which the host then passes as the first argument of the later
// calls. Each body runs as a lambda inside ybGuardExport, which also receives the export's name
// and a status constant. The A and W variants share one implementation: creation and network info
// pass a flag that is false for A and true for W, while the passphrase exports convert their text
// before the call. Nothing here keeps state of its own; it all lives in the objects.
#define YB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The template argument picks the concrete link class, and the host only ever sees the ybSuppLink
// base pointer. The out pointer is written before the guarded body starts, so it must be valid on
// entry. Clearing it first means that a constructor that throws leaves null there and not a stale
// value.
template <class Link>
uint32_t CreateLink(const char* name, ybSuppLink** out, bool wide) {
  *out = nullptr;
  return ybGuardExport(name, kYbstkOk, [&] {
    *out = new Link(wide);
    return kYbstkOk;
  });
}

// Follows the same clear-then-construct order as CreateLink, so the out pointer holds either null
// or a fully constructed method. The type number goes to the constructor as given, with no check
// here.
uint32_t CreateMethod(const char* name, ybrelonSuppContext* context, uint32_t type, ybSuppEapMethod** out,
                      bool wide) {
  *out = nullptr;
  return ybGuardExport(name, kYbstkOk, [&] {
    *out = new ybSuppEapMethod(context, type, wide);
    return kYbstkOk;
  });
}

// The only path in this body that yields kYbstkFailed is a null result from BuildNetworkInfo, and
// in that case the link is not touched. Whatever the link's own SetNetworkInfo returns is not
// looked at.
uint32_t SetNetworkInfo(const char* name, ybSuppLink* link, const YBSTK_NETWORK_INFO* record, bool wide) {
  return ybGuardExport(name, kYbstkFailed, [&] {
    ybrelonSuppNetworkInfo* info = BuildNetworkInfo(record, wide);
    if (info == nullptr) return kYbstkFailed;
    link->SetNetworkInfo(info);
    // Drops the reference this function got from the build step. It must come after the link has
    // been given the object, and info must not be used past this point.
    info->Release();
    return kYbstkOk;
  });
}

}  // namespace

// The context parameter is unnamed because link creation makes no use of it; it stays in the
// signature for the host's sake. The same holds for the other three link creation exports.
YB_EXPORT uint32_t YBSTK_CONTEXT_CreateLinkSynchronousA(ybrelonSuppContext*, ybSuppLink** out) {
  return CreateLink<ybSuppLinkSynchronous>("YBSTK_CONTEXT_CreateLinkSynchronousA", out, false);
}
YB_EXPORT uint32_t YBSTK_CONTEXT_CreateLinkSynchronousW(ybrelonSuppContext*, ybSuppLink** out) {
  return CreateLink<ybSuppLinkSynchronous>("YBSTK_CONTEXT_CreateLinkSynchronousW", out, true);
}
YB_EXPORT uint32_t YBSTK_CONTEXT_CreateLinkAsynchronousA(ybrelonSuppContext*, ybSuppLink** out) {
  return CreateLink<ybSuppLinkAsynchronous>("YBSTK_CONTEXT_CreateLinkAsynchronousA", out, false);
}
YB_EXPORT uint32_t YBSTK_CONTEXT_CreateLinkAsynchronousW(ybrelonSuppContext*, ybSuppLink** out) {
  return CreateLink<ybSuppLinkAsynchronous>("YBSTK_CONTEXT_CreateLinkAsynchronousW", out, true);
}
// Unlike the link exports, this one does use the context and passes it to the new method object.
YB_EXPORT uint32_t YBSTK_CONTEXT_CreateEapMethodA(ybrelonSuppContext* context, uint32_t type, ybSuppEapMethod** out) {
  return CreateMethod("YBSTK_CONTEXT_CreateEapMethodA", context, type, out, false);
}
YB_EXPORT uint32_t YBSTK_CONTEXT_CreateEapMethodW(ybrelonSuppContext* context, uint32_t type, ybSuppEapMethod** out) {
  return CreateMethod("YBSTK_CONTEXT_CreateEapMethodW", context, type, out, true);
}

// One forwarding export per link operation: the operation's -1 is not the host's business.
#define YB_LINK_EXPORT(name, params, call)                 \
  YB_EXPORT uint32_t name params {                         \
    return ybGuardExport(#name, kYbstkOk, [&] {            \
      link->call;                                          \
      return kYbstkOk;                                     \
    });                                                    \
  }

// The macro pastes the call after "link->", so every parameter list must name its first parameter
// link. The parentheses around the list keep its commas inside one macro argument. For example,
// YBSTK_LINK_SetRoamTimeoutMs(link, 500) runs link->SetRoamTimeoutMs(500), drops any result and
// returns kYbstkOk. The guard's name string comes from the same token as the symbol, so the two
// cannot drift apart.
YB_LINK_EXPORT(YBSTK_LINK_SetCallbackA, (ybSuppLink * link, YBSTK_CALLBACK callback, uintptr_t context),
               SetCallback(callback, context))
YB_LINK_EXPORT(YBSTK_LINK_SetCallbackW, (ybSuppLink * link, YBSTK_CALLBACK callback, uintptr_t context),
               SetCallback(callback, context))
YB_LINK_EXPORT(YBSTK_LINK_Initialize, (ybSuppLink * link), Initialize())
YB_LINK_EXPORT(YBSTK_LINK_Terminate, (ybSuppLink * link), Terminate())
YB_LINK_EXPORT(YBSTK_LINK_SetAuthStateMachineConstants, (ybSuppLink * link, const YBSTK_AUTH_SM_CONSTANTS* constants),
               SetAuthStateMachineConstants(constants))
YB_LINK_EXPORT(YBSTK_LINK_GetAuthStateMachineConstants, (ybSuppLink * link, YBSTK_AUTH_SM_CONSTANTS** out),
               GetAuthStateMachineConstants(out))
YB_LINK_EXPORT(YBSTK_LINK_SetRoamTimeoutMs, (ybSuppLink * link, uint32_t ms), SetRoamTimeoutMs(ms))
YB_LINK_EXPORT(YBSTK_LINK_SetIdentity, (ybSuppLink * link, ybrelonSuppIdentity* identity), SetIdentity(identity))
YB_LINK_EXPORT(YBSTK_LINK_SetSessionResumptionTimeout, (ybSuppLink * link, uint32_t timeout),
               SetSessionResumptionTimeout(timeout))
YB_LINK_EXPORT(YBSTK_LINK_PrecomputeWpaPskA,
               (ybSuppLink * link, const char* passphrase, const uint8_t* ssid, uint32_t ssid_length),
               PrecomputeWpaPsk(ybCheckedUtf8(passphrase).c_str(), ssid, ssid_length))
YB_LINK_EXPORT(YBSTK_LINK_PortUp, (ybSuppLink * link), PortUp())
YB_LINK_EXPORT(YBSTK_LINK_PortDown, (ybSuppLink * link), PortDown())
YB_LINK_EXPORT(YBSTK_LINK_Reauthenticate, (ybSuppLink * link), Reauthenticate())
YB_LINK_EXPORT(YBSTK_LINK_ReceiveEapol, (ybSuppLink * link, const uint8_t* frame, uint32_t length),
               ReceiveEapol(frame, length))
YB_LINK_EXPORT(YBSTK_LINK_ReceivePreauthEapol,
               (ybSuppLink * link, const uint8_t* source, const uint8_t* frame, uint32_t length),
               ReceivePreauthEapol(source, frame, length))
YB_LINK_EXPORT(YBSTK_LINK_ReceiveAuthenticationEvent, (ybSuppLink * link, const YBSTK_AUTHENTICATION_EVENT* event),
               ReceiveAuthenticationEvent(event))
YB_LINK_EXPORT(YBSTK_LINK_ReceivePMKIDCandidateListEvent,
               (ybSuppLink * link, const YBSTK_PMKID_CANDIDATE_LIST* list), ReceivePMKIDCandidateListEvent(list))
YB_LINK_EXPORT(YBSTK_LINK_CCKM_StartReassociation, (ybSuppLink * link, const uint8_t* record),
               CCKM_StartReassociation(record))
YB_LINK_EXPORT(YBSTK_LINK_FlushCachedSecurityAssociations, (ybSuppLink * link), FlushCachedSecurityAssociations())
YB_LINK_EXPORT(YBSTK_LINK_Process, (ybSuppLink * link, uint32_t* timeout_ms), Process(timeout_ms))
YB_LINK_EXPORT(YBSTK_LINK_Thread, (ybSuppLink * link), Thread())
#undef YB_LINK_EXPORT

YB_EXPORT uint32_t YBSTK_LINK_PrecomputeWpaPskW(ybSuppLink* link, const char16_t* passphrase, const uint8_t* ssid,
                                                uint32_t ssid_length) {
  // Written out by hand because the forwarding macro takes a single call expression, while this
  // body needs a named string that outlives the call and can be wiped afterwards.
  return ybGuardExport("YBSTK_LINK_PrecomputeWpaPskW", kYbstkOk, [&] {
    std::string utf8 = ybUtf16ToUtf8(passphrase);
    link->PrecomputeWpaPsk(utf8.c_str(), ssid, ssid_length);
    // Overwrites the converted passphrase before the string's destructor gives its memory back. It
    // has to follow the call above, which reads the same buffer through c_str().
    ybWipe(utf8.data(), utf8.size());
    return kYbstkOk;
  });
}

// Both variants take the same record type, so the flag is what tells BuildNetworkInfo which of the
// two it was given.
YB_EXPORT uint32_t YBSTK_LINK_SetNetworkInfoA(ybSuppLink* link, const YBSTK_NETWORK_INFO* info) {
  return SetNetworkInfo("YBSTK_LINK_SetNetworkInfoA", link, info, false);
}
YB_EXPORT uint32_t YBSTK_LINK_SetNetworkInfoW(ybSuppLink* link, const YBSTK_NETWORK_INFO* info) {
  return SetNetworkInfo("YBSTK_LINK_SetNetworkInfoW", link, info, true);
}

// Here the third argument is a whole statement list, not a call on a fixed object. The macro adds
// the final semicolon, so the last statement is written without one, and each body must end by
// returning a status.
#define YB_METHOD_EXPORT(name, params, body)  \
  YB_EXPORT uint32_t name params {            \
    return ybGuardExport(#name, kYbstkFailed, [&] { body; }); \
  }

// Initialize and GetKeys return the method's own status to the host; the other bodies end in
// kYbstkOk once the call comes back. Unnamed uint32_t parameters are accepted and ignored.
// AuthenticationSuccess and AuthenticationFailure share EndSession and differ only in the flag,
// true for success and false for failure.
YB_METHOD_EXPORT(YBSTK_EAP_METHOD_SetCallbackA, (ybSuppEapMethod * m, YBSTK_CALLBACK callback, uintptr_t context),
                 m->SetCallback(callback, context);
                 return kYbstkOk)
YB_METHOD_EXPORT(YBSTK_EAP_METHOD_SetCallbackW, (ybSuppEapMethod * m, YBSTK_CALLBACK callback, uintptr_t context),
                 m->SetCallback(callback, context);
                 return kYbstkOk)
YB_METHOD_EXPORT(YBSTK_EAP_METHOD_Initialize, (ybSuppEapMethod * m), return m->Initialize())
YB_METHOD_EXPORT(YBSTK_EAP_METHOD_Terminate, (ybSuppEapMethod * m, uint32_t, uint32_t), m->Terminate();
                 return kYbstkOk)
YB_METHOD_EXPORT(YBSTK_EAP_METHOD_SetIdentity, (ybSuppEapMethod * m, ybrelonSuppIdentity* identity),
                 m->SetIdentity(identity);
                 return kYbstkOk)
YB_METHOD_EXPORT(YBSTK_EAP_METHOD_SetSessionResumptionTimeout, (ybSuppEapMethod * m, uint32_t timeout),
                 m->SetSessionResumptionTimeout(timeout);
                 return kYbstkOk)
YB_METHOD_EXPORT(YBSTK_EAP_METHOD_ReceiveEapRequest, (ybSuppEapMethod * m, const uint8_t* packet, uint32_t length),
                 m->ReceiveEapRequest(packet, length);
                 return kYbstkOk)
YB_METHOD_EXPORT(YBSTK_EAP_METHOD_GetEapResponse,
                 (ybSuppEapMethod * m, uint8_t* buffer, uint32_t capacity, uint32_t* length),
                 m->GetEapResponse(buffer, capacity, length);
                 return kYbstkOk)
YB_METHOD_EXPORT(YBSTK_EAP_METHOD_VerifyCompletion, (ybSuppEapMethod * m), m->VerifyCompletion(); return kYbstkOk)
YB_METHOD_EXPORT(YBSTK_EAP_METHOD_GetKeys, (ybSuppEapMethod * m, YBSTK_BLOB* keys, uint32_t), return m->GetKeys(keys))
YB_METHOD_EXPORT(YBSTK_EAP_METHOD_AuthenticationSuccess, (ybSuppEapMethod * m, uint32_t, uint32_t),
                 m->EndSession(true);
                 return kYbstkOk)
YB_METHOD_EXPORT(YBSTK_EAP_METHOD_AuthenticationFailure, (ybSuppEapMethod * m, uint32_t, uint32_t),
                 m->EndSession(false);
                 return kYbstkOk)
#undef YB_METHOD_EXPORT
