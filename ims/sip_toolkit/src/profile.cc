/*
 * Builds the defaults that a SIP user agent starts from (From, Contacts, registrar, transport,
 * extra headers, preloaded routes), sets the To of a call, and generates tags, branch suffixes and
 * Call-IDs. An address given as plain parts becomes an address spec first, then a header, and is
 * then stored in the profile or in the call's common info. The registrar and transport setters
 * write into objects that the profile must already hold. The generated identifiers share one
 * helper that joins a clock reading and a random number.
 */
#include "ims/sip_toolkit/profile.h"

#include <cstdio>

#include "ims/sip/clone.h"
#include "ims/sip/codec.h"
#include "ims/sip/message.h"
#include "ims/sip_toolkit/compare.h"
#include "ims/sip_toolkit/src/toolkit_error.h"
#include "ims/sip_toolkit/src/util.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"

namespace sip {

using toolkit_detail::fail;
using toolkit_detail::kLevelInvocation;
using toolkit_detail::ok;

namespace {

// 1 January 1970 in 100-ns units since 1601.
constexpr std::uint64_t kEpoch1970 = 116444736000000000ull;

// Gives "clock-random" in decimal. The clock value has at most 9 digits and the random one at most
// 10, so with the hyphen and the terminator 21 bytes of the buffer are used at most.
std::string clockAndRandom() {
  std::uint32_t c = 0, r = 0;
  uak_fn_uaGetTimeSince1970(&c);
  uak_fn_uaGetRandomValue(&r);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lu-%lu", static_cast<unsigned long>(c), static_cast<unsigned long>(r));
  return buf;
}

// An address of the profile: a sip or sips URL, or an other-URI that is a tel or im URI that
// parses. `what` names the header in the messages.
int makeCheckedAddr(Ref<SipAddrSpec>* out, const char* address, std::uint16_t port, const char* scheme,
                    const char* invalidScheme, const char* wrongSyntax, Uak_st_error* err) {
  if (!uak_ivk_uaMakeAddrSpecFromConstituents(out, address, port, scheme, err))
    return fail(err, kLevelInvocation, kErrListInit, "Failed to make the address");
  // A sip or sips address needs no further check here. Only the "other" kind goes on to the tel
  // and im tests below.
  if ((*out)->kind != SipAddrOther) return 1;
  Error e = kErrNone;
  const SipAddrSpec* a = out->get();
  if (sip_isTelUrl(a, &e)) {
    Ref<SipTelUrl> t;
    // The parsed URL is dropped at once; parsing serves purely as a syntax check, and the caller
    // keeps the generic address spec.
    if (sip_getTelUrlFromAddrSpec(a, &t, &e)) return 1;
  } else if (sip_isImUrl(a, &e)) {
    Ref<SipImUrl> im;
    if (sip_getImUrlFromAddrSpec(a, &im, &e)) return 1;
  } else {
    out->reset();
    return fail(err, kLevelInvocation, kErrInvalidScheme, invalidScheme);
  }
  // Reached when the scheme is tel or im but the rest does not parse. The error code is the same
  // as for a foreign scheme, so only the text tells the two apart. The address is released so that
  // a failed call leaves the caller nothing to use.
  out->reset();
  return fail(err, kLevelInvocation, kErrInvalidScheme, wrongSyntax);
}

// A display name as a quoted string: a configured name holding "<", ";" or quotes cannot break
// the header it is written into.
std::string quotedDisplayName(std::string_view name) {
  // Outer quotes are taken off first so that an already quoted name is not quoted twice: both Bob
  // and "Bob" give "Bob". The size test keeps a lone quote character from counting as a pair; it
  // is escaped below instead.
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  std::string q = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

// Takes over the address reference and hangs it on a freshly initialised header of the given type.
// A null display name leaves the text as initialisation set it, while an empty one is written as a
// pair of quotes.
int makeAddressHeader(SipHeader* h, std::uint32_t type, Ref<SipAddrSpec> addr, const char* displayName,
                      Uak_st_error* err) {
  Error e = kErrNone;
  if (!sip_initSipHeader(h, type, &e) || !h->body)
    return fail(err, kLevelInvocation, kErrListInit, "Failed to initialise the header");
  h->body->addrSpec = std::move(addr);
  if (displayName) h->body->text = quotedDisplayName(displayName);
  return 1;
}

}  // namespace

int uak_fn_uaGetTimeSince1970(std::uint32_t* out) {
  auto now = static_cast<std::uint64_t>(platform::UtcNow100ns());
  // Both operands are cut to 32 bits before the subtraction, so the difference wraps at 2^32 units
  // of 100 ns, about every 429.5 seconds. Divided by 10 it counts microseconds, from 0 to
  // 429496729.
  std::uint32_t diff = static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(kEpoch1970);
  *out = diff / 10;
  return 1;
}

int uak_fn_uaGetRandomValue(std::uint32_t* out) {
  std::uint32_t v = 0;
  if (!CeGenRandom(sizeof v, reinterpret_cast<PBYTE>(&v))) return 0;
  *out = v;
  return 1;
}

int uak_fn_uaGetRetryAfterDelay(std::uint32_t, std::uint32_t*) { return 1; }

int uak_fn_uaSetDefaultTagPrefix(std::string* out) {
  *out = "OVX";
  return 1;
}

// The call object is not consulted: the same constant is given for every call.
int uak_fn_uaGetMaxForwards(const Uak_st_callObject*, std::uint32_t* out, Uak_st_error* err) {
  if (!out) return fail(err, toolkit_detail::kLevelInternal, kErrInvalidParam, "uak_fn_uaGetMaxForwards(): invalid parameter");
  *out = kMaxForwards;
  return ok(err);
}

// Joins the prefix, an underscore and the clock-random pair, as in "OVX_1234-5678". With the
// longest accepted prefix of 177 characters the tag has at most 177 + 1 + 20 = 198.
int uak_fn_uaGenerateTag(const std::string& prefix, std::string* out, Uak_st_error* err) {
  if (!out || prefix.size() > 177)
    return fail(err, toolkit_detail::kLevelInternal, kErrTagGeneration, "uak_fn_uaGenerateTag(): Failed to generate the tag");
  *out = prefix + "_" + clockAndRandom();
  return ok(err);
}

int uak_fn_uaGenerateBranchSuffix(std::string* out, Uak_st_error* err) {
  if (!out) return fail(err, toolkit_detail::kLevelInternal, kErrInvalidParam, "uak_fn_uaGenerateBranchSuffix(): invalid parameter");
  *out = clockAndRandom();
  return ok(err);
}

std::string uak_fn_uaGenerateCallIdValue(Uak_st_appData*) { return clockAndRandom(); }

// Asks the profile's own callback for the value and appends "@" and the transport address when
// there is one. Without a profile or a callback the result is an empty string, which the caller
// has to tell from a real Call-ID.
std::string uak_fn_uaFormCallIdValue(const Uak_st_initData* profile, Uak_st_appData* appData) {
  if (!profile || !profile->callIdFunction) return {};
  std::string v = profile->callIdFunction(appData);
  if (profile->transport && !profile->transport->address.empty()) {
    std::string joined = v + "@" + profile->transport->address;
    // The cut falls on the end, so the address is shortened before the unique part: a 20-character
    // value and the "@" leave 78 characters for the address.
    if (joined.size() > 99) joined.resize(99);
    return joined;
  }
  return v;
}

int uak_ivk_uaSetDefaultFrom(Uak_st_initData* profile, const char* displayName, const char* address,
                             std::uint16_t port, const char* scheme, Uak_st_error* err) {
  if (!err) return fail(nullptr, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaSetDefaultFrom(): error parameter is invalid");
  if (!profile || !address) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaSetDefaultFrom(): invalid parameter");
  // The old From goes before the new address is checked, so a call that fails at the address
  // leaves the profile without its previous From.
  sip_freeSipHeader(&profile->from);
  Ref<SipAddrSpec> a;
  if (!makeCheckedAddr(&a, address, port, scheme, "Invalid Scheme in From Header", "Wrong Syntax in From Header", err))
    return 0;
  if (!makeAddressHeader(&profile->from, SipHdrTypeFrom, std::move(a), displayName, err)) return 0;
  return ok(err);
}

int uak_ivk_uaAddDefaultContact(Uak_st_initData* profile, const char* displayName, const char* address,
                                std::uint16_t port, const char* scheme, Uak_st_error* err) {
  if (!err) return fail(nullptr, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaAddDefaultContact(): error parameter is invalid");
  if (!profile || !address) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaAddDefaultContact(): invalid parameter");
  Ref<SipAddrSpec> a;
  if (!makeCheckedAddr(&a, address, port, scheme, "Invalid Scheme in Contact Header", "Wrong Syntax in Contact Header", err))
    return 0;
  // The header is completed in a local and appended last, so a failure leaves the contact list as
  // it was. Repeated calls add further contacts; equal ones are not merged.
  SipHeader h;
  if (!makeAddressHeader(&h, SipHdrTypeContactAddress, std::move(a), displayName, err)) return 0;
  profile->contacts.push_back(std::move(h));
  return ok(err);
}

int uak_ivk_uaSetDefaultRegistrar(Uak_st_initData* profile, const char* address, std::uint16_t port, Uak_st_error* err) {
  if (!profile || !profile->registrar)
    return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaSetDefaultRegistrar(): invalid parameter");
  // A null address clears the registrar's address here, whereas uak_ivk_uaSetDefaultTransport()
  // rejects null.
  profile->registrar->address = address ? address : "";
  profile->registrar->port = port;
  return ok(err);
}

int uak_ivk_uaSetDefaultTransport(Uak_st_initData* profile, const char* address, std::uint16_t port, Uak_st_error* err) {
  if (!profile || !profile->transport)
    return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaSetDefaultTransport(): invalid parameter");
  if (!address) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaSetDefaultTransport(): pIp param passed is Invalid");
  profile->transport->address = address;
  profile->transport->port = port;
  return ok(err);
}

// Adds a value to an extra header, matching the name without regard to case, and creates the entry
// if none matches. The flag counts just for a new entry; an existing one keeps the flag it has.
int uak_ivk_uaAddDefaultHeader(Uak_st_initData* profile, const char* name, const char* value, std::uint32_t flag,
                               Uak_st_error* err) {
  if (!profile || !name || !value)
    return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaAddDefaultHeader(): invalid parameter");
  bool matched = false;
  for (Uak_st_configExtraHeaders& e : profile->extraHeaders) {
    if (!e.param) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaAddDefaultHeader(): entry without header");
    // The loop does not stop at the first match: the value is added to every entry of that name.
    if (toolkit_detail::equalsNoCase(e.param->name, name)) {
      e.param->values.emplace_back(value);
      matched = true;
    }
  }
  if (matched) return ok(err);
  Uak_st_configExtraHeaders e;
  e.param = make<SipParam>();
  e.param->name = name;
  e.param->values.emplace_back(value);
  if (flag == 1) e.flag = "yes";
  profile->extraHeaders.push_back(std::move(e));
  return ok(err);
}

int uak_ivk_uaAddDefaultPreLoadedRoute(Uak_st_initData* profile, const char* user, const char* host,
                                       std::uint16_t port, const char* param, const char* scheme, Uak_st_error* err) {
  if (!profile || !host)
    return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaAddDefaultPreLoadedRoute(): invalid parameter");
  // Port 0 stands for 5060. User and port enter the URI only when the scheme is given as sip or
  // sips; the other two branches use the host alone.
  std::string portText = std::to_string(port == 0 ? 5060 : port);
  std::string uri;
  std::string_view s = scheme ? scheme : "";
  if (s == "sip" || s == "sips") {
    uri = std::string(s) + ":";
    if (user) uri += std::string(user) + "@";
    uri += std::string(host) + ":" + portText;
  } else if (scheme) {
    uri = std::string(s) + ":" + host;
  } else {
    uri = std::string("sip:") + host;
  }
  if (param) uri += std::string(";") + param;
  // The limit applies to the URI with its parameter, before the header name and angle brackets are
  // added.
  if (uri.size() > 999)
    return fail(err, kLevelInvocation, kErrProfileTransport, "uak_ivk_uaAddDefaultPreLoadedRoute(): Route too long");
  SipHeader h;
  Error e = kErrNone;
  // The angle brackets keep the parameter with the URI instead of the header. User "u", host "h",
  // port 0, parameter "lr" and scheme "sip" give "Route: <sip:u@h:5060;lr>".
  if (!sip_parseHeaderFromString("Route: <" + uri + ">", SipHdrTypeRoute, &h, &e))
    return fail(err, kLevelInvocation, kErrProfileTransport, "Failed to parse Route string ");
  profile->preloadedRoutes.push_back(std::move(h));
  return ok(err);
}

int uak_ivk_uaSetTo(Uak_st_callObject* co, const char* displayName, const char* address, std::uint16_t port,
                    const char* scheme, Uak_st_error* err) {
  if (!co || !address || !co->commonInfo)
    return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaSetTo(): invalid parameter");
  Ref<SipAddrSpec> a;
  // The new address is made before the old To is freed, so a bad address leaves the call's To in
  // place. Unlike From and Contact, the result does not pass through the tel and im check.
  if (!uak_ivk_uaMakeAddrSpecFromConstituents(&a, address, port, scheme, err))
    return fail(err, kLevelInvocation, kErrListInit, "uak_ivk_uaSetTo(): Failed to make the address");
  sip_freeSipHeader(&co->commonInfo->to);
  if (!makeAddressHeader(&co->commonInfo->to, SipHdrTypeTo, std::move(a), displayName, err)) return 0;
  return ok(err);
}

int uak_ivk_uaCloneTransportInfo(Uak_st_transportInfo* dest, const Uak_st_transportInfo* src, Uak_st_error* err) {
  if (!dest || !src) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaCloneTransportInfo(): invalid parameter");
  dest->address = src->address;
  dest->port = src->port;
  dest->scheme = src->scheme;
  return ok(err);
}

int uak_ivk_uaCloneConfigExtraHeaders(Uak_st_configExtraHeaders* dest, const Uak_st_configExtraHeaders* src,
                                      Uak_st_error* err) {
  if (!dest || !src) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaCloneConfigExtraHeaders(): invalid parameter");
  // The target gets a header object even if the source has none. In that case nothing is cloned
  // into it, and a header that the target already had stays.
  if (!dest->param) dest->param = make<SipParam>();
  Error e = kErrNone;
  if (src->param && !sip_cloneSipParam(dest->param.get(), src->param.get(), &e))
    return fail(err, kLevelInvocation, 2056, "uak_ivk_uaCloneConfigExtraHeaders(): Failed to clone the header");
  dest->flag = src->flag;
  return ok(err);
}

}  // namespace sip
