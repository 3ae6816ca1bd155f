/*
 * Drives the client side of an EAP conversation: the session takes requests, and the sequencer it
 * derives from picks a method, feeds it and collects its response. The sequencer goes from kIdle
 * to kRunning, may fall back to kIdle when the server switches type, and ends in one of two
 * concluded states; a failure is final and its status is returned from then on. The session owns
 * the response buffer, checks Status() after the sequencer has run, and hands finished responses
 * to its observer.
 */
#include "wlan/supplicant/eap/session.h"

#include <algorithm>
#include <cstring>

using namespace eap;

// ---- sequencer ------------------------------------------------------------------------------

std::unique_ptr<ybrelonEapClient> ybrelonEapClientSequencer::CreateEapClient(uint8_t type) {
  return owner_->CreateEapClient(type, list_ != nullptr ? &list_->password_in_gtc : nullptr);
}

uint32_t ybrelonEapClientSequencer::ConcludeWith(uint32_t status) {
  status_ = status;
  state_ = kConcludedFailure;
  return status_;
}

// Asks a running method for its verdict and records it, so repeated calls change nothing. status_
// keeps the raw value even when IsSuccess accepts a nonzero one, in which case the return is still
// 0.
uint32_t ybrelonEapClientSequencer::Conclude() {
  switch (state_) {
    case kRunning: {
      status_ = method_->GetFinalStatus();
      if (!method_names_.empty()) method_names_ += ", ";
      method_names_ += method_->GetName();
      const bool success = IsSuccess(status_);
      state_ = success ? kConcludedSuccess : kConcludedFailure;
      return success ? 0 : status_;
    }
    case kConcludedSuccess:
      return 0;
    case kConcludedFailure:
      return status_;
    default:
      return ConcludeWith(kSeqNoMethod);
  }
}

uint32_t ybrelonEapClientSequencer::GetStatus() {
  switch (state_) {
    case kRunning: return method_->GetInterimStatus();
    case kConcludedSuccess: return 0;
    case kConcludedFailure: return status_;
    default: return kSeqNoMethod;
  }
}

uint32_t ybrelonEapClientSequencer::CopyOut(const std::vector<uint8_t>& packet, uint8_t* out, size_t capacity,
                                            size_t* out_length) {
  // A response that does not fit ends the whole sequence; it is not cut short.
  if (packet.size() > capacity) return ConcludeWith(kSeqNoRoom);
  std::memcpy(out, packet.data(), packet.size());
  *out_length = packet.size();
  return 0;
}

uint32_t ybrelonEapClientSequencer::RunMethod(const uint8_t* packet, size_t length, uint8_t* out, size_t capacity,
                                              size_t* out_length) {
  uint32_t result = method_->ProcessRequest(packet, length);
  if (result == 0) result = method_->GetResponse(out, capacity, out_length);
  if (result != 0) return ConcludeWith(result);
  return status_;
}

