/*
 * Builds RADIUS Access-Requests, sends them over UDP and checks the answers. Exchange writes one
 * packet into request_, sends those same bytes up to server_.tries times and hands each datagram
 * it receives to Check, which tests it against that request's identifier and authenticator.
 * request_ outlives the exchange because MppeKey decrypts with its authenticator, so the keys of
 * an answer must be read before the next Exchange. A failed exchange returns nullopt and leaves
 * the reason in error_.
 */
#include "hardware/wlan/radius.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace hardware::wlan {

namespace {

constexpr size_t kRadiusHeader = 20, kRadiusMaxPacket = 4096;

// Hashes the parts in the given order as one stream, so callers can mix packet, request and secret
// without joining them in a buffer.
RadiusBytes Md5(const std::vector<std::pair<const uint8_t*, size_t>>& parts) {
  RadiusBytes out(16);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  for (const auto& [data, length] : parts) EVP_DigestUpdate(ctx, data, length);
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, out.data(), &n);
  EVP_MD_CTX_free(ctx);
  return out;
}

RadiusBytes HmacMd5Of(const std::string& key, const uint8_t* data, size_t length) {
  RadiusBytes out(16);
  unsigned int n = 0;
  HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), data, length, out.data(), &n);
  return out;
}

// Walks the attributes of [data, data + length); false when one is cut or shorter than its header.
bool ParseAttributes(const uint8_t* data, size_t length, std::vector<RadiusAttribute>* out) {
  for (size_t pos = 0; pos < length;) {
    // The length byte counts the type and itself, so 2 is an empty value. A smaller one is
    // refused, as 0 would keep pos in place forever.
    if (length - pos < 2 || data[pos + 1] < 2 || data[pos + 1] > length - pos) return false;
    out->push_back({data[pos], RadiusBytes(data + pos + 2, data + pos + data[pos + 1])});
    pos += data[pos + 1];
  }
  return true;
}

}  // namespace

// Joins the values in packet order, which undoes the split made by RadiusEapMessages. The result
// is empty when the type is absent.
RadiusBytes RadiusAnswer::Joined(uint8_t type) const {
  RadiusBytes out;
  for (const auto& a : attributes) {
    if (a.type == type) out.insert(out.end(), a.value.begin(), a.value.end());
  }
  return out;
}

// Returns the first match as a pointer into attributes, so it is valid only while the answer lives
// and its list is unchanged.
const RadiusBytes* RadiusAnswer::Find(uint8_t type) const {
  for (const auto& a : attributes) {
    if (a.type == type) return &a.value;
  }
  return nullptr;
}

RadiusAttribute RadiusText(uint8_t type, const std::string& text) {
  // Longer text is cut, not refused: the one-byte length goes up to 255 and includes two header
  // bytes, which leaves 253.
  return {type, RadiusBytes(text.begin(), text.begin() + static_cast<long>(std::min<size_t>(text.size(), 253)))};
}

RadiusAttribute RadiusInteger(uint8_t type, uint32_t value) {
  return {type, {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
                 static_cast<uint8_t>(value)}};
}

std::vector<RadiusAttribute> RadiusEapMessages(const uint8_t* eap, size_t length) {
  std::vector<RadiusAttribute> out;
  for (size_t pos = 0; pos < length; pos += 253) {
    const size_t n = std::min<size_t>(253, length - pos);
    out.push_back({radius::kEapMessage, RadiusBytes(eap + pos, eap + pos + n)});
  }
  return out;
}

