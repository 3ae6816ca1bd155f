// The SIM phonebook as EF ADN (6F3A) holds it, read and written record by record over a RIL
// session's restricted SIM access: what the phonebook window opens as its SIM manager on a device
// whose platform has none. Capacity and limits come from the file's GET RESPONSE (record count,
// alpha length, 20 digits); the used count reads every record. Writes and deletes notify every
// connection opened with notifications, the writer's own included, as the platform's does.
//
// Threading: calls from any thread, one SIM request at a time on the shared session.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "radio/apps/cardkeeper/sim_manager.h"
#include "radio/apps/cardkeeper/sim_ril.h"

namespace cardkeeper {

constexpr uint32_t kEfAdn = 0x6F3A;
// A SIM request that failed (the session's request or the card's status words).
constexpr uint32_t kSimErrorFailed = 0x80004005;
constexpr uint32_t kSimErrorInvalidIndex = 0x88000341;

class AdnSimManager : public SimManager {
 public:
  // `session` is initialised and outlives the manager and its connections.
  explicit AdnSimManager(CSimRil& session) : session_(session) {}
  uint32_t Open(SimNotify notify, std::unique_ptr<SimConnection>& out) override;

 private:
  class Connection;
  uint32_t Geometry();
  // READ RECORD of EF ADN; an answer that is not one whole record fails.
  bool ReadAdn(uint32_t index);
  // Whether the record last read holds neither a name nor a number.
  bool IsFree() const;
  void Notify(uint32_t code, uint32_t index);
  void Forget(const Connection* connection);

  CSimRil& session_;
  std::mutex sim_lock_;
  std::mutex listeners_lock_;
  std::map<const Connection*, SimNotify> listeners_;
};

}  // namespace cardkeeper
