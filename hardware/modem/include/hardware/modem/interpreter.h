// The simulated modem's AT interpreter: the far end of the phone's modem port. It keeps a SIM
// card (PIN and PUK states, identity, files, phonebook counters), a network (registration
// states, operator, signal) and calls, answers command lines as a V.250 modem does (echo,
// verbose or numeric results, +CME ERROR when asked for), records every command line it
// receives (the transcript), and lets a scenario override answers by command prefix.
// Pure: bytes in, bytes out; the Modem class runs it on a line.
//
// Data mode. A packet-data dial ("ATD*99#", "ATD*99***1#", with or without T) answers CONNECT
// and puts the interpreter online: every byte from the phone is user data for the peer (taken
// with TakePeerData), except the escape: "+++" with at least the guard time (S12, in 1/50 s,
// default 50) of silence before and after it. An escape returns to command mode with the
// connection kept (carrier still on); "ATO" goes back online, "ATH" ends the connection. The
// network ending the call (HangUpData) answers NO CARRIER. Times are the caller's, in ms.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hardware/modem/card_reader.h"
#include "hardware/modem/fax.h"
#include "hardware/modem/field_test.h"
#include "hardware/modem/sim_access.h"
#include "hardware/modem/sms.h"
#include "hardware/modem/isim.h"

