// What every object of the certificate library has in common.
//
// Objects are CComObject<T> (wlan/supplicant/kgl/com.h) made by kglCreateInstance; they reach
// their first caller with a count of 1. QueryInterface answers E_NOTIMPL on every interface;
// callers get each interface from the operation that makes or returns the object.
//
// Status codes of every method: S_OK (0) done; S_FALSE (1) not done, also for every exception
// caught by the guard; E_POINTER (0x80004003) a required out pointer was null, checked before
// anything else and with nothing written; E_NOTIMPL (0x80004001) QueryInterface and the slots a
// class does not implement. Yes-or-no answers come back as VARIANT_BOOL (VARIANT_TRUE, 0xFFFF).
//
// Every method body runs in ybGuard: no exception leaves a method of the library.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "platform/com/unknown.h"
#include "wlan/supplicant/kgl/exception.h"

inline constexpr char kybGuardRecordMessage[] = "Exception Handled";
inline constexpr char kybGuardLevelsExceeded[] = "!!! exception levels exceeded !!!";
inline constexpr char kybForeignExceptionMessage[] = "non-KGL exception caught in ybCert implementation";

// Adds the guard's record to an exception that reached a method's guard: the next trail record
// while there is one, else record 4 is overwritten with the "levels exceeded" message.
void ybAddGuardRecord(kglException& exception, const char* file, uint32_t line);

// Runs a method body. A body returning bool gives S_OK for true and S_FALSE for false; a body
// returning HRESULT gives that status. A kgl exception gets the guard's record, any other
// exception is replaced by a kglRunTimeException that gets it; either way it is dropped and the
// method returns S_FALSE.
template <class Body>
HRESULT ybGuard(const char* file, uint32_t line, Body&& body) noexcept {
  try {
    if constexpr (std::is_same_v<std::invoke_result_t<Body>, bool>) {
      return std::forward<Body>(body)() ? S_OK : S_FALSE;
    } else {
      return std::forward<Body>(body)();
    }
  } catch (kglException& e) {
    ybAddGuardRecord(e, file, line);
  } catch (...) {
    kglRunTimeException e(kybForeignExceptionMessage);
    ybAddGuardRecord(e, file, line);
  }
  return S_FALSE;
}

// The guard with the method's required out pointers checked first: any null one gives E_POINTER
// and the body does not run.
template <class Body, class... Out>
HRESULT ybGuardedMethod(const char* file, uint32_t line, Body&& body, Out*... required_outs) noexcept {
  const bool any_null = (... || (required_outs == nullptr));
  if (any_null) return E_POINTER;
  return ybGuard(file, line, std::forward<Body>(body));
}

// A counted reference an object keeps to the object that made it (a store, an array, the
// library); dropped when the holder goes.
template <class I>
class ybCreatorRef {
 public:
  ybCreatorRef() = default;
  explicit ybCreatorRef(I* creator) { Reset(creator); }
  ~ybCreatorRef() { Reset(nullptr); }
  ybCreatorRef(const ybCreatorRef&) = delete;
  ybCreatorRef& operator=(const ybCreatorRef&) = delete;

  void Reset(I* creator) {
    if (creator != nullptr) creator->AddRef();
    if (creator_ != nullptr) creator_->Release();
    creator_ = creator;
  }
  I* Get() const { return creator_; }

 private:
  I* creator_ = nullptr;
};

// The owner accessor at the end of several interfaces (get_Parent): the owner, with a reference
// for the caller, or null when there is none; S_OK either way.
template <class I>
HRESULT ybGetOwner(I* owner, I** out) {
  if (out == nullptr) return E_POINTER;
  *out = owner;
  if (owner != nullptr) owner->AddRef();
  return S_OK;
}

// Holders of platform certificate handles. Each frees its handle in its destructor when it is
// not null, then sets it to null. Release::Free(handle) is the platform call that frees it.
template <class Handle, class Release>
class ybCapiHandle {
 public:
  ybCapiHandle() = default;
  virtual ~ybCapiHandle() { Reset(); }
  ybCapiHandle(const ybCapiHandle&) = delete;
  ybCapiHandle& operator=(const ybCapiHandle&) = delete;

  void Reset() {
    if (handle != Handle{}) Release::Free(handle);
    handle = Handle{};
  }

  Handle handle{};
};

// A provider handle is released (with flags 0) only when the platform said, as it handed it out,
// that the caller must free it: that answer goes into `release`, 1 at construction.
template <class Handle, class Release>
class ybCapiProviderHandle {
 public:
  ybCapiProviderHandle() = default;
  virtual ~ybCapiProviderHandle() {
    if (handle != Handle{} && release == 1) Release::Free(handle, 0);
    handle = Handle{};
  }
  ybCapiProviderHandle(const ybCapiProviderHandle&) = delete;
  ybCapiProviderHandle& operator=(const ybCapiProviderHandle&) = delete;

  Handle handle{};
  uint32_t release = 1;
};

// A store handle is closed with flags 1 (force) when `force_close` is set, else 0.
template <class Handle, class Release>
class ybCapiStoreHandle {
 public:
  ybCapiStoreHandle() = default;
  virtual ~ybCapiStoreHandle() {
    if (handle != Handle{}) Release::Free(handle, force_close != 0 ? 1u : 0u);
    handle = Handle{};
  }
  ybCapiStoreHandle(const ybCapiStoreHandle&) = delete;
  ybCapiStoreHandle& operator=(const ybCapiStoreHandle&) = delete;

  Handle handle{};
  uint8_t force_close = 0;
};
