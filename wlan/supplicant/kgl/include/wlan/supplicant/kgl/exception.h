// The foundation's exceptions. Inside the supplicant a failure travels as one of these; every
// public method of the certificate library catches them in its guard, so none reaches a caller
// of the library. An exception carries a trail of up to five records of the places it passed:
// record 0 is written where it is raised, catchers that rethrow or absorb it add the others.
#pragma once

#include <cstdint>

#include "platform/kernel/types.h"

struct kglTrailRecord {
  static constexpr size_t kFileSize = 80;      // at most 79 characters, always terminated
  static constexpr size_t kMessageSize = 320;  // at most 319 characters, always terminated

  char file[kFileSize];
  uint32_t line;
  char message[kMessageSize];

  void Set(const char* source_file, uint32_t source_line, const char* text);
  void SetPlace(const char* source_file, uint32_t source_line);
};

class kglException {
 public:
  static constexpr size_t kClassNameSize = 80;
  static constexpr uint32_t kTrailRecords = 5;
  static constexpr uint32_t kLastLevel = kTrailRecords - 1;

  virtual ~kglException() = default;
  // The status of the class, not the one stored in the object.
  virtual HRESULT GetClassStatus() const;

  const char* ClassName() const { return class_name_; }
  HRESULT Status() const { return status_; }
  void SetStatus(HRESULT status) { status_ = status; }
  uint32_t LevelCount() const { return level_count_; }
  void SetLevelCount(uint32_t level) { level_count_ = level < kTrailRecords ? level : kLastLevel; }
  const kglTrailRecord& Trail(uint32_t index) const { return trail_[index < kTrailRecords ? index : kLastLevel]; }
  kglTrailRecord& Trail(uint32_t index) { return trail_[index < kTrailRecords ? index : kLastLevel]; }

 protected:
  kglException(const char* class_name, const char* message);

 private:
  char class_name_[kClassNameSize];
  HRESULT status_;
  uint32_t level_count_;
  kglTrailRecord trail_[kTrailRecords];
};

// The tree below is what catch clauses match on; the classes add no fields.
#define KGL_EXCEPTION_CLASS(name, base, class_status)                  \
  class name : public base {                                           \
   public:                                                             \
    explicit name(const char* message) : base(#name, message) {}       \
    HRESULT GetClassStatus() const override { return (class_status); } \
                                                                       \
   protected:                                                          \
    name(const char* class_name, const char* message)                  \
        : base(class_name, message) {}                                 \
  };

KGL_EXCEPTION_CLASS(kglRunTimeException, kglException, E_FAIL)
KGL_EXCEPTION_CLASS(kglSystemException, kglRunTimeException, E_FAIL)
KGL_EXCEPTION_CLASS(kglResourceException, kglSystemException, E_FAIL)
KGL_EXCEPTION_CLASS(kglOutOfMemoryException, kglResourceException, E_OUTOFMEMORY)
KGL_EXCEPTION_CLASS(kglUnavailableResourceException, kglResourceException, E_FAIL)
KGL_EXCEPTION_CLASS(kglRangeException, kglRunTimeException, E_INVALIDARG)
KGL_EXCEPTION_CLASS(kglLogicalException, kglException, E_FAIL)
KGL_EXCEPTION_CLASS(kglUnsupportedPlatformException, kglLogicalException,
                    static_cast<HRESULT>(0x80004021u))
KGL_EXCEPTION_CLASS(kglSequenceException, kglLogicalException, E_FAIL)
KGL_EXCEPTION_CLASS(kglTargetDoesNotExistException, kglSequenceException,
                    static_cast<HRESULT>(0x80004003u))

#undef KGL_EXCEPTION_CLASS

// Writes the place into the trail record at the exception's level count and throws a copy of it
// as its own class. Throwers set the stored status, when they have one, before raising.
template <class E>
[[noreturn]] void kglRaise(E exception, uint32_t line, const char* file) {
  exception.Trail(exception.LevelCount()).SetPlace(file, line);
  throw exception;
}

// Construct, set the status, raise: the usual sequence in one call.
template <class E>
[[noreturn]] void kglRaise(const char* message, HRESULT status, uint32_t line, const char* file) {
  E exception(message);
  exception.SetStatus(status);
  kglRaise(exception, line, file);
}
