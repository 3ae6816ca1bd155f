/*
 * Decides whether two addresses, From or To headers, or call keys name the same party, and also
 * builds call keys, header parameters and addresses. The comparisons are layered: call keys
 * compare headers, headers compare tags and then whole URIs, and URIs go to a SIP, tel or im
 * comparison by address kind. The senses of the results differ: SIP addresses yield a kAddr value,
 * tel and im comparisons yield 0 for equal, and header comparisons return success and write the
 * verdict to `*result`. When the toolkit data has compareMode 0, header comparison stops after the
 * tags.
 */
#include "ims/sip_toolkit/compare.h"

#include <cstdio>
#include <strings.h>

#include "ims/sip/codec.h"
#include "ims/sip/fields.h"
#include "ims/sip_toolkit/src/toolkit_error.h"
#include "ims/sip_toolkit/src/util.h"

namespace sip {

using toolkit_detail::fail;
using toolkit_detail::kLevelInternal;
using toolkit_detail::kLevelInvocation;
using toolkit_detail::ok;
using toolkit_detail::firstBody;
using toolkit_detail::paramValue;

namespace {

// Clearing bit 0x20 folds lower case onto upper case: 'a' is 97, becomes 65 and gives 10, while
// '7' is 55 and gives 7. The character is not checked, so a caller has to mask the combined value
// to a byte.
int hexValue(char c) {
  unsigned u = static_cast<unsigned char>(c);
  return u < 65 ? static_cast<int>(u) - 48 : static_cast<int>(u & ~0x20u) - 55;
}

// Comparisons go through this so that an escaped and a plain spelling of the same text agree.
// Reading stops after kCompareTextMax input characters.
std::string decoded(std::string_view t) {
  std::string out;
  uak_fn_uaPercentDecode(t, &out, kCompareTextMax);
  return out;
}

// The view points into the parameter, so it must not outlive it. A parameter without values gives
// an empty view, the same as one whose first value is empty.
std::string_view firstValue(const SipParam& p) { return p.values.empty() ? std::string_view() : p.values[0]; }

// Both empty, or both non-empty and equal (exactly, or ignoring case).
bool valuesMatch(std::string_view a, std::string_view b, bool exact) {
  // A flag such as "lr", which has no value, therefore matches only another flag and not "lr=1".
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  return exact ? a == b : toolkit_detail::equalsNoCase(a, b);
}

// The caller passes the name already decoded, while the names in the list are decoded here. The
// first match wins when a name is repeated, and the pointer stays owned by the list.
const SipParam* findParam(const List<SipParam>& params, const std::string& decodedName) {
  for (const Ref<SipParam>& p : params)
    if (p && toolkit_detail::equalsNoCase(decoded(p->name), decodedName)) return p.get();
  return nullptr;
}

// An absent text is held as an empty string, so plain equality also covers the case where both are
// absent.
bool textsEqualOrAbsent(const std::string& a, const std::string& b) { return a == b; }

// Every area specifier of A is one of B's (ignoring case), and the counts agree; read through
// the tel record accessors.
bool areasMatch(const SipTelNumber& a, const SipTelNumber& b) {
  std::uint32_t na = 0, nb = 0;
  Uak_st_error e;
  // Equal counts are required first, because the loops below look only for A's entries in B and
  // would not notice extra ones in B.
  if (!uak_fn_uaTelGetListCount(&a, &na, &e) || !uak_fn_uaTelGetListCount(&b, &nb, &e) || na != nb) return false;
  for (std::uint32_t i = 0; i < na; ++i) {
    const std::string* x = nullptr;
    if (!uak_fn_uaTelGetListItem(&a, i, &x, &e)) return false;
    bool found = false;
    // The search ends as soon as `found` is set; an entry of B that cannot be read counts as no
    // match.
    for (std::uint32_t j = 0; j < nb && !found; ++j) {
      const std::string* y = nullptr;
      found = uak_fn_uaTelGetListItem(&b, j, &y, &e) && toolkit_detail::equalsNoCase(*x, *y);
    }
    if (!found) return false;
  }
  return true;
}

// The parameters of a number as one text, in order: the number record's third text.
std::string paramsText(const SipTelNumber& n) {
  // Parameters postd=22 and tsp with the values a and b give ";postd=22;tsp=a,b". Since the texts
  // are then compared as a whole, a different order or letter case of the parameters makes two
  // numbers differ.
  std::string t;
  for (const Ref<SipParam>& p : n.params) {
    if (!p) continue;
    t += ';';
    t += p->name;
    // The first value follows "=" and later ones follow ","; a parameter without values leaves
    // just its name.
    for (std::size_t i = 0; i < p->values.size(); ++i) (t += i ? ',' : '=') += p->values[i];
  }
  return t;
}

}  // namespace

// Writes the decoded text to `*out`, which is cleared first, so `text` must not be a view of that
// same string. `max` bounds the input positions at which decoding may start, not the output
// length. The result is 1 for any input, malformed escapes included.
int uak_fn_uaPercentDecode(std::string_view text, std::string* out, std::size_t max) {
  out->clear();
  std::size_t limit = text.size() < max ? text.size() : max;
  for (std::size_t i = 0; i < limit;) {
    // The bound is the whole text and not `limit`, so an escape that begins before the limit is
    // read to its end. A cut-off escape at the end, such as "ab%4", fails the test (2 + 2 is not
    // below 4) and is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      // "%2B" gives 16 * 2 + 11 = 43, which is '+'. The mask keeps the result within one byte
      // whatever hexValue returned.
      out->push_back(static_cast<char>((16 * hexValue(text[i + 1]) + hexValue(text[i + 2])) & 0xFF));
      i += 3;
    } else {
      out->push_back(text[i]);
      ++i;
    }
  }
  return 1;
}