namespace modem {

struct PhonebookEntry {
  std::string number;
  int type = 129;
  std::string name;
};

struct SimCard {
  enum class Lock { kReady, kPin, kPuk, kBlocked, kAbsent };
  Lock lock = Lock::kReady;
  std::string pin = "1234";
  std::string puk = "12345678";
  int pin_attempts = 3;
  int puk_attempts = 10;
  std::string imsi = "001010123456789";
  // Elementary files by id: {record length (0 = transparent), content}.
  std::map<uint32_t, std::pair<uint32_t, std::string>> files;
  std::map<std::string, int> facility_locks;  // +CLCK facility -> 0 off, 1 on
  int type = 1;  // +SIMTYPE: 1 SIM, 2 USIM
  // USIM files reached by +PHSM (the phonebook reference file 4F30): {record length, content}.
  std::map<uint32_t, std::pair<uint32_t, std::string>> usim_files;
  // The other USIM phonebook files reached by +PHSM, by the modem's file code (1 IAP, 10s+2 EMAIL,
  // 10s+6 and 10s+7 ANR, 40+s SNE, 44 EXT1): {record length, content}, linear fixed.
  std::map<uint32_t, std::pair<uint32_t, std::string>> phonebook_files;
  int phonebook_used = 5;
  int phonebook_total = 250;
  // The phonebook was changed away from the phone (+CPBC answers 1 once, then 0).
  bool phonebook_changed = false;
  // PIN2 and PUK2 with their counters (+CPINC), the network's barring password and programmes
  // (+CLCK facility -> class bits barred), forwarding per reason and class (+CCFC), the numbers
  // the phone added to the emergency list (+ODEN), the dedicated files and the cyclic files of
  // the file system (sim_files.cc).
  std::string pin2 = "5678";
  std::string puk2 = "87654321";
  int pin2_attempts = 3;
  int puk2_attempts = 10;
  bool pin2_blocked = false;
  std::string barring_password = "1234";
  std::map<std::string, int> barring;
  struct Forwarding {
    bool registered = false;
    bool active = false;
    std::string number;
    int type = 129;
    int time = 20;
  };
  std::map<std::pair<int, int>, Forwarding> forwarding;  // {reason 0-3, class bit or 89}
  std::vector<std::string> added_emergency_numbers;
  std::vector<uint32_t> dedicated_files = {0x3F00, 0x7F10, 0x7F20, 0x7FFF};
  std::vector<uint32_t> cyclic_files;
  bool ecc_readable_locked = false;  // EF ECC reads while the PIN is asked for
  // The phonebook's entries by index (+CPBR, phonebook.cc); as many as `phonebook_used` says.
  std::map<int, PhonebookEntry> phonebook = {{1, {"+491711234567", 145, "Alice"}},
                                             {2, {"0301234567", 129, "Bob"}},
                                             {3, {"+491713300", 145, "Mailbox"}},
                                             {7, {"5550100", 129, "Carol"}},
                                             {12, {"*100#", 129, "Balance"}}};
  // The phonebook +CPBS selected ("SM" or "FD"); +CPBR and +CPBW work on it.
  std::string phonebook_storage = "SM";
  // The fixed-dialling numbers (EF FDN) by index, `fixed_dialing_total` places. Reading them
  // takes the PIN; writing and deleting also take PIN2 given since the card started
  // (`pin2_verified`: a right PIN2 to +CPIN2, +CPWD or +CLCK, or PIN2 unblocked; a wrong one
  // ends it).
  std::map<int, PhonebookEntry> fixed_dialing = {{1, {"+4930123", 145, "Office"}}, {2, {"112", 129, "Emergency"}}};
  int fixed_dialing_total = 10;
  bool pin2_verified = false;
};

// One operator of the simulated network as +COPS=? lists it: one entry per access technology.
struct NetworkOperator {
  int status;  // 0 unknown, 1 available, 2 current, 3 forbidden
  std::string long_name;
  std::string short_name;
  std::string numeric;
  std::vector<int> acts;  // 0 GSM, 2 UTRAN
};

struct Network {
  int creg_mode = 0;
  int cgreg_mode = 0;
  int status = 1;       // 27.007 registration status
  int gprs_status = 1;
  std::string operator_name = "Simnet";
  std::string numeric = "00101";
  int rssi = 20;
  uint32_t lac = 0x1A2B;
  uint32_t cell = 0xC0FFEE;
  int cops_mode = 0;    // +COPS: 0 automatic, 1 manual, 2 deregistered
  int cops_format = 0;  // +COPS: 0 long, 1 short, 2 numeric
  int act = 2;          // the serving cell's access technology in +COPS? (2 UTRAN)
  // What +COPS=? lists: the home network, others with two- and three-digit MNCs on one or two
  // technologies, and a forbidden one.
  std::vector<NetworkOperator> operators = {
      {2, "Simnet", "Simnet", "00101", {0, 2}},
      {1, "Northwind", "NWind", "26201", {0, 2}},
      {1, "Bluebay", "Bbay", "310150", {2}},
      {3, "Closed Net", "Closed", "26203", {0}},
  };
  // The SIM's preferred operators (+CPOL): {index, numeric, GSM, compact, UTRAN}.
  struct Preferred {
    int index;
    std::string numeric;
    int gsm, compact, utran;
  };
  std::vector<Preferred> preferred = {{1, "26201", 1, 0, 1}, {2, "310150", 0, 0, 1}};
  std::string own_number = "+15550100";  // +CNUM
  // Advice of charge: the meters (hex in the answers), the price per unit and its currency; the
  // settings need PIN2.
  uint32_t ccm = 0x1A, acm = 0x100, acm_max = 0x1F4;
  std::string currency = "EUR";
  std::string price = "1.25";
};

// Supplementary services of the subscription. Call waiting is kept per class bit; class 89 is
// the second line (alternate line service), reachable only when line 2 is provisioned.
struct Services {
  std::map<int, bool> call_waiting = {{1, true}, {2, false}, {4, false}, {89, false}};
  bool line2_provisioned = true;
  int clip = 1;
  int clir = 0;
  int clir_provisioning = 1;  // +CLIR m: 1 permanent mode provisioned
  int colp = 0;
  int cug[3] = {0, 10, 0};    // +CCUG n, index, info
};

// The modem's vendor settings that the maker's device-specific commands set and query
// (vendor.cc), the microphone mute and the continuous tone.
struct Vendor {
  uint32_t bandset = 3;
  uint32_t hsdpa = 1;
  uint32_t ftm = 0;
  uint32_t sd_log = 0;
  uint32_t uart = 0;
  uint32_t cgaatt[3] = {1, 0, 1};
  uint32_t tty_mode = 0;
  uint32_t home_zone = 0;
  uint32_t mute = 0;
  uint32_t sim_expired = 0;
  std::string audio_tune = "0,0,0,0,00";  // the last @AudioTune= arguments
  char tone = 0;                            // the continuous tone playing ("AT$VTS=c,1"), or 0
  std::vector<std::string> tones;           // "c1"/"c0" for each start and stop, in order
  std::string bt_fir;                       // the last @ZYL_BTFIR data (hex)
};

// The modem's identity: +CGMI, +CGMM, "@v" (the firmware version, a bare line), "+RADIOVER: "
// and +CGSN (the IMEI).
struct Equipment {
  std::string manufacturer = "Simulated";
  std::string model = "Simulated";
  std::string firmware = "SIM-1.0";
  std::string radio = "SIM-1.0";
  std::string serial = "490154203237518";
};

// The SIM's toolkit application (toolkit.cc): a script of steps played in order. A command step
// sends its proactive command ("+GTKI: <hex>") and waits for the phone's terminal response
// ("AT+GTKR=<hex>"), which is checked against the expected hex when one is given; an envelope step
// waits for "AT+GTKE=<hex>" (checked the same way), answers "+GTKE: <answer>" and lets the next
// command go. The first command goes out after "AT+CFUN=1" (radio on), or when a test calls
// StartToolkit. Everything the phone sent is recorded; a response or envelope that is
// not what the step expects goes into `mismatches` ("expected X got Y").
struct Toolkit {
  struct Step {
    // kNotification: a command the modem carries out itself, sent as "+GTKN: <hex>"; with an
    // `expect` the terminal's response is waited for as for a command, without one the next
    // step follows at once.
    enum class Kind { kCommand, kEnvelope, kNotification };
    Kind kind = Kind::kCommand;
    std::string hex;     // kCommand, kNotification: the command; kEnvelope: the envelope expected
    std::string expect;  // kCommand: the terminal response expected (empty: any)
    std::string answer;  // kEnvelope: the hex after "+GTKE: "
  };
  std::vector<Step> script;
  size_t next = 0;
  bool waiting_response = false;  // a command went out and its response has not come
  std::vector<std::string> responses;  // the +GTKR hex, upper case
  std::vector<std::string> envelopes;  // the +GTKE hex
  std::vector<std::string> event_downloads;  // the %SATE hex
  std::vector<std::string> terminations;     // the +GTKT arguments
  std::vector<std::string> call_setups;      // the +GTKD arguments
  std::vector<std::string> mismatches;
};

// EF IMG (0x4F20, records of 20 bytes) with two images, and their instance files: record 1 an
// 8 x 8 basic (black and white) image in 0x4F01, record 2 a 5 x 3 colour image of 2 bits per
// point and four colours in 0x4F02 (toolkit.cc).
void AddToolkitImages(SimCard& sim);

struct Call {
  int id;
  int direction;  // 0 outgoing, 1 incoming
  int state;      // 27.007 +CLCC stat: 0 active, 1 held, 2 dialling, 3 alerting, 4 incoming, 5 waiting
  std::string number;
  bool multiparty = false;
};

class Interpreter {
 public:
  // How a scenario rule answers a command line that begins with its prefix.
  struct Rule {
    enum class Kind { kReply, kOk, kError, kCme, kCms, kSilence };
    std::string prefix;
    Kind kind = Kind::kReply;
    std::string text;  // kReply: the exact bytes to send
    int code = 0;      // kCme, kCms
    bool once = false;
  };

