// Message bodies: outgoing bodies into a message, received bodies for the application, the
// supported media types and message/sipfrag status codes.
#include <cctype>

#include "ims/runtime/log.h"
#include "ims/signalling/sip_helpers.h"
#include "ims/signalling/src/shared_values.h"
#include "ims/sip/codec.h"
#include "ims/sip/fields.h"
#include "ims/sip/message.h"
#include "ims/sip/text.h"

namespace {

// Cuts at the first ';' and strips spaces and tabs from both ends, so " text/plain ;
// charset=utf-8" gives "text/plain". Without a ';' find returns npos and the whole text is kept.
// Case is left as it came, which is why callers compare the result with equalsNoCase.
std::string media_type_of(const std::string& content_type) {
  std::string t = content_type.substr(0, content_type.find(';'));
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.erase(t.begin());
  return t;
}

// Returns an empty reference when the text does not parse; the caller has to test for that before
// using it.
sip::Ref<sip::SipCommonHeader> parse_content_type(const std::string& text) {
  sip::SipHeader h;
  sip::Error err = 0;
  if (sip::sip_parseHeaderByType(text, sip::SipHdrTypeContentType, &h, &err) == 0) return {};
  return h.body;
}

// The message's Content-Type media type, or empty.
std::string message_media_type(const sip::SipMessage* msg, const sip::SipCommonHeader** header) {
  sip::SipHeader h;
  sip::Error err = 0;
  if (sip::sip_getHeaderAtIndex(msg, sip::SipHdrTypeContentType, &h, 0, &err) == 0 || !h.body) return {};
  // The pointer is borrowed from the message's own slot, so it holds only as long as that header
  // stays there. It is written only on success: a caller must start it at nullptr to tell a
  // missing header from a found one.
  if (header != nullptr) *header = msg->slots[sip::SipHdrTypeContentType][0].get();
  return h.body->text;
}

// Rebuilds the header text from the parsed parts: type "multipart/mixed" with parameter boundary
// and value "abc" becomes "multipart/mixed;boundary=abc". Only the first value of a parameter is
// used, and null entries are skipped.
std::string type_with_params(const sip::SipCommonHeader& ct) {
  std::string out = ct.text;
  for (const auto& p : ct.params) {
    if (!p) continue;
    out += ";" + p->name + "=" + (p->values.empty() ? std::string() : p->values[0]);
  }
  return out;
}

}  // namespace

