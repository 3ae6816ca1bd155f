// The service's connection to the RIL: asynchronous commands made synchronous (each waits at
// most 10000 ms for its result), notifications routed to the network monitor and the ISIM, and
// the ISIM data block with the read sequence and IMS AKA.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/kernel/kernel.h"

namespace ims::shell {

// ---- the RIL as the shell uses it ----------------------------------------------------------

inline constexpr uint32_t kRilResultOk = 1;
inline constexpr uint32_t kRilNotifyRegStatusChanged = 0x40001;
inline constexpr uint32_t kRilNotifySystemChanged = 0x40005;
inline constexpr uint32_t kRilNotifyPcscfAddress = 0x8000003a;
inline constexpr uint32_t kRilNotifyAllStandardClasses = 0xFF0000;
inline constexpr uint32_t kRilNotifyDevSpecificClass = 0x80000000;
inline constexpr uint32_t kRilSystemUmts = 0x100;
inline constexpr uint32_t kRilSystemEdge = 0x20;
inline constexpr uint32_t kRilEquipmentMinimum = 1;

// Result records the shell reads (native byte order). A list answer is a run of records.
struct RilGprsContextRecord {
  uint32_t size;
  uint32_t params;
  uint32_t context_id;
  uint32_t protocol;
  char16_t access_point[64];
  char16_t address[64];  // NUL-terminated text
};
struct RilGprsActivatedRecord {
  uint32_t size;  // 16
  uint32_t params;
  uint32_t context_id;
  uint32_t activated;
};
static_assert(sizeof(RilGprsActivatedRecord) == 16);
struct RilEquipmentStateRecord {
  uint32_t size;
  uint32_t params;
  uint32_t equipment_state;
  uint32_t radio_support;
  uint32_t ready_state;
  uint32_t radio_state;
};

class RilSink {
 public:
  virtual ~RilSink() = default;
  // Called on the link's result thread and notification thread (two threads).
  virtual void OnResult(uint32_t code, int32_t command_id, const void* data, uint32_t size) = 0;
  virtual void OnNotify(uint32_t code, const void* data, uint32_t size) = 0;
};

// A RIL handle: every command returns a positive command id whose result comes later to the
// sink, or a negative HRESULT.
class RilLink {
 public:
  virtual ~RilLink() = default;
  // Initialises port 1 with the standard classes and enables the device-specific class;
  // false when that failed (the handle is then closed).
  virtual bool Open(RilSink* sink) = 0;
  virtual void Close() = 0;
  virtual int32_t DevSpecific(const void* record, uint32_t size) = 0;
  virtual int32_t GetEquipmentState() = 0;
  virtual int32_t GetGPRSContextList() = 0;
  virtual int32_t SetGPRSContextActivated(uint32_t context_id, bool activate) = 0;
  virtual int32_t GetGPRSContextActivatedList() = 0;
};

// ---- the ISIM data block -----------------------------------------------------------------

inline constexpr size_t kIdentitySize = 100;
inline constexpr uint8_t kAkaSucceeded = 0x01;
inline constexpr uint8_t kAkaSyncFailure = 0x02;

struct IsimBlock {
  uint32_t isimPresent;
  uint32_t publicIdCount;
  char publicIds[5][kIdentitySize];
  char privateId[kIdentitySize];
  char homeDomain[kIdentitySize];
  uint8_t akaResult;
  uint8_t res[500];
  uint8_t auts[500];
  uint8_t resLength;
  uint8_t autsLength;
  uint8_t rest[3216 - 1711];
};
static_assert(sizeof(IsimBlock) == 3216);

inline constexpr uint32_t AKA_SUCCESS = 0;
inline constexpr uint32_t AKA_SQNERROR = 1;
inline constexpr uint32_t AKA_UNAUTHERROR = 2;

struct AkaValue {
  uint8_t data[128];
  uint32_t length;
};
struct AkaChallenge {
  AkaValue rand;
  AkaValue autn;
};
struct AkaResponse {
  uint32_t status;
  AkaValue res;
  AkaValue ck;
  AkaValue ik;
  AkaValue auts;
};

// Device-specific command codes and ISIM file indexes.
inline constexpr uint32_t kDevAkaAuthenticate = 88;
inline constexpr uint32_t kDevIsimAccess = 89;
inline constexpr uint32_t kDevIsimQuery = 90;
inline constexpr uint32_t kIsimFileImpi = 1;
inline constexpr uint32_t kIsimFileDomain = 2;
inline constexpr uint32_t kIsimFileImpu = 3;
inline constexpr uint32_t kInsGetResponse = 0xC0;
inline constexpr uint32_t kInsReadBinary = 0xB0;
inline constexpr uint32_t kInsReadRecord = 0xB2;
inline constexpr size_t kIsimAccessRecordSize = 160;
inline constexpr size_t kAkaRecordSize = 136;
// Bytes of RAND length, RAND, AUTN length and AUTN that fit the AKA record's text.
inline constexpr size_t kAkaMaxChallengeBytes = 63;

// ---- RILCtrl --------------------------------------------------------------------------------

class ISIM;

class RILCtrl : public RilSink {
 public:
  static constexpr DWORD kWaitMs = 10000;
  using NetworkCallback = void (*)(void* owner, uint32_t code, const void* data, uint32_t size);
  using IsimCallback = void (*)(void* owner, uint32_t code, const void* data, uint32_t size);