  Interpreter();

  // Bytes from the phone, received at `now_ms`; returns the bytes to send back at once.
  std::string Feed(std::string_view bytes, uint64_t now_ms = 0);
  // Lets time pass: completes an escape whose trailing guard time is over (its OK to send back),
  // and passes held '+' bytes on as data when they turned out not to be an escape.
  std::string Tick(uint64_t now_ms);
  // User data the phone sent while online, in order; taken once.
  std::string TakePeerData();
  // The network ends the data call: NO CARRIER (nothing when there is no connection).
  std::string HangUpData();
  bool online() const { return online_; }
  // A data connection is up (online or escaped to command mode): the carrier-detect line.
  bool connected() const { return connected_; }
  uint32_t escape_guard_ms() const { return guard_ms_; }
  // As ATS12, in milliseconds (a test's own guard time without a command line).
  void set_escape_guard_ms(uint32_t ms) { guard_ms_ = ms; }
  // An unsolicited line framed for the current result mode.
  std::string Unsolicited(std::string_view line) const;
  void AddRule(Rule rule);

  const std::vector<std::string>& Transcript() const { return transcript_; }
  SimCard& sim() { return sim_; }
  // The serving cell as +CREG gives it with its mode 2: "LAC","CI" in hex.
  std::string RegistrationLocation() const;
  Network& network() { return network_; }
  std::vector<Call>& calls() { return calls_; }
  Services& services() { return services_; }
  Vendor& vendor() { return vendor_; }
  Equipment& equipment() { return equipment_; }
  // The field-test status lines (field_test.cc).
  FieldTest& field_test() { return field_test_; }
  // +CSIM and "@ATR" (sim_access.cc).
  SimAccess& sim_access() { return sim_access_; }
  // USSD requests received (decoded from the hex of the GSM default alphabet), in order.
  const std::vector<std::string>& UssdRequests() const { return ussd_requests_; }
  // A new call with the lowest free id (from 1); an incoming call waits while another is up.
  int AddCall(int direction, int state, std::string number);
  // The line selected with +ALS (1 or 2).
  int line() const { return als_line_; }
  bool radio_on() const { return radio_on_; }
  bool verbose() const { return verbose_; }
  // Messages (sms.cc): the network delivers a TPDU (hex, without service centre) or a broadcast
  // page; the answer is the unsolicited text to send (empty when nothing is reported).
  SmsState& sms() { return sms_; }
  std::string DeliverSms(std::string_view tpdu_hex);
  std::string DeliverBroadcast(std::string_view page_hex);
  IsimCard& isim() { return isim_; }
  PacketData& packet_data() { return packet_data_; }
  CardReader& card_reader() { return card_reader_; }
  Toolkit& toolkit() { return toolkit_; }
  // The fax machine (fax.h, fax.cc): settings, session phase, the far end, the pages the phone sent.
  FaxMachine& fax() { return fax_; }
  // The toolkit script's next command as an unsolicited line, after the notices before it that
  // are not answered (empty when the script waits or ended).
  std::string StartToolkit();