// Empty text also yields 1, so a caller that needs at least one digit must test for that itself.
int uak_fn_uaIsAllDigits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return 0;
  return 1;
}

// Compares the host first and the user second, both percent-decoded, and leaves ports and
// parameters to the caller. Hosts ignore case, but users must agree in case as well.
int uak_fn_uaCompareUserAndHost(const SipUrl* a, const SipUrl* b, Uak_st_error* err) {
  if (!a || !b) {
    fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaCompareUserAndHost(): invalid parameter");
    return kAddrDifferent;
  }
  if (!toolkit_detail::equalsNoCase(decoded(a->host), decoded(b->host))) return kAddrDifferent;
  std::string ua = decoded(a->user), ub = decoded(b->user);
  // Two addresses without a user are equal once their hosts agree; a user on just one side makes
  // them different. This must come before the containment test below, since an empty text is found
  // in any string.
  if (ua.empty() || ub.empty()) return a->user.empty() && b->user.empty() ? kAddrEqual : kAddrDifferent;
  if (ua == ub) return kAddrEqual;
  // Containment works in both directions: "alice" and "alice.smith" on the same host give
  // kAddrUserContained whichever comes first.
  if (ua.find(ub) != std::string::npos || ub.find(ua) != std::string::npos) return kAddrUserContained;
  return kAddrDifferent;
}

// Valid indexes for uak_fn_uaTelGetListItem run from 0 to this count less one.
int uak_fn_uaTelGetListCount(const SipTelNumber* n, std::uint32_t* out, Uak_st_error* err) {
  if (!n || !out) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaTelGetListCount(): invalid parameter");
  *out = static_cast<std::uint32_t>(n->areaSpecifiers.size());
  return ok(err);
}

// Hands out a pointer to the string inside `n`, not a copy, so it is good only while the number
// and its list stay unchanged. `*out` is left alone on failure.
int uak_fn_uaTelGetListItem(const SipTelNumber* n, std::uint32_t index, const std::string** out, Uak_st_error* err) {
  if (!n || !out) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaTelGetListItem(): invalid parameter");
  if (index >= n->areaSpecifiers.size()) return fail(err, kLevelInternal, kErrDoesNotExist, "uak_fn_uaTelGetListItem(): no such element");
  *out = &n->areaSpecifiers[index];
  return ok(err);
}