// Replaces the message's bodies and then makes Content-Type and Mime-Version agree with them. The
// old bodies are dropped before the new ones are built, so after a failure the message may hold
// only some of them. An empty list just clears the bodies and leaves the headers alone. Note that
// err is also written on success, so only the return value tells the outcome.
ovx_return_t ovx_ssa_fill_msg_bodies(const std::vector<ovx_ssa_api_body_st>& bodies, sip::SipMessage* msg,
                                     const char* content_type, sip::Error* err) {
  if (msg == nullptr) {
    *err = 2078;
    return OVX_FAILURE;
  }
  msg->bodies.clear();
  if (bodies.empty()) return OVX_SUCCESS;
  bool want_mime_version = false;
  bool type_set = false;
  for (const ovx_ssa_api_body_st& b : bodies) {
    auto body = sip::make<sip::SipMsgBody>();
    const std::string media = media_type_of(b.content_type);
    // Either the flag or the media type makes a body SDP. It is then stored in parsed form, so
    // text that does not parse fails the whole call; other types are copied as raw bytes without
    // any check.
    if (b.sdp || sip::equalsNoCase(media, "application/sdp")) {
      sip::Ref<sip::SdpMessage> sdp;
      if (sip::sdp_parseMessage(b.bytes, &sdp, err) == 0) {
        *err = 2078;
        return OVX_FAILURE;
      }
      body->kind = sip::SipBodySdp;
      body->sdp = sdp;
    } else {
      body->kind = sip::SipBodyUnknown;
      body->raw = sip::make<sip::SipRawBody>();
      body->raw->buffer.assign(b.bytes.begin(), b.bytes.end());
    }
    // A body gets its own MIME header when it brings a type or headers, or when it is SDP among
    // several bodies. In that last case the type may be empty, and the part is labelled
    // application/sdp.
    if (!b.content_type.empty() || !b.headers.empty() || (bodies.size() > 1 && body->kind == sip::SipBodySdp)) {
      body->mimeHeader = sip::make<sip::SipMimeHeader>();
      const std::string ct = b.content_type.empty() ? std::string("application/sdp") : b.content_type;
      body->mimeHeader->contentType = parse_content_type(ct);
      if (!body->mimeHeader->contentType) {
        *err = 2079;
        return OVX_FAILURE;
      }
      for (const auto& [name, value] : b.headers) {
        // Content-Disposition has a parsed field of its own and must be valid; other headers are
        // kept as plain "name: value" text.
        if (sip::equalsNoCase(name, "Content-Disposition")) {
          sip::SipHeader h;
          if (sip::sip_parseHeaderByType(value, sip::SipHdrTypeContentDisposition, &h, err) == 0) {
            trace("Failed to initialize Content Disposition Header\n");
            return OVX_FAILURE;
          }
          body->mimeHeader->contentDisposition = h.body;
        } else {
          // Extra headers go to the front of the list, so they stand in reverse order.
          body->mimeHeader->extraHeaders.insert(body->mimeHeader->extraHeaders.begin(), name + ": " + value);
        }
      }
    }
    msg->bodies.push_back(std::move(body));
  }
  // Old headers are removed first, so the inserts below do not add a second Content-Type. A
  // separate error variable keeps the ignored results out of the caller's err.
  sip::Error e = 0;
  (void)sip::sip_deleteAllHeaderType(msg, sip::SipHdrTypeContentType, &e);
  (void)sip::sip_deleteAllHeaderType(msg, sip::SipHdrTypeMimeVersion, &e);
  // A single body needs no multipart wrapper, so its type moves up to be the message's
  // Content-Type. One text/plain body without headers ends with no MIME header and no
  // Mime-Version; with a Content-Disposition the MIME header stays and Mime-Version is added.
  if (bodies.size() == 1) {
    sip::SipMsgBody* only = msg->bodies[0].get();
    if (only->mimeHeader && only->mimeHeader->contentType) {
      sip::SipHeader h;
      h.type = sip::SipHdrTypeContentType;
      h.body = only->mimeHeader->contentType;
      if (sip::sip_insertHeaderAtIndex(msg, &h, 0, err) == 0) return OVX_FAILURE;
      // The inserted header holds the type now; leaving it here too would state it twice and keep
      // the emptiness test below from discarding the MIME header.
      only->mimeHeader->contentType.reset();
      const sip::SipMimeHeader& m = *only->mimeHeader;
      if (!m.contentDisposition && m.contentId.empty() && m.contentDescription.empty() &&
          m.contentTransferEncoding.empty() && m.extraHeaders.empty()) {
        only->mimeHeader.reset();
      } else {
        want_mime_version = true;
      }
      type_set = true;
    }
  } else {
    want_mime_version = true;
  }
  // Reached with several bodies, or with one that has no type of its own. The caller's
  // content_type counts only here; a single typed body overrides it.
  if (!type_set) {
    const std::string line = content_type != nullptr
                                 ? std::string("Content-Type:") + content_type + " "
                                 : std::string("Content-Type:multipart/mixed; boundary=OVXMsgBodyBoundary");
    if (content_type == nullptr) want_mime_version = true;
    if (sip::sip_insertHeaderFromString(msg, sip::SipHdrTypeContentType, line, 0, err) == 0) {
      trace("Failed to insert Content-Type header to Sip Msg\n");
      return OVX_FAILURE;
    }
  }
  if (want_mime_version &&
      sip::sip_insertHeaderFromString(msg, sip::SipHdrTypeMimeVersion, "Mime-Version: 1.0", 0, err) == 0) {
    return OVX_FAILURE;
  }
  *err = 2016;
  return OVX_SUCCESS;
}

// Expects a bare media type, since parameters would defeat the whole-string comparison. Responses
// and an empty type pass, then the three fixed types, then the profile's ACCEPT values. The
// profile is tested first, so a null one gives 0 even for a response.
int IsSupportedMediaType(std::uint32_t kind, const sip::Uak_st_initData* profile, const std::string& media_type) {
  if (profile == nullptr) {
    trace("\n[SSA]:pInitData param is Invalid ");
    return 0;
  }
  if (kind == sip::SipMessageResponse || media_type.empty()) return 1;
  for (const char* fixed : {"application/sdp", "message/sipfrag", "text/plain"}) {
    if (sip::equalsNoCase(media_type, fixed)) return 1;
  }
  for (const std::string& v : ovx_ssa_default_hdr_values(profile, "ACCEPT")) {
    if (sip::equalsNoCase(v, media_type)) return 1;
  }
  return 0;
}

// Judges the message's own Content-Type, not the types of parts inside a multipart. A request with
// multipart/mixed therefore passes only if the ACCEPT values list it. A refusal also sets a bit in
// the context's rejection mask, when there is a context.
bool ovx_ssa_body_acceptable(ovx_ssa_pdb_st* pdb, const sip::SipMessage* msg) {
  if (msg == nullptr || msg->bodies.empty()) return true;
  const std::string media = message_media_type(msg, nullptr);
  sip::Ref<sip::Uak_st_initData> profile = sip::make<sip::Uak_st_initData>();
  (void)ovx_ssa_add_app_capabilities(profile.get(), pdb->glb_data->profile.get(), pdb->app);
  if (IsSupportedMediaType(msg->kind, profile.get(), media) == 1) return true;
  trace("[SSA:] Validation of Content-Type failed\n");
  if (pdb->ctx != nullptr) pdb->ctx->rejection |= OVX_SSA_REJ_CONTENT_TYPE;
  return false;
}

