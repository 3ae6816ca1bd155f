// CSimRil: one RIL session of a Cardkeeper window, turning the RIL proxy's asynchronous requests
// into blocking calls (15000 ms on the session's result event) for the SIM operations the program
// needs: records of elementary files over the restricted SIM command (EF MSISDN, EF SDN, EF EXT3),
// the driver's device-specific requests (the SIM record request for the USIM phonebook files,
// the phonebook-changed query, the range read and the extension usage bitmap), and the three RIL
// notifications that become the named auto-reset events "OEM_MY_RIL_MSISDNS_EVENT_OEM" (own
// numbers changed) and "OEM_MY_RIL_SIMPB_EVENT_OEM" (SIM phonebook changed).
//
// Threading: the blocking calls run on one worker thread at a time; OnResult and OnNotify run on
// the proxy's threads. A result is taken only for the request now waiting: the pending id is set
// under the session's lock before the proxy's callback can match it, and a request that timed out
// is forgotten, so its late result never reaches a later call.
//
// A SIM command or SIM record request succeeds only when its status words report no error as well.
//
// Not served by this driver (the calls fail at once, as the program expects): the range read
// (167) and the usage-bitmap query (4248).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "platform/kernel/handle.h"
#include "platform/telephony/ril.h"

namespace cardkeeper {

inline constexpr char16_t kMsisdnEventName[] = u"OEM_MY_RIL_MSISDNS_EVENT_OEM";
inline constexpr char16_t kSimPhonebookEventName[] = u"OEM_MY_RIL_SIMPB_EVENT_OEM";

constexpr uint32_t kRilClassesPhonebookWindow = 0x80C00000;
constexpr uint32_t kRilClassesMisc = 0x00400000;
constexpr uint32_t kResultWaitMs = 15000;
constexpr uint32_t kEfMsisdn = 0x6F40;

// Restricted SIM commands and the device-specific SIM record request's command words.
constexpr uint32_t kSimCmdReadRecord = 2;
constexpr uint32_t kSimCmdGetResponse = 3;
constexpr uint32_t kSimCmdUpdateRecord = 5;
constexpr uint32_t kDevSimRecord = 128;
constexpr uint32_t kDevQueryPbUpdated = 129;
constexpr uint32_t kDevReadPbRange = 167;
constexpr uint32_t kDevQueryPbUsageMap = 4248;
constexpr uint32_t kSimRecordRequestSize = 288;
constexpr uint32_t kSimResponseHeader = 16;
constexpr uint32_t kIoctlOwnNumberChanged = 0x03000338;

class CSimRil {
 public:
  // Sends a control code straight to "RIL1:" (the own-number change after an UPDATE RECORD);
  // its result is not used.
  using DeviceControl = std::function<void(uint32_t code)>;

  // `control` empty opens "RIL1:" through the device files.
  explicit CSimRil(DeviceControl control = {}, uint32_t wait_ms = kResultWaitMs);
  virtual ~CSimRil();
  CSimRil(const CSimRil&) = delete;
  CSimRil& operator=(const CSimRil&) = delete;

  virtual void OnResult(uint32_t code, platform::RilHresult id, const void* data, uint32_t size);
  virtual void OnNotify(uint32_t code, const void* data, uint32_t size);

  bool Initialize(uint32_t classes);
  bool Deinitialize();
  // The result code, or 0 when the wait timed out.
  uint32_t WaitResult(uint32_t ms);

  // RIL_ReadPhonebookEntries on the phonebook the modem has selected; entries of 1052 bytes in the
  // result buffer.
  bool ReadPhonebookRange(uint32_t first, uint32_t last);
  // Device-specific range read {167, first, last}; entries of 1056 bytes in the result buffer.
  bool ReadPhonebookRangeEx(uint32_t first, uint32_t last);
  // GET RESPONSE: record length (byte 14), record count (bytes 2-3 / record length), maximum
  // digits 20, alpha length (record length - 14, 0 for a shorter record).
  bool GetRecordInfo(uint32_t file_id);
  // The record is Record() on success.
  bool ReadRecord(uint32_t record, uint32_t file_id);
  // `bytes` of the record length; then the own-number control code to "RIL1:".
  bool UpdateRecord(uint32_t record, uint32_t file_id, std::span<const uint8_t> bytes);
  bool QueryPhonebookChanged(uint32_t& value);
  bool QueryExtensionUsage();
  // The first two clear bits of the usage bitmap as record numbers; unfound outputs keep their value.
  void FindTwoFreeRecords(uint32_t& first, uint32_t& second) const;

  // The SIM record request (code 128) with mask 15: command 2 READ RECORD, 3 GET RESPONSE, 5
  // UPDATE RECORD; `data` (at most 256 bytes) goes with its size as the data length.
  bool SimRecord(uint32_t command, uint32_t file_code, uint32_t p1, uint32_t p2, uint32_t p3,
                 std::span<const uint8_t> data);

  // The data of the last matching result, and its response bytes (after the 16-byte header).
  const std::vector<uint8_t>& Result() const { return result_; }
  std::span<const uint8_t> Record() const;

  uint32_t record_length() const { return record_length_; }
  uint32_t record_count() const { return record_count_; }
  uint32_t max_digits() const { return max_digits_; }
  uint32_t alpha_length() const { return alpha_length_; }
  uint32_t extension_record_count() const { return extension_count_; }
  uint32_t bitmap_length() const { return bitmap_length_; }
  const std::array<uint8_t, 128>& bitmap() const { return bitmap_; }
  uint32_t result_code() const { return result_code_; }
  platform::HRIL handle() const { return ril_; }
  HANDLE msisdn_event() const { return msisdn_event_.get(); }
  HANDLE phonebook_event() const { return phonebook_event_.get(); }

 protected:
  // Issues one request (`send` returns the proxy's command id) and waits for its result; true
  // when the id was not negative, the result came within the wait and its code is 1.
  virtual bool Request(const std::function<platform::RilHresult()>& send);
  // The two proxy calls the SIM requests go through.
  virtual platform::RilHresult SendRestrictedSimCmd(uint32_t command, const void* params, const void* data,
                                                    uint32_t size);
  virtual platform::RilHresult SendDevSpecific(const void* payload, uint32_t size);

 private:
  // A RILSIMRESPONSE whose status words report no error.
  bool SimStatusOk() const;
  bool SimCommand(uint32_t command, uint32_t file_id, uint32_t p1, uint32_t p2, uint32_t p3,
                  std::span<const uint8_t> data);
  bool DevSpecific(std::span<const uint32_t> words);

  DeviceControl control_;
  uint32_t wait_ms_;
  std::vector<uint8_t> result_;
  uint32_t record_length_ = 0;
  uint32_t record_count_ = 0;
  uint32_t max_digits_ = 0;
  uint32_t alpha_length_ = 0;
  platform::UniqueHandle msisdn_event_;
  platform::UniqueHandle phonebook_event_;
  uint32_t extension_count_ = 0;
  platform::HRIL ril_ = nullptr;
  std::mutex lock_;
  platform::RilHresult pending_ = 0;
  platform::UniqueHandle result_event_;
  uint32_t result_code_ = 0;
  bool phonebook_reread_ = false;
  uint32_t bitmap_length_ = 0;
  std::array<uint8_t, 128> bitmap_{};
};

}  // namespace cardkeeper
