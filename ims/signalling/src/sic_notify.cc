// The Subscription-State of a received NOTIFY and the status line of a message/sipfrag body.
#include <cctype>
#include <cstdint>
#include <string_view>

#include "ims/signalling/src/sic.h"

namespace {

// Returns a view into the caller's storage without copying, so the string behind it must outlive
// the result. Input that is all white space gives an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())) != 0) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())) != 0) s.remove_suffix(1);
  return s;
}

bool iequal(std::string_view a, std::string_view b) {
  // Unequal lengths are settled here, which also keeps b[i] in range below. The casts to unsigned
  // char matter because tolower is undefined for negative char values.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// A decimal u32; false for anything else (empty, signs, other characters, overflow).
bool read_decimal(std::string_view s, ovx_u32* out) {
  s = trim(s);
  // Ten digits at most keeps the sum far inside 64 bits, so the loop cannot overflow. Leading
  // zeros count towards the limit: 00000000060 has eleven characters and is refused.
  if (s.empty() || s.size() > 10) return false;
  std::uint64_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  // 4294967295 passes and 4294967296 fails; *out is written only on success.
  if (v > 0xFFFFFFFFu) return false;
  *out = static_cast<ovx_u32>(v);
  return true;
}

}  // namespace

// Splits off the state before the first semicolon, collects the parameters, then picks a class.
// Unknown parameters are skipped and a repeated one overrides the earlier. For example,
// "terminated;reason=giveup;retry-after=30" gives OVX_SIC_CLASS_RETRY_AFTER with value 30.
ovx_return_t ovx_sic_classify_subscription_state(const std::string& value, bool refer, ovx_sic_notify_result_st* out) {
  if (out == nullptr) return OVX_FAILURE;
  *out = ovx_sic_notify_result_st{};
  std::string_view rest(value);
  const std::size_t semi = rest.find(';');
  const std::string_view state = trim(rest.substr(0, semi));
  if (state.empty()) return OVX_FAILURE;
  std::string_view reason;
  ovx_u32 retry_after = 0, expires = 0;
  bool has_expires = false;
  // Without a semicolon, semi + 1 would wrap to 0 and the state would be read again as a
  // parameter, hence the explicit empty view.
  rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
  while (!rest.empty()) {
    const std::size_t next = rest.find(';');
    const std::string_view param = trim(rest.substr(0, next));
    rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
    const std::size_t eq = param.find('=');
    const std::string_view name = trim(param.substr(0, eq));
    const std::string_view val = eq == std::string_view::npos ? std::string_view{} : trim(param.substr(eq + 1));
    if (iequal(name, "reason")) {
      reason = val;
    } else if (iequal(name, "retry-after")) {
      // A malformed number fails the whole header, even when the state or reason would not have
      // used it.
      if (!read_decimal(val, &retry_after)) return OVX_FAILURE;
    } else if (iequal(name, "expires")) {
      if (!read_decimal(val, &expires)) return OVX_FAILURE;
      has_expires = true;
    }
  }
  if (iequal(state, "active") || iequal(state, "pending")) {
    out->active = 1;
    if (has_expires) {
      const std::uint64_t ms = std::uint64_t{expires} * 1000;
      // Seconds become milliseconds, held at the u32 maximum: 4294967 gives 4294967000, while
      // 4294968 would exceed the range and is capped.
      out->value = ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<ovx_u32>(ms);
      out->value_present = 1;
    }
    return OVX_SUCCESS;
  }
  // A retry-after of 0 counts as absent. The value is passed on in seconds as received, unlike the
  // milliseconds used for an active subscription.
  auto retry_class = [&](ovx_u8 without) {
    if (retry_after != 0) {
      out->term_class = OVX_SIC_CLASS_RETRY_AFTER;
      out->value = retry_after;
      out->value_present = 1;
    } else {
      out->term_class = without;
    }
  };
  // Any state other than active or pending ends up here and is handled as terminated.
  if (iequal(reason, "giveup")) {
    retry_class(OVX_SIC_CLASS_RESUBSCRIBE);
  } else if (iequal(reason, "deactivated") || iequal(reason, "timeout")) {
    // A retry-after sent with these reasons is parsed but has no effect on the result.
    out->term_class = OVX_SIC_CLASS_RESUBSCRIBE;
  } else if (iequal(reason, "probation")) {
    retry_class(refer ? OVX_SIC_CLASS_RETRY_AFTER : OVX_SIC_CLASS_FINAL);
  } else {
    out->term_class = refer ? OVX_SIC_CLASS_RETRY_AFTER : OVX_SIC_CLASS_FINAL;
  }
  return OVX_SUCCESS;
}

// Looks only at the first line left after trimming, so "SIP/2.0 200 OK" followed by headers gives
// 1.
ovx_u8 ovx_sic_sipfrag_is_200(const std::string& body) {
  std::string_view s = trim(body);
  const std::size_t eol = s.find_first_of("\r\n");
  s = s.substr(0, eol);
  constexpr std::string_view kVersion = "SIP/2.0";
  if (s.size() < kVersion.size() || !iequal(s.substr(0, kVersion.size()), kVersion)) return 0;
  s = trim(s.substr(kVersion.size()));
  if (s.size() < 3 || s.substr(0, 3) != "200") return 0;
  // The code must end after three digits: "200" and "200 OK" match, "2000" does not.
  return s.size() == 3 || s[3] == ' ' ? 1 : 0;
}