RadiusClient::RadiusClient(RadiusServer server) : server_(std::move(server)) {
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(server_.port);
  // connect() on a UDP socket sends nothing; it fixes the peer, so send needs no address and recv
  // gets only that peer's datagrams. On failure socket_ becomes -1, and Exchange then returns at
  // once with this error still set.
  if (socket_ < 0 || ::inet_pton(AF_INET, server_.address.c_str(), &to.sin_addr) != 1 ||
      ::connect(socket_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    error_ = "cannot reach the RADIUS server " + server_.address;
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
  }
  RAND_bytes(&identifier_, 1);
}

RadiusClient::~RadiusClient() {
  if (socket_ >= 0) ::close(socket_);
}

std::optional<RadiusAnswer> RadiusClient::Exchange(const std::vector<RadiusAttribute>& attributes) {
  if (socket_ < 0) return std::nullopt;
  ++identifier_;
  // Starts each packet from a zeroed header; the length bytes are filled in once all attributes
  // are in place.
  request_.assign(kRadiusHeader, 0);
  request_[0] = radius::kAccessRequest;
  request_[1] = identifier_;
  if (RAND_bytes(request_.data() + 4, 16) != 1) {
    error_ = "no random bytes for the request authenticator";
    return std::nullopt;
  }
  for (const auto& a : attributes) {
    if (a.value.size() > 253) {
      error_ = "attribute " + std::to_string(a.type) + " longer than 253 bytes";
      return std::nullopt;
    }
    request_.push_back(a.type);
    request_.push_back(static_cast<uint8_t>(a.value.size() + 2));
    request_.insert(request_.end(), a.value.begin(), a.value.end());
  }
  request_.push_back(radius::kMessageAuthenticator);
  request_.push_back(18);
  const size_t mac_at = request_.size();
  // The 16 bytes stay zero while the HMAC is computed over the whole packet, and the result is
  // then written over them.
  request_.resize(mac_at + 16, 0);
  if (request_.size() > kRadiusMaxPacket) {
    error_ = "request longer than 4096 bytes";
    return std::nullopt;
  }
  // Has to come before the HMAC, which covers the length field too.
  request_[2] = static_cast<uint8_t>(request_.size() >> 8);
  request_[3] = static_cast<uint8_t>(request_.size());
  const RadiusBytes mac = HmacMd5Of(server_.secret, request_.data(), request_.size());
  std::copy(mac.begin(), mac.end(), request_.begin() + static_cast<long>(mac_at));

  // Set in advance for the case that nothing arrives. Check replaces it when it refuses a
  // datagram, and a good answer clears it.
  error_ = "no answer from the RADIUS server";
  uint8_t buffer[kRadiusMaxPacket + 1];
  for (int attempt = 0; attempt < server_.tries; ++attempt) {
    if (::send(socket_, request_.data(), request_.size(), 0) < 0) {
      error_ = std::string("cannot send the request: ") + std::strerror(errno);
      return std::nullopt;
    }
    // Fixed once per try, so refused datagrams cannot stretch the wait: each pass polls only for
    // the time left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(server_.retransmit_ms);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd p{socket_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
      if (n < 0) continue;  // e.g. the port unreachable before the server is up: try again
      if (auto answer = Check(buffer, static_cast<size_t>(n))) {
        error_.clear();
        return answer;
      }
      // A refused datagram does not end the try, because the real answer may still follow.
      ++dropped_;
    }
  }
  return std::nullopt;
}