// Null entries are counted too, so uak_fn_uaTelGetParamItem can still fail for an index below this
// count.
int uak_fn_uaTelGetParamCount(const SipTelNumber* n, std::uint32_t* out, Uak_st_error* err) {
  if (!n || !out) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaTelGetParamCount(): invalid parameter");
  *out = static_cast<std::uint32_t>(n->params.size());
  return ok(err);
}

int uak_fn_uaTelGetParamItem(const SipTelNumber* n, std::uint32_t index, Ref<SipParam>* out, Uak_st_error* err) {
  if (!n || !out) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaTelGetParamItem(): invalid parameter");
  // A null entry is reported just like an index past the end, so a successful call never hands out
  // an empty reference.
  if (index >= n->params.size() || !n->params[index])
    return fail(err, kLevelInternal, kErrDoesNotExist, "uak_fn_uaTelGetParamItem(): no such element");
  *out = n->params[index];
  return ok(err);
}

namespace {

// Shared lookup behind the two text getters below; `fn` is the public function's name, used so
// that the error text points at what the caller called. The result is borrowed from `n`.
int telParamText(const SipTelNumber* n, std::string_view name, const std::string** out, Uak_st_error* err,
                 const char* fn) {
  if (!n || !out) return fail(err, kLevelInternal, kErrInvalidParam, (std::string(fn) + "(): invalid parameter").c_str());
  for (const Ref<SipParam>& p : n->params) {
    if (!p || !toolkit_detail::equalsNoCase(p->name, name)) continue;
    // A parameter without a value counts as missing, and a later one of the same name is not
    // tried.
    if (p->values.empty()) break;
    *out = &p->values[0];
    return ok(err);
  }
  return fail(err, kLevelInternal, kErrDoesNotExist, (std::string(fn) + "(): no such text").c_str());
}

}  // namespace

// Gives the first value of "postd"; a number without it fails with kErrDoesNotExist, which callers
// should treat as absence.
int uak_fn_uaTelGetText5(const SipTelNumber* n, const std::string** out, Uak_st_error* err) {
  return telParamText(n, "postd", out, err, "uak_fn_uaTelGetText5");
}

// Works like the getter above, for the "tsp" parameter.
int uak_fn_uaTelGetText6(const SipTelNumber* n, const std::string** out, Uak_st_error* err) {
  return telParamText(n, "tsp", out, err, "uak_fn_uaTelGetText6");
}

// Returns 0 for equal, 1 for different or a null URL, and -1 when `err` is null, so test for 0 and
// not for truth. The global parts are compared strictly, the local parts with some leniency
// towards B.
int uak_fn_uaCompareTelUri(const SipTelUrl* a, const SipTelUrl* b, Uak_st_error* err) {
  if (!err) {
    fail(nullptr, kLevelInternal, kErrInvalidParam, "uak_fn_uaCompareTelUri(): error parameter is invalid");
    return -1;
  }
  if (!a || !b) {
    fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaCompareTelUri(): Tel url passed is Invalid");
    return 1;
  }
  // Clears the error before comparing, so a plain difference returns 1 with no error set.
  ok(err);
  const SipTelNumber* ga = a->global.get();
  const SipTelNumber* gb = b->global.get();
  // True when exactly one of the two URLs has a global number.
  if (!ga != !gb) return 1;
  if (ga) {
    if (!textsEqualOrAbsent(ga->number, gb->number) || !textsEqualOrAbsent(ga->isub, gb->isub) ||
        paramsText(*ga) != paramsText(*gb) || !areasMatch(*ga, *gb))
      return 1;
  }
  const SipTelNumber* la = a->local.get();
  const SipTelNumber* lb = b->local.get();
  // The global parts have already agreed here, so two URLs without a local part are equal.
  if (!la) return lb ? 1 : 0;
  if (!lb) return 1;
  // A text of A that B lacks counts as a match; one that only B has does not.
  auto textMatch = [](const std::string& x, const std::string& y) { return x.empty() ? y.empty() : y.empty() || x == y; };
  // The order of the arguments matters: if A has an isub of "12" and B has none, they match, but
  // with the two swapped they do not.
  if (!textMatch(la->number, lb->number) || !textMatch(la->isub, lb->isub) || !textMatch(paramsText(*la), paramsText(*lb)))
    return 1;
  // Area specifiers get none of that leniency: once either side has one, the two lists must agree
  // in count and content.
  if (la->areaSpecifiers.empty() && lb->areaSpecifiers.empty()) return 0;
  return areasMatch(*la, *lb) ? 0 : 1;
}

