// wlanhost: one 802.1X authentication over a wired interface, for a person or a test. It loads
// \Windows\Portguard.dll, makes the context, the identity and a link through the toolkit
// functions, prints and answers the link's records (status, frames to send, questions) from its
// command line, and carries the EAPOL frames on an AF_PACKET socket to the PAE group address.
// A synchronous link runs in this program's calls (YBSTK_LINK_Process when its timeout expires),
// an asynchronous one on a thread of its own (YBSTK_LINK_Thread). `--link port` drives a port
// object of its own instead and prints the method's keys (the link hands them to no host). It
// ends when the port is authorized (exit 0), held (exit 1) or the time is up (2).
// `--enroll CA.pem,CA.key` first makes a key in the device's key provider, has openssl certify it
// with that CA for client authentication and puts the certificate into MY as the identity's user
// certificate (EAP-TLS).
//   wlanhost --interface IF --user NAME [--password PW] [--types 4,26] [--inner-types 26] [--ttls-protocol 4]
//            [--answer 13=TEXT]...
//            [--link sync|async|port] [--enroll CA.pem,CA.key] [--pac-file PATH]
// EAP-FAST PACs (records 37 to 39) are kept by A-ID, in memory and, with --pac-file, in a file
// of lines "A-ID-hex PAC-hex PAC-Lifetime" read at the start and written at every new PAC. A new
// PAC for an A-ID replaces the one kept (the server's refresh); a PAC whose PAC-Lifetime (seconds
// since 1970, 0 for none) has passed is dropped at its look-up, so that the run provisions anew.
// EAP-SIM and EAP-AKA (records 32 to 36) run on a scripted card: the simulated modem's ISIM key
// and OPc with its Milenage, the GSM triplets by the c2 and c3 conversions; the permanent
// identity is --user. The pseudonyms, fast re-authentication identities and records the library
// hands over, and the card's highest accepted SQN, are kept in memory and, with --sim-file, in a
// file of lines "NAME VALUE" (pseudonym-T, reauth-id-T, reauth-T in hexadecimal for EAP type T,
// and sqn) read at the start and written at every change.
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/kernel.h"
#include "tools/cli/cli.h"
#include "hardware/modem/isim.h"
#include "tools/wlanhost/enroll.h"
#include "wlan/supplicant/api/toolkit.h"
#include "wlan/supplicant/api/trace.h"
#include "wlan/supplicant/eap/port_records.h"

namespace {

// Used as the Ethernet destination, as the socket address of a send and as the multicast
// membership, so that both directions agree on it.
constexpr uint8_t kPaeGroup[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x03};

// The toolkit's entry points, looked up by name in the loaded DLL. Taking each type from the
// toolkit's declaration keeps pointer and function in step at compile time. main gives up if one
// of them is missing, so the rest of the code calls them without a null check.
struct Exports {
  decltype(&YBSTK_Initialize) initialize;
  decltype(&YBSTK_Terminate) terminate;
  decltype(&YBSTK_SetTraceCallbackA) set_trace;
  decltype(&YBSTK_SetTraceLevel) set_level;
  decltype(&YBSTK_CreateContext) create_context;
  decltype(&YBSTK_CONTEXT_CreateIdentity) create_identity;
  decltype(&YBSTK_IDENTITY_SetUserNameA) set_user;
  decltype(&YBSTK_IDENTITY_SetPasswordA) set_password;
  decltype(&YBSTK_IDENTITY_SetEapTypes) set_types;
  decltype(&YBSTK_IDENTITY_SetPeapInnerEapTypes) set_peap_inner;
  decltype(&YBSTK_IDENTITY_SetTtlsInnerEapTypes) set_ttls_inner;
  decltype(&YBSTK_IDENTITY_SetTtlsInnerAuthProtocol) set_ttls_protocol;
  decltype(&YBSTK_IDENTITY_SetNoPasswordInGTC) set_no_password_in_gtc;
  decltype(&YBSTK_IDENTITY_SetEapTypeList) set_type_list;
  decltype(&YBSTK_IDENTITY_SetUserCertificate) set_user_certificate;
  decltype(&YBSTK_IDENTITY_Initialize) identity_initialize;
  decltype(&YBSTK_CONTEXT_Initialize) context_initialize;
  decltype(&YBSTK_AllocStringA) alloc_string;
  decltype(&YBSTK_Alloc) alloc;
  decltype(&YBSTK_Release) release;
  decltype(&YBSTK_CONTEXT_CreateLinkSynchronousA) create_sync;
  decltype(&YBSTK_CONTEXT_CreateLinkAsynchronousA) create_async;
  decltype(&YBSTK_LINK_SetCallbackA) link_callback;
  decltype(&YBSTK_LINK_Initialize) link_initialize;
  decltype(&YBSTK_LINK_SetIdentity) link_identity;
  decltype(&YBSTK_LINK_SetNetworkInfoA) link_network;
  decltype(&YBSTK_LINK_SetAuthStateMachineConstants) link_constants;
  decltype(&YBSTK_LINK_PortUp) link_up;
  decltype(&YBSTK_LINK_PortDown) link_down;
  decltype(&YBSTK_LINK_ReceiveEapol) link_receive;
  decltype(&YBSTK_LINK_Process) link_process;
  decltype(&YBSTK_LINK_Thread) link_thread;
  decltype(&YBSTK_LINK_Terminate) link_terminate;
};

// Looks up one export and casts it to the type of the field that receives it. A missing name is
// printed here, because the caller's own message does not say which one it was.
template <class F>
bool Resolve(HMODULE module, const char* name, F& out) {
  out = reinterpret_cast<F>(GetProcAddress(module, name));
  if (out == nullptr) std::fprintf(stderr, "wlanhost: Portguard has no %s\n", name);
  return out != nullptr;
}

// Everything a record handler needs, passed to the library as the callback's context. main fills
// it before a link or port starts; afterwards OnRecord alone changes the maps and the card, so
// they carry no lock. The three outcome fields are atomic because main polls them while an
// asynchronous link's thread writes them. The object has to outlive the link.
struct Host {
  int socket = -1;
  int ifindex = 0;
  uint8_t own_address[6] = {};
  std::map<uint32_t, std::string> answers;
  const Exports* exports = nullptr;
  // Written by the records (on the link's thread for an asynchronous link).
  std::atomic<uint32_t> last_state{0};
  std::atomic<bool> authorized{false};
  std::atomic<uint32_t> status_code{0};
  // EAP-FAST PACs by A-ID (hexadecimal) with their PAC-Lifetime, and the file they are kept in.
  struct Pac {
    // Kept and handed back byte for byte; nothing here parses it.
    std::vector<uint8_t> tlv;
    uint32_t lifetime = 0;
  };
  std::map<std::string, Pac> pacs;
  std::string pac_file;
  // EAP-SIM and EAP-AKA: the card, the permanent identity and what the library stored.
  modem::IsimCard card;
  std::string permanent_identity;
  // Keys join a kind and an EAP type, such as "pseudonym-18" or "reauth-23"; "sqn" stands alone.
  // Values are plain text, with the re-authentication records in hexadecimal.
  std::map<std::string, std::string> sim_store;
  std::string sim_file;
};

// The card holds the current SQN, so the "sqn" entry is refreshed from it before anything is
// written. The file is rewritten whole from the map, which drops erased names as well. Without a
// file name only the map is updated.
void SaveSimStore(Host& host) {
  host.sim_store["sqn"] = std::to_string(host.card.sqn_ms);
  if (host.sim_file.empty()) return;
  std::ofstream out(host.sim_file, std::ios::trunc);
  for (const auto& [name, value] : host.sim_store) out << name << ' ' << value << '\n';
}

// A file that cannot be opened reads as an empty one and gives true, so a first run may name a
// file that does not exist yet. Blank lines are skipped, text after the second field is ignored,
// and a repeated name keeps its last value. On a bad line the entries read before it stay in the
// map, but the caller ends the run.
bool LoadSimStore(Host& host, std::string& error) {
  std::ifstream in(host.sim_file);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::istringstream fields(line);
    std::string name, value;
    if (!(fields >> name)) continue;
    // The SQN is checked for digits here because std::stoull below throws on text that does not
    // begin with a number and quietly stops at a later letter: "12a" would pass as 12.
    if (!(fields >> value) || (name == "sqn" && value.find_first_not_of("0123456789") != std::string::npos)) {
      error = host.sim_file + " line " + std::to_string(number) + ": not \"NAME VALUE\"";
      return false;
    }
    host.sim_store[name] = value;
  }
  // Applied after the whole file is read, so the last "sqn" line counts. Without one the card
  // keeps its built-in value.
  if (auto it = host.sim_store.find("sqn"); it != host.sim_store.end()) host.card.sqn_ms = std::stoull(it->second);
  return true;
}