// The return value says whether the fragments could be read, the flag whether their status was
// 200. Without bodies the flag is 0 with success; bodies of other kinds are passed over and leave
// it at 1.
ovx_return_t ovx_ssa_check_sipfrag_200(const sip::SipMessage* msg, ovx_u8* flag) {
  *flag = 1;
  if (msg == nullptr || msg->bodies.empty()) {
    *flag = 0;
    return OVX_SUCCESS;
  }
  auto check = [&](const sip::SipMsgBody* b) -> bool {
    if (b == nullptr || b->kind != sip::SipBodySipFrag) return true;
    if (!b->fragment) {
      trace("\n[SSA]:Failure in sip_getSipMessageFromMsgBody");
      return false;
    }
    sip::Ref<sip::SipStartLine> line;
    std::uint32_t code = 0;
    sip::Error err = 0;
    if (sip::sip_getStatusLineFromSipRespMsg(b->fragment.get(), &line, &err) == 0 ||
        sip::sip_getCodeNumFromStatusLine(line.get(), &code, &err) == 0) {
      trace("\n[SSA]:Failure in uak_ivk_uaGetRespCodeFromSipMessage");
      return false;
    }
    // A different code is not an error and the scan goes on: fragments with 200 and then 486 give
    // flag 0 and success. Nothing sets the flag back to 1, and a later unreadable fragment still
    // turns the result into failure.
    if (code != 200) {
      trace("\n[SSA]:Non200 response code in SipMessageFragment");
      *flag = 0;
    }
    return true;
  };
  for (const auto& b : msg->bodies) {
    if (!check(b.get())) {
      *flag = 0;
      return OVX_FAILURE;
    }
    if (b && b->kind == sip::SipBodyMultipart && b->multipart) {
      for (const auto& part : b->multipart->parts) {
        if (!check(part.get())) {
          *flag = 0;
          return OVX_FAILURE;
        }
      }
    }
  }
  return OVX_SUCCESS;
}

// Hands over the raw bodies only; SDP and other parsed kinds are left out. The output is reset
// first and filled after the type check, so it is empty on failure. No bodies is success, but
// bodies without a Content-Type are a failure.
ovx_return_t ovx_ssa_get_api_bodies(ovx_ssa_pdb_st* pdb, const sip::SipMessage* msg, ovx_ssa_rx_bodies_st* out) {
  *out = ovx_ssa_rx_bodies_st{};
  if (msg == nullptr) return OVX_FAILURE;
  if (msg->bodies.empty()) return OVX_SUCCESS;
  const sip::SipCommonHeader* ct = nullptr;
  const std::string media = message_media_type(msg, &ct);
  if (ct == nullptr) {
    trace("\nFailed to get Content-Type Header");
    return OVX_FAILURE;
  }
  if (!ovx_ssa_body_acceptable(pdb, msg)) return OVX_FAILURE;
  out->content_type = type_with_params(*ct);
  const bool multipart = sip::equalsNoCase(media, "multipart/mixed") || sip::equalsNoCase(media, "multipart/related");
  auto take = [&](const sip::SipMsgBody* b) {
    if (b == nullptr || b->kind == sip::SipBodySdp) return;
    if ((b->kind == sip::SipBodyUnknown || b->kind == sip::SipBodyIsup) && b->raw) {
      ovx_ssa_api_body_st a;
      a.bytes.assign(b->raw->buffer.begin(), b->raw->buffer.end());
      // Part headers are passed on only for these two multipart types; otherwise the type is found
      // in out->content_type alone.
      if (multipart && b->mimeHeader) {
        if (b->mimeHeader->contentType) a.content_type = type_with_params(*b->mimeHeader->contentType);
        if (b->mimeHeader->contentDisposition) {
          a.headers.emplace_back("Content-Disposition", b->mimeHeader->contentDisposition->text);
        }
        if (!b->mimeHeader->contentId.empty()) a.headers.emplace_back("Content-Id", b->mimeHeader->contentId);
        if (!b->mimeHeader->contentDescription.empty()) {
          a.headers.emplace_back("Content-Desc", b->mimeHeader->contentDescription);
        }
        if (!b->mimeHeader->contentTransferEncoding.empty()) {
          a.headers.emplace_back("Content-Encoding", b->mimeHeader->contentTransferEncoding);
        }
      }
      out->bodies.push_back(std::move(a));
    }
  };
  for (const auto& b : msg->bodies) {
    // Descends one level: a multipart nested inside a part is not opened, because take accepts
    // only raw kinds.
    if (b && b->kind == sip::SipBodyMultipart && b->multipart) {
      for (const auto& part : b->multipart->parts) take(part.get());
    } else {
      take(b.get());
    }
  }
  return OVX_SUCCESS;
}
