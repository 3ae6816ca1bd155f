// SDP list inserters, header-order counts and the text helpers of the encoders.
#include "ims/sip/model_helpers.h"
#include "ims/sip/src/internal/outcome.h"

namespace sip {

namespace {

// Inserts in front of position index, so an index equal to the size appends: with three entries, 3
// is accepted and 4 refused. The list pointer is used untested, so callers check their record
// first.
int insertText(std::vector<std::string>* list, std::string text, std::uint32_t index, Error* err) {
  if (index > list->size()) return setErr(err, kErrInvalidIndex);
  list->insert(list->begin() + index, std::move(text));
  return setErr(err, kErrNone);
}

}  // namespace

int sdp_insertBandwidthAtIndex(SdpMessage* sdp, std::string text, std::uint32_t index, Error* err) {
  if (!err) return 0;
  if (!sdp) return setErr(err, kErrInvalidParam);
  return insertText(&sdp->bandwidths, std::move(text), index, err);
}

int sdp_insertPhoneAtIndex(SdpMessage* sdp, std::string text, std::uint32_t index, Error* err) {
  if (!err) return 0;
  if (!sdp) return setErr(err, kErrInvalidParam);
  return insertText(&sdp->phones, std::move(text), index, err);
}

int sip_checkSingleHeader(const SipCommonHeader* body, std::uint32_t index, Error* err) {
  if (!err) return 0;
  if (!body) return setErr(err, kErrInvalidParam);
  // A header that occurs once has 0 as its sole index; the body is tested for null but not read.
  if (index != 0) return setErr(err, kErrInvalidIndex);
  return setErr(err, kErrNone);
}

bool sip_isHeaderPlacedFirst(std::uint32_t type) {
  return type == SipHdrTypeProxyAuthenticate || type == SipHdrTypeProxyAuthorization ||
         type == SipHdrTypeRecordRoute || type == SipHdrTypeRoute;
}

int sip_setHeaderOrderCount(SipMessage* m, std::uint32_t index, std::uint32_t count, Error* err) {
  if (!err) return 0;
  if (!m || count == 0) return setErr(err, kErrInvalidParam);
  // The bounds test has to come before the element is read. A slot within range may still be null
  // and is refused with the same error.
  if (index >= m->headerOrder.size() || !m->headerOrder[index]) return setErr(err, kErrInvalidIndex);
  m->headerOrder[index]->count = count;
  return setErr(err, kErrNone);
}

// Gives npos when the pattern is absent and 0 when it is empty.
std::size_t sip_findSubstring(std::string_view data, std::string_view pattern) { return data.find(pattern); }

std::string sip_digestToHex(const std::uint8_t (&digest)[16]) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (std::uint8_t b : digest) {
    // High half first, so each byte gives two lowercase digits and small ones keep their zero:
    // 0xa7 becomes "a7" and 0x05 becomes "05".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  return out;
}

}  // namespace sip