// Returns 0 for equal, 1 for different and -1 for a null URL. The error is cleared only on
// equality; a result of 1 leaves whatever `err` held. Users ignore case here, unlike in the SIP
// comparison.
int uak_fn_uaCompareImUrl(const SipImUrl* a, const SipImUrl* b, Uak_st_error* err) {
  if (!a || !b) {
    fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaCompareImUrl(): invalid parameter");
    return -1;
  }
  // A URL without a user or host never matches, not even another one that lacks the same part.
  if (a->user.empty() || b->user.empty() || !toolkit_detail::equalsNoCase(a->user, b->user)) return 1;
  if (a->host.empty() || b->host.empty() || !toolkit_detail::equalsNoCase(a->host, b->host)) return 1;
  if (a->routes.size() != b->routes.size()) return 1;
  // Routes are compared position by position, so the same routes in another order differ.
  for (std::size_t i = 0; i < a->routes.size(); ++i)
    if (!toolkit_detail::equalsNoCase(a->routes[i], b->routes[i])) return 1;
  if (a->params.size() != b->params.size()) return 1;
  for (const Ref<SipParam>& pa : a->params) {
    if (!pa) return 1;
    // The counts are already known to agree, so A's parameters are looked up in B by name and may
    // stand in any order.
    const SipParam* pb = findParam(b->params, decoded(pa->name));
    if (!pb || !valuesMatch(decoded(firstValue(*pa)), decoded(firstValue(*pb)), true)) return 1;
  }
  ok(err);
  return 0;
}

