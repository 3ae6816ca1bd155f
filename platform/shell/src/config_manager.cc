/*
 * Applies provisioning documents to the registry and answers queries about the proxy entries
 * stored there. A document is first matched against one fixed GPRS entry form; if that fails, a
 * small strict reader turns it into a list of registry values and queries, which are checked
 * before the first value is written. Documents taken by the reader are also kept in a process-wide
 * list behind a mutex. The proxy answer is built from the registry itself, so it reflects what
 * earlier documents, or the same one, have stored.
 */
#include "platform/shell/config_manager.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <regex>
#include <string_view>

#include "platform/connmgr/connmgr.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"

namespace platform::shell {
namespace {

std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// One value to write. The integer flag selects which of number and text is meaningful; number
// stays unset for a string value.
struct RegistryParm {
  HKEY root;
  std::u16string key;
  std::u16string name;
  bool integer;
  DWORD number;
  std::u16string text;
};

// What a document asks of the configuration manager besides its Registry parms: the proxy
// entries it sets and the characteristics it queries.
struct DocRequests {
  std::vector<RegistryParm> parms;
  std::vector<std::string> queries;
};

constexpr char kProxyEntries[] = "CM_ProxyEntries";
constexpr char16_t kProxyEntriesKey[] = u"Comm\\ConnMgr\\ProxyEntries";

// Text as an attribute value: the five predefined entities for what the format reserves.
std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// A reader of the provisioning format's subset: elements with double-quoted attributes, the
// five predefined entities, a leading declaration, comments; no text between elements.
class DocReader {
 public:
  explicit DocReader(std::string_view text) : text_(text) {}

  // Walks the document once, keeping the open elements on a stack, and returns false at the first
  // thing outside the subset. The requests may then be partly filled, so a caller must drop them
  // on failure. Nothing is written to the registry here.
  bool Read(DocRequests* requests) {
    std::vector<RegistryParm>* parms = &requests->parms;
    Skip();
    // A declaration is accepted only here, ahead of the loop; further on, its question mark fails
    // as an attribute name.
    if (text_.substr(at_, 5) == "<?xml") {
      const size_t end = text_.find("?>", at_);
      if (end == std::string_view::npos) return false;
      at_ = end + 2;
    }
    // Each open characteristic is stored as its element name, a newline and its type, for example
    // "characteristic\nRegistry". This lets the nesting checks below compare element and type in
    // one step. The root is stored by name alone.
    std::vector<std::string> path;
    bool root_seen = false;
    while (true) {
      Skip();
      // The end of the text is valid only once the root has been seen and every element closed, so
      // an empty or cut-off document fails.
      if (at_ >= text_.size()) return root_seen && path.empty();
      if (text_[at_] != '<') return false;
      // Comments must be recognised before the general element case, because both begin with the
      // same character.
      if (text_.substr(at_, 4) == "<!--") {
        const size_t end = text_.find("-->", at_);
        if (end == std::string_view::npos) return false;
        at_ = end + 3;
        continue;
      }
      if (text_.substr(at_, 2) == "</") {
        at_ += 2;
        const std::string name = Name();
        Skip();
        if (name.empty() || at_ >= text_.size() || text_[at_] != '>' || path.empty()) return false;
        ++at_;
        // Only the part before the newline is the element name; for the root there is no newline
        // and substr returns the whole string.
        const std::string open = path.back().substr(0, path.back().find('\n'));
        if (open != name) return false;
        path.pop_back();
        continue;
      }
      ++at_;
      const std::string name = Name();
      std::vector<std::pair<std::string, std::string>> attributes;
      bool empty = false;
      while (true) {
        Skip();
        if (at_ >= text_.size()) return false;
        if (text_[at_] == '>') { ++at_; break; }
        if (text_.substr(at_, 2) == "/>") { at_ += 2; empty = true; break; }
        std::string attribute = Name();
        Skip();
        if (attribute.empty() || at_ >= text_.size() || text_[at_] != '=') return false;
        ++at_;
        Skip();
        std::string value;
        if (!Quoted(&value)) return false;
        attributes.emplace_back(std::move(attribute), std::move(value));
      }
      // Returns the first attribute of that name, so a duplicate has no effect, or null if there
      // is none. The pointer refers into the attribute vector and is good only for this element.
      auto attr = [&](const char* key) -> const std::string* {
        for (const auto& [k, v] : attributes) if (k == key) return &v;
        return nullptr;
      };
      if (path.empty()) {
        // Exactly one root is allowed and it may not be self-closed; a second one fails through
        // root_seen.
        if (root_seen || name != "wap-provisioningdoc" || empty) return false;
        root_seen = true;
        path.push_back(name);
        continue;
      }
      if (name == "characteristic") {
        const std::string* type = attr("type");
        if (type == nullptr) return false;
        // A self-closed characteristic has no closing tag to pop it later, so it must not go on
        // the stack.
        if (!empty) path.push_back("characteristic\n" + *type);
        continue;
      }
      if (name == "characteristic-query") {
        const std::string* type = attr("type");
        // A query must be self-closed and stand directly under the root, where the stack holds one
        // entry.
        if (type == nullptr || !empty || path.size() != 1) return false;
        requests->queries.push_back(*type);
        continue;
      }
      if (name != "parm" || !empty) return false;
      const std::string* parm = attr("name");
      if (parm == nullptr) return false;
      // A parm of a key inside the Registry characteristic, or of a proxy entry (a value of the
      // entry's key under the connection manager's).
      const bool registry = path.size() == 3 && path[1] == "characteristic\nRegistry";
      const bool proxy = path.size() == 3 && path[1] == std::string("characteristic\n") + kProxyEntries;
      // A size of 3 means root, outer characteristic and key. For a Registry parm the stack is the
      // root, "characteristic\nRegistry" and, say, "characteristic\nHKLM\Software\A". A
      // well-formed parm at another place is accepted and ignored.
      if (registry || proxy) {
        RegistryParm r;
        const std::string child = path[2].substr(path[2].find('\n') + 1);
        if (proxy) {
          // The entry name becomes a single key below the proxy key. A backslash would reach a
          // deeper key, and an empty name would leave no entry to write to.
          if (child.empty() || child.find('\\') != std::string::npos) return false;
          r.root = HKEY_LOCAL_MACHINE;
          r.key = std::u16string(kProxyEntriesKey) + u"\\" + platform::ToUtf16(child);
        } else if (!Key(child, &r)) {
          return false;
        }
        r.name = platform::ToUtf16(*parm);
        const std::string* datatype = attr("datatype");
        const std::string* value = attr("value");
        // Proxy values are strings whatever their datatype says, which matches
        // ProxyEntriesDocument: it reports only REG_SZ values.
        r.integer = !proxy && datatype != nullptr && *datatype == "integer";
        if (r.integer) {
          if (value == nullptr || value->empty()) return false;
          char* end = nullptr;
          const unsigned long long n = std::strtoull(value->c_str(), &end, 10);
          // The whole value must be decimal and fit a DWORD: "4294967295" passes, "4294967296" and
          // "12x" fail. The minus sign needs its own test because strtoull accepts it and wraps
          // the number around.
          if (*end != 0 || n > 0xFFFFFFFFull || (*value)[0] == '-') return false;
          r.number = static_cast<DWORD>(n);
        } else {
          // A string parm without a value attribute is written as an empty string, whereas an
          // integer parm without one is an error.
          r.text = value ? platform::ToUtf16(*value) : u"";
        }
        parms->push_back(std::move(r));
      }
    }
  }

