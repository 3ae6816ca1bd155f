// Fixed dialing: the RIL client of the fixed-dialing dialogs (its own RIL handle, one request at a
// time, 60 s waits), the SIM manager's fixed-dialing phonebook they read and write, and the list
// operations of the dialog: reading every record, writing one, and writing the whole list at
// Done with the old content put back after any failure.
//
// Threading: requests on the dialog's (UI) thread; results arrive on the RIL proxy's thread and
// are stored under the client's lock before its event is set.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/types.h"
#include "platform/telephony/ril.h"
#include "platform/telephony/sim_manager.h"

namespace callprefs {

inline constexpr DWORD kFdnWaitMs = 60000;
inline constexpr DWORD kFdnNoCounter = 999;
// The RIL error in a failed verification's answer that says the PUK2 is needed.
inline constexpr uint32_t kRilErrorPuk2Required = 0x81000111;

// A RIL session of its own: RIL_Initialize with this object as the callbacks' parameter, one
// request outstanding at a time, its result code and a copy of its data kept for the caller.
class RilClient {
 public:
  RilClient() = default;
  virtual ~RilClient();
  RilClient(const RilClient&) = delete;
  RilClient& operator=(const RilClient&) = delete;

  // Creates the event and opens the handle (notification classes 0); false without a handle.
  virtual bool Initialise();
  virtual void Deinitialise();
  // The handle is open and the proxy reports the radio there.
  virtual bool RadioPresent();
  // Clears the recorded identifier, result code and data, resets the event; answers RadioPresent.
  virtual bool Prepare();
  // The result code once the event is set within `wait_ms`; 0 when nothing came.
  virtual uint32_t Wait(DWORD wait_ms);
  // Takes the result of the recorded identifier only: a result for any other is dropped.
  virtual void OnResult(uint32_t result_code, platform::RilHresult command_id, const void* data, uint32_t size);
  virtual void OnNotify(uint32_t /*code*/, const void* /*data*/, uint32_t /*size*/) {}

  // Prepare, the call, its identifier recorded, the wait: the result code (1 OK), or 0 when the
  // radio is not there, the call was refused at once or no result came in time.
  uint32_t Request(const std::function<platform::RilHresult(platform::HRIL)>& call, DWORD wait_ms = kFdnWaitMs);
  std::vector<uint8_t> data() const;
  bool initialised() const { return ril_ != nullptr; }

 private:
  static void ResultThunk(uint32_t code, platform::RilHresult id, const void* data, uint32_t size, void* param);
  static void NotifyThunk(uint32_t code, const void* data, uint32_t size, void* param);

  platform::HRIL ril_ = nullptr;
  HANDLE event_ = nullptr;
  mutable std::mutex mutex_;
  platform::RilHresult pending_id_ = 0;
  uint32_t result_code_ = 0;
  std::vector<uint8_t> data_;
};

// The fixed-dialing dialogs' client: the FDN lock, PIN2 verification and unblocking, the FDN
// phonebook's size and the PIN2 counters.
class FdnRilClient : public RilClient {
 public:
  bool Open() { return Initialise(); }
  void Close() { Deinitialise(); }

  // RIL_GetLockingStatus of facility 6: true with `enabled` (status 2) on an OK of 4 bytes or more.
  bool ReadFdnLock(bool& enabled);
  // RIL_ChangeLockingPassword facility 5, type 1, the PIN2 as old and new. 1 on OK; after an error
  // result the RIL error of its answer (kRilErrorPuk2Required: blocked); else the result code.
  // Keeps the PIN2; verified only on OK.
  uint32_t VerifyPin2(const std::string& pin2);
  // The same with type 2, the PUK2 and the new PIN2, which is kept.
  uint32_t UnblockPin2(const std::string& puk2, const std::string& new_pin2);
  // RIL_SetPhonebookOptions to the FD storage, then RIL_GetPhonebookOptions: total and used.
  bool ReadFdnStatus();
  // RIL_SetLockingStatus facility 6 with the kept PIN2; only once verified.
  bool SetFdnLock(bool on);
  // SIM STATUS (restricted command 6): the PIN2 and PUK2 attempts from data bytes 20 and 21 of
  // an answer with status words 0x90 0x00. Re-initialises once when the radio is not there.
  bool ReadPin2Counters();