// These words are also the key prefixes in sim_store and its file: kind 2 with EAP type 23 is kept
// as "pseudonym-23". Changing a word would make entries in existing files unfindable. Any kind
// other than 2 and 3 is called "permanent".
const char* SimKind(uint32_t kind) { return kind == 2 ? "pseudonym" : kind == 3 ? "reauth-id" : "permanent"; }

// Two upper-case digits for each byte, so 0x0A gives "0A"; a length of zero gives an empty string.
// The PAC map is keyed by this text, which makes the upper case part of the key.
std::string Hex(const uint8_t* bytes, uint32_t length) {
  std::string text;
  char pair[3];
  for (uint32_t i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
    text += pair;
  }
  return text;
}

// The reverse of Hex, taking either case. An odd length or a character that is no hexadecimal
// digit gives nothing, while empty text gives an empty vector, so callers that need content test
// for that as well.
std::optional<std::vector<uint8_t>> Unhex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    // Both characters are tested first because std::stoul is more lenient: it would take "+5" as 5
    // and "5x" as 5. The cast to unsigned char is needed because isxdigit is undefined for
    // negative values.
    if (!std::isxdigit(static_cast<unsigned char>(text[i])) || !std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// False, with the line named, when the file holds a line that is not "A-ID PAC [lifetime]".
bool LoadPacs(Host& host, std::string& error) {
  // As with the SIM file, one that cannot be opened counts as empty, so the first run can start
  // without it.
  std::ifstream in(host.pac_file);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::istringstream fields(line);
    // A line without a third field keeps this "0", since an extraction that finds the end of the
    // line leaves the string untouched.
    std::string a_id, tlv, lifetime = "0";
    if (!(fields >> a_id)) continue;
    fields >> tlv >> lifetime;
    auto pac = Unhex(tlv);
    // The order of the tests matters: at most ten digits always fit std::stoull, so it cannot
    // throw, and only then is the value compared. 4294967295 is accepted, 4294967296 and
    // 9999999999 are refused.
    const bool digits = !lifetime.empty() && lifetime.size() <= 10 &&
                        lifetime.find_first_not_of("0123456789") == std::string::npos && std::stoull(lifetime) <= UINT32_MAX;
    // An A-ID alone on its line ends here too, because its missing PAC decodes to an empty vector.
    if (!Unhex(a_id) || !pac || pac->empty() || !digits) {
      error = host.pac_file + " line " + std::to_string(number) + ": not \"A-ID-hex PAC-hex [PAC-Lifetime]\"";
      return false;
    }
    // The A-ID is stored as the file spells it, while look-ups use the upper-case text from Hex,
    // so a file written by hand needs upper case for its PACs to be found.
    host.pacs[a_id] = {std::move(*pac), static_cast<uint32_t>(std::stoul(lifetime))};
  }
  return true;
}

