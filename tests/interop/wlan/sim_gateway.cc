// wlan_sim_gateway: the subscriber's home network for hostapd's EAP-SIM and EAP-AKA server. It
// answers hostapd's authentication-gateway requests on a Unix datagram socket (eap_sim_db=unix:PATH)
// with vectors computed by the simulated modem's Milenage from the card's K and OPc, the GSM
// triplets by the c2 and c3 conversions, and resynchronises its sequence number from an AUTS:
//   SIM-REQ-AUTH IMSI N          -> SIM-RESP-AUTH IMSI Kc:SRES:RAND ... (N triplets, at most 3)
//   AKA-REQ-AUTH IMSI            -> AKA-RESP-AUTH IMSI RAND AUTN IK CK RES
//   AKA-AUTS IMSI AUTS RAND      -> no answer; the next vector follows the card's SQN
// Every request and what became of it goes to standard output, one line each. `--triplets`
// prints "RAND SRES Kc" for each RAND given (a server that takes its triplets from a file),
// `--vector` the AKA vector "RAND AUTN IK CK RES" for a RAND at an SQN.
//   wlan_sim_gateway --socket PATH [--sqn N]
//   wlan_sim_gateway --triplets RAND[,RAND...]
//   wlan_sim_gateway --vector RAND SQN
#include <openssl/rand.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hardware/modem/isim.h"

namespace {

std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char pair[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", p[i]);
    s += pair;
  }
  return s;
}

template <size_t N>
bool Unhex(const std::string& text, std::array<uint8_t, N>& out) {
  if (text.size() != 2 * N) return false;
  for (size_t i = 0; i < N; ++i) {
    unsigned v = 0;
    if (std::sscanf(text.c_str() + 2 * i, "%2x", &v) != 1) return false;
    out[i] = static_cast<uint8_t>(v);
  }
  return true;
}

std::array<uint8_t, 6> SqnBytes(uint64_t sqn) {
  std::array<uint8_t, 6> out{};
  for (int i = 5; i >= 0; --i, sqn >>= 8) out[static_cast<size_t>(i)] = static_cast<uint8_t>(sqn);
  return out;
}

uint64_t SqnValue(const std::array<uint8_t, 6>& b) {
  uint64_t v = 0;
  for (uint8_t x : b) v = v << 8 | x;
  return v;
}

struct Gateway {
  modem::IsimCard card;  // the subscriber's K and OPc
  uint64_t sqn = 32;     // the last SQN handed out

  std::string Sim(const std::string& imsi, int count) {
    std::string answer = "SIM-RESP-AUTH " + imsi;
    for (int i = 0; i < count && i < 3; ++i) {
      modem::Block16 rand;
      if (RAND_bytes(rand.data(), 16) != 1) return "SIM-RESP-AUTH " + imsi + " FAILURE";
      const auto t = modem::MilenageGsm(card.k, card.opc, rand);
      answer += " " + Hex(t.kc.data(), 8) + ":" + Hex(t.sres.data(), 4) + ":" + Hex(rand.data(), 16);
    }
    return answer;
  }

  // RAND AUTN IK CK RES in hexadecimal, for the SQN.
  std::string Vector(const modem::Block16& rand, uint64_t at) const {
    const std::array<uint8_t, 6> sqn_bytes = SqnBytes(at);
    const std::array<uint8_t, 2> amf = {0x80, 0x00};
    const auto m = modem::Milenage(card.k, card.opc, rand, sqn_bytes, amf);
    uint8_t autn[16];
    for (int i = 0; i < 6; ++i) autn[i] = sqn_bytes[static_cast<size_t>(i)] ^ m.ak[static_cast<size_t>(i)];
    std::memcpy(autn + 6, amf.data(), 2);
    std::memcpy(autn + 8, m.mac_a.data(), 8);
    return Hex(rand.data(), 16) + " " + Hex(autn, 16) + " " + Hex(m.ik.data(), 16) + " " + Hex(m.ck.data(), 16) + " " +
           Hex(m.res.data(), 8);
  }