  bool verified() const { return verified_; }
  void Forget() {
    verified_ = false;
    kept_pin2_.clear();
  }
  const std::string& kept_pin2() const { return kept_pin2_; }
  DWORD pin2_attempts() const { return pin2_attempts_; }
  DWORD puk2_attempts() const { return puk2_attempts_; }
  uint32_t total() const { return total_; }
  uint32_t used() const { return used_; }
  void SetCounts(uint32_t used, uint32_t total) {
    used_ = used;
    total_ = total;
  }
  // The open fixed-dialing dialog's window (an HWND), null while none is open.
  void* window = nullptr;

 private:
  uint32_t ChangePassword(uint32_t type, const std::string& old_code, const std::string& new_code);

  bool verified_ = false;
  std::string kept_pin2_;
  uint32_t total_ = 0;
  uint32_t used_ = 0;
  DWORD pin2_attempts_ = kFdnNoCounter;
  DWORD puk2_attempts_ = kFdnNoCounter;
};

// The process's client of the fixed-dialing dialogs.
FdnRilClient& SharedFdnClient();

// ---- The SIM manager's fixed-dialing phonebook ----

inline constexpr uint32_t kSimOk = platform::kSimOk;
inline constexpr uint32_t kSimBusy = platform::kSimEBusy;
inline constexpr uint32_t kSimNoSpace = platform::kSimEFull;
inline constexpr uint32_t kSimEmptyRecord = platform::kSimEEmptyLocation;
inline constexpr uint32_t kSimFirstFree = platform::kSimIndexFirstFree;

// A row of the fixed-dialing list: its name, number and SIM record index (0: not on the SIM).
struct FdnRow {
  std::u16string name;
  std::u16string number;
  uint32_t index = 0;
};

// The address type the SIM manager's record carries: 1 (international) with a '+' first or right
// after a '#', else 2 (national).
uint32_t FdnAddressType(const std::u16string& number);

// A session of the platform's SIM manager on the fixed-dialing phonebook: the results are the SIM
// manager's (kSimBusy until the driver's phonebook is ready, kSimNoSpace for no free record and,
// from Write, for a number the driver finds too long).
class FdnSimManager {
 public:
  FdnSimManager() = default;
  ~FdnSimManager() { Deinitialise(); }
  FdnSimManager(const FdnSimManager&) = delete;
  FdnSimManager& operator=(const FdnSimManager&) = delete;

  uint32_t Initialise();
  void Deinitialise();
  uint32_t Caps(uint32_t& max_address, uint32_t& max_text);
  uint32_t Status(uint32_t& used, uint32_t& total);
  // kSimEmptyRecord for a record that holds nothing.
  uint32_t Read(uint32_t index, FdnRow& row);
  // `index` kSimFirstFree: the first free record.
  uint32_t Write(uint32_t index, const FdnRow& row);
  uint32_t Delete(uint32_t index);

 private:
  platform::HSIM sim_ = nullptr;
};

// ---- The list operations of the fixed-dialing dialog ----

// Reads records 1 .. total: the used ones as rows (with their index) in `used`, every record's
// row (empty for an empty one) in `all`, and `map[index]` true for a used record. False when the
// status cannot be read (total and used 0).
bool ReadAllRecords(FdnSimManager& sim, std::vector<FdnRow>& used, std::vector<FdnRow>& all, std::vector<bool>& map,
                    uint32_t& used_count, uint32_t& total);

// One entry at `index` (0: the first free record): an index with neither name nor number deletes
// the record. `number_too_long` is set by kSimNoSpace. kSimOk on success.
uint32_t WriteOneEntry(FdnSimManager& sim, uint32_t index, const FdnRow& row, bool& number_too_long);

enum class FdnWriteOutcome { kWritten, kNumberTooLong, kFailed };
// Done in the deferred mode: every record deleted, then `rows` written in order to the first free
// record. After any failure (a number too long or any other error) the records are cleared again
// and `original` (the rows as read, with their indexes) is written back where each was.
FdnWriteOutcome WriteAllRows(FdnSimManager& sim, const std::vector<FdnRow>& rows, const std::vector<FdnRow>& original);

}  // namespace callprefs