 private:
  void Skip() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n')) ++at_;
  }
  std::string Name() {
    const size_t start = at_;
    while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '-' ||
                                  text_[at_] == '_' || text_[at_] == ':' || text_[at_] == '.')) {
      ++at_;
    }
    return std::string(text_.substr(start, at_ - start));
  }
  // Reads a double-quoted value at the current position and appends its decoded text. A bare
  // less-than sign, an unknown entity or a numeric reference fails.
  bool Quoted(std::string* value) {
    if (at_ >= text_.size() || text_[at_] != '"') return false;
    const size_t end = text_.find('"', at_ + 1);
    if (end == std::string_view::npos) return false;
    const std::string_view raw = text_.substr(at_ + 1, end - at_ - 1);
    at_ = end + 1;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '<') return false;
      if (raw[i] != '&') { value->push_back(raw[i]); continue; }
      static constexpr std::pair<std::string_view, char> kEntities[] = {
          {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
      bool known = false;
      for (const auto& [entity, c] : kEntities) {
        if (raw.substr(i, entity.size()) == entity) {
          value->push_back(c);
          // Moves to the entity's last character, as the loop adds one more. In "a&amp;b" the
          // match at 1 sets i to 5, and reading resumes at 6 with b.
          i += entity.size() - 1;
          known = true;
          break;
        }
      }
      if (!known) return false;
    }
    return true;
  }
  // Splits "HKCU\Software\A" into the root HKEY_CURRENT_USER and the key "Software\A". Prefixes
  // are case-sensitive, and a bare root such as "HKLM\" fails because something must follow it.
  static bool Key(const std::string& path, RegistryParm* r) {
    static const std::pair<std::string_view, HKEY> kRoots[] = {
        {"HKLM\\", HKEY_LOCAL_MACHINE}, {"HKCU\\", HKEY_CURRENT_USER}, {"HKCR\\", HKEY_CLASSES_ROOT}};
    for (const auto& [prefix, root] : kRoots) {
      if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) {
        r->root = root;
        r->key = platform::ToUtf16(path.substr(prefix.size()));
        return true;
      }
    }
    return false;
  }

  std::string_view text_;
  size_t at_ = 0;
};

// Guards the list returned by Recorded, which must be touched only while this is held.
std::mutex& RecordMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<std::string>& Recorded() {
  static std::vector<std::string> documents;
  return documents;
}

}  // namespace

