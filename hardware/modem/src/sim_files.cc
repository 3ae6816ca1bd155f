// The simulated SIM's security and files, and the network's barring and forwarding services:
// +CPIN (PIN, PUK, and the PUK2 form while ready), +CPIN2, +CPINC, +CLCK (SIM facilities SC,
// FD, CS and the barring programmes per class), +CPWD, +CCFC per reason and class, +ODEN, and
// +CRSM over the file system (GSM GET RESPONSE for EFs and DFs, READ and UPDATE of transparent,
// linear and cyclic files, STATUS; a DF's answer holds the PIN, PUK, PIN2 and PUK2 attempts left
// in bytes 18-21). Status words follow 51.011: 148,4 file not found, 148,2
// record out of range, 103,0 wrong length, 105,129 command against the file's structure.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

#include "hardware/modem/adn.h"
#include "hardware/modem/hex.h"
#include "hardware/modem/interpreter.h"

namespace modem {
namespace {

using hex::HexBytes;
using hex::HexText;

// Serves the SIM lock, barring, forwarding, emergency number and file commands, one block per
// command name, all working on the shared card state in sim_. SimServices returns 1 when the
// command was answered, 0 after an error was written and -1 when the name is not one of its own.
// The PIN and PIN2 attempt counters are shared between commands, so wrong codes given to +CPIN,
// +CLCK and +CPWD add up and can change the lock state for the others. +CRSM refusals are status
// words inside a normal answer, while malformed requests end as errors.
bool Digits(const std::string& s, size_t min, size_t max) {
  return s.size() >= min && s.size() <= max && std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isdigit(c);
  });
}

// AB, AG and AC are groups that +CLCK spreads over the five single programmes; the rest are stored
// under their own names.
bool IsBarring(const std::string& f) {
  static const char* const kNames[] = {"AO", "OI", "OX", "AI", "IR", "AB", "AG", "AC"};
  return std::any_of(std::begin(kNames), std::end(kNames), [&](const char* n) { return f == n; });
}

// The class bits a request names: 89 is the second line on its own, 0 or absent means 7.
std::vector<int> ClassBits(int cls) {
  // This must come before the bit split, because 89 is 64 + 16 + 8 + 1 and would otherwise be
  // taken as four classes. An ordinary 7 gives 1, 2 and 4.
  if (cls == 89) return {89};
  if (cls <= 0) cls = 7;
  std::vector<int> bits;
  for (int b = 1; b <= 128; b <<= 1) {
    if (cls & b) bits.push_back(b);
  }
  return bits;
}

// An empty argument counts as missing and takes the fallback, but text that is not a number
// becomes 0 through atoi.
int Arg(const std::vector<std::string>& a, size_t i, int fallback) {
  return i < a.size() && !a[i].empty() ? std::atoi(a[i].c_str()) : fallback;
}

std::string UpperCase(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

}  // namespace