  std::string Aka(const std::string& imsi) {
    modem::Block16 rand;
    if (RAND_bytes(rand.data(), 16) != 1) return "AKA-RESP-AUTH " + imsi + " FAILURE";
    ++sqn;
    std::printf("vector sqn=%llu\n", static_cast<unsigned long long>(sqn));
    return "AKA-RESP-AUTH " + imsi + " " + Vector(rand, sqn);
  }

  // The card's SQN from AUTS = (SQNms xor AK*) || MAC-S, checked by MAC-S with AMF 0.
  void Resynchronise(const std::string& auts_hex, const std::string& rand_hex) {
    std::array<uint8_t, 14> auts;
    modem::Block16 rand;
    if (!Unhex(auts_hex, auts) || !Unhex(rand_hex, rand)) {
      std::printf("auts refused: malformed\n");
      return;
    }
    const auto first = modem::Milenage(card.k, card.opc, rand, {}, {0, 0});
    std::array<uint8_t, 6> sqn_ms;
    for (size_t i = 0; i < 6; ++i) sqn_ms[i] = auts[i] ^ first.ak_s[i];
    const auto check = modem::Milenage(card.k, card.opc, rand, sqn_ms, {0, 0});
    if (std::memcmp(check.mac_s.data(), auts.data() + 6, 8) != 0) {
      std::printf("auts refused: MAC-S\n");
      return;
    }
    sqn = SqnValue(sqn_ms);
    std::printf("resynchronised sqn=%llu\n", static_cast<unsigned long long>(sqn));
  }

  std::optional<std::string> Handle(const std::string& request) {
    std::istringstream in(request);
    std::string command, imsi;
    in >> command >> imsi;
    if (command == "SIM-REQ-AUTH") {
      int count = 3;
      in >> count;
      return Sim(imsi, count);
    }
    if (command == "AKA-REQ-AUTH") return Aka(imsi);
    if (command == "AKA-AUTS") {
      std::string auts, rand;
      in >> auts >> rand;
      Resynchronise(auts, rand);
    }
    return std::nullopt;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  Gateway gateway;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--socket") {
      path = argv[i + 1];
    } else if (option == "--triplets") {
      std::istringstream list(argv[i + 1]);
      for (std::string hex; std::getline(list, hex, ',');) {
        modem::Block16 rand;
        if (!Unhex(hex, rand)) {
          std::fprintf(stderr, "wlan_sim_gateway: not a RAND: %s\n", hex.c_str());
          return 2;
        }
        const auto t = modem::MilenageGsm(gateway.card.k, gateway.card.opc, rand);
        std::printf("%s %s %s\n", hex.c_str(), Hex(t.sres.data(), 4).c_str(), Hex(t.kc.data(), 8).c_str());
      }
      return 0;
    } else if (option == "--vector" && i + 2 < argc) {
      modem::Block16 rand;
      if (!Unhex(argv[i + 1], rand)) return 2;
      std::printf("%s\n", gateway.Vector(rand, std::stoull(argv[i + 2])).c_str());
      return 0;
    } else if (option == "--sqn") {
      gateway.sqn = std::stoull(argv[i + 1]);
    } else {
      std::fprintf(stderr, "wlan_sim_gateway: unknown option %s\n", option.c_str());
      return 2;
    }
  }
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    std::fprintf(stderr, "usage: wlan_sim_gateway --socket PATH [--sqn N]\n");
    return 2;
  }
  const int s = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  ::unlink(path.c_str());
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
    std::perror("wlan_sim_gateway: bind");
    return 1;
  }
  std::printf("listening on %s\n", path.c_str());
  std::fflush(stdout);
  char buffer[1024];
  for (;;) {
    sockaddr_un from{};
    socklen_t from_length = sizeof from;
    const ssize_t n = ::recvfrom(s, buffer, sizeof buffer - 1, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n <= 0) continue;
    const std::string request(buffer, static_cast<size_t>(n));
    std::printf("request %s\n", request.c_str());
    if (auto answer = gateway.Handle(request)) {
      ::sendto(s, answer->data(), answer->size(), 0, reinterpret_cast<sockaddr*>(&from), from_length);
      std::printf("answered %s\n", answer->substr(0, answer->find(' ')).c_str());
    }
    std::fflush(stdout);
  }
}
