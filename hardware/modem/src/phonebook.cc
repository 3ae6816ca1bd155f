// The SIM phonebooks as a phone suite reads them: +CPBS with its test form and the storage check
// ("SM", and "FD", the fixed-dialling numbers, whose writes take PIN2), +CPBR with its test form,
// one index or a range, +CPBW on the storage selected, the test form of +CPBF; the maker's +CPBC, whether the phonebook
// was changed away from the phone since it last asked. Names follow the TE character set (+CSCS:
// UCS2 gives UCS2 hex, HEX the hex of the SIM's alpha identifier), numbers are written as dialled.
#include <cstdlib>

#include "hardware/modem/adn.h"
#include "hardware/modem/hex.h"
#include "hardware/modem/interpreter.h"

namespace modem {
namespace {

// Longest number and name a record holds (EF ADN with 32-byte records), as +CPBR reports them.
constexpr int kNumberLength = 40;
constexpr int kNameLength = 18;

std::string Unquote(const std::string& s) {
  return s.size() >= 2 && s.front() == '"' && s.back() == '"' ? s.substr(1, s.size() - 2) : s;
}

// A decimal argument, or -1 when it is not one.
int Number(const std::string& s) {
  if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::atoi(s.c_str());
}

// The hex of a name's alpha identifier without its FF padding ("HEX" character set).
std::string AlphaHex(std::string_view name) {
  std::string alpha = EncodeAlpha(name);
  alpha.erase(alpha.find_last_not_of('\xFF') + 1);
  return hex::HexText(alpha);
}

// The storage +CPBS selected: its entries, places, and the counter kept beside them (none for
// FD, whose count is its entries').
struct Storage {
  std::map<int, PhonebookEntry>& entries;
  int total;
  int* used;
  bool fixed_dialing;
};

Storage Selected(SimCard& sim) {
  if (sim.phonebook_storage == "FD") return {sim.fixed_dialing, sim.fixed_dialing_total, nullptr, true};
  return {sim.phonebook, sim.phonebook_total, &sim.phonebook_used, false};
}

}  // namespace

std::optional<bool> Interpreter::ExecutePhonebook(const std::string& name, bool query, bool test,
                                                  const std::vector<std::string>& a, std::string& out) {
  auto fail = [&](int cme) {
    out += CmeError(cme);
    error_written_ = true;
    return false;
  };
  if (name == "+CPBS") {
    if (test) {
      out += Info("+CPBS: (\"SM\",\"FD\")");
      return true;
    }
    if (query) {
      if (!SimUsable(out)) return error_written_ = true, false;
      const Storage storage = Selected(sim_);
      const size_t used = storage.used ? static_cast<size_t>(*storage.used) : storage.entries.size();
      out += Info("+CPBS: \"" + sim_.phonebook_storage + "\"," + std::to_string(used) + "," +
                  std::to_string(storage.total));
      return true;
    }
    const std::string wanted = a.empty() ? "" : Unquote(a[0]);
    if (wanted != "SM" && wanted != "FD") return fail(a.empty() ? 4 : 3);
    if (!SimUsable(out)) return error_written_ = true, false;
    sim_.phonebook_storage = wanted;
    return true;
  }
  if (name == "+CPBW") return WritePhonebook(query, test, a, out);
  // Only the test form of +CPBF: the longest number and name an entry of EF ADN holds.
  if (name == "+CPBF") {
    if (!test) return fail(4);
    if (!SimUsable(out)) return error_written_ = true, false;
    out += Info("+CPBF: " + std::to_string(kAdnMaxDigits) + "," + std::to_string(kAdnAlphaLength));
    return true;
  }
  if (name == "+CPBC") {
    if (query || test || a.size() > 1 || (a.size() == 1 && !a[0].empty())) return fail(4);
    if (!SimUsable(out)) return error_written_ = true, false;
    out += Info(std::string("+CPBC: ") + (sim_.phonebook_changed ? "1" : "0"));
    sim_.phonebook_changed = false;
    return true;
  }
  if (name != "+CPBR") return std::nullopt;
  if (!SimUsable(out)) return error_written_ = true, false;
  Storage storage = Selected(sim_);
  const int total = storage.total;
  if (test) {
    out += Info("+CPBR: (1-" + std::to_string(total) + ")," + std::to_string(kNumberLength) + "," +
                std::to_string(kNameLength));
    return true;
  }
  if (query || a.empty() || a[0].empty() || a.size() > 2) return fail(4);
  int first = Number(a[0]);
  int last = a.size() == 2 ? Number(a[1]) : first;
  if (first < 1 || last < first || last > total) return fail(21);
  for (auto it = storage.entries.lower_bound(first); it != storage.entries.end() && it->first <= last; ++it) {
    const PhonebookEntry& e = it->second;
    std::string text = charset_ == "UCS2" ? TextToUcs2Hex(e.name) : charset_ == "HEX" ? AlphaHex(e.name) : e.name;
    out += Info("+CPBR: " + std::to_string(it->first) + ",\"" + e.number + "\"," + std::to_string(e.type) + ",\"" +
                text + "\"");
  }
  return true;
}

// +CPBW=[index][,number[,type[,text]]]: writes the entry at the index (the first free one when
// the index is left out); the index alone deletes it. "SM" is the same store as EF ADN (adn.h);
// "FD" answers 17 (SIM PIN2 required) until PIN2 is verified.
bool Interpreter::WritePhonebook(bool query, bool test, const std::vector<std::string>& a, std::string& out) {
  auto fail = [&](int cme) {
    out += CmeError(cme);
    error_written_ = true;
    return false;
  };
  if (!SimUsable(out)) return error_written_ = true, false;
  Storage storage = Selected(sim_);
  const int total = storage.total;
  if (test) {
    out += Info("+CPBW: (1-" + std::to_string(total) + ")," + std::to_string(kAdnMaxDigits) + ",(129,145)," +
                std::to_string(kAdnAlphaLength));
    return true;
  }
  if (query || a.empty() || a.size() > 4) return fail(4);
  int index = a[0].empty() ? 0 : Number(a[0]);
  if (index < 0 || index > total || (index == 0 && !a[0].empty())) return fail(21);
  if (storage.fixed_dialing && !sim_.pin2_verified) return fail(17);
  if (a.size() == 1) {
    if (index == 0) return fail(4);
    if (storage.entries.erase(index) != 0 && storage.used) --*storage.used;
    return true;
  }
  PhonebookEntry entry;
  entry.number = Unquote(a[1]);
  if (entry.number.empty() || entry.number.find_first_not_of("+0123456789*#") != std::string::npos ||
      entry.number.find('+', 1) != std::string::npos) {
    return fail(25);
  }
  const size_t digits = entry.number.size() - (entry.number.front() == '+' ? 1 : 0);
  if (digits > kAdnMaxDigits) return fail(26);
  entry.type = a.size() > 2 && !a[2].empty() ? Number(a[2]) : (entry.number.front() == '+' ? 145 : 129);
  if (entry.type < 128 || entry.type > 255) return fail(4);
  if (entry.type == 145 && entry.number.front() != '+') entry.number.insert(0, "+");
  const std::string text = a.size() > 3 ? Unquote(a[3]) : "";
  if (charset_ == "HEX") {
    std::optional<std::string> alpha = hex::HexBytes(text);
    if (!alpha) return fail(4);
    entry.name = DecodeAlpha(*alpha);
  } else {
    entry.name = charset_ == "UCS2" ? Ucs2HexToText(text) : text;
  }
  // What the record holds: 18 GSM characters, or 8 in UCS2.
  const size_t room = IsPlainGsmText(entry.name) ? kAdnAlphaLength : (kAdnAlphaLength - 1) / 2;
  if (entry.name.size() > room) return fail(24);
  if (index == 0) {
    for (int i = 1; i <= total && index == 0; ++i) {
      if (storage.entries.count(i) == 0) index = i;
    }
    if (index == 0) return fail(20);
  }
  if (storage.entries.count(index) == 0 && storage.used) ++*storage.used;
  storage.entries[index] = entry;
  return true;
}

}  // namespace modem
