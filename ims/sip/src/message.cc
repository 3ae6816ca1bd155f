// Header access by type and index, with the header-order list kept consistent.
#include "ims/sip/message.h"

#include <array>
#include <cctype>

#include "ims/sip/codec.h"
#include "ims/sip/src/internal/encode.h"
#include "ims/sip/src/internal/scan.h"
#include "ims/sip/src/internal/outcome.h"

namespace sip {

namespace {

// Type 0..43 that a message of this kind may hold; 2003 otherwise.
bool checkType(const SipMessage& msg, std::uint32_t type, Error* err) {
  if (type >= SipHdrTypeNone || !typeAllowedIn(type, msg.kind)) return setErr(err, kErrInvalidType);
  return true;
}

// Family type 6 handles resolve to 4/5 by their form; 15 and 43 to their date or delta form.
std::uint32_t resolveFamily(std::uint32_t type, const SipCommonHeader& b) {
  // A form not known yet keeps the type that was asked for. A type that is already specific, such
  // as 4, also comes back unchanged, through the default case.
  if (b.number == kFormUnknown) return type;
  switch (type) {
    case SipHdrTypeContact:
      return b.number == 1 ? SipHdrTypeContactAddress : SipHdrTypeContactStar;
    case SipHdrTypeExpires:
      return b.number == kFormDelta ? SipHdrTypeExpiresDelta : SipHdrTypeExpiresDate;
    case SipHdrTypeRetryAfter:
      return b.number == kFormDelta ? SipHdrTypeRetryAfterDelta : SipHdrTypeRetryAfterDate;
    default:
      return type;
  }
}

// Adds one header at `index` to the header-order line that holds the header before it.
bool orderInsert(SipMessage& msg, std::uint32_t fam, std::uint32_t index, Error* err) {
  std::uint32_t sum = 0;
  // An entry stands for a run of headers, so the right one is found by adding up counts until the
  // sum passes the header before the new one. With counts 2 and 1 and index 2, target is 1; the
  // first entry reaches 2 and becomes 3. Index 0 has no header before it and joins the first entry
  // of the type.
  std::uint32_t target = index == 0 ? 0 : index - 1;
  for (auto& e : msg.headerOrder) {
    if (!e || e->type != fam) continue;
    sum += e->count;
    if (sum > target) {
      ++e->count;
      return true;
    }
  }
  // Only index 0 may start a new entry: for a later index, the header before it must already be in
  // the list.
  if (index != 0) return setErr(err, kErrDoesNotExist);
  auto e = make<SipHeaderOrderEntry>();
  e->type = fam;
  e->count = 1;
  msg.headerOrder.push_back(std::move(e));
  return true;
}

// Takes the header at `index` out of the entry that covers it. With counts 2 and 1, index 2 gives
// sums 2 and 3, so the second entry drops to 0 and is erased; left at 0 it would be a line without
// headers. The return follows at once, as the erased iterator must not be advanced.
bool orderRemove(SipMessage& msg, std::uint32_t fam, std::uint32_t index, Error* err) {
  std::uint32_t sum = 0;
  for (auto it = msg.headerOrder.begin(); it != msg.headerOrder.end(); ++it) {
    if (!*it || (*it)->type != fam) continue;
    sum += (*it)->count;
    if (sum > index) {
      if (--(*it)->count == 0) msg.headerOrder.erase(it);
      return true;
    }
  }
  return setErr(err, kErrDoesNotExist);
}

void orderRemoveAll(SipMessage& msg, std::uint32_t type) {
  std::erase_if(msg.headerOrder, [type](const Ref<SipHeaderOrderEntry>& e) { return e && e->type == type; });
}

// The header name of a line: the text before the first ":", without blanks and line ends.
bool lineName(std::string_view line, std::string* name, Error* err) {
  std::size_t colon = line.find(':');
  if (line.empty() || colon == npos) return setErr(err, kErrInvalidType);
  name->clear();
  for (char c : line.substr(0, colon))
    if (!isWs(c)) name->push_back(c);
  return true;
}

}  // namespace

// Counts the whole family: asked for SipHdrTypeContactAddress, it counts the "*" Contacts too, as
// they share a slot.
int sip_getHeaderCount(const SipMessage* msg, std::uint32_t type, std::uint32_t* count, Error* err) {
  if (!err) return 0;
  if (!msg || !count) return setErr(err, kErrInvalidParam);
  if (!checkType(*msg, type, err)) return 0;
  *count = static_cast<std::uint32_t>(msg->slots[familyType(type)].size());
  return setErr(err, kErrNone);
}

int sip_getHeaderAtIndex(const SipMessage* msg, std::uint32_t type, SipHeader* out, std::uint32_t index, Error* err) {
  if (!err) return 0;
  if (!msg || !out) return setErr(err, kErrInvalidParam);
  if (!checkType(*msg, type, err)) return 0;
  const auto& slot = msg->slots[familyType(type)];
  if (slot.empty()) return setErr(err, kErrDoesNotExist);
  if (index >= slot.size()) return setErr(err, kErrInvalidIndex);
  if (!slot[index]) return setErr(err, kErrDoesNotExist);
  out->type = type;
  out->body = slot[index];
  // A handle asked for by family type leaves with the type of the form found, for instance 6
  // becomes 4 for a Contact with an address.
  out->type = resolveFamily(type, *out->body);
  return setErr(err, kErrNone);
}

int sip_insertHeaderAtIndex(SipMessage* msg, const SipHeader* h, std::uint32_t index, Error* err) {
  if (!err) return 0;
  if (!msg || !h) return setErr(err, kErrInvalidParam);
  if (!h->body) return setErr(err, kErrInvalidHeader);
  if (!checkType(*msg, h->type, err)) return 0;
  std::uint32_t fam = familyType(h->type);
  auto& slot = msg->slots[fam];
  // An index equal to the size is allowed and appends. An at-most-once header can go only into an
  // empty slot; sip_setHeader is the call that replaces one.
  if (index > slot.size() || (headerInfo(fam).single && !slot.empty())) return setErr(err, kErrInvalidIndex);
  slot.insertAt(index, h->body);
  // The order list must grow with the slot, since sip_getHeaderPositionByOrder finds headers only
  // through its counts.
  if (!orderInsert(*msg, fam, index, err)) return 0;
  return setErr(err, kErrNone);
}

int sip_setHeader(SipMessage* msg, const SipHeader* h, std::uint32_t index, Error* err) {
  if (!err) return 0;
  if (!msg || !h) return setErr(err, kErrInvalidParam);
  if (!h->body) return setErr(err, kErrInvalidHeader);
  if (!checkType(*msg, h->type, err)) return 0;
  if (h->type == SipHdrTypeContact) return setErr(err, kErrInvalidType);
  std::uint32_t fam = familyType(h->type);
  auto& slot = msg->slots[fam];
  // An at-most-once header is created when missing, but a repeatable one must already exist at
  // `index`: this call never lengthens such a slot.
  if (headerInfo(fam).single) {
    if (index != 0) return setErr(err, kErrInvalidIndex);
    if (slot.empty()) slot.push_back(h->body);
    else slot[0] = h->body;
  } else {
    if (index >= slot.size()) return setErr(err, kErrInvalidIndex);
    slot[index] = h->body;
  }
  std::uint32_t sum = 0;
  for (const auto& e : msg->headerOrder)
    if (e && e->type == fam) sum += e->count;
  // Adds an entry only when the list does not reach `index` yet. Creating an at-most-once header
  // gives sum 0 <= 0 and a new entry; replacing index 1 under a count of 2 changes nothing, as 2 >
  // 1.
  if (sum <= index) {
    auto e = make<SipHeaderOrderEntry>();
    e->type = fam;
    e->count = 1;
    msg->headerOrder.push_back(std::move(e));
  }
  return setErr(err, kErrNone);
}

int sip_deleteHeaderAtIndex(SipMessage* msg, std::uint32_t type, std::uint32_t index, Error* err) {
  if (!err) return 0;
  if (!msg) return setErr(err, kErrInvalidParam);
  if (!checkType(*msg, type, err)) return 0;
  std::uint32_t fam = familyType(type);
  auto& slot = msg->slots[fam];
  // For a missing at-most-once header, index 0 gives kErrDoesNotExist and a higher index
  // kErrInvalidIndex; an empty slot of a repeatable header gives kErrInvalidIndex in both cases.
  if (headerInfo(fam).single && slot.empty()) return setErr(err, index ? kErrInvalidIndex : kErrDoesNotExist);
  if (index >= slot.size()) return setErr(err, kErrInvalidIndex);
  slot.eraseAt(index);
  if (!orderRemove(*msg, fam, index, err)) return 0;
  return setErr(err, kErrNone);
}

int sip_deleteAllHeaderType(SipMessage* msg, std::uint32_t type, Error* err) {
  if (!err) return 0;
  if (!msg) return setErr(err, kErrInvalidParam);
  if (!checkType(*msg, type, err)) return 0;
  std::uint32_t fam = familyType(type);
  auto& slot = msg->slots[fam];
  if (fam == type || type == SipHdrTypeExpiresDelta || type == SipHdrTypeRetryAfterDelta) {
    slot.clear();
  } else {
    // Only the headers of the given form: Contacts with an address (4) or "*" (5), and the date
    // forms of Expires (13) and Retry-After (41).
    std::uint32_t form = type == SipHdrTypeContactAddress ? 1 : 0;
    slot.eraseIf([form](const Ref<SipCommonHeader>& b) { return b && b->number == form; });
  }
  orderRemoveAll(*msg, type);
  return setErr(err, kErrNone);
}

int sip_getHeaderPositionByOrder(const SipMessage* msg, std::uint32_t type, std::uint32_t n, std::uint32_t* entry,
                                 std::uint32_t* pos, Error* err) {
  if (!err) return 0;
  if (!msg || !entry || !pos) return setErr(err, kErrInvalidParam);
  if (familyType(type) != type || type >= SipHdrTypeNone) return setErr(err, kErrInvalidType);
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < msg->headerOrder.size(); ++i) {
    const auto& e = msg->headerOrder[i];
    if (!e || e->type != type) continue;
    // Here `sum` counts the headers in earlier entries of the type. With counts 2 and 3, n = 3
    // skips the first entry (3 is not below 2) and lands in the second, as 3 < 5, with pos 1.
    if (n < sum + e->count) {
      *entry = static_cast<std::uint32_t>(i);
      *pos = n - sum;
      return setErr(err, kErrNone);
    }
    sum += e->count;
  }
  return setErr(err, kErrDoesNotExist);
}

