/*
 * Turns a binary certificate request into the form body for a web enrollment page, and reads the
 * page's answer. Base64Lines encodes the request, RequestFormBody escapes that text and wraps it
 * in form fields, ScrapeRequestId pulls the issued id out of the returned HTML, and
 * ChainPickupPath formats that id into the next page's path.
 */
#include "radio/tools/wifiprefs/enrollment.h"

#include <algorithm>
#include <cstdio>

namespace wifiprefs {

std::string Base64Lines(std::string_view der) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string plain;
  // A short last group is padded: with one byte left n is 1, so two letters and two '=' come out,
  // and "M" encodes as "TQ==".
  for (size_t i = 0; i < der.size(); i += 3) {
    const size_t n = std::min<size_t>(3, der.size() - i);
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k) group = (group << 8) | (k < n ? static_cast<uint8_t>(der[i + k]) : 0);
    for (size_t k = 0; k < 4; ++k) plain.push_back(k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=');
  }
  std::string lines;
  for (size_t i = 0; i < plain.size(); i += 64) lines += plain.substr(i, 64) + "\r\n";
  return lines;
}

std::optional<std::string> RequestFormBody(std::string_view base64, std::string_view certificate_template,
                                           std::string_view attributes) {
  if (base64.size() <= 1) return std::nullopt;
  std::string escaped;
  for (char c : base64) {
    if (c == '+') escaped += "%2B";
    else if (c == '/') escaped += "%2F";
    else if (c == '=') escaped += "%3D";
    else escaped.push_back(c);
  }
  // Base64Lines ends its last line with CRLF as well; at most two trailing pairs are cut here so
  // the field does not end in line breaks.
  for (int pair = 0; pair < 2 && escaped.size() >= 2 && escaped.compare(escaped.size() - 2, 2, "\r\n") == 0; ++pair) {
    escaped.resize(escaped.size() - 2);
  }
  std::string body = "TargetStoreFlags=0&Mode=newreq&SaveCert=yes&CertRequest=" + escaped + "&CertAttrib=";
  if (!certificate_template.empty()) body += "CertificateTemplate%3a" + std::string(certificate_template) + "%0D%0A";
  body += attributes;
  return body;
}

std::optional<int32_t> ScrapeRequestId(std::string_view answer) {
  const size_t link = answer.find("certnew.cer?");
  if (link == std::string_view::npos) return std::nullopt;
  const size_t equals = answer.find('=', link);
  if (equals == std::string_view::npos) return std::nullopt;
  // The id must be closed by '&': "certnew.cer?ReqID=17&Enc=b64" gives 17.
  const size_t end = answer.find('&', equals);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view digits = answer.substr(equals + 1, end - equals - 1);
  // Nine digits reach at most 999999999, so the int32_t sum below cannot overflow.
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  int32_t id = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + (c - '0');
  }
  return id;
}

std::string ChainPickupPath(int32_t id) {
  char path[261] = {};
  std::snprintf(path, sizeof path, kChainPickupPage, static_cast<int>(id));
  return path;
}

}  // namespace wifiprefs