// Returns a kAddr value. Two SIP addresses are compared by user and host, then port, then, if
// asked, URL parameters; two addresses of the "other" kind are compared as tel, as im or as plain
// text. Addresses of different kinds are different.
int uak_fn_uaCompareSipAddrSpec(const SipAddrSpec* a, const SipAddrSpec* b, std::uint32_t compareUrlParams,
                                std::uint32_t portLenient, Uak_st_error* err) {
  if (!a || !b) {
    fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaCompareSipAddrSpec(): invalid parameter");
    return kAddrDifferent;
  }
  if (a->kind == SipAddrSip && b->kind == SipAddrSip) {
    if (!a->url || !b->url) return kAddrDifferent;
    int r = uak_fn_uaCompareUserAndHost(a->url.get(), b->url.get(), err);
    // A contained user is returned at once, before ports or parameters are looked at, so
    // kAddrUserContained says nothing about those.
    if (r != kAddrEqual) return r;
    std::uint32_t pb = b->url->port ? *b->url->port : 5060;
    // With leniency, a missing port in A becomes 0, which the next test accepts against any port
    // of B. If A has no port and B has 5070, the lenient result is equal, while the strict one
    // compares 5060 with 5070 and fails. A missing port in B is 5060 in both modes.
    std::uint32_t pa = a->url->port ? *a->url->port : (portLenient == 1 ? 0 : 5060);
    if (pa != pb && !(portLenient == 1 && pa == 0)) return kAddrDifferent;
    if (compareUrlParams != 1) return kAddrEqual;
    const List<SipParam>& la = a->url->params;
    const List<SipParam>& lb = b->url->params;
    if (la.size() != lb.size()) return kAddrDifferent;
    // With equal counts, it is enough to find B's parameters in A. Names ignore case, while first
    // values must agree exactly after decoding.
    for (const Ref<SipParam>& q : lb) {
      if (!q) return kAddrDifferent;
      const SipParam* p = findParam(la, decoded(q->name));
      if (!p || !valuesMatch(decoded(firstValue(*p)), decoded(firstValue(*q)), true)) return kAddrDifferent;
    }
    return kAddrEqual;
  }
  if (a->kind == SipAddrOther && b->kind == SipAddrOther) {
    Error e = kErrNone;
    if (sip_isTelUrl(a, &e) && sip_isTelUrl(b, &e)) {
      Ref<SipTelUrl> ta, tb;
      if (sip_getTelUrlFromAddrSpec(a, &ta, &e) && sip_getTelUrlFromAddrSpec(b, &tb, &e)) {
        // The tel comparison refuses a null error, so it gets a local one; a mere difference then
        // does not disturb the caller's `err`.
        Uak_st_error scratch;
        if (uak_fn_uaCompareTelUri(ta.get(), tb.get(), &scratch) == 0) return kAddrEqual;
      } else {
        fail(err, kLevelInternal, e, "uak_fn_uaCompareSipAddrSpec(): Failed to read tel URI");
        return kAddrDifferent;
      }
    } else if (sip_isImUrl(a, &e) && sip_isImUrl(b, &e)) {
      Ref<SipImUrl> ia, ib;
      if (sip_getImUrlFromAddrSpec(a, &ia, &e) && sip_getImUrlFromAddrSpec(b, &ib, &e)) {
        if (uak_fn_uaCompareImUrl(ia.get(), ib.get(), nullptr) == 0) return kAddrEqual;
      } else {
        fail(err, kLevelInternal, e, "uak_fn_uaCompareSipAddrSpec(): Failed to read im URI");
        return kAddrDifferent;
      }
    }
    // Also reached when the tel or im comparison found a difference, so two URIs with the same
    // text still count as equal.
    return toolkit_detail::equalsNoCase(a->uri, b->uri) ? kAddrEqual : kAddrDifferent;
  }
  return kAddrDifferent;
}

// Checks whether a SIP URL that stands for a phone number names the same number as `other`; 0
// means yes, 1 means no or not applicable. With user=phone, a user part of "+1555" is read as
// "tel:+1555" and compared in that form.
int uak_fn_uaCompareSipTelAddrSpec(const SipAddrSpec* sipAddr, const SipAddrSpec* other, Uak_st_error* err) {
  if (!sipAddr || !other || sipAddr->kind != SipAddrSip || !sipAddr->url) return 1;
  const SipParam* user = nullptr;
  for (const Ref<SipParam>& p : sipAddr->url->params)
    if (p && toolkit_detail::equalsNoCase(p->name, "user")) {
      user = p.get();
      break;
    }
  // Only a URL marked user=phone has a phone number as its user part, so others are not converted.
  if (!user || !toolkit_detail::equalsNoCase(firstValue(*user), "phone")) return 1;
  // "tel:" and the user part must fit the 200-character text the number is read from.
  if (sipAddr->url->user.size() > kCompareTextMax - 5) {
    fail(err, kLevelInternal, kErrBufferOverflow, "uak_fn_uaCompareSipTelAddrSpec(): user part too long for a tel URI");
    return 1;
  }
  Ref<SipAddrSpec> tel;
  Error e = kErrNone;
  if (!sip_parseAddrSpec("tel:" + sipAddr->url->user, &tel, &e)) return 1;
  // The error of this comparison is dropped and a contained user counts as no match.
  return uak_fn_uaCompareSipAddrSpec(tel.get(), other, 0, 1, nullptr) == kAddrEqual ? 0 : 1;
}

