// The user profile's defaults and addressing, and the values the toolkit draws from the
// platform: the clock value and random value of tags, branches and Call-IDs, Max-Forwards and
// the Retry-After delay.
#pragma once

#include <cstdint>
#include <string>

#include "ims/sip/error.h"
#include "ims/sip_toolkit/call_object.h"

namespace sip {

inline constexpr Error kErrInvalidScheme = 2023;
inline constexpr Error kErrTagGeneration = 2082;

inline constexpr std::uint32_t kMaxForwards = 70;

// The clock value: the low 32 bits of the time since 1970 in 100-ns units, divided by 10. Not
// monotonic; changing material for identifiers.
int uak_fn_uaGetTimeSince1970(std::uint32_t* out);
// 32 random bits from the kernel's random source.
int uak_fn_uaGetRandomValue(std::uint32_t* out);
// Leaves `*delay` as the caller set it.
int uak_fn_uaGetRetryAfterDelay(std::uint32_t statusCode, std::uint32_t* delay);
int uak_fn_uaSetDefaultTagPrefix(std::string* out);
int uak_fn_uaGetMaxForwards(const Uak_st_callObject* co, std::uint32_t* out, Uak_st_error* err);

// "<prefix>_<clock>-<random>"; the prefix may have at most 177 characters (2082 otherwise).
[[nodiscard]] int uak_fn_uaGenerateTag(const std::string& prefix, std::string* out, Uak_st_error* err);
// "<clock>-<random>"; a branch is "z9hG4bK" followed by it.
[[nodiscard]] int uak_fn_uaGenerateBranchSuffix(std::string* out, Uak_st_error* err);
inline constexpr const char* kBranchMagic = "z9hG4bK";

// "<clock>-<random>"; the argument is not used. None when the clock cannot be read.
std::string uak_fn_uaGenerateCallIdValue(Uak_st_appData* appData);
// The profile's Call-ID function's text, with "@" and the transport address when the profile
// has one (at most 99 characters).
std::string uak_fn_uaFormCallIdValue(const Uak_st_initData* profile, Uak_st_appData* appData);

[[nodiscard]] int uak_ivk_uaSetDefaultFrom(Uak_st_initData* profile, const char* displayName, const char* address,
                                           std::uint16_t port, const char* scheme, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaAddDefaultContact(Uak_st_initData* profile, const char* displayName, const char* address,
                                              std::uint16_t port, const char* scheme, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaSetDefaultRegistrar(Uak_st_initData* profile, const char* address, std::uint16_t port,
                                                Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaSetDefaultTransport(Uak_st_initData* profile, const char* address, std::uint16_t port,
                                                Uak_st_error* err);
// Adds a value to the entry of that name (any case), or a new entry; flag 1 marks it "yes".
[[nodiscard]] int uak_ivk_uaAddDefaultHeader(Uak_st_initData* profile, const char* name, const char* value,
                                             std::uint32_t flag, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaAddDefaultPreLoadedRoute(Uak_st_initData* profile, const char* user, const char* host,
                                                     std::uint16_t port, const char* param, const char* scheme,
                                                     Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaSetTo(Uak_st_callObject* co, const char* displayName, const char* address,
                                  std::uint16_t port, const char* scheme, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaCloneTransportInfo(Uak_st_transportInfo* dest, const Uak_st_transportInfo* src,
                                               Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaCloneConfigExtraHeaders(Uak_st_configExtraHeaders* dest,
                                                    const Uak_st_configExtraHeaders* src, Uak_st_error* err);

}  // namespace sip