// Searches for the fixed form with elements and attributes in exactly this order, allowing white
// space between them. The entry is left untouched when nothing matches.
bool ParseGprsEntryDocument(const std::string& document, GprsEntry* entry) {
  static const std::regex form(
      R"re(<wap-provisioningdoc>\s*<characteristic type="CM_GPRSEntries">\s*)re"
      R"re(<characteristic type="([^"]*)">\s*<parm name="AlwaysOn" value="([01])"\s*/>\s*)re"
      R"re(<characteristic type="DevSpecificCellular">\s*)re"
      R"re(<parm name="GPRSInfoAccessPointName" value="([^"]*)"\s*/>)re");
  std::smatch match;
  if (!std::regex_search(document, match, form)) return false;
  entry->name = match[1];
  entry->always_on = match[2] == "1";
  entry->access_point = match[3];
  return true;
}

// Returns a registry error code, with ERROR_INVALID_DATA for a document that is neither the GPRS
// form nor readable by DocReader. The answer may be null.
LONG DMProcessConfigXML(const std::string& document, std::string* answer) {
  GprsEntry entry;
  if (!ParseGprsEntryDocument(document, &entry)) {
    DocRequests requests;
    if (!DocReader(document).Read(&requests)) return ERROR_INVALID_DATA;
    for (const std::string& query : requests.queries) {
      // Queries are checked before the document is recorded or a value written, so an unsupported
      // one leaves no trace.
      if (query != kProxyEntries) return ERROR_INVALID_DATA;
    }
    {
      std::lock_guard lock(RecordMutex());
      Recorded().push_back(document);
    }
    for (const auto& parm : requests.parms) {
      const LONG rc = parm.integer ? reg::WriteDword(parm.root, parm.key, parm.name.c_str(), parm.number)
                                   : reg::WriteString(parm.root, parm.key, parm.name.c_str(), parm.text);
      // Writing stops at the first failure; values already written stay, and the answer is not
      // set.
      if (rc != ERROR_SUCCESS) return rc;
    }
    // The answer is built after the writes, so a document that sets a proxy and queries the
    // entries sees its own change.
    if (answer) *answer = requests.queries.empty() ? document : ProxyEntriesDocument();
    return ERROR_SUCCESS;
  }
  const std::u16string key = connmgr::EntryKey(Widen(entry.name));
  LONG rc = reg::WriteDword(HKEY_LOCAL_MACHINE, key, u"AlwaysOn", entry.always_on ? 1 : 0);
  if (rc == ERROR_SUCCESS) rc = reg::WriteString(HKEY_LOCAL_MACHINE, key, u"AccessPointName", Widen(entry.access_point));
  if (answer) *answer = document;
  return rc;
}

// Lists each subkey of the proxy key as a characteristic and its string values as parms. Without
// the key, the result is still a complete document, with no entries in it.
std::string ProxyEntriesDocument() {
  std::string doc = "<wap-provisioningdoc>\n\t<characteristic type=\"" + std::string(kProxyEntries) + "\">\n";
  HKEY entries = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kProxyEntriesKey, 0, KEY_READ, &entries) == ERROR_SUCCESS) {
    char16_t name[256];
    for (DWORD i = 0;; ++i) {
      // Reset on each round, because RegEnumKeyEx replaces the buffer size with the length of the
      // name it returned.
      DWORD chars = 256;
      if (RegEnumKeyEx(entries, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      HKEY entry = nullptr;
      if (RegOpenKeyEx(entries, name, 0, KEY_READ, &entry) != ERROR_SUCCESS) continue;
      doc += "\t\t<characteristic type=\"" + Escaped(platform::ToUtf8(name)) + "\">\n";
      char16_t value_name[256];
      char16_t text[1024];
      for (DWORD v = 0;; ++v) {
        // The size offered is one character short of the buffer, and the buffer is zeroed each
        // time, so the text ends in a NUL even if the stored data has none.
        DWORD name_chars = 256, type = 0, size = sizeof text - sizeof(char16_t);
        std::fill(std::begin(text), std::end(text), u'\0');
        if (RegEnumValue(entry, v, value_name, &name_chars, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) !=
            ERROR_SUCCESS) {
          break;
        }
        if (type != REG_SZ) continue;
        doc += "\t\t\t<parm name=\"" + Escaped(platform::ToUtf8(value_name)) + "\" value=\"" +
               Escaped(platform::ToUtf8(text)) + "\"/>\n";
      }
      RegCloseKey(entry);
      doc += "\t\t</characteristic>\n";
    }
    RegCloseKey(entries);
  }
  return doc + "\t</characteristic>\n</wap-provisioningdoc>\n";
}

// Returns a copy made under the lock, so the caller can go through it while other threads add
// documents.
std::vector<std::string> ProcessedConfigDocuments() {
  std::lock_guard lock(RecordMutex());
  return Recorded();
}

}  // namespace platform::shell