// Success means that a verdict was reached, not that the headers match; the verdict is in
// `*result`. From weakest to strongest, a differing address or parameter gives kHdrNoMatch, a
// contained user kHdrUserContained, and equal URIs kHdrUriOnly or, if the caller found the tags to
// match, kHdrMatch.
int uak_fn_uaCompareFullURI(const SipHeader* a, const SipHeader* b, std::uint32_t tagsMatch, std::uint32_t* result,
                            Uak_st_error* err) {
  if (!a || !b || !result || !a->body || !b->body)
    return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaCompareFullURI(): invalid parameter");
  if (!a->body->addrSpec || !b->body->addrSpec)
    return fail(err, kLevelInternal, kErrDoesNotExist, "uak_fn_uaCompareFullURI(): Failed to get AddrSpec");
  // URL parameters count and ports are strict here. The null error means that an address that
  // cannot be read ends up as no match rather than as a failure.
  int r = uak_fn_uaCompareSipAddrSpec(a->body->addrSpec.get(), b->body->addrSpec.get(), 1, 0, nullptr);
  if (r != kAddrEqual && r != kAddrUserContained) {
    *result = kHdrNoMatch;
    return ok(err);
  }
  for (const Ref<SipParam>& pa : a->body->params) {
    // Tags are left out because the caller has judged them already and passed the outcome as
    // `tagsMatch`.
    if (!pa || toolkit_detail::equalsNoCase(pa->name, "tag")) continue;
    const SipParam* pb = findParam(b->body->params, decoded(pa->name));
    // A parameter that only one side carries is ignored; just those present in both can break the
    // match.
    if (!pb) continue;
    std::string va = decoded(firstValue(*pa));
    // A value that starts with a quote is compared exactly, others ignoring case.
    if (!valuesMatch(va, decoded(firstValue(*pb)), !va.empty() && va[0] == '"')) {
      *result = kHdrNoMatch;
      return ok(err);
    }
  }
  *result = r == kAddrUserContained ? kHdrUserContained : (tagsMatch == 1 ? kHdrMatch : kHdrUriOnly);
  return ok(err);
}

// Judges the tags first and then, unless compareMode is 0, the whole URI. As below, `*result`
// holds the verdict and the return value only says whether one was reached.
int uak_fn_uaCompareSipHeaderFromTo(const SipHeader* a, const SipHeader* b, std::uint32_t* result,
                                    std::uint32_t toTagLenient, Uak_st_error* err) {
  if (!a || !b || !result || !a->body || !b->body)
    return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaCompareSipHeaderFromTo(): invalid parameter");
  std::string_view ta, tb;
  Error e = kErrNone;
  bool hasA = sip_getTagFromCommonHdr(a->body.get(), &ta, &e);
  // These two codes mean that the header simply has no tag, which is a normal state; other codes
  // are real failures.
  if (!hasA && e != kErrDoesNotExist && e != kErrInvalidIndex)
    return fail(err, kLevelInternal, e, "uak_fn_uaCompareSipHeaderFromTo(): Failed to get tag");
  bool hasB = sip_getTagFromCommonHdr(b->body.get(), &tb, &e);
  if (!hasB && e != kErrDoesNotExist && e != kErrInvalidIndex)
    return fail(err, kLevelInternal, e, "uak_fn_uaCompareSipHeaderFromTo(): Failed to get tag");
  bool bothTo = a->type == SipHdrTypeTo && b->type == SipHdrTypeTo;
  // Tags match when both are equal or both are missing. For two To headers, a tag in A that B
  // lacks also matches, as when A was stored after the peer had answered and B was not; the
  // reverse needs `toTagLenient`.
  bool match = (hasA && hasB && ta == tb) || (!hasA && !hasB) || (toTagLenient == 1 && bothTo) ||
               (hasA && !hasB && bothTo);
  std::uint32_t tags = match ? 1 : 0;
  const Uak_st_toolkitData* t = uak_toolkitData();
  if (t && t->compareMode == 0) {
    *result = tags;
    return ok(err);
  }
  return uak_fn_uaCompareFullURI(a, b, tags, result, err);
}