int sip_getHeaderAsString(const SipMessage* msg, std::uint32_t type, std::uint32_t index, char* buf,
                          std::size_t cap, Error* err) {
  if (!err) return 0;
  if (!msg || !buf) return setErr(err, kErrInvalidParam);
  if (type >= SipHdrTypeNone) return setErr(err, kErrInvalidType);
  std::uint32_t fam = familyType(type);
  std::uint32_t entry = 0, pos = 0;
  // A header absent from the order list is still tried, with its full name; the error that the
  // lookup leaves in `err` is replaced further down. The && keeps `entry` from being used after a
  // failed lookup.
  bool compact = sip_getHeaderPositionByOrder(msg, fam, index, &entry, &pos, err) &&
                 msg->headerOrder[entry]->compact == 1;
  TextWriter w(buf, cap);
  // Passing true for `first` asks for the name at any index, so the third Via reads as a full line
  // and not as a "," with a value.
  if (!encodeHeaderAt(w, *msg, fam, index, true, compact, err)) {
    if (cap) buf[0] = '\0';
    return 0;
  }
  if (w.overflowed()) {
    buf[0] = '\0';
    return setErr(err, kErrBufferOverflow);
  }
  return setErr(err, kErrNone);
}

namespace {

struct KnownName {
  std::string_view name;
  std::uint32_t type;
  int mark;  // 1 compact, 0 full, -1 leave the caller's mark
};

// Compact letters by letter; "c", "t" and "u" are written back in full.
constexpr KnownName kCompactNames[] = {
    {"b", 26, 1}, {"c", 10, -1}, {"e", 8, 1}, {"f", 18, 1}, {"i", 3, 1}, {"k", 34, 1}, {"l", 9, 1},
    {"m", 6, 1},  {"o", 12, 1},  {"r", 27, 1}, {"t", 36, -1}, {"u", 1, -1}, {"v", 38, 1},
};

// Full names grouped by their first letter (the lookup walks one group only).
constexpr KnownName kFullNames[] = {
    {"Allow", 0, 0}, {"Allow-Events", 1, 0}, {"Authorization", 2, 0}, {"Accept", 16, 0},
    {"Call-ID", 3, 0}, {"Contact", 6, 0}, {"Content-Encoding", 8, 0}, {"Content-Disposition", 7, 0},
    {"Content-Length", 9, 0}, {"Content-Type", 10, 0}, {"CSeq", 11, 0},
    {"Expires", 15, 0}, {"Event", 12, 0},
    {"From", 18, 0},
    {"Mime-Version", 20, 0}, {"Max-Forwards", 19, 0}, {"Min-SE", 21, 0}, {"Min-Expires", 17, 0},
    {"Proxy-Authenticate", 22, 0}, {"Proxy-Authorization", 23, 0},
    {"RAck", 24, 0}, {"Record-Route", 25, 0}, {"Require", 29, 0}, {"Replaces", 28, 0}, {"Route", 30, 0},
    {"RSeq", 31, 0}, {"Retry-After", 43, 0}, {"Refer-To", 27, 0}, {"Referred-By", 26, 0},
    {"Supported", 34, 0}, {"Session-Expires", 32, 0}, {"Subscription-State", 33, 0},
    {"Timestamp", 35, 0}, {"To", 36, 0},
    {"Unsupported", 37, 0},
    {"Via", 38, 0},
    {"WWW-Authenticate", 39, 0},
};

struct LetterGroup {
  std::uint8_t first = 0, last = 0;  // [first, last) in kFullNames
};

constexpr auto kGroups = [] {
  std::array<LetterGroup, 26> g{};
  for (std::size_t i = 0; i < std::size(kFullNames); ++i) {
    LetterGroup& l = g[static_cast<std::size_t>((kFullNames[i].name[0] | 0x20) - 'a')];
    // Equal ends mark a letter not met before. The A names at 0 to 3 give [0, 4) and the C names
    // at 4 to 10 give [4, 11).
    if (l.first == l.last) l.first = static_cast<std::uint8_t>(i);
    l.last = static_cast<std::uint8_t>(i + 1);
  }
  return g;
}();

constexpr bool groupsAreContiguous() {
  for (std::size_t i = 1; i < std::size(kFullNames); ++i) {
    const LetterGroup& l = kGroups[static_cast<std::size_t>((kFullNames[i].name[0] | 0x20) - 'a')];
    if (i < l.first || i >= l.last) return false;
  }
  return true;
}
static_assert(groupsAreContiguous(), "full names must stay grouped by first letter");

}  // namespace

