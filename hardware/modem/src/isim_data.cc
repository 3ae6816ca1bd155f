// The simulated modem's ISIM commands (+ISIMS, +ISIMR, +ISIMA) with Milenage, and its
// packet-data contexts (+CGDCONT, +CGACT).
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hardware/modem/interpreter.h"
#include "hardware/modem/hex.h"
#include "hardware/modem/isim.h"

namespace modem {
namespace {

// Encrypts a single 16-byte block with AES-128. The input is exactly one block and padding is off,
// so the update call delivers all the output and no final step is needed.
Block16 Encrypt(const Block16& key, const Block16& in) {
  Block16 out{};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

Block16 Xor(const Block16& a, const Block16& b) {
  Block16 out;
  for (size_t i = 0; i < out.size(); ++i) out[i] = a[i] ^ b[i];
  return out;
}

// Rotation to the left by `bytes` whole bytes (r1..r5 are multiples of 8 bits).
Block16 Rotate(const Block16& x, size_t bytes) {
  Block16 out;
  // With 8 bytes, out[0] is x[8] and out[8] is x[0], so the two halves change places.
  for (size_t i = 0; i < out.size(); ++i) out[i] = x[(i + bytes) % out.size()];
  return out;
}

using hex::HexBytes;
using hex::HexText;

// Reads the six bytes with the highest first, so that sequence numbers can be compared and
// subtracted as integers. Bytes ending in 01 02 after zeros give 258.
uint64_t Sqn48(const std::array<uint8_t, 6>& sqn) {
  uint64_t v = 0;
  for (uint8_t b : sqn) v = (v << 8) | b;
  return v;
}

std::array<uint8_t, 6> SqnBytes(uint64_t v) {
  std::array<uint8_t, 6> out;
  // Fills from the last byte backwards, the inverse of Sqn48. Bits above the 48th are dropped.
  for (int i = 5; i >= 0; --i, v >>= 8) out[static_cast<size_t>(i)] = static_cast<uint8_t>(v);
  return out;
}

// The value of an ISIM file in the card's TLV form.
std::string Tlv(const std::string& value) {
  // The length field is a single byte, so longer values are cut at 255. "abc" becomes 80 03 61 62
  // 63.
  const std::string v = value.substr(0, 255);
  return std::string(1, '\x80') + static_cast<char>(v.size()) + v;
}

bool ParseUnsigned(const std::string& text, uint32_t& out) {
  // Nine digits are at most 999999999, which fits in 32 bits, so the conversion cannot overflow.
  // Empty text, signs and spaces are refused, and `out` is then left unchanged.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  out = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
  return true;
}

// The four numbers of a dotted address in reverse order; other texts as they are.
std::string Reversed(const std::string& address) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  char tail = 0;
  if (std::sscanf(address.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4) return address;
  return std::to_string(d) + "." + std::to_string(c) + "." + std::to_string(b) + "." + std::to_string(a);
}

}  // namespace

// Computes all the Milenage outputs for one challenge. The sequence number and AMF enter only
// through in1, and so affect just the two MACs; the other outputs depend on the keys and RAND
// alone. The callers below rely on this when they pass zeros.
MilenageOutput Milenage(const Block16& k, const Block16& opc, const Block16& rand,
                        const std::array<uint8_t, 6>& sqn, const std::array<uint8_t, 2>& amf) {
  MilenageOutput out{};
  const Block16 temp = Encrypt(k, Xor(rand, opc));
  Block16 in1{};
  // IN1 is the sequence number and AMF written twice, filling bytes 0 to 7 and again 8 to 15.
  for (size_t i = 0; i < 6; ++i) in1[i] = in1[i + 8] = sqn[i];
  in1[6] = in1[14] = amf[0];
  in1[7] = in1[15] = amf[1];
  // OUT1 = E[TEMP xor rot(IN1 xor OPc, r1 = 64) xor c1 (0)] xor OPc
  const Block16 out1 = Xor(Encrypt(k, Xor(temp, Rotate(Xor(in1, opc), 8))), opc);
  // One encryption gives both codes: the first half proves the network to the card, the second
  // half is used for resynchronisation.
  std::memcpy(out.mac_a.data(), out1.data(), 8);
  std::memcpy(out.mac_s.data(), out1.data() + 8, 8);
  // OUTn = E[rot(TEMP xor OPc, rn) xor cn] xor OPc; r2..r5 = 0, 32, 64, 96; cn = 1, 2, 4, 8.
  auto outn = [&](size_t rotate_bytes, uint8_t constant) {
    Block16 x = Rotate(Xor(temp, opc), rotate_bytes);
    x[15] ^= constant;
    return Xor(Encrypt(k, x), opc);
  };
  const Block16 out2 = outn(0, 1);
  // The same block supplies both AK, from its first six bytes, and RES, from its last eight.
  std::memcpy(out.ak.data(), out2.data(), 6);
  std::memcpy(out.res.data(), out2.data() + 8, 8);
  out.ck = outn(4, 2);
  out.ik = outn(8, 4);
  const Block16 out5 = outn(12, 8);
  std::memcpy(out.ak_s.data(), out5.data(), 6);
  return out;
}

// Derives the operator value bound to one subscriber key, in the form that the other functions
// here take as `opc`.
Block16 MilenageOpc(const Block16& k, const Block16& op) { return Xor(Encrypt(k, op), op); }

// Derives the 2G triplet from the 3G outputs by folding: SRES is the two halves of RES combined
// with xor, and Kc is the four 8-byte halves of CK and IK combined likewise.
GsmTriplet MilenageGsm(const Block16& k, const Block16& opc, const Block16& rand) {
  const MilenageOutput m = Milenage(k, opc, rand, {}, {});
  GsmTriplet t{};
  for (size_t i = 0; i < 4; ++i) t.sres[i] = m.res[i] ^ m.res[i + 4];
  for (size_t i = 0; i < 8; ++i) t.kc[i] = m.ck[i] ^ m.ck[i + 8] ^ m.ik[i] ^ m.ik[i + 8];
  return t;
}

std::optional<std::string> IsimAuthenticate(IsimCard& card, const std::string& challenge) {
  // RAND length, RAND, AUTN length, AUTN: both 16 bytes in IMS AKA.
  if (challenge.size() != 34 || challenge[0] != 16 || challenge[17] != 16) return std::nullopt;
  Block16 rand;
  std::memcpy(rand.data(), challenge.data() + 1, 16);
  // AUTN consists of the sequence number xor AK in 6 bytes, AMF in 2 and MAC-A in 8.
  const auto* autn = reinterpret_cast<const uint8_t*>(challenge.data() + 18);
  const std::array<uint8_t, 2> amf = {autn[6], autn[7]};
  // Two passes are needed: AK does not depend on the sequence number, so this one runs with zeros
  // to uncover it, and the next computes the MAC over the real value.
  const MilenageOutput first = Milenage(card.k, card.opc, rand, {}, amf);
  std::array<uint8_t, 6> sqn;
  for (size_t i = 0; i < 6; ++i) sqn[i] = autn[i] ^ first.ak[i];
  const MilenageOutput m = Milenage(card.k, card.opc, rand, sqn, amf);
  // The MAC is checked before the sequence number, so a challenge made without the key neither
  // moves sqn_ms nor gets a resynchronisation answer.
  if (std::memcmp(m.mac_a.data(), autn + 8, 8) != 0) return std::nullopt;
  const uint64_t value = Sqn48(sqn);
  // The number must be above the stored one by at most the window. With sqn_ms 100 and a window of
  // 50, 101 to 150 pass, while 100 and 151 lead to a resync. Testing for the lower value first
  // keeps the unsigned subtraction from wrapping.
  if (value <= card.sqn_ms || value - card.sqn_ms > card.sqn_window) {
    // AUTS = SQNms xor AK*, MAC-S over SQNms with AMF 0.
    const std::array<uint8_t, 6> ms = SqnBytes(card.sqn_ms);
    const MilenageOutput resync = Milenage(card.k, card.opc, rand, ms, {0, 0});
    // Tag DC and length 14: six bytes of hidden sequence number and eight of MAC-S. sqn_ms is not
    // changed on this path.
    std::string auts = "\xDC\x0E";
    for (size_t i = 0; i < 6; ++i) auts.push_back(static_cast<char>(ms[i] ^ resync.ak_s[i]));
    auts.append(reinterpret_cast<const char*>(resync.mac_s.data()), 8);
    return auts;
  }
  // Storing the number makes the same challenge fail the freshness test when it is sent again.
  card.sqn_ms = value;
  // The answer is DB, then RES, CK and IK, each after its length byte: 2 + 8 + 17 + 17 = 44 bytes.
  std::string answer = "\xDB\x08";
  answer.append(reinterpret_cast<const char*>(m.res.data()), 8);
  answer.push_back(16);
  answer.append(reinterpret_cast<const char*>(m.ck.data()), 16);
  answer.push_back(16);
  answer.append(reinterpret_cast<const char*>(m.ik.data()), 16);
  return answer;
}

// Returns whether the command belongs here and puts its outcome in `ok`. That is why `fail`
// returns true: the command was recognised, but it ended in an error that is already written.
bool Interpreter::ExecuteIsimOrPacketData(const std::string& name, bool query, const std::vector<std::string>& a,
                                          std::string& out, bool& ok) {
  auto fail = [&] {
    out += CmeError(100);
    error_written_ = true;
    ok = false;
    return true;
  };
  ok = true;
  if (name == "+ISIMS") {
    out += Info(std::string("+ISIMS: ") + (isim_.present ? "1" : "0"));
    return true;
  }
  if (name == "+ISIMR") {
    // command, file[, P1, P2, P3]
    uint32_t command = 0, file = 0, p1 = 0, p2 = 0, p3 = 0;
    // `a` has at least two fields here, and ParseUnsigned refuses empty or non-numeric ones. P1 to
    // P3 stay 0 when fewer than five fields are given.
    if (!isim_.present || a.size() < 2 || !ParseUnsigned(a[0], command) || !ParseUnsigned(a[1], file)) return fail();
    if (a.size() >= 5 && (!ParseUnsigned(a[2], p1) || !ParseUnsigned(a[3], p2) || !ParseUnsigned(a[4], p3))) {
      return fail();
    }
    static constexpr uint16_t kFileIds[] = {0x6F02, 0x6F03, 0x6F04};
    if (file < 1 || file > 3) {
      out += Info("+ISIMR: 148,4");
      return true;
    }
    const uint32_t record_length = file == 3 ? isim_.impu_record_length : 0;
    std::string content = Tlv(file == 1 ? isim_.impi : file == 2 ? isim_.domain : isim_.impu);
    // Padding with FF fills the record. The maximum keeps a value longer than the record from
    // being cut in the content.
    if (record_length) content.resize(std::max<size_t>(record_length, content.size()), '\xFF');
    if (command == 192) {
      std::string r(15, '\0');
      // Same positions as in the phonebook answer: size at 2 and 3, file id at 4 and 5, structure
      // at 13 (1 for records, 0 for plain bytes) and record length at 14.
      r[2] = static_cast<char>(content.size() >> 8);
      r[3] = static_cast<char>(content.size() & 0xFF);
      r[4] = static_cast<char>(kFileIds[file - 1] >> 8);
      r[5] = static_cast<char>(kFileIds[file - 1] & 0xFF);
      r[6] = 4;
      r[12] = 2;
      r[13] = record_length ? 1 : 0;
      r[14] = static_cast<char>(record_length);
      out += Info("+ISIMR: 144,0," + HexText(r));
      return true;
    }
    if (command == 176 && !record_length) {
      // P1 is the high byte of the offset and P2 the low one, so 1 and 4 address byte 260.
      const size_t offset = (p1 << 8) | p2;
      if (offset + p3 > content.size()) {
        // Status 103 carries the number of bytes that can still be read: for 20 bytes of content,
        // offset 12 and P3 10 it is 8. The minimum keeps the subtraction from wrapping when the
        // offset lies past the end.
        out += Info("+ISIMR: 103," + std::to_string(content.size() - std::min(offset, content.size())));
        return true;
      }
      // P3 of 0 means everything up to the end of the file.
      out += Info("+ISIMR: 144,0," + HexText(content.substr(offset, p3 ? p3 : content.size() - offset)));
      return true;
    }
    if (command == 178 && record_length) {
      // The file has one record, so absolute mode (P2 is 4) with record 1 is the one accepted
      // combination.
      if (p2 != 4 || p1 != 1) {
        out += Info("+ISIMR: 148,2");
        return true;
      }
      if (p3 != record_length) {
        out += Info("+ISIMR: 103," + std::to_string(record_length));
        return true;
      }
      out += Info("+ISIMR: 144,0," + HexText(content.substr(0, record_length)));
      return true;
    }
    // Also reached when the command does not fit the file's structure, such as a byte-wise read
    // (176) of the record file.
    out += Info("+ISIMR: 105,0");
    return true;
  }
  if (name == "+ISIMA") {
    // length of the hex text, "hex of RAND length, RAND, AUTN length, AUTN"
    uint32_t length = 0;
    // The announced length counts hex digits, not bytes: a full challenge of 34 bytes is announced
    // as 68.
    if (!isim_.present || a.size() != 2 || !ParseUnsigned(a[0], length) || length != a[1].size()) return fail();
    const std::optional<std::string> challenge = HexBytes(a[1]);
    if (!challenge) return fail();
    const std::optional<std::string> answer = IsimAuthenticate(isim_, *challenge);
    if (!answer) return fail();
    const std::string hex = HexText(*answer);
    out += Info("+ISIMA: " + std::to_string(hex.size()) + ",\"" + hex + "\"");
    return true;
  }
  if (name == "+CGDCONT") {
    if (query) {
      std::string lines;
      for (const auto& [cid, context] : packet_data_.contexts) {
        // A context counts as active when +CGACT or +CGANS switched it on, or while the data call
        // that dialled it is connected.
        const bool active = context.activated || (connected_ && packet_data_.dialled_context == cid);
        // An active context shows the assigned address with its four numbers reversed, whereas
        // +CGPADDR prints the same address unreversed. An inactive one shows the address it was
        // defined with.
        const std::string address = active ? Reversed(packet_data_.network_address) : context.address;
        lines += (lines.empty() ? "" : "\r\n") + std::string("+CGDCONT: ") + std::to_string(cid) + ",\"" +
                 context.type + "\",\"" + context.apn + "\",\"" + address + "\",0,0";
      }
      // The lines are joined and sent in one Info block. With no contexts there is no block at
      // all, just the OK.
      if (!lines.empty()) out += Info(lines);
      return true;
    }
    uint32_t cid = 0;
    if (a.empty() || !ParseUnsigned(a[0], cid) || cid == 0 || cid > 16) return fail();
    // A context id on its own deletes the definition. Deleting one that does not exist succeeds
    // too.
    if (a.size() == 1) {
      packet_data_.contexts.erase(static_cast<int>(cid));
      return true;
    }
    PdpContext context;
    context.type = a[1].empty() ? "IP" : a[1];
    if (a.size() > 2) context.apn = a[2];
    if (a.size() > 3) context.address = a[3];
    // Replaces the whole entry, so fields left out do not keep their earlier values.
    packet_data_.contexts[static_cast<int>(cid)] = context;
    return true;
  }
  if (name == "+CGQREQ" || name == "+CGQMIN") {
    // Both commands share the code below and differ only in the table this reference selects.
    std::map<int, QosClasses>& profiles =
        name == "+CGQREQ" ? packet_data_.requested_qos : packet_data_.minimum_qos;
    if (query) {
      std::string lines;
      for (const auto& [cid, q] : profiles) {
        lines += (lines.empty() ? "" : "\r\n") + name + ": " + std::to_string(cid);
        for (int v : q) lines += "," + std::to_string(v);
      }
      if (!lines.empty()) out += Info(lines);
      return true;
    }
    uint32_t cid = 0;
    // The limit of six fields, the id and five classes, also keeps the index into kLimits within
    // bounds.
    if (a.empty() || !ParseUnsigned(a[0], cid) || cid == 0 || cid > 16 || a.size() > 6) return fail();
    if (a.size() == 1) {
      profiles.erase(static_cast<int>(cid));
      return true;
    }
    // Empty fields keep "subscribed" (0); mean 31 is best effort.
    static constexpr uint32_t kLimits[] = {3, 4, 5, 9, 31};
    QosClasses q{};
    for (size_t i = 1; i < a.size(); ++i) {
      uint32_t v = 0;
      if (a[i].empty()) continue;
      // The fifth field takes 0 to 18 or 31, which one upper limit cannot express. "1,2,,3,1,31"
      // is stored as 2, 0, 3, 1, 31 for context 1.
      if (!ParseUnsigned(a[i], v) || v > kLimits[i - 1] || (i == 5 && v > 18 && v != 31)) return fail();
      q[i - 1] = static_cast<int>(v);
    }
    profiles[static_cast<int>(cid)] = q;
    return true;
  }
  if (name == "+CGPADDR") {
    // The address of an active context; an inactive one is listed without.
    uint32_t cid = 0;
    if (a.size() != 1 || !ParseUnsigned(a[0], cid)) return fail();
    auto it = packet_data_.contexts.find(static_cast<int>(cid));
    if (it == packet_data_.contexts.end()) return fail();
    const bool active = it->second.activated || (connected_ && packet_data_.dialled_context == static_cast<int>(cid));
    out += Info("+CGPADDR: " + std::to_string(cid) + (active ? ",\"" + packet_data_.network_address + "\"" : ""));
    return true;
  }
  if (name == "+CGCLASS") {
    if (query) {
      out += Info("+CGCLASS: \"" + packet_data_.mobile_class + "\"");
      return true;
    }
    // The class is compared exactly as sent, so lower-case letters are refused.
    if (a.size() != 1 || (a[0] != "A" && a[0] != "B" && a[0] != "CG" && a[0] != "CC")) return fail();
    packet_data_.mobile_class = a[0];
    return true;
  }
  if (name == "+CGSMS") {
    if (query) {
      out += Info("+CGSMS: " + std::to_string(packet_data_.sms_service));
      return true;
    }
    uint32_t v = 0;
    if (a.size() != 1 || !ParseUnsigned(a[0], v) || v > 3) return fail();
    packet_data_.sms_service = static_cast<int>(v);
    return true;
  }
  if (name == "+CGANS") {
    uint32_t accept = 0;
    if (a.size() < 2 || !ParseUnsigned(a[0], accept) || accept > 1) return fail();
    std::string answer = a[0] + "," + a[1];
    for (size_t i = 2; i < a.size(); ++i) {
      uint32_t cid = 0;
      // The context is looked up with count first, because operator[] would create an entry for an
      // unknown id.
      if (!ParseUnsigned(a[i], cid) || !packet_data_.contexts.count(static_cast<int>(cid))) return fail();
      answer += "," + a[i];
      if (accept) packet_data_.contexts[static_cast<int>(cid)].activated = true;
    }
    // The answer is recorded for a refusal (0) as well, but only acceptance (1) activates the
    // listed contexts.
    packet_data_.last_answer = answer;
    return true;
  }
  if (name == "+CGACT") {
    if (query) {
      std::string lines;
      for (const auto& [cid, context] : packet_data_.contexts) {
        const bool active = context.activated || (connected_ && packet_data_.dialled_context == cid);
        lines += (lines.empty() ? "" : "\r\n") + std::string("+CGACT: ") + std::to_string(cid) + "," +
                 (active ? "1" : "0");
      }
      if (!lines.empty()) out += Info(lines);
      return true;
    }
    uint32_t state = 0, cid = 0;
    if (a.size() != 2 || !ParseUnsigned(a[0], state) || state > 1 || !ParseUnsigned(a[1], cid)) return fail();
    auto it = packet_data_.contexts.find(static_cast<int>(cid));
    if (it == packet_data_.contexts.end()) return fail();
    it->second.activated = state == 1;
    // Forgetting the dialled context is needed because it would otherwise still be reported active
    // for as long as connected_ is set.
    if (state == 0 && packet_data_.dialled_context == static_cast<int>(cid)) packet_data_.dialled_context = 0;
    return true;
  }
  return false;
}

// Lists the supported values for the "=?" form. False means the name is not handled here, and
// ExecuteExtended carries on with its own search. These ranges should agree with the checks made
// when the values are set.
bool Interpreter::PacketDataTestAnswer(const std::string& name, std::string& out) {
  if (name == "+CGDCONT") {
    out += Info("+CGDCONT: (1-16),\"IP\",,,(0-1),(0-1),(0-2)\r\n+CGDCONT: (1-16),\"PPP\",,,(0),(0)");
  } else if (name == "+CGQREQ" || name == "+CGQMIN") {
    out += Info(name + ": \"IP\",(0-3),(0-4),(0-5),(0-9),(0-18,31)\r\n" + name + ": \"PPP\",(1),(1-3),(1-3),(1-5),(31)");
  } else if (name == "+CGCLASS") {
    out += Info("+CGCLASS: (\"A\",\"B\",\"CG\",\"CC\")");
  } else if (name == "+CGSMS") {
    out += Info("+CGSMS: (0-3)");
  } else {
    return false;
  }
  return true;
}

int Interpreter::DialledContext(const std::string& number) {
  // "*99#" uses context 1; "*99***<cid>#" names it.
  const size_t stars = number.find("***");
  if (stars == std::string::npos) return 1;
  uint32_t cid = 0;
  // The length leaves out everything up to the third star and the closing '#': for "*99***3#" that
  // is 8 - 3 - 4 = 1 character, "3". DataDial has checked that the '#' is there. A number that
  // cannot be parsed falls back to context 1.
  return ParseUnsigned(number.substr(stars + 3, number.size() - stars - 4), cid) ? static_cast<int>(cid) : 1;
}

}  // namespace modem