// Compares the From and To headers of two keys but not their Call-IDs or branches, which are left
// to the caller. It returns 1 in all cases, so the outcome must be read from `*result` and
// `err->code`. With a null argument, `*result` is not written.
int uak_fn_uaCompareCallObjectKeyHeaders(const Uak_st_callObjectKey* a, const Uak_st_callObjectKey* b,
                                         std::uint32_t* result, std::uint32_t toTagLenient, Uak_st_error* err) {
  std::uint32_t r = kHdrNoMatch;
  if (!a || !b || !result) {
    fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaCompareCallObjectKeyHeaders(): invalid parameter");
    return 1;
  }
  if (!uak_fn_uaCompareSipHeaderFromTo(&a->localHeader, &b->localHeader, &r, toTagLenient, err)) r = kHdrNoMatch;
  // The remote headers are examined only after a full match of the local ones; otherwise the local
  // verdict, for instance a contained user, is the result.
  if (r == kHdrMatch) {
    if (!uak_fn_uaCompareSipHeaderFromTo(&a->remoteHeader, &b->remoteHeader, &r, toTagLenient, err)) r = kHdrNoMatch;
    // Replaces the code set by the header comparison, so a mismatch on the remote side shows as
    // kErrKeyMismatch.
    if (err) err->code = r == kHdrMatch ? kErrNone : kErrKeyMismatch;
  } else if (err) {
    err->code = kErrNone;
  }
  *result = r;
  return 1;
}

// Fills the existing key in `commonInfo` from a message: From becomes the local header and To the
// remote one, whoever sent it. The three headers are looked up before anything is written, so a
// missing one leaves the key unchanged.
int uak_fn_uaGenerateCallLegKey(const SipMessage* msg, Uak_st_commonInfo* commonInfo, Uak_st_error* err) {
  if (!msg || !commonInfo || !commonInfo->key)
    return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaGenerateCallLegKey(): invalid parameter");
  Uak_st_callObjectKey& key = *commonInfo->key;
  const SipCommonHeader* from = firstBody(msg, SipHdrTypeFrom);
  if (!from) return fail(err, kLevelInternal, kErrListInit, "Failed to construct the key (from header)");
  const SipCommonHeader* to = firstBody(msg, SipHdrTypeTo);
  if (!to) return fail(err, kLevelInternal, kErrListInit, "Failed to construct the key (to header)");
  const SipCommonHeader* callId = firstBody(msg, SipHdrTypeCallId);
  if (!callId) return fail(err, kLevelInternal, kErrListInit, "Failed to construct the key (callid)");
  // The key shares the header bodies with the message instead of cloning them, so a later change
  // to either body is seen in both places.
  key.localHeader = SipHeader{SipHdrTypeFrom, Ref<SipCommonHeader>::share(const_cast<SipCommonHeader*>(from))};
  key.remoteHeader = SipHeader{SipHdrTypeTo, Ref<SipCommonHeader>::share(const_cast<SipCommonHeader*>(to))};
  key.callId = callId->text;
  const SipCommonHeader* via = firstBody(msg, SipHdrTypeVia);
  // A message without a Via is accepted and gives an empty branch.
  key.localViaBranch = via ? std::string(paramValue(via->params, "branch", true)) : std::string();
  return ok(err);
}

// Returns 1 if the message belongs to the transaction, else 0. A null message sets an error, while
// an ordinary mismatch leaves `err` clear.
int uak_fn_uaIsMessageOfTransaction(const SipMessage* msg, const char* viaBranch, const char* method,
                                    std::uint32_t cseqNumber, Uak_st_error* err) {
  if (!msg) {
    fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaIsMessageOfTransaction(): invalid parameter");
    return 0;
  }
  const SipCommonHeader* via = firstBody(msg, SipHdrTypeVia);
  std::string_view branch = via ? paramValue(via->params, "branch", true) : std::string_view();
  ok(err);
  // A transaction that has a branch is identified by the branch alone; method and CSeq number are
  // then ignored.
  if (viaBranch) return !branch.empty() && branch == viaBranch ? 1 : 0;
  // Without a branch to compare, only a message that has none either can belong, and it is matched
  // by CSeq method and number.
  if (!branch.empty()) return 0;
  const SipCommonHeader* cseq = firstBody(msg, SipHdrTypeCseq);
  return cseq && method && cseq->text == method && cseq->number == cseqNumber ? 1 : 0;
}