std::optional<RadiusAnswer> RadiusClient::Check(const uint8_t* data, size_t length) {
  if (length < kRadiusHeader) {
    error_ = "answer shorter than its header";
    return std::nullopt;
  }
  const size_t declared = static_cast<size_t>(data[2]) << 8 | data[3];
  // Bytes beyond the declared length are ignored, while a declared length beyond the received
  // bytes is refused.
  if (declared < kRadiusHeader || declared > length || declared > kRadiusMaxPacket) {
    error_ = "answer length field " + std::to_string(declared) + " against " + std::to_string(length) + " bytes";
    return std::nullopt;
  }
  if (data[1] != identifier_) {
    error_ = "answer for another request";
    return std::nullopt;
  }
  RadiusAnswer answer;
  answer.code = data[0];
  if (answer.code != radius::kAccessAccept && answer.code != radius::kAccessReject &&
      answer.code != radius::kAccessChallenge) {
    error_ = "answer code " + std::to_string(answer.code);
    return std::nullopt;
  }
  // The Response Authenticator is the MD5 of code, identifier and length, the request's
  // authenticator, the attributes and the secret. This binds the answer to the packet in request_.
  const RadiusBytes expected = Md5({{data, 4}, {request_.data() + 4, 16}, {data + kRadiusHeader, declared - kRadiusHeader},
                                    {reinterpret_cast<const uint8_t*>(server_.secret.data()), server_.secret.size()}});
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not tell how much
  // of a digest matched.
  if (CRYPTO_memcmp(expected.data(), data + 4, 16) != 0) {
    error_ = "wrong Response Authenticator";
    return std::nullopt;
  }
  if (!ParseAttributes(data + kRadiusHeader, declared - kRadiusHeader, &answer.attributes)) {
    error_ = "cut attribute in the answer";
    return std::nullopt;
  }
  // RFC 3579 3.2: an answer carrying EAP needs a Message-Authenticator, computed with the
  // request's authenticator in place of the answer's and its own value zeroed.
  const bool eap = answer.Find(radius::kEapMessage) != nullptr;
  // Zero can mean "not found" because the first possible value offset is 22, after the 20-byte
  // header and two attribute bytes.
  size_t mac_at = 0;
  // Relies on ParseAttributes having passed: each length is at least 2 and ends within declared,
  // so the walk advances and stays in range.
  for (size_t pos = kRadiusHeader; pos < declared; pos += data[pos + 1]) {
    if (data[pos] == radius::kMessageAuthenticator) {
      if (data[pos + 1] != 18 || mac_at != 0) {
        error_ = "malformed Message-Authenticator";
        return std::nullopt;
      }
      mac_at = pos + 2;
    }
  }
  if (mac_at == 0) {
    // Without EAP the attribute may be missing, but one that is present is still verified below.
    if (!eap) return answer;
    error_ = "EAP answer without Message-Authenticator";
    return std::nullopt;
  }
  RadiusBytes copy(data, data + declared);
  std::copy(request_.begin() + 4, request_.begin() + 20, copy.begin() + 4);
  std::fill(copy.begin() + static_cast<long>(mac_at), copy.begin() + static_cast<long>(mac_at) + 16, 0);
  const RadiusBytes mac = HmacMd5Of(server_.secret, copy.data(), copy.size());
  if (CRYPTO_memcmp(mac.data(), data + mac_at, 16) != 0) {
    error_ = "wrong Message-Authenticator";
    return std::nullopt;
  }
  return answer;
}

RadiusBytes RadiusClient::MppeKey(const RadiusAnswer& answer, uint8_t vendor_type) const {
  if (request_.size() < kRadiusHeader) return {};  // no request: nothing to decrypt with
  for (const auto& a : answer.attributes) {
    const RadiusBytes& v = a.value;
    if (a.type != radius::kVendorSpecific || v.size() < 6) continue;
    const uint32_t vendor = static_cast<uint32_t>(v[0]) << 24 | v[1] << 16 | v[2] << 8 | v[3];
    // The inner length leaves out the 4 vendor bytes. A 32-byte key with its length byte pads to
    // 48, so v has 4 + 2 + 2 + 48 = 56 bytes and v[5] is 52.
    if (vendor != radius::kMicrosoft || v[4] != vendor_type || v[5] != v.size() - 4) continue;
    // Salt (its top bit set), then the key's length byte, the key and padding in 16-byte blocks.
    if (v.size() < 8 + 16 || (v[6] & 0x80) == 0 || (v.size() - 8) % 16 != 0) return {};
    const uint8_t* salt = v.data() + 6;
    const size_t cipher_length = v.size() - 8;
    const uint8_t* cipher = salt + 2;
    RadiusBytes plain(cipher_length);
    const auto* secret = reinterpret_cast<const uint8_t*>(server_.secret.data());
    for (size_t i = 0; i < cipher_length; i += 16) {
      // The first block's mask comes from the secret, the request authenticator and the salt; a
      // later one uses the cipher block before it. Cipher text of 48 bytes takes three rounds.
      const RadiusBytes b = i == 0 ? Md5({{secret, server_.secret.size()}, {request_.data() + 4, 16}, {salt, 2}})
                                   : Md5({{secret, server_.secret.size()}, {cipher + i - 16, 16}});
      for (size_t j = 0; j < 16; ++j) plain[i + j] = cipher[i + j] ^ b[j];
    }
    // The first plain byte is the key's length, so 48 decrypted bytes hold a key of at most 47. A
    // wrong secret often shows up here as an impossible length.
    if (plain[0] > cipher_length - 1) return {};
    RadiusBytes key(plain.begin() + 1, plain.begin() + 1 + plain[0]);
    OPENSSL_cleanse(plain.data(), plain.size());
    return key;
  }
  return {};
}

}  // namespace hardware::wlan