 private:
  std::string ExecuteLine(const std::string& line);
  bool ExecuteExtended(const std::string& cmd, std::string& out);
  bool ExecuteBasic(const std::string& body, size_t& pos, std::string& out);
  std::string Info(std::string_view text) const;
  std::string Final(bool ok) const;
  std::string CmeError(int code) const;
  std::string Result(int numeric, const char* verbose) const;
  bool SimUsable(std::string& out);
  // A +PHSM command on a phonebook file other than the reference file: "SW1,SW2[,response]".
  std::string PhonebookFileCommand(int command, uint32_t code, const std::vector<std::string>& a);
  // +CHLD=<n>[<id>]: release, hold, swap, conference and transfer as 27.007 describes them.
  bool ManageCalls(const std::string& arg);
  bool CallWaiting(const std::vector<std::string>& a, bool query, std::string& out);
  // +CUSD=1,"<hex>",15: the balance menu of "*100#" and "*9991#" (asks for a reply), its reply "1", and
  // "not supported" for other requests. The network's +CUSD answers follow the command's OK.
  bool Ussd(const std::vector<std::string>& a, std::string& out);
  void OnlineByte(char c);
  // The message commands (sms.cc): nothing when `name` is not one of them, else the command's
  // success; a command that prompts for its PDU answers "> " and false with `error_written_`.
  std::optional<bool> ExecuteSms(const std::string& name, bool query, const std::vector<std::string>& a,
                                 std::string& out);
  // A byte while a PDU is awaited after the prompt: true when it was taken.
  bool SmsPduByte(char c, std::string& out);
  // Operator selection (operator.cc): nothing for another command, else whether it succeeded.
  std::optional<bool> ExecuteOperator(const std::string& name, bool query, bool test,
                                      const std::vector<std::string>& a, std::string& out);
  // The test form ("=?") of a message command: true with its ranges written.
  bool SmsTestAnswer(const std::string& name, std::string& out);
  // The "=?" answers of the packet-data commands (+CGDCONT, +CGQREQ, +CGQMIN, +CGCLASS, +CGSMS).
  bool PacketDataTestAnswer(const std::string& name, std::string& out);
  // The circuit-data settings: true when `name` is one of them (`ok` then tells the answer).
  bool ExecuteCsd(const std::string& name, bool query, bool test, const std::vector<std::string>& a,
                  std::string& out, bool& ok);
  bool DataDial(const std::string& number, std::string& out);
  // The SIM's security, files, barring and forwarding (sim_files.cc): -1 when `name` is none of
  // them, else 1 (OK) or 0 (an error was written).
  int SimServices(const std::string& name, bool query, const std::vector<std::string>& a, std::string& out);
  // The maker's vendor commands (vendor.cc): nothing for a command that is not one of them,
  // else whether it succeeded.
  std::optional<bool> ExecuteVendor(const std::string& cmd, std::string& out);
  // The field-test status queries (field_test.cc): nothing for a name without a line, else whether
  // it was the query form.
  std::optional<bool> ExecuteFieldTest(const std::string& cmd, std::string& out);
  // +CSIM and "@ATR" (sim_access.cc): nothing for another command, else whether it succeeded.
  std::optional<bool> ExecuteSimAccess(const std::string& name, const std::vector<std::string>& a, std::string& out);
  // +ISIMS, +ISIMR, +ISIMA, +CGDCONT, +CGACT (isim_data.cc): true when `name` is one of them.
  bool ExecuteIsimOrPacketData(const std::string& name, bool query, const std::vector<std::string>& a,
                               std::string& out, bool& ok);
  static int DialledContext(const std::string& number);
  // UCS2 hex of text in the Latin range, and back (identity.cc).
  static std::string TextToUcs2Hex(std::string_view text);
  static std::string Ucs2HexToText(std::string_view hex);
  // The identification and character-set commands a generic AT client asks first (identity.cc):
  // nothing for another command, else whether it succeeded.
  std::optional<bool> ExecuteIdentity(const std::string& name, bool query, bool test, const std::vector<std::string>& a,
                                      std::string& out);
  // The SIM phonebook's reads (phonebook.cc): nothing for another command (and for the +CPBS
  // query and its "SM" setting), else whether it succeeded.
  std::optional<bool> ExecutePhonebook(const std::string& name, bool query, bool test,
                                       const std::vector<std::string>& a, std::string& out);
  bool WritePhonebook(bool query, bool test, const std::vector<std::string>& a, std::string& out);
  // The toolkit commands (toolkit.cc): nothing for another command, else whether it succeeded.
  std::optional<bool> ExecuteToolkit(const std::string& name, const std::string& args, std::string& out);
  // The card-reader mode (card_reader.cc): nothing for another command, else whether it succeeded.
  std::optional<bool> ExecuteCardReader(const std::string& cmd, std::string& out);
  // The fax commands (fax.cc): nothing for another command, else whether it succeeded (a phase
  // command writes its whole answer and answers false with `error_written_`).
  std::optional<bool> ExecuteFax(const std::string& cmd, std::string& out);
  // "ATD" and "ATA" in class 2.0: true when the fax session took the command.
  bool FaxDial(std::string& out);
  bool FaxAnswer(std::string& out);
  // A byte from the phone during a page or class-1 transmit: true when the fax machine took it.
  bool FaxByte(char c, std::string& out);
  // The phone's page ended with its post-page message: +FPS, after EOP +FHS and the release, OK.
  std::string FaxPageDone(char post_page);
  // A paced page's held post-page answer once its time has come (else nothing).
  std::string FaxTick(uint64_t now_ms);
  void FaxReset();
  void FaxHangUp();
  // One command APDU to the lent SIM: the response APDU (data and status words).
  std::string CardReaderApdu(const std::string& apdu);