// `compact` may be null and is written only when a known name is found, so an extension leaves the
// caller's value alone.
std::uint32_t sip_getHeaderTypeFromName(std::string_view n, std::uint32_t* compact) {
  if (n.empty()) return SipHdrTypeExtension;
  // The compact "x" of Session-Expires is known in lower case only.
  if (n == "x") {
    if (compact) *compact = 1;
    return SipHdrTypeSessionExpires;
  }
  unsigned char letter = static_cast<unsigned char>(n[0]) | 0x20;
  // Keeps the index into kGroups within 0 to 25. Setting the bit makes capitals small but turns no
  // other byte into a letter: '@' becomes '`' and '[' becomes '{', both just outside the range.
  if (letter < 'a' || letter > 'z') return SipHdrTypeExtension;
  const KnownName* first = kFullNames + kGroups[letter - 'a'].first;
  const KnownName* last = kFullNames + kGroups[letter - 'a'].last;
  if (n.size() == 1) {
    first = std::begin(kCompactNames);
    last = std::end(kCompactNames);
  }
  for (const KnownName* e = first; e != last; ++e) {
    if (n.size() != e->name.size() || !equalsNoCase(n, e->name)) continue;
    if (compact && e->mark >= 0) *compact = static_cast<std::uint32_t>(e->mark);
    return e->type;
  }
  return SipHdrTypeExtension;
}