// Rewrites the whole file from the map, with the lifetime always written, even when it is 0.
// Callers test that a file name is set before they call.
void SavePacs(const Host& host) {
  std::ofstream out(host.pac_file, std::ios::trunc);
  for (const auto& [a_id, pac] : host.pacs) {
    out << a_id << ' ' << Hex(pac.tlv.data(), static_cast<uint32_t>(pac.tlv.size())) << ' ' << pac.lifetime << '\n';
  }
}

// Turns a null pointer into an empty string, since neither std::string nor printf's %s may be
// given one. It takes a void pointer so that the records' string fields need no cast at each call.
std::string Text(const void* p) { return p == nullptr ? std::string() : std::string(static_cast<const char*>(p)); }

// The socket is a raw one, so the Ethernet header is built here: 6 bytes destination, 6 bytes
// source and 2 bytes type, 14 in all. A 4-byte EAPOL-Start therefore leaves as 18 bytes. A failed
// send is printed and the run goes on.
void SendFrame(Host& host, const uint8_t* frame, uint32_t length) {
  std::vector<uint8_t> packet(14 + length);
  std::memcpy(packet.data(), kPaeGroup, 6);
  std::memcpy(packet.data() + 6, host.own_address, 6);
  // EtherType 0x888E, EAPOL, in network byte order.
  packet[12] = 0x88;
  packet[13] = 0x8E;
  std::memcpy(packet.data() + 14, frame, length);
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_protocol = htons(ETH_P_PAE);
  to.sll_ifindex = host.ifindex;
  to.sll_halen = 6;
  std::memcpy(to.sll_addr, kPaeGroup, 6);
  if (::sendto(host.socket, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
    std::perror("wlanhost: sendto");
  }
}

// Receives every record of the link or port; the context is the Host given when the callback was
// set. The type picks the structure that the record is read as, and an answer is written into that
// same structure before returning. Buffers for answers come from the toolkit's allocator, not from
// this program's own. Each case adds its fields to the output begun here, and the common end
// closes the line.
void OnRecord(uintptr_t context, YbSuppCallbackRecord* record) {
  auto& host = *reinterpret_cast<Host*>(context);
  std::printf("record type=%u length=%u", record->type, record->length);
  switch (record->type) {
    case 2: {
      auto* s = reinterpret_cast<YbRecordStatus*>(record);
      std::printf(" state=%u authorized=%u no_authenticator=%u code=0x%08X suite=%d method=\"%s\" request=\"%s\" "
                  "notification=\"%s\"",
                  s->state, s->authorized, s->no_authenticator, s->status_code, s->cipher_suite,
                  Text(s->method_description).c_str(), Text(s->identity_request).c_str(),
                  Text(s->notification).c_str());
      // Keep this order. If the state were stored first, main could meet the authenticated state
      // beside an outdated authorized flag or status code while an asynchronous link's thread is
      // still in this case.
      host.status_code = s->status_code;
      host.authorized = s->authorized != 0;
      host.last_state = s->state;
      break;
    }
    case 8: {
      auto* t = reinterpret_cast<YbRecordTransmit*>(record);
      std::printf(" frame_length=%u", t->length);
      // Sent before the callback returns, so the frame is needed no longer than the record itself.
      SendFrame(host, t->frame, t->length);
      break;
    }
    case 11:
    case 13:
    case 12: {
      auto it = host.answers.find(record->type);
      // Without an --answer for this type the record goes back as it came.
      if (it == host.answers.end()) {
        std::printf(" unanswered");
        break;
      }
      std::printf(" answered");
      if (record->type == 11) {
        host.exports->alloc_string(it->second.c_str(), reinterpret_cast<char**>(&reinterpret_cast<YbRecordString*>(record)->answer));
      } else if (record->type == 13) {
        auto* r = reinterpret_cast<YbRecordResponseData*>(record);
        std::printf(" prompt=\"%s\"", Text(r->prompt).c_str());
        void* block = nullptr;
        // The answer is handed over as bytes with a length, without a terminating zero, unlike the
        // strings of types 11 and 12.
        host.exports->alloc(static_cast<uint32_t>(it->second.size()), &block);
        if (block != nullptr) std::memcpy(block, it->second.data(), it->second.size());
        r->data = static_cast<uint8_t*>(block);
        r->length = static_cast<uint32_t>(it->second.size());
      } else {
        auto* r = reinterpret_cast<YbRecordCredentials*>(record);
        // The text before the first comma becomes user_name and the rest password: "a,b,c" gives
        // "a" and "b,c". Without a comma substr takes the whole text, and the password is an empty
        // string rather than null.
        const auto comma = it->second.find(',');
        host.exports->alloc_string(it->second.substr(0, comma).c_str(), reinterpret_cast<char**>(&r->user_name));
        host.exports->alloc_string(comma == std::string::npos ? "" : it->second.substr(comma + 1).c_str(),
                                   reinterpret_cast<char**>(&r->password));
      }
      break;
    }
    case 37: {
      auto* r = reinterpret_cast<YbRecordPacStore*>(record);
      const std::string a_id = Hex(r->a_id, r->a_id_length);
      std::printf(" user=\"%s\" a_id_info=\"%s\" a_id=%s pac_length=%u lifetime=%u", Text(r->user_name).c_str(),
                  Text(r->a_id_info).c_str(), a_id.c_str(), r->pac_length, r->lifetime);
      // Copied out of the record into the map, under the same key that a later look-up builds from
      // the server's A-ID.
      host.pacs[a_id] = {std::vector<uint8_t>(r->pac, r->pac + r->pac_length), r->lifetime};
      if (!host.pac_file.empty()) SavePacs(host);
      break;
    }
    case 38: {
      auto* r = reinterpret_cast<YbRecordPacLookUp*>(record);
      const std::string a_id = Hex(r->a_id, r->a_id_length);
      std::printf(" user=\"%s\" a_id_info=\"%s\" a_id=%s", Text(r->user_name).c_str(), Text(r->a_id_info).c_str(),
                  a_id.c_str());
      // Set before the search, so a miss is marked as answered as well; it then leaves the PAC
      // fields as they came in.
      r->answered = 1;
      auto it = host.pacs.find(a_id);
      // A lifetime of 0 is passed over by the first test. A PAC counts as expired from the very
      // second of its lifetime, as the comparison includes equality.
      if (it != host.pacs.end() && it->second.lifetime != 0 &&
          static_cast<std::time_t>(it->second.lifetime) <= std::time(nullptr)) {
        std::printf(" expired=%u", it->second.lifetime);
        host.pacs.erase(it);
        // The erase made the iterator invalid, and the test below reads it again; the end iterator
        // turns the expired entry into an ordinary miss.
        it = host.pacs.end();
        if (!host.pac_file.empty()) SavePacs(host);
      }
      if (it != host.pacs.end() && !it->second.tlv.empty()) {
        const auto& tlv = it->second.tlv;
        void* block = nullptr;
        host.exports->alloc(static_cast<uint32_t>(tlv.size()), &block);
        if (block != nullptr) {
          std::memcpy(block, tlv.data(), tlv.size());
          r->pac = static_cast<uint8_t*>(block);
          r->pac_length = static_cast<uint32_t>(tlv.size());
        }
      }
      std::printf(" found=%u", r->pac_length);
      break;
    }
    case 39: {
      auto* r = reinterpret_cast<YbRecordPacResult*>(record);
      const std::string a_id = Hex(r->a_id, r->a_id_length);
      std::printf(" status=0x%08X user=\"%s\" a_id_info=\"%s\" a_id=%s pac_length=%u", r->status,
                  Text(r->user_name).c_str(), Text(r->a_id_info).c_str(), a_id.c_str(), r->pac_length);
      // A PAC that failed is forgotten.
      if (r->status != 0) {
        host.pacs.erase(a_id);
        if (!host.pac_file.empty()) SavePacs(host);
      }
      break;
    }
    case 32: {
      auto* r = reinterpret_cast<YbRecordSimIdentity*>(record);
      std::string identity;
      // Kind 1 is always the --user name. Other kinds are searched in sim_store, for example as
      // "reauth-id-18", and one that is not there leaves the record's identity as it came.
      if (r->kind == 1) {
        identity = host.permanent_identity;
      } else if (auto it = host.sim_store.find(std::string(SimKind(r->kind)) + "-" + std::to_string(r->eap_type));
                 it != host.sim_store.end()) {
        identity = it->second;
      }
      std::printf(" eap_type=%u kind=%s identity=\"%s\"", r->eap_type, SimKind(r->kind), identity.c_str());
      if (!identity.empty()) {
        char* answer = nullptr;
        host.exports->alloc_string(identity.c_str(), &answer);
        r->identity = answer;
      }
      break;
    }
    case 33: {
      auto* r = reinterpret_cast<YbRecordSimAlgorithm*>(record);
      std::vector<uint8_t> result;
      // EAP-SIM sends its RANDs one after the other, 16 bytes each. Every one yields 4 bytes of
      // SRES and 8 of Kc, in request order, so three RANDs (48 bytes) give 36 bytes. A length that
      // is no multiple of 16 runs no algorithm and leaves the result empty.
      if (r->eap_type == 18 && r->request_length % 16 == 0) {
        for (uint32_t i = 0; i < r->request_length; i += 16) {
          modem::Block16 rand;
          std::memcpy(rand.data(), r->request + i, 16);
          const auto t = modem::MilenageGsm(host.card.k, host.card.opc, rand);
          result.insert(result.end(), t.sres.begin(), t.sres.end());
          result.insert(result.end(), t.kc.begin(), t.kc.end());
        }
      } else if (r->eap_type == 23 && r->request_length == 32) {
        // The ISIM's own AKA: RAND and AUTN with their lengths; 0xDB RES CK IK, or 0xDC AUTS.
        std::string challenge(1, '\x10');
        // Builds 34 bytes: a length byte of 16, RAND, another length byte of 16, AUTN. The test
        // for exactly 32 bytes above makes both reads of the request stay inside it.
        challenge.append(reinterpret_cast<const char*>(r->request), 16);
        challenge.push_back('\x10');
        challenge.append(reinterpret_cast<const char*>(r->request + 16), 16);
        const auto answer = modem::IsimAuthenticate(host.card, challenge);
        // No answer and a synchronisation failure get different status values; only the second
        // also returns data, the AUTS.
        if (!answer) {
          r->status = 0x14002;
        } else if (static_cast<uint8_t>((*answer)[0]) == 0xDC) {
          r->status = 0x14001;
          // Skips the tag and the length byte.
          result.assign(answer->begin() + 2, answer->end());
        } else {
          // The answer is read at fixed places: tag and length at 0 and 1, RES at 2 to 9, CK at 11
          // to 26, IK at 28 to 43, with a length byte before CK and IK. The three parts make 40
          // bytes, which the resize fills up with zeros to 48.
          result.assign(answer->begin() + 2, answer->begin() + 10);
          result.insert(result.end(), answer->begin() + 11, answer->begin() + 27);
          result.insert(result.end(), answer->begin() + 28, answer->begin() + 44);
          result.resize(48, 0);
        }
        // Saved after every AKA run, whatever its outcome, so that the card's SQN in the store and
        // the file follows the one in memory. The GSM branch needs no save, as it passes only the
        // key, OPc and RAND to its algorithm.
        SaveSimStore(host);
      }
      // Lengths, status and SQN only: the result itself holds session keys and is not printed.
      std::printf(" eap_type=%u request_length=%u result_length=%zu status=0x%08X sqn=%llu", r->eap_type,
                  r->request_length, result.size(), r->status, static_cast<unsigned long long>(host.card.sqn_ms));
      if (!result.empty()) {
        void* block = nullptr;
        host.exports->alloc(static_cast<uint32_t>(result.size()), &block);
        if (block != nullptr) {
          std::memcpy(block, result.data(), result.size());
          r->result = static_cast<uint8_t*>(block);
          r->result_length = static_cast<uint32_t>(result.size());
        }
      }
      break;
    }
    case 34: {
      auto* r = reinterpret_cast<YbRecordSimReauthGet*>(record);
      auto it = host.sim_store.find("reauth-" + std::to_string(r->eap_type));
      // Stored text that is not valid hexadecimal is treated like a missing record, and found=0 is
      // printed for both.
      const auto bytes = it == host.sim_store.end() ? std::nullopt : Unhex(it->second);
      std::printf(" eap_type=%u found=%zu", r->eap_type, bytes ? bytes->size() : 0);
      if (bytes && !bytes->empty()) {
        // The counter is the first two bytes, high byte first: 00 05 prints 5. A record too short
        // to hold it prints 0.
        std::printf(" counter=%u", bytes->size() >= 2 ? ((*bytes)[0] << 8 | (*bytes)[1]) : 0);
        void* block = nullptr;
        host.exports->alloc(static_cast<uint32_t>(bytes->size()), &block);
        if (block != nullptr) {
          std::memcpy(block, bytes->data(), bytes->size());
          r->record = static_cast<uint8_t*>(block);
          r->record_length = static_cast<uint32_t>(bytes->size());
        }
      }
      break;
    }
    case 35: {
      auto* r = reinterpret_cast<YbRecordSimStoreIdentity*>(record);
      const std::string name = std::string(SimKind(r->kind)) + "-" + std::to_string(r->eap_type);
      std::printf(" eap_type=%u kind=%s identity=\"%s\"", r->eap_type, SimKind(r->kind), Text(r->identity).c_str());
      // A null identity is the request to forget the stored one, which is different from storing
      // an empty string. Either way the file is brought up to date below.
      if (r->identity != nullptr) {
        host.sim_store[name] = Text(r->identity);
      } else {
        host.sim_store.erase(name);
      }
      SaveSimStore(host);
      break;
    }
    case 36: {
      auto* r = reinterpret_cast<YbRecordSimStoreReauth*>(record);
      // The record's keys stay out of the output: its counter only.
      std::printf(" eap_type=%u length=%u counter=%u", r->eap_type, r->record_length,
                  r->record_length >= 2 ? (r->record[0] << 8 | r->record[1]) : 0);
      // The record is binary, so it is kept in hexadecimal to fit the file's fields, which end at
      // white space. A newer one replaces the older for the same EAP type.
      host.sim_store["reauth-" + std::to_string(r->eap_type)] = Hex(r->record, r->record_length);
      SaveSimStore(host);
      break;
    }
    case 14: {
      auto it = host.answers.find(14);
      // Only an explicit --answer 14 changes the trust value; otherwise the one in the record
      // stands.
      if (it != host.answers.end()) reinterpret_cast<YbRecordServerChain*>(record)->trust = std::stoul(it->second);
      break;
    }
    default:
      break;
  }
  std::printf("\n");
  // Output to a pipe or file is buffered in blocks, so without the flush a test that waits for a
  // record would see it late.
  std::fflush(stdout);
}

// The data block follows the text in hexadecimal, so that a test can look for secrets in it.
void OnTrace(uint32_t level, uint32_t category, const char* text, const void* data, uint32_t length) {
  // Traces go to standard error, which leaves the records on standard output undisturbed.
  std::fprintf(stderr, "trace %u/%u %s", level, category, text);
  if (data == nullptr || length == 0) return;
  std::fprintf(stderr, "trace data ");
  for (uint32_t i = 0; i < length; ++i) std::fprintf(stderr, "%02X", static_cast<const uint8_t*>(data)[i]);
  std::fprintf(stderr, "\n");
}

}  // namespace

