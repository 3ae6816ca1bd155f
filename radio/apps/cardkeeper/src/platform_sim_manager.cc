/*
 * Puts the platform's SIM calls behind the SimConnection interface. The manager opens a
 * connection, hands it over only when opening succeeded, and the connection then holds the SIM
 * handle until Close or its destructor. Calls pass the platform's result code through and
 * translate records between fixed character arrays and strings; notifications travel the other way
 * through a static callback.
 */
#include "radio/apps/cardkeeper/platform_sim_manager.h"

#include <algorithm>

#include "platform/telephony/sim_manager.h"

namespace cardkeeper {
namespace {

template <size_t N>
std::u16string TextOf(const char16_t (&text)[N]) {
  // The search is bounded by the array, so a text that fills it without a terminator is taken
  // whole.
  return std::u16string(text, static_cast<size_t>(std::find(text, text + N, u'\0') - text));
}

class PlatformConnection : public SimConnection {
 public:
  explicit PlatformConnection(SimNotify notify) : notify_(std::move(notify)) {}
  ~PlatformConnection() override { Close(); }

  uint32_t Open() {
    // Without a notify function neither the flag nor the callback is passed. Otherwise the
    // platform keeps this object's address, so the connection must not be moved while open; the
    // manager holds it on the heap.
    return platform::SimInitialize(notify_ ? platform::kSimInitNotifications : 0, notify_ ? &Forward : nullptr, this,
                                   &sim_);
  }
  uint32_t Close() override {
    // A null handle makes a repeated Close return 0, so the destructor can call it after an
    // explicit Close.
    if (!sim_) return 0;
    uint32_t result = platform::SimDeinitialize(sim_);
    sim_ = nullptr;
    return result;
  }
  uint32_t GetCaps(uint32_t mask, SimCaps& caps) override {
    platform::SimCaps got;
    uint32_t result = platform::SimGetDevCaps(sim_, mask, &got);
    // On failure the caller's values stay as they were.
    if (result == 0) {
      caps.max_address_length = got.max_address_length;
      caps.max_text_length = got.max_text_length;
    }
    return result;
  }
  uint32_t GetPhonebookStatus(uint32_t storage, uint32_t& used, uint32_t& total) override {
    return platform::SimGetPhonebookStatus(sim_, storage, &used, &total);
  }
  uint32_t GetSmsStorageStatus(uint32_t storage, uint32_t& used, uint32_t& total) override {
    return platform::SimGetSmsStorageStatus(sim_, storage, &used, &total);
  }
  uint32_t ReadPhonebookEntry(uint32_t storage, uint32_t index, SimPhonebookEntry& entry) override {
    platform::SimPhonebookEntry got;
    uint32_t result = platform::SimReadPhonebookEntry(sim_, storage, index, &got);
    if (result == 0) {
      entry.number = TextOf(got.address);
      entry.address_type = got.address_type;
      entry.numbering_plan = got.plan;
      entry.text = TextOf(got.text);
    }
    return result;
  }
  uint32_t WritePhonebookEntry(uint32_t storage, uint32_t index, const SimPhonebookEntry& entry) override {
    platform::SimPhonebookEntry out;
    // One character short of the record, for its terminator: longer is not a SIM entry.
    if (entry.number.size() >= std::size(out.address) || entry.text.size() >= std::size(out.text)) {
      return platform::kSimEInvalidArg;
    }
    out.params = platform::kSimEntryAll;
    std::copy(entry.number.begin(), entry.number.end(), out.address);
    out.address_type = entry.address_type;
    out.plan = entry.numbering_plan;
    std::copy(entry.text.begin(), entry.text.end(), out.text);
    return platform::SimWritePhonebookEntry(sim_, storage, index, &out);
  }
  uint32_t DeletePhonebookEntry(uint32_t storage, uint32_t index) override {
    return platform::SimDeletePhonebookEntry(sim_, storage, index);
  }

 private:
  static void Forward(uint32_t code, const void* data, uint32_t size, void* param) {
    // Reached only if Open registered it, which it does just when notify_ is set, so the function
    // can be called untested.
    static_cast<PlatformConnection*>(param)->notify_(code, data, size);
  }

  SimNotify notify_;
  platform::HSIM sim_ = nullptr;
};

}  // namespace

uint32_t PlatformSimManager::Open(SimNotify notify, std::unique_ptr<SimConnection>& out) {
  auto connection = std::make_unique<PlatformConnection>(std::move(notify));
  // On an error the new connection is destroyed here and the caller's pointer isn't touched.
  if (uint32_t result = connection->Open()) return result;
  out = std::move(connection);
  return 0;
}

}  // namespace cardkeeper