int sip_getHeaderTypeFromString(std::string_view line, std::uint32_t* type, Error* err) {
  if (!err) return 0;
  if (!type) return setErr(err, kErrInvalidParam);
  std::string name;
  if (!lineName(line, &name, err)) return 0;
  *type = sip_getHeaderTypeFromName(name, nullptr);
  return setErr(err, kErrNone);
}

int sip_checkHeaderNameForType(std::string_view line, std::uint32_t type, Error* err) {
  if (!err) return 0;
  std::string name;
  if (!lineName(line, &name, err)) return 0;
  if (type >= SipHdrTypeNone) return setErr(err, kErrInvalidType);
  if (type == SipHdrTypeExtension) return setErr(err, kErrNone);
  // Compared by family, so a line named "m" (6) passes for types 4, 5 and 6 alike.
  if (sip_getHeaderTypeFromName(name, nullptr) != familyType(type)) return setErr(err, kErrInvalidType);
  return setErr(err, kErrNone);
}

int sip_parseHeaderFromString(std::string_view line, std::uint32_t type, SipHeader* out, Error* err) {
  if (!err) return 0;
  if (!out) return setErr(err, kErrInvalidParam);
  if (!sip_checkHeaderNameForType(line, type, err)) return 0;
  // Unlike the name check, which stops at the first colon, this skips colons in quotes: for the
  // line "a:b": c, quotes included, the split falls behind the closing quote. If the sole colon is
  // quoted, nothing is found and the call fails.
  std::size_t colon = findOutsideQuotes(line, ':');
  if (colon == npos) return setErr(err, kErrParser);
  SipHeader h;
  std::uint32_t fam = familyType(type);
  if (fam == SipHdrTypeExtension) {
    std::string_view name = trim(line.substr(0, colon));
    if (name.empty()) return setErr(err, kErrParser);
    // The parser receives only the text after the colon, so the extension's name has to be put
    // into the body here.
    h.body = make<SipCommonHeader>();
    h.body->text.assign(name);
  }
  if (!sip_parseHeaderByType(line.substr(colon + 1), fam, &h, err)) {
    // A value that does not parse empties *out, whereas the earlier failures leave it as it was.
    sip_freeSipHeader(out);
    return 0;
  }
  *out = std::move(h);
  return setErr(err, kErrNone);
}

int sip_insertHeaderFromString(SipMessage* msg, std::uint32_t type, std::string_view line, std::uint32_t index,
                               Error* err) {
  if (!err) return 0;
  SipHeader h;
  // The line is parsed in full before the message is touched, so a bad line leaves slots and order
  // list as they were.
  if (!sip_parseHeaderFromString(line, type, &h, err)) return 0;
  return sip_insertHeaderAtIndex(msg, &h, index, err);
}

}  // namespace sip
