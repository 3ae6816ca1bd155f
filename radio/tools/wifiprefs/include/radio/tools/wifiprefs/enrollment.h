// The enrolment page's texts, bytes alone: the form body posted to the certificate authority's
// request page and the request id read from its answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wifiprefs {

inline constexpr char kRequestPage[] = "/certsrv/certfnsh.asp";
inline constexpr char kChainPickupPage[] = "/certsrv/certnew.p7b?ReqId=%i&Enc=b64";
inline constexpr char kCertificatePickupPage[] = "/certsrv/certnew.cer?ReqId=%i&Enc=b64";
inline constexpr char kCertificateTemplate[] = "ClientAuth";

// Base64 of `der` with a carriage return and line feed after every 64 characters and at the end.
std::string Base64Lines(std::string_view der);

// The urlencoded body of the request form: "+", "/" and "=" of the Base64 text escaped, its last
// line break and one more pair right before it removed, then the attributes ("CertificateTemplate
// %3a<template>%0D%0A" when a template is given, then `attributes`). nullopt for a Base64 text of
// at most one character.
std::optional<std::string> RequestFormBody(std::string_view base64, std::string_view certificate_template,
                                           std::string_view attributes = {});

// The request id of an answer: the decimal number after the first "=" that follows
// "certnew.cer?", up to the next "&". nullopt without one, or for one that is not a number of
// at most nine digits.
std::optional<int32_t> ScrapeRequestId(std::string_view answer);

// The chain pickup page of request `id`.
std::string ChainPickupPath(int32_t id);

}  // namespace wifiprefs