  SimCard sim_;
  Network network_;
  std::vector<Call> calls_;
  std::vector<Rule> rules_;
  std::vector<std::string> transcript_;
  std::string line_;
  bool echo_ = true;
  bool verbose_ = true;
  int cmee_ = 0;
  bool radio_on_ = false;
  bool error_written_ = false;
  int als_line_ = 0;
  Services services_;
  bool ussd_menu_open_ = false;
  std::vector<std::string> ussd_requests_;
  // Unsolicited results that the current command line causes, sent after its final result.
  std::string after_final_;

  uint64_t now_ms_ = 0;
  bool connected_ = false;
  bool online_ = false;
  uint32_t guard_ms_ = 1000;
  uint64_t last_rx_ms_ = 0;  // the phone's last byte while online
  std::string held_;         // '+' bytes that may begin an escape
  std::string peer_data_;
  SmsState sms_;
  Vendor vendor_;
  Equipment equipment_;
  FieldTest field_test_ = DefaultFieldTest();
  SimAccess sim_access_;
  IsimCard isim_;
  PacketData packet_data_;
  Toolkit toolkit_;
  CardReader card_reader_;
  FaxMachine fax_;
  // Circuit-data settings: +CHST, +CHSN, +CHSU, +CBST, +CRLP (one line per RLP version), +DS, +ES.
  std::map<std::string, std::vector<std::string>> csd_settings_;
  std::string charset_ = "IRA";  // +CSCS
};

}  // namespace modem