// Reads the options and the kept PAC and SIM files, binds the DLL's functions, sets up context and
// identity, opens the packet socket and then drives either a port object or a link until
// concluded() reports an outcome or the deadline passes. The teardown runs after that, and the
// result printed near the end is also the exit code. Failures during the setup leave through
// app.Fail instead.
int main(int argc, char** argv) {
  tools::cli::App app("wlanhost", "One 802.1X authentication over a wired interface, printing every record.");
  std::string interface, user, password, types_text = "4", inner_types_text;
  std::vector<std::string> answers;
  std::string link_kind = "sync";
  uint32_t timeout_ms = 30000, trace_level = 0, no_password_in_gtc = 1;
  app.Parser().add_option("--interface", interface, "Network interface to authenticate on")->required();
  app.Parser().add_option("--user", user, "User name of the identity")->required();
  app.Parser().add_option("--password", password, "Password of the identity (none: the host is asked)");
  app.Parser().add_option("--types", types_text, "EAP types the identity allows, in order (4,6,17,26)");
  app.Parser().add_option("--inner-types", inner_types_text, "EAP types inside the PEAP, TTLS and FAST tunnels (26)");
  std::string pac_file;
  app.Parser().add_option("--pac-file", pac_file, "File that keeps the EAP-FAST PACs between runs");
  std::string sim_file;
  app.Parser().add_option("--sim-file", sim_file,
                          "File that keeps the EAP-SIM/AKA pseudonyms, re-authentication records and the card's SQN");
  // -1 stands for "not given", because 0 is a valid SQN. The option accepts 48 bits, the size of
  // an SQN in AKA.
  int64_t card_sqn = -1;
  app.Parser()
      .add_option("--card-sqn", card_sqn, "The card's highest accepted SQN to start from (EAP-AKA)")
      ->check(CLI::Range(int64_t{0}, int64_t{0xFFFFFFFFFFFF}));
  uint32_t ttls_protocol = 0;
  app.Parser().add_option("--ttls-protocol", ttls_protocol,
                          "TTLS inner authentication: 1 PAP, 2 CHAP, 3 MS-CHAP, 4 MS-CHAP-V2, 6 EAP, 7 PAP token");
  app.Parser().add_option("--answer", answers, "Answer to a record type: 11=TEXT, 13=TEXT, 12=OLD,NEW, 14=TRUST");
  app.Parser().add_option("--gtc-password", no_password_in_gtc, "0: GTC may answer with the stored password");
  app.Parser()
      .add_option("--link", link_kind, "sync or async: a link of the library; port: a port object driven here")
      ->check(CLI::IsMember({"sync", "async", "port"}));
  std::string enroll;
  app.Parser().add_option("--enroll", enroll, "CA.pem,CA.key: a user certificate for EAP-TLS, made and stored in MY");
  app.Parser().add_option("--trace", trace_level, "Trace level (0-4) on standard error");
  uint32_t start_period_ms = 30000;
  app.Parser()
      .add_option("--start-period-ms", start_period_ms, "Time between EAPOL-Starts (an authenticator that drops the "
                                                        "station after a failure misses the first one)")
      ->check(CLI::Range(1u, 600000u));
  app.Parser().add_option("--timeout-ms", timeout_ms, "Longest time for the authentication")->check(CLI::Range(1u, 600000u));
  if (auto code = app.Parse(argc, argv)) return *code;

  Host host;
  host.pac_file = pac_file;
  if (std::string error; !pac_file.empty() && !LoadPacs(host, error)) return app.Fail(error);
  host.permanent_identity = user;
  host.sim_file = sim_file;
  if (std::string error; !sim_file.empty() && !LoadSimStore(host, error)) return app.Fail(error);
  // Comes after the file is loaded, so the command line overrides the SQN kept there.
  if (card_sqn >= 0) host.card.sqn_ms = static_cast<uint64_t>(card_sqn);
  for (const auto& a : answers) {
    // Split at the first equals sign, so the text may contain more of them: "13=a=b" answers type
    // 13 with "a=b". A repeated type keeps the last text.
    const auto eq = a.find('=');
    if (eq == std::string::npos) return app.Fail("--answer takes TYPE=TEXT");
    host.answers[static_cast<uint32_t>(std::stoul(a.substr(0, eq)))] = a.substr(eq + 1);
  }
  // Turns "4,26" into {4, 26}: the first comma is at 1, so "4" is taken and p becomes 2; no
  // further comma is found, the end at 4 is used, "26" is taken and p becomes 5, which ends the
  // loop. Empty text gives an empty list.
  auto type_list = [](const std::string& text) {
    std::vector<uint32_t> list;
    for (size_t p = 0; p < text.size();) {
      const size_t comma = std::min(text.find(',', p), text.size());
      list.push_back(static_cast<uint32_t>(std::stoul(text.substr(p, comma - p))));
      p = comma + 1;
    }
    return list;
  };
  const std::vector<uint32_t> types = type_list(types_text), inner_types = type_list(inner_types_text);

  HMODULE module = LoadLibrary(u"Portguard.dll");
  if (module == nullptr) return app.Fail("cannot load \\Windows\\Portguard.dll");
  Exports x{};
  // The chain stops at the first name that is missing, so one run reports one name.
  if (!Resolve(module, "YBSTK_Initialize", x.initialize) || !Resolve(module, "YBSTK_Terminate", x.terminate) ||
      !Resolve(module, "YBSTK_SetTraceCallbackA", x.set_trace) || !Resolve(module, "YBSTK_SetTraceLevel", x.set_level) ||
      !Resolve(module, "YBSTK_CreateContext", x.create_context) ||
      !Resolve(module, "YBSTK_CONTEXT_CreateIdentity", x.create_identity) ||
      !Resolve(module, "YBSTK_IDENTITY_SetUserNameA", x.set_user) ||
      !Resolve(module, "YBSTK_IDENTITY_SetPasswordA", x.set_password) ||
      !Resolve(module, "YBSTK_IDENTITY_SetEapTypes", x.set_types) ||
      !Resolve(module, "YBSTK_IDENTITY_SetPeapInnerEapTypes", x.set_peap_inner) ||
      !Resolve(module, "YBSTK_IDENTITY_SetTtlsInnerEapTypes", x.set_ttls_inner) ||
      !Resolve(module, "YBSTK_IDENTITY_SetTtlsInnerAuthProtocol", x.set_ttls_protocol) ||
      !Resolve(module, "YBSTK_IDENTITY_SetNoPasswordInGTC", x.set_no_password_in_gtc) ||
      !Resolve(module, "YBSTK_IDENTITY_SetEapTypeList", x.set_type_list) ||
      !Resolve(module, "YBSTK_IDENTITY_SetUserCertificate", x.set_user_certificate) ||
      !Resolve(module, "YBSTK_IDENTITY_Initialize", x.identity_initialize) ||
      !Resolve(module, "YBSTK_CONTEXT_Initialize", x.context_initialize) ||
      !Resolve(module, "YBSTK_AllocStringA", x.alloc_string) || !Resolve(module, "YBSTK_Alloc", x.alloc) ||
      !Resolve(module, "YBSTK_Release", x.release) ||
      !Resolve(module, "YBSTK_CONTEXT_CreateLinkSynchronousA", x.create_sync) ||
      !Resolve(module, "YBSTK_CONTEXT_CreateLinkAsynchronousA", x.create_async) ||
      !Resolve(module, "YBSTK_LINK_SetCallbackA", x.link_callback) ||
      !Resolve(module, "YBSTK_LINK_Initialize", x.link_initialize) ||
      !Resolve(module, "YBSTK_LINK_SetIdentity", x.link_identity) ||
      !Resolve(module, "YBSTK_LINK_SetNetworkInfoA", x.link_network) ||
      !Resolve(module, "YBSTK_LINK_SetAuthStateMachineConstants", x.link_constants) ||
      !Resolve(module, "YBSTK_LINK_PortUp", x.link_up) || !Resolve(module, "YBSTK_LINK_PortDown", x.link_down) ||
      !Resolve(module, "YBSTK_LINK_ReceiveEapol", x.link_receive) ||
      !Resolve(module, "YBSTK_LINK_Process", x.link_process) ||
      !Resolve(module, "YBSTK_LINK_Thread", x.link_thread) ||
      !Resolve(module, "YBSTK_LINK_Terminate", x.link_terminate)) {
    return app.Fail("Portguard lacks toolkit functions");
  }
  // OnRecord allocates its answers through this pointer, so it is set before a link or port can
  // deliver a record.
  host.exports = &x;
  if (x.initialize() != 1) return app.Fail("YBSTK_Initialize failed");
  if (trace_level != 0) {
    x.set_trace(&OnTrace);
    x.set_level(static_cast<int32_t>(trace_level));
    // The port object runs from this program's own copy of the library, with its own settings.
    ybSetTraceCallbackA(&OnTrace);
    ybSetTraceLevel(static_cast<int32_t>(trace_level));
  }
  ybrelonSuppContext* context = nullptr;
  x.create_context(&context);
  if (context == nullptr) return app.Fail("no supplicant context");
  ybrelonSuppIdentity* identity = nullptr;
  x.create_identity(context, &identity);
  // The identity is configured between its creation and identity_initialize further down; the
  // enrolled certificate also has to be set within that span.
  x.set_user(identity, user.c_str());
  // An empty password is not set at all, which leaves the library to ask for one through a record.
  if (!password.empty()) x.set_password(identity, password.c_str());
  x.set_types(identity, types.data(), static_cast<uint32_t>(types.size()));
  if (ttls_protocol != 0) x.set_ttls_protocol(identity, ttls_protocol);
  if (!inner_types.empty()) {
    x.set_peap_inner(identity, inner_types.data(), static_cast<uint32_t>(inner_types.size()));
    x.set_ttls_inner(identity, inner_types.data(), static_cast<uint32_t>(inner_types.size()));
    // 43 is EAP-FAST, whose inner types go through the general setter by type number, while PEAP
    // and TTLS have setters of their own.
    x.set_type_list(identity, 43, inner_types.data(), static_cast<uint32_t>(inner_types.size()));
  }
  x.set_no_password_in_gtc(identity, 0, no_password_in_gtc);
  x.set_no_password_in_gtc(identity, 43, no_password_in_gtc);
  x.context_initialize(context);
  if (!enroll.empty()) {
    const auto hash = EnrollUserCertificate(user, enroll);
    if (!hash) return app.Fail("cannot enroll a user certificate with " + enroll);
    // Only a pointer is passed, without a length; the vector always holds the 20 bytes of a SHA-1
    // hash.
    x.set_user_certificate(identity, hash->data());
  }
  x.identity_initialize(identity);

  // The protocol limits the socket to EAPOL frames and is given in network byte order. Opening a
  // packet socket on Linux needs CAP_NET_RAW, so an ordinary user ends here.
  host.socket = ::socket(AF_PACKET, SOCK_RAW, htons(ETH_P_PAE));
  if (host.socket < 0) return app.Fail(std::string("AF_PACKET socket: ") + std::strerror(errno));
  ifreq request{};
  std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", interface.c_str());
  if (::ioctl(host.socket, SIOCGIFINDEX, &request) < 0) return app.Fail("no interface " + interface);
  // The index is copied out before the next ioctl because it shares a union with the hardware
  // address in ifreq. The interface name lies outside that union and serves both calls.
  host.ifindex = request.ifr_ifindex;
  if (::ioctl(host.socket, SIOCGIFHWADDR, &request) < 0) return app.Fail("no address of " + interface);
  std::memcpy(host.own_address, request.ifr_hwaddr.sa_data, 6);
  // Without the bind the socket would deliver EAPOL frames from every interface of the machine.
  sockaddr_ll bind_to{};
  bind_to.sll_family = AF_PACKET;
  bind_to.sll_protocol = htons(ETH_P_PAE);
  bind_to.sll_ifindex = host.ifindex;
  if (::bind(host.socket, reinterpret_cast<sockaddr*>(&bind_to), sizeof bind_to) < 0) return app.Fail("bind failed");
  // Asks the interface to accept frames sent to the PAE group, which it may otherwise filter out
  // as a multicast nobody has joined.
  packet_mreq membership{};
  membership.mr_ifindex = host.ifindex;
  membership.mr_type = PACKET_MR_MULTICAST;
  membership.mr_alen = 6;
  std::memcpy(membership.mr_address, kPaeGroup, 6);
  ::setsockopt(host.socket, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &membership, sizeof membership);

  using Clock = std::chrono::steady_clock;
  // Counted from here, so loading the DLL and enrolling a certificate take nothing from
  // --timeout-ms. The steady clock keeps the limit unaffected by changes of the system time.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // 2 means both "still open" and "time is up": it stays as the exit code when concluded() never
  // changes it.
  int result = 2;
  uint32_t final_code = 0;
  // The outcome and its status code, kept before the port goes down (which reports again).
  auto concluded = [&] {
    if (result != 2) return true;
    // The state first: a record writes it last, so the code read after it is at least as new.
    const uint32_t state = host.last_state;
    const bool authorized = host.authorized;
    final_code = host.status_code;
    // The state alone is not enough for success, the port must be reported as authorized too;
    // until then the loop goes on. The status code above is taken at every call, so a timeout also
    // prints the latest one.
    if (state == kPaeAuthenticated && authorized) result = 0;
    if (state == kPaeHeld) result = 1;
    return result != 2;
  };
  // One received EAPOL frame (after its Ethernet header) from the authenticator, or none.
  auto receive = [&](uint32_t wait, std::vector<uint8_t>& frame) {
    frame.clear();
    pollfd fd{host.socket, POLLIN, 0};
    // A timeout, an interrupted wait and an error all count as no frame; the callers' loops come
    // round again.
    if (::poll(&fd, 1, static_cast<int>(wait)) <= 0) return false;
    uint8_t buffer[2048];
    const ssize_t n = ::recv(host.socket, buffer, sizeof buffer, 0);
    // 18 bytes are the Ethernet header and the 4-byte EAPOL header, so a caller may read the first
    // four bytes of a returned frame unchecked. A packet socket can also deliver what this machine
    // sends, hence the test of the source address at offset 6.
    if (n < 18 || std::memcmp(buffer + 6, host.own_address, 6) == 0) return false;
    frame.assign(buffer + 14, buffer + n);
    return true;
  };
  // A fixture's authenticator is there from the start: the first EAPOL-Start goes out at once.
  ybPaeConstants constants;
  constants.first_start_delay = 1;
  constants.start_period = start_period_ms;
  std::vector<uint8_t> frame;
  uint8_t keys[64] = {};
  // Set in the port branch only, so the link kinds print no key line.
  bool have_keys = false, short_key = false;

  if (link_kind == "port") {
    // The owner passes the port's records to the same OnRecord as a link does. It is declared
    // before the port, which holds its address, and is therefore destroyed after it.
    ybPortRecordOwner owner({&OnRecord, reinterpret_cast<uintptr_t>(&host), &host, false});
    ybrelonSuppAuth port(&owner);
    port.SetIdentity(identity);
    port.SetConstants(constants);
    port.SetPortEnabled(true);
    auto last = Clock::now();
    while (Clock::now() < deadline && !concluded()) {
      uint32_t wait = 200;
      port.GetNextTimeout(&wait);
      const bool got = receive(wait, frame);
      const auto now = Clock::now();
      // The time spent waiting is charged to the timers before the frame is handed in, and Step
      // then runs once per turn, with or without a frame.
      port.ElapseTimers(static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count()));
      last = now;
      // EAPOL: version, type, body length, body.
      if (got && frame[1] == 0) {
        // The length comes from the header, high byte first, and not from the frame's size,
        // because short Ethernet frames are padded: 00 05 passes 5 bytes on even if 46 arrived. A
        // length that reaches past the received bytes drops the frame.
        const uint32_t body = static_cast<uint32_t>(frame[2] << 8 | frame[3]);
        if (4 + body <= frame.size()) {
          // Follows the authenticator's version up to 2: a frame of version 1 sets 1, one of
          // version 3 sets 2.
          port.SetEapolVersion(std::min<uint32_t>(2, frame[0]));
          port.ReceiveEap(frame.data() + 4, body);
        }
      }
      port.Step();
    }
    // The loop can end on the deadline just after its last Step brought the outcome, so it is
    // looked at once more while the port is still up.
    concluded();
    // Fetched after success only, and before the port is disabled below.
    have_keys = result == 0 && port.GetMasterKeys(keys, &short_key);
    port.SetPortEnabled(false);
    port.SetIdentity(nullptr);
  } else {
    const bool async = link_kind == "async";
    ybSuppLink* link = nullptr;
    (async ? x.create_async : x.create_sync)(context, &link);
    if (link == nullptr) return app.Fail("no link");
    // Set before the link is initialised and before its thread starts, so that records have a
    // receiver from the beginning.
    x.link_callback(link, &OnRecord, reinterpret_cast<uintptr_t>(&host));
    x.link_initialize(link);
    std::thread loop;
    // The thread uses the link and the function table by reference; both stay valid until it is
    // joined below.
    if (async) loop = std::thread([&] { x.link_thread(link); });
    x.link_identity(link, identity);
    YBSTK_NETWORK_INFO network{};
    network.length = sizeof network;
    // A wired 802.1X port: no keys follow, so the link opens the port at the authentication.
    network.ieee8021x_enabled = 1;
    std::memcpy(network.own_address, host.own_address, 6);
    x.link_network(link, &network);
    // The first field is the structure's own size. The others are given by position, so their
    // order must match the declaration; apart from the two values set above they are the defaults
    // of ybPaeConstants.
    const YBSTK_AUTH_SM_CONSTANTS record = {sizeof record,
                                            constants.auth_period,
                                            constants.held_period,
                                            constants.start_period,
                                            constants.first_start_delay,
                                            constants.max_start,
                                            constants.open_after_max_start ? 1u : 0u};
    x.link_constants(link, &record);
    x.link_up(link);
    uint32_t wait = 0;
    while (Clock::now() < deadline && !concluded()) {
      // A synchronous link does its work inside this call and reports in `wait` how long it can
      // rest. The rest is capped at 200 ms so that the deadline is still checked. An asynchronous
      // link works on its thread, and main only looks for frames and the outcome every 50 ms.
      if (!async) x.link_process(link, &wait);
      if (receive(async ? 50 : std::min<uint32_t>(wait, 200), frame)) {
        x.link_receive(link, frame.data(), static_cast<uint32_t>(frame.size()));
      }
    }
    concluded();
    // The order matters: the link is taken down and terminated first, then its thread is joined,
    // and only then is the link released, since the thread uses it until link_thread returns.
    x.link_down(link);
    x.link_terminate(link);
    if (loop.joinable()) loop.join();
    x.release(reinterpret_cast<kglRefCount*>(link));
  }
  if (have_keys) {
    std::printf("keys");
    for (uint8_t b : keys) std::printf("%02X", b);
    std::printf(" short=%d\n", short_key ? 1 : 0);
  }
  // Printed after the teardown, whose records may report again; the code shown is the one
  // concluded() kept before that.
  std::printf("result %s code=0x%08X\n", result == 0 ? "authorized" : result == 1 ? "held" : "timeout",
              final_code);
  // The identity goes before the context it was created in, and the library is terminated after
  // both are released.
  x.release(identity);
  x.release(context);
  x.terminate();
  ::close(host.socket);
  // Portguard stays loaded until the process ends: it carries its own copy of the host kernel
  // (it links the host libraries), whose records of the asynchronous link's thread stay in that
  // copy's tables, which an unload would take away from under them.
  return result;
}