// Adds a parameter to the header body in place, so others that hold the same body see it too. An
// existing parameter of that name is neither looked for nor replaced. An empty value list gives a
// parameter with just a name.
int uak_ivk_uaInsertHeaderParam(SipHeader* h, const char* name, const std::vector<std::string>* values,
                                std::uint32_t index, Uak_st_error* err) {
  if (!h) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInsertHeaderParam( ): Sip header passed is null");
  if (!name) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInsertHeaderParam( ): Param Name supplied is invalid");
  if (!values) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInsertHeaderParam( ): Invalid Param Value supplied");
  switch (h->type) {
    case SipHdrTypeContactAddress: case SipHdrTypeContactStar: case SipHdrTypeContact:
    case SipHdrTypeContentType: case SipHdrTypeEvent: case SipHdrTypeFrom: case SipHdrTypeRecordRoute:
    case SipHdrTypeReferredBy: case SipHdrTypeReferTo: case SipHdrTypeReplaces: case SipHdrTypeRoute:
    case SipHdrTypeTo: case SipHdrTypeVia: case SipHdrTypeRetryAfterDate: case SipHdrTypeRetryAfterDelta:
    case SipHdrTypeRetryAfter:
      break;
    default:
      // For header types not listed above, the call succeeds without inserting anything.
      return ok(err);
  }
  if (!h->body) return fail(err, kLevelInvocation, kErrInvalidHeader, "uak_ivk_uaInsertHeaderParam( ): Failed to Insert Param Value to header");
  Ref<SipParam> p = make<SipParam>();
  p->name = name;
  for (const std::string& v : *values) p->values.emplace_back(v);
  List<SipParam>& params = h->body->params;
  // With two parameters present, index 0 puts the new one first, and index 2 or more puts it last.
  params.insert(index < params.size() ? params.begin() + index : params.end(), std::move(p));
  return ok(err);
}

// Builds an address from text parts. "sip" and "sips", in lower case, give a structured URL;
// another scheme or none gives a plain URI text that does not include `port`. `*out` is set only
// on success.
int uak_ivk_uaMakeAddrSpecFromConstituents(Ref<SipAddrSpec>* out, const char* address, std::uint16_t port,
                                           const char* scheme, Uak_st_error* err) {
  if (!out || !address)
    return fail(err, kLevelInternal, kErrInvalidParam, "uak_ivk_uaMakeAddrSpecFromConstituents(): pAddr passed is Invalid");
  Ref<SipAddrSpec> a = make<SipAddrSpec>();
  std::string_view s = scheme ? std::string_view(scheme) : std::string_view();
  if (!scheme || (s != "sip" && s != "sips")) {
    a->kind = SipAddrOther;
    a->uri = scheme ? std::string(s) + ":" + address : std::string(address);
    if (a->uri.size() >= kCompareTextMax)
      return fail(err, kLevelInternal, kErrBufferOverflow, "uak_ivk_uaMakeAddrSpecFromConstituents(): Failed to set uri in addr spec");
  } else {
    a->kind = s == "sips" ? SipAddrSips : SipAddrSip;
    a->url = make<SipUrl>();
    std::string_view addr(address);
    // "bob@host" is split into user "bob" and host "host"; without an "@" the whole address is the
    // host.
    std::size_t at = addr.find('@');
    if (at == std::string_view::npos) {
      a->url->host = addr;
    } else {
      a->url->user = addr.substr(0, at);
      a->url->host = addr.substr(at + 1);
    }
    // Port 0 means that none was given, so the URL is left without one.
    if (port != 0) a->url->port = port;
  }
  *out = std::move(a);
  return ok(err);
}

}  // namespace sip
