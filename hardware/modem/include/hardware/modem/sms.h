// The simulated modem's messages (27.005 in PDU mode): the storages SM, BM and SR with indexes
// and status, the service centre, the broadcast selection of +CSCB, the PDU prompt ("> ", then
// the PDU ended by Ctrl-Z or cancelled by Esc), the message references of sent messages, and a
// network that delivers messages (+CMT, or +CMTI once stored), status reports for sent messages
// that ask for one (+CDS naming the reference) and broadcast pages that the selection lets
// through (+CBM).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace modem {

struct StoredMessage {
  int stat = 0;     // 27.005 stat: 0 received unread, 1 read, 2 stored unsent, 3 stored sent
  std::string pdu;  // hex, service-centre part included
};

struct SmsState {
  struct Storage {
    int total = 0;
    std::map<int, StoredMessage> messages;  // by index, from 1
  };
  std::map<std::string, Storage> storages = {{"SM", {30, {}}}, {"BM", {10, {}}}, {"SR", {10, {}}}};
  std::string mem[3] = {"SM", "SM", "SM"};  // read/delete, write/send, received
  int service = 0;
  std::string centre = "+491710760000";
  int centre_type = 145;
  int cb_mode = 0;
  std::string cb_ids;        // +CSCB <mids>
  std::string cb_codings;    // +CSCB <dcss>
  int cnmi_mt = 2;           // 2: +CMT at once; 1: stored, +CMTI
  int cnmi_ds = 1;           // 1: +CDS at once
  int more_messages = 0;     // +CMMS
  int next_reference = 0;    // the reference of the next sent message
  // The message waiting for its PDU after the prompt: "+CMGS", "+CMGC" or "+CMGW".
  std::string prompt;
  int prompt_length = 0;
  int prompt_stat = 2;
  std::string pdu_buffer;
  // What the phone sent: the TPDU hex of each +CMGS/+CMGC, in order.
  std::vector<std::string> sent;
  int acknowledgements = 0;
};

}  // namespace modem