uint32_t ybrelonEapClientSequencer::Process(const uint8_t* packet, size_t length, uint8_t* out, size_t capacity,
                                            size_t* out_length) {
  *out_length = 0;
  if (packet == nullptr) return Conclude();
  // After success a further packet turns the result into a failure.
  if (state_ == kConcludedSuccess) {
    status_ = kSeqUnexpected;
    state_ = kConcludedFailure;
    return status_;
  }
  if (state_ == kConcludedFailure) return status_;
  Packet p;
  if (!ParsePacket(packet, length, p)) return ConcludeWith(kSeqUnparsable);
  if (p.code != kRequest) {
    if (state_ == kRunning && method_->TakesNonRequests()) return RunMethod(packet, length, out, capacity, out_length);
    return ConcludeWith(kSeqUnexpected);
  }
  // Notifications are answered with or without a running method and leave it alone; an empty text
  // is acknowledged but not reported.
  if (p.type == kTypeNotification) {
    if (!p.data.empty()) {
      owner_->ReportNotification(std::string_view(reinterpret_cast<const char*>(p.data.data()), p.data.size()));
    }
    PacketBuilder response;
    response.Start(kResponse, p.identifier, kTypeNotification);
    return CopyOut(response.Finish(), out, capacity, out_length);
  }
  // Type 33 stays with the running method. Another new type drops that method, and its name is not
  // added to method_names_, since only Conclude does that.
  if (state_ == kRunning && p.type != current_type_ && p.type != 33) {
    method_.reset();
    state_ = kIdle;
    status_ = 0;
  }
  if (state_ == kRunning) return RunMethod(packet, length, out, capacity, out_length);
  const std::vector<uint32_t> empty;
  const auto& types = list_ != nullptr ? list_->allowed_eap_types : empty;
  if (std::find(types.begin(), types.end(), p.type) != types.end()) {
    method_ = CreateEapClient(p.type);
    if (method_ == nullptr) return ConcludeWith(kSeqNoRoom);
    const uint32_t init = method_->Initialize();
    // A code without a component in its top byte is marked as the sequencer's.
    if (init != 0) return ConcludeWith((init & 0xFF000000u) == 0 ? init | kComponentSequencer : init);
    state_ = kRunning;
    current_type_ = p.type;
    return RunMethod(packet, length, out, capacity, out_length);
  }
  // Each Nak offers one allowed type, in list order: with types {25, 21}, unwanted requests get
  // 25, then 21, and the third fails. The index is not reset when a method starts.
  if (nak_index_ < types.size()) {
    PacketBuilder nak;
    nak.Start(kResponse, p.identifier, kTypeNak);
    nak.AppendByte(static_cast<uint8_t>(types[nak_index_++]));
    return CopyOut(nak.Finish(), out, capacity, out_length);
  }
  return ConcludeWith(kSeqNakExhausted);
}

// ---- session --------------------------------------------------------------------------------

ybrelonSupplicantEapSession::ybrelonSupplicantEapSession(ybrelonClientInfoObserver* observer,
                                                         uint32_t resumption_timeout, ybrelonSuppIdentity* identity)
    : ybrelonClientInfo(observer, resumption_timeout, identity),
      ybrelonEapClientSequencer(identity != nullptr ? &identity->methods.outer : nullptr, this) {}

ybrelonSupplicantEapSession::~ybrelonSupplicantEapSession() {
  // The method was created through this session, so it is released while the session is still
  // whole.
  ReleaseMethod();
  std::fill(response_.begin(), response_.end(), 0);
}

// A configured anonymous identity wins; with TTLS as the only allowed type the literal anonymous
// is sent; otherwise the user name goes out. The choice is recorded because the SIM and AKA peers
// start from the identity that was sent.
void ybrelonSupplicantEapSession::SendIdentityResponse(uint8_t identifier) {
  std::string identity;
  ybrelonSuppIdentity* id = Identity();
  if (id != nullptr && !id->anonymous_identity.empty()) {
    identity = id->anonymous_identity;
  } else if (id != nullptr && id->methods.outer.allowed_eap_types.size() == 1 &&
             id->methods.outer.allowed_eap_types[0] == kTypeTtls) {
    identity = "anonymous";
  } else {
    identity = GetUserName();
  }
  PacketBuilder response;
  response.Start(kResponse, identifier, kTypeIdentity);
  response.Append(identity.data(), identity.size());
  identity_sent_.Assign(identity);
  const auto& bytes = response.Finish();
  Observer()->TransmitEapResponse(bytes.data(), bytes.size());
}

uint32_t ybrelonSupplicantEapSession::ProcessRequest(const uint8_t* packet, size_t length) {
  // Cleared first and filled only after success, so it does not hold a request that failed.
  last_request_.clear();
  if (Status() != 0) return Status();
  response_.assign(kMaximumResponse, 0);
  size_t produced = 0;
  Process(packet, length, response_.data(), response_.size(), &produced);
  if (Status() != 0) return Status();
  response_.resize(produced);
  last_request_.assign(packet, packet + length);
  if (!response_.empty()) Observer()->TransmitEapResponse(response_.data(), response_.size());
  return 0;
}