int Interpreter::SimServices(const std::string& name, bool query, const std::vector<std::string>& a,
                             std::string& out) {
  auto fail = [&](int cme) {
    out += CmeError(cme);
    error_written_ = true;
    return 0;
  };
  // Sets error_written_ when the SIM cannot be used, so a caller only has to return 0.
  auto usable = [&] {
    if (SimUsable(out)) return true;
    error_written_ = true;
    return false;
  };
  auto arg = [&](size_t i) { return i < a.size() ? a[i] : std::string(); };
  SimCard& s = sim_;

  if (name == "+CPIN") {
    // Absent and blocked cards are answered before the query, which leaves only ready, PIN and PUK
    // for the state text below.
    if (s.lock == SimCard::Lock::kAbsent) return fail(10);
    if (s.lock == SimCard::Lock::kBlocked) return fail(13);
    if (query) {
      const char* state = s.lock == SimCard::Lock::kReady ? "READY" : s.lock == SimCard::Lock::kPin ? "SIM PIN" : "SIM PUK";
      out += Info(std::string("+CPIN: ") + state);
      return 1;
    }
    if (s.lock == SimCard::Lock::kPin) {
      if (arg(0) == s.pin) {
        s.lock = SimCard::Lock::kReady;
        s.pin_attempts = 3;
        return 1;
      }
      // With three attempts left, the third wrong PIN in a row brings the count to 0 and asks for
      // the PUK. A right PIN sets the count back to 3.
      if (--s.pin_attempts <= 0) s.lock = SimCard::Lock::kPuk;
      return fail(16);
    }
    if (s.lock == SimCard::Lock::kPuk) {
      // The new PIN's form is part of the same test, so a right PUK with a three-digit PIN also
      // costs a PUK attempt.
      if (a.size() >= 2 && arg(0) == s.puk && Digits(arg(1), 4, 8)) {
        s.pin = arg(1);
        s.lock = SimCard::Lock::kReady;
        s.pin_attempts = 3;
        s.puk_attempts = 10;
        return 1;
      }
      // Once blocked, the check at the top of this command answers every later +CPIN with error
      // 13.
      if (--s.puk_attempts <= 0) s.lock = SimCard::Lock::kBlocked;
      return fail(16);
    }
    // Ready: the PUK2 form unblocks PIN2 (third argument 1, or PIN2 blocked).
    if (a.size() >= 2 && (Arg(a, 2, s.pin2_blocked ? 1 : 0) == 1)) {
      if (arg(0) == s.puk2 && Digits(arg(1), 4, 8)) {
        s.pin2 = arg(1);
        s.pin2_blocked = false;
        s.pin2_attempts = 3;
        s.puk2_attempts = 10;
        s.pin2_verified = true;
        return 1;
      }
      --s.puk2_attempts;
      return fail(16);
    }
    // A single argument while ready is accepted without being compared with the PIN.
    return 1;
  }
  if (name == "+CPIN2") {
    if (!usable()) return 0;
    if (query) {
      out += Info(s.pin2_blocked ? "+CPIN2: SIM PUK2" : "+CPIN2: SIM PIN2");
      return 1;
    }
    if (s.pin2_blocked) return fail(18);
    if (arg(0) == s.pin2) {
      s.pin2_attempts = 3;
      s.pin2_verified = true;
      return 1;
    }
    // A wrong PIN2 also withdraws an earlier verification. The attempt that blocks PIN2 still
    // reports 16; later ones get 18.
    s.pin2_verified = false;
    if (--s.pin2_attempts <= 0) s.pin2_blocked = true;
    return fail(16);
  }
  if (name == "+CPINC") {
    // The order is PIN, PIN2, PUK, PUK2, and the counts are given whatever the lock state.
    out += Info("+CPINC: " + std::to_string(s.pin_attempts) + "," + std::to_string(s.pin2_attempts) + "," +
                std::to_string(s.puk_attempts) + "," + std::to_string(s.puk2_attempts));
    return 1;
  }
  if (name == "+CLCK") {
    std::string facility = UpperCase(arg(0));
    // A missing mode becomes -1 and fails the range check below.
    int mode = Arg(a, 1, -1);
    std::string password = arg(2);
    if (facility.empty() || mode < 0 || mode > 2) return fail(4);
    if (IsBarring(facility)) {
      int& barred = s.barring[facility];
      if (mode == 2) {
        int asked = Arg(a, 3, 7);
        bool any = false;
        for (int bit : ClassBits(asked)) {
          // The second line is kept as bit 256, just above the eight bits ClassBits can split out,
          // so it never mixes with an ordinary class.
          int value = bit == 89 ? 256 : bit;
          if (barred & value) {
            out += Info("+CLCK: 1," + std::to_string(bit));
            any = true;
          }
        }
        // One line is written per barred class; only when none is barred does a single line name
        // the asked classes. With mask 1 and class 7 asked the answer is "1,1", with mask 0 it is
        // "0,7".
        if (!any) out += Info("+CLCK: 0," + std::to_string(asked > 0 ? asked : 7));
        return 1;
      }
      if (!password.empty() && password != s.barring_password) return fail(16);
      int bits = 0;
      for (int bit : ClassBits(Arg(a, 3, 7))) bits |= bit == 89 ? 256 : bit;
      if (facility == "AB" || facility == "AG" || facility == "AC") {
        // The groups can only be lifted, not set.
        if (mode == 1) return fail(3);
        for (const char* f : {"AO", "OI", "OX", "AI", "IR"}) {
          // The outgoing programmes AO, OI and OX have an O among their first two letters; AI and
          // IR have none.
          bool outgoing = f[0] == 'O' || f[1] == 'O';
          // AB clears all five. AG clears a programme when it is outgoing, and AC when it is not,
          // since the comparison is then false == false.
          if (facility == "AB" || (facility == "AG") == outgoing) s.barring[f] &= ~bits;
        }
        return 1;
      }
      // Only the named classes change: lifting class 1 from mask 7 leaves 6.
      barred = mode == 1 ? (barred | bits) : (barred & ~bits);
      return 1;
    }
    if (facility == "SC" || facility == "FD" || facility == "P2" || facility == "CS") {
      if (!usable()) return 0;
      // The reference is written only at the end, after the password checks, so a refused request
      // leaves the lock as it was. CS has no password check of its own.
      int& lock = s.facility_locks[facility];
      if (mode == 2) {
        out += Info("+CLCK: " + std::to_string(lock));
        return 1;
      }
      if (facility == "SC") {
        if (password != s.pin) {
          // This is the counter +CPIN uses, so wrong passwords here can put a ready SIM into the
          // PUK state.
          if (--s.pin_attempts <= 0) s.lock = SimCard::Lock::kPuk;
          return fail(16);
        }
        s.pin_attempts = 3;
      } else if (facility == "FD" || facility == "P2") {
        if (s.pin2_blocked) return fail(18);
        if (password != s.pin2) {
          s.pin2_verified = false;
          if (--s.pin2_attempts <= 0) s.pin2_blocked = true;
          return fail(16);
        }
        s.pin2_attempts = 3;
        s.pin2_verified = true;
      }
      lock = mode;
      return 1;
    }
    // Any other facility (network personalisation and the like) is a plain switch.
    int& lock = s.facility_locks[facility];
    if (mode == 2) {
      out += Info("+CLCK: " + std::to_string(lock));
    } else {
      lock = mode;
    }
    return 1;
  }
  if (name == "+CPWD") {
    std::string facility = UpperCase(arg(0));
    const std::string& old_password = arg(1);
    const std::string& new_password = arg(2);
    // The new password is checked before the old one, so a malformed one costs no attempt.
    if (!Digits(new_password, 4, 8)) return fail(4);
    if (facility == "SC") {
      if (!usable()) return 0;
      if (old_password != s.pin) {
        if (--s.pin_attempts <= 0) s.lock = SimCard::Lock::kPuk;
        return fail(16);
      }
      s.pin = new_password;
      return 1;
    }
    if (facility == "P2") {
      if (!usable()) return 0;
      if (s.pin2_blocked) return fail(18);
      if (old_password != s.pin2) {
        s.pin2_verified = false;
        if (--s.pin2_attempts <= 0) s.pin2_blocked = true;
        return fail(16);
      }
      s.pin2 = new_password;
      s.pin2_attempts = 3;
      s.pin2_verified = true;
      return 1;
    }
    if (IsBarring(facility)) {
      if (old_password != s.barring_password) return fail(16);
      // All barring programmes share this one password.
      s.barring_password = new_password;
      return 1;
    }
    return fail(3);
  }
  if (name == "+CCFC") {
    int reason = Arg(a, 0, -1);
    int mode = Arg(a, 1, -1);
    if (reason < 0 || reason > 5 || mode < 0 || mode > 4) return fail(4);
    // Reason 4 stands for all four reasons, and 5 for the conditional ones 1 to 3.
    std::vector<int> reasons = reason == 4 ? std::vector<int>{0, 1, 2, 3}
                             : reason == 5 ? std::vector<int>{1, 2, 3}
                                           : std::vector<int>{reason};
    int asked = Arg(a, 4, 7);
    if (mode == 2) {
      // The answer lines carry no reason, so a query must name a single one.
      if (reason > 3) return fail(3);
      bool any = false;
      for (int bit : ClassBits(asked)) {
        // Using find keeps a query from creating entries. A forwarding that is registered but
        // inactive counts as not set.
        auto it = s.forwarding.find({reason, bit});
        if (it == s.forwarding.end() || !it->second.active) continue;
        std::string line = "+CCFC: 1," + std::to_string(bit) + ",\"" + it->second.number + "\"," +
                           std::to_string(it->second.type);
        // Only reason 2 has a time; the commas hold the places of two empty fields, as in ",,,20".
        if (reason == 2) line += ",,," + std::to_string(it->second.time);
        out += Info(line);
        any = true;
      }
      if (!any) out += Info("+CCFC: 0," + std::to_string(asked > 0 ? asked : 7));
      return 1;
    }
    std::string number = arg(2);
    if (mode == 3) {
      std::string digits = !number.empty() && number[0] == '+' ? number.substr(1) : number;
      // The number needs 1 to 20 digits after an optional plus. This also ensures that number[0]
      // exists when the entry is built below.
      if (!Digits(digits, 1, 20)) return fail(25);
    }
    for (int r : reasons) {
      for (int bit : ClassBits(asked)) {
        SimCard::Forwarding& f = s.forwarding[{r, bit}];
        switch (mode) {
          // Only the active flag is dropped; the number stays, so mode 1 can switch it on again.
          case 0: f.active = false; break;
          case 1:
            if (!f.registered) return fail(3);
            f.active = true;
            break;
          case 3:
            // Without a type argument, a leading plus selects 145 and other numbers 129. The time
            // defaults to 20.
            f = SimCard::Forwarding{true, true, number, Arg(a, 3, number[0] == '+' ? 145 : 129), Arg(a, 7, 20)};
            break;
          case 4: f = SimCard::Forwarding{}; break;
          default: break;
        }
      }
    }
    return 1;
  }
  if (name == "+ODEN") {
    if (query) {
      for (const std::string& n : s.added_emergency_numbers) out += Info("+ODEN: \"" + n + "\"");
      return 1;
    }
    if (!Digits(arg(0), 1, 6)) return fail(4);
    s.added_emergency_numbers.push_back(arg(0));
    return 1;
  }
  if (name == "+GIMG") {
    // An image instance file: `len` bytes from offset P1 * 256 + P2, at most what the file holds.
    if (!usable()) return 0;
    auto it = s.files.find(static_cast<uint32_t>(Arg(a, 0, 0)));
    int p1 = Arg(a, 1, -1), p2 = Arg(a, 2, -1), len = Arg(a, 3, -1);
    // The missing-file test comes first because the next lines read through the iterator. Missing
    // parameters arrive as -1 and fail here too.
    if (it == s.files.end() || p1 < 0 || p1 > 255 || p2 < 0 || p2 > 255 || len < 1 || len > 256) return fail(100);
    // A file of records (EF IMG) is read by record: P1 the record, P2 4 (absolute).
    const uint32_t record = it->second.first;
    size_t offset = static_cast<size_t>(p1) * 256 + static_cast<size_t>(p2);
    if (record > 0) {
      if (p2 != 4 || p1 < 1) return fail(100);
      // Records count from 1: with 10-byte records, P1 3 starts at byte 20. Capping the length at
      // one record keeps the read out of the next.
      offset = static_cast<size_t>(p1 - 1) * record;
      len = std::min<int>(len, static_cast<int>(record));
    }
    const std::string& image = it->second.second;
    if (offset >= image.size()) return fail(100);
    // A request that runs past the end is shortened, and the answer gives the length actually
    // read.
    std::string part = image.substr(offset, static_cast<size_t>(len));
    out += Info("+GIMG: " + std::to_string(part.size()) + ",\"" + HexText(part) + "\"");
    return 1;
  }
  if (name == "+CRSM") {
    int command = Arg(a, 0, -1);
    uint32_t file = static_cast<uint32_t>(Arg(a, 1, 0));
    // A SIM may let the emergency codes be read whatever the PIN state (access condition ALWAYS).
    bool always = s.ecc_readable_locked && file == 0x6FB7 && (command == 192 || command == 176 || command == 178) &&
                  (s.lock == SimCard::Lock::kPin || s.lock == SimCard::Lock::kPuk);
    // The exception is tested first, because usable() would already have written an error for a
    // locked SIM.
    if (!always && !usable()) return 0;
    // P3 of -1 means that no length was given, and the length checks below skip it.
    int p1 = Arg(a, 2, 0), p2 = Arg(a, 3, 0), p3 = Arg(a, 4, -1);
    auto words = [&](int sw1, int sw2, std::string_view data = {}) {
      // Returns 1 even for failing status words: a refusal by the card is still a completed +CRSM.
      out += Info("+CRSM: " + std::to_string(sw1) + "," + std::to_string(sw2) + (data.empty() ? "" : "," + HexText(data)));
      return 1;
    };
    auto directory = [&](uint32_t id) {
      std::string r(22, '\0');
      // The id is stored high byte first, and byte 6 tells the master file 3F00 (1) from other
      // directories (2).
      r[4] = static_cast<char>(id >> 8);
      r[5] = static_cast<char>(id & 0xFF);
      r[6] = id == 0x3F00 ? 1 : 2;
      r[12] = 10;
      // The secret codes' status bytes: initialised (0x80) with the attempts left in the low bits.
      auto code = [](int attempts) { return static_cast<char>(0x80 | (std::clamp(attempts, 0, 15) & 0x0F)); };
      // Three attempts left give 0x83. The clamp keeps a count below zero at 0x80 instead of
      // setting stray bits.
      r[18] = code(s.pin_attempts);
      r[19] = code(s.puk_attempts);
      r[20] = code(s.pin2_attempts);
      r[21] = code(s.puk2_attempts);
      return words(144, 0, r);
    };
    // EF ADN is the phonebook itself (adn.h).
    std::optional<AdnFileView> adn;
    // The view is built before the file lookup, and being declared outside the if it lives until
    // the command returns, through any read or update.
    if (file == kEfAdn) adn.emplace(s);
    // STATUS is answered before any lookup, so the given id is not checked for existence; 0 stands
    // for the master file.
    if (command == 242) return directory(file ? file : 0x3F00);
    if (std::find(s.dedicated_files.begin(), s.dedicated_files.end(), file) != s.dedicated_files.end()) {
      // A directory has no content to read or update, so other commands report file not found.
      return command == 192 ? directory(file) : words(148, 4);
    }
    auto it = s.files.find(file);
    if (it == s.files.end()) return words(148, 4);
    // Bound by reference, so the updates below change the stored file. A record length of 0 marks
    // a transparent file.
    auto& [record_length, content] = it->second;
    bool cyclic = std::find(s.cyclic_files.begin(), s.cyclic_files.end(), file) != s.cyclic_files.end();
    switch (command) {
      case 192: {
        std::string r(15, '\0');
        // The size goes high byte first: 300 bytes give 01 2C.
        r[2] = static_cast<char>(content.size() >> 8);
        r[3] = static_cast<char>(content.size() & 0xFF);
        r[4] = static_cast<char>(file >> 8);
        r[5] = static_cast<char>(file & 0xFF);
        r[6] = 4;
        // The structure byte is 0 for transparent, 1 for linear and 3 for cyclic.
        r[13] = record_length ? (cyclic ? 3 : 1) : 0;
        r[14] = static_cast<char>(record_length);
        return words(144, 0, r);
      }
      case 176: {
        if (record_length) return words(105, 129);
        size_t offset = static_cast<size_t>(p1) << 8 | static_cast<size_t>(p2);
        // An offset equal to the size passes and gives an empty read. P1 1 with P2 2 means offset
        // 258.
        if (offset > content.size()) return words(107, 0);
        size_t length = p3 < 0 ? content.size() - offset : static_cast<size_t>(p3);
        // A given length past the end is refused, not shortened as in +GIMG.
        if (offset + length > content.size()) return words(103, 0);
        return words(144, 0, content.substr(offset, length));
      }
      case 178: {
        if (!record_length) return words(105, 129);
        size_t index = static_cast<size_t>(p1);
        // Records count from 1 and must lie wholly inside the file: 30 bytes of 10-byte records
        // allow 1 to 3.
        if (index == 0 || index * record_length > content.size()) return words(148, 2);
        if (p3 >= 0 && static_cast<uint32_t>(p3) != record_length) return words(103, 0);
        return words(144, 0, content.substr((index - 1) * record_length, record_length));
      }
      case 214:
      case 220: {
        auto data = HexBytes(arg(5));
        // Bad or empty hex is a command error, not a status word.
        if (!data || data->empty()) return fail(4);
        if (p3 >= 0 && static_cast<size_t>(p3) != data->size()) return words(103, 0);
        if (command == 214) {
          if (record_length) return words(105, 129);
          size_t offset = static_cast<size_t>(p1) << 8 | static_cast<size_t>(p2);
          // An update may not lengthen the file, so its size stays fixed.
          if (offset + data->size() > content.size()) return words(103, 0);
          content.replace(offset, data->size(), *data);
          return words(144, 0);
        }
        if (!record_length) return words(105, 129);
        // A record is only replaced whole, which keeps the later records in their places.
        if (data->size() != record_length) return words(103, 0);
        // With P2 3 the record number in P1 is not used: writing D to A, B, C gives D, A, B. Any
        // other P2 overwrites the numbered record.
        if (cyclic && p2 == 3) {
          // A cyclic file takes the new record first; the oldest falls off the end.
          content = *data + content.substr(0, content.size() - record_length);
          return words(144, 0);
        }
        size_t index = static_cast<size_t>(p1);
        if (index == 0 || index * record_length > content.size()) return words(148, 2);
        content.replace((index - 1) * record_length, record_length, *data);
        return words(144, 0);
      }
      default:
        return words(109, 0);
    }
  }
  return -1;
}

}  // namespace modem