  explicit RILCtrl(RilLink& link);
  ~RILCtrl() override;
  RILCtrl(const RILCtrl&) = delete;
  RILCtrl& operator=(const RILCtrl&) = delete;

  bool Initialized() const { return initialized_; }
  void SetNetworkCallback(void* owner, NetworkCallback callback);
  void SetISIMCallback(void* owner, IsimCallback callback);
  // The block the results write into (owned by ISIM).
  void AttachBlock(ISIM* isim);

  HRESULT QueryISIM(const void* record, uint32_t size);
  HRESULT ISIMEFSize(int n, const void* record, uint32_t size);  // n = 1..3
  HRESULT ISIMEF(int n, const void* record, uint32_t size);      // n = 0..2
  HRESULT ISIMAuthentication(const void* record, uint32_t size);
  HRESULT SetContextActivate(uint32_t context_id, bool activate);
  HRESULT GetContextInfo();
  HRESULT GetGPRSActivatedList();
  bool IsFlightOffMode();

  std::u16string GetContextAddress() const;
  uint32_t GetContextId() const { return context_id_.load(); }
  uint32_t EFSize(int index) const { return ef_size_[index].load(); }
  uint32_t EquipmentState() const { return equipment_state_.load(); }
  // Size rule of a GET RESPONSE answer (structure 0: file size; 1: record length; other: 0).
  static uint32_t GetEFSize(const uint8_t* answer, uint32_t size);

  void OnResult(uint32_t code, int32_t command_id, const void* data, uint32_t size) override;
  void OnNotify(uint32_t code, const void* data, uint32_t size) override;

 private:
  enum Kind { kContextList, kEquipment, kSetActivate, kActivatedList, kAuth, kQueryIsim,
              kEfSize1, kEfSize2, kEfSize3, kEf0, kEf1, kEf2, kKinds };
  struct Texts {
    const char* waiting;
    const char* timeout;
    const char* error;
    const char* wait_failed;  // null: a failed wait counts as a time-out
  };
  template <typename Issue>
  HRESULT Run(Kind kind, const Texts& texts, Issue issue);
  void HandleOk(Kind kind, const uint8_t* data, uint32_t size);

  RilLink& link_;
  bool initialized_ = false;
  HANDLE cmd_event_ = nullptr;
  HANDLE aka_event_ = nullptr;
  std::mutex cmd_serial_;
  std::mutex aka_serial_;
  std::recursive_mutex result_lock_;
  std::atomic<bool> result_error_{false};
  int32_t ids_[kKinds] = {};
  mutable std::mutex address_lock_;
  std::u16string context_address_;
  std::atomic<uint32_t> context_id_{0};
  std::atomic<uint32_t> equipment_state_{0};
  std::atomic<uint32_t> ef_size_[3] = {0, 1, 2};
  std::mutex callback_lock_;
  void* network_owner_ = nullptr;
  NetworkCallback network_callback_ = nullptr;
  void* isim_owner_ = nullptr;
  IsimCallback isim_callback_ = nullptr;
  std::atomic<ISIM*> isim_{nullptr};
};

// ---- ISIM -----------------------------------------------------------------------------------

class ISIM {
 public:
  explicit ISIM(RILCtrl& ril);
  ~ISIM();
  ISIM(const ISIM&) = delete;
  ISIM& operator=(const ISIM&) = delete;

  IsimBlock GetParameters() const;
  void SetParameters(const IsimBlock& block);
  HRESULT RunAKAProcedure(const AkaChallenge& challenge, AkaResponse* response);
  RILCtrl& Ril() { return ril_; }

  static void RILCallback(void* owner, uint32_t code, const void* data, uint32_t size);

 private:
  RILCtrl& ril_;
  mutable std::mutex lock_;
  IsimBlock block_{};
  uint8_t pcscf_[268] = {};
};

// The ISIM read sequence: query, three size queries, three reads. S_OK, or E_FAIL at the first
// failing step. In simulation mode nothing is read.
HRESULT GetISIMInformation(RILCtrl* ril);

// Command records.
void BuildIsimAccessRecord(uint8_t (&record)[kIsimAccessRecordSize], uint32_t instruction,
                           uint32_t file, uint32_t p1, uint32_t p2, uint32_t p3);
// False when the challenge does not fit the record's text.
bool BuildAkaRecord(uint8_t (&record)[kAkaRecordSize], const AkaChallenge& challenge);

}  // namespace ims::shell
