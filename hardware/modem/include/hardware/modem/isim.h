// The simulated modem's ISIM and packet-data contexts.
//
// ISIM: three files reached by +ISIMR (1 IMPI, 2 home domain: transparent; 3 IMPU: linear
// fixed), each value in the TLV form of the card (tag 0x80, length, value), with GET RESPONSE
// answered in the 15-byte GSM form (file size at bytes 2-3, structure at byte 13, record length
// at byte 14). +ISIMS answers whether the card is there. +ISIMA runs IMS AKA with Milenage over
// K and OPc: the SQN of the challenge is accepted when it lies above the highest accepted one and
// no further than the window; otherwise the card answers a synchronisation failure with AUTS. A
// wrong MAC is an error.
//
// Packet data: contexts defined with +CGDCONT, listed by +CGDCONT? and +CGACT?. A context is
// active while the packet-data call dialled for it is connected, or after +CGACT=1. An active
// context's address is the one the network gave, which this modem reports with its numbers in
// reverse order ("10.2.3.4" is listed as "4.3.2.10"); the phone turns them round.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace modem {

using Block16 = std::array<uint8_t, 16>;

struct IsimCard {
  bool present = true;
  std::string impi = "001010123456789@ims.mnc001.mcc001.3gppnetwork.org";
  std::string domain = "ims.mnc001.mcc001.3gppnetwork.org";
  std::string impu = "sip:001010123456789@ims.mnc001.mcc001.3gppnetwork.org";
  uint32_t impu_record_length = 64;
  // The subscriber key and operator variant of a published Milenage test set (not a secret).
  Block16 k = {0x46, 0x5b, 0x5c, 0xe8, 0xb1, 0x99, 0xb4, 0x9f,
               0xaa, 0x5f, 0x0a, 0x2e, 0xe2, 0x38, 0xa6, 0xbc};
  Block16 opc = {0xcd, 0x63, 0xcb, 0x71, 0x95, 0x4a, 0x9f, 0x4e,
                 0x48, 0xa5, 0x99, 0x4e, 0x37, 0xa0, 0x2b, 0xaf};
  uint64_t sqn_ms = 0;                // highest SQN accepted so far (48 bits)
  uint64_t sqn_window = 1ull << 28;   // how far above it a new SQN may lie
};

struct PdpContext {
  std::string type = "IP";
  std::string apn;
  std::string address;  // as the phone set it
  bool activated = false;
};

// A QoS profile as +CGQREQ/+CGQMIN hold it: precedence, delay, reliability, peak, mean.
using QosClasses = std::array<int, 5>;

struct PacketData {
  std::map<int, PdpContext> contexts = {{1, PdpContext{"IP", "internet", "", false}}};
  std::string network_address = "10.2.3.4";  // what the network gives an active context
  int dialled_context = 0;                    // context of the connected data call, 0 none
  std::map<int, QosClasses> requested_qos;
  std::map<int, QosClasses> minimum_qos;
  std::string mobile_class = "B";
  int sms_service = 1;  // +CGSMS: 1 circuit
  // A network-requested context waits for +CGANS; the last answer "accept,protocol,ids".
  std::string last_answer;
};

// Milenage (3GPP TS 35.206) over one challenge.
struct MilenageOutput {
  std::array<uint8_t, 8> mac_a;  // f1
  std::array<uint8_t, 8> mac_s;  // f1*
  std::array<uint8_t, 8> res;    // f2
  Block16 ck;                    // f3
  Block16 ik;                    // f4
  std::array<uint8_t, 6> ak;     // f5
  std::array<uint8_t, 6> ak_s;   // f5*
};
MilenageOutput Milenage(const Block16& k, const Block16& opc, const Block16& rand,
                        const std::array<uint8_t, 6>& sqn, const std::array<uint8_t, 2>& amf);
// OPc from OP.
Block16 MilenageOpc(const Block16& k, const Block16& op);
// A GSM triplet's SRES and Kc from Milenage by the c2 and c3 conversions (3GPP TS 33.102):
// SRES = RES's two halves xored, Kc = the four halves of CK and IK xored.
struct GsmTriplet {
  std::array<uint8_t, 4> sres;
  std::array<uint8_t, 8> kc;
};
GsmTriplet MilenageGsm(const Block16& k, const Block16& opc, const Block16& rand);

// The card's side of IMS AKA: the answer bytes (0xDB RES CK IK with their lengths, or 0xDC
// AUTS), or nothing when the MAC is wrong or the challenge is malformed. Raises `sqn_ms` when
// the challenge is accepted.
std::optional<std::string> IsimAuthenticate(IsimCard& card, const std::string& challenge);

}  // namespace modem
