// Exceptions: texts cut to their limits, the class tree and its status codes, raising writes the
// place into the trail, copies carry every record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "wlan/supplicant/kgl/exception.h"

namespace {

// Builds exceptions, raises them through kglRaise and reads back what the handler receives. The
// state under test is the trail, a row of records with file, line and message, plus a level count
// that selects the record a raise fills. Construction puts the message into record 0; kglRaise,
// given an object or a type to build, adds file and line and throws, and the handler reads class
// name, status and trail through a reference.
TEST(KglException, TextsAreCutToTheirLimits) {
  const std::string message(400, 'm');
  const std::string file(100, 'f');
  kglRangeException e(message.c_str());
  EXPECT_EQ(std::string(e.Trail(0).message), message.substr(0, 319));
  EXPECT_EQ(std::string(e.Trail(0).file), "<exception was never thrown>");
  EXPECT_EQ(e.Trail(0).line, 0u);
  try {
    kglRaise(e, 77, file.c_str());
  } catch (const kglRangeException& caught) {
    EXPECT_EQ(std::string(caught.Trail(0).file), file.substr(0, 79));
    EXPECT_EQ(caught.Trail(0).line, 77u);
    EXPECT_EQ(std::string(caught.Trail(0).message), message.substr(0, 319));
    return;
  }
  FAIL() << "not thrown as its class";
}

TEST(KglException, ConstructionDefaults) {
  kglSequenceException e("seq");
  EXPECT_STREQ(e.ClassName(), "kglSequenceException");
  EXPECT_EQ(e.Status(), E_FAIL);
  EXPECT_EQ(e.LevelCount(), 0u);
  EXPECT_STREQ(e.Trail(0).message, "seq");
  // A null message is stored as an empty text.
  kglRunTimeException null_message(nullptr);
  EXPECT_STREQ(null_message.Trail(0).message, "");
}

// Each concrete class: its name, class status, and the bases a catch clause matches it by.
template <class E, class Base>
void ExpectRaisedAs(HRESULT class_status, const char* name) {
  SCOPED_TRACE(name);
  E e("x");
  EXPECT_STREQ(e.ClassName(), name);
  EXPECT_EQ(e.GetClassStatus(), class_status);
  bool caught = false;
  try {
    // The raised status differs from the class status on purpose, so the checks below can tell
    // Status() from GetClassStatus(). The base reference in the handler keeps the object whole,
    // and ClassName() still names E.
    kglRaise<E>("x", static_cast<HRESULT>(0x80001234u), 5, "file");
  } catch (const Base& b) {
    caught = true;
    EXPECT_EQ(b.Status(), static_cast<HRESULT>(0x80001234u));
    EXPECT_EQ(b.GetClassStatus(), class_status);
    EXPECT_STREQ(b.ClassName(), name);
  }
  EXPECT_TRUE(caught);
}

TEST(KglException, ClassTreeAndClassStatus) {
  ExpectRaisedAs<kglRunTimeException, kglException>(E_FAIL, "kglRunTimeException");
  ExpectRaisedAs<kglOutOfMemoryException, kglResourceException>(E_OUTOFMEMORY, "kglOutOfMemoryException");
  ExpectRaisedAs<kglOutOfMemoryException, kglSystemException>(E_OUTOFMEMORY, "kglOutOfMemoryException");
  ExpectRaisedAs<kglUnavailableResourceException, kglRunTimeException>(E_FAIL,
                                                                      "kglUnavailableResourceException");
  ExpectRaisedAs<kglRangeException, kglRunTimeException>(E_INVALIDARG, "kglRangeException");
  ExpectRaisedAs<kglUnsupportedPlatformException, kglLogicalException>(static_cast<HRESULT>(0x80004021u),
                                                                      "kglUnsupportedPlatformException");
  ExpectRaisedAs<kglSequenceException, kglLogicalException>(E_FAIL, "kglSequenceException");
  ExpectRaisedAs<kglTargetDoesNotExistException, kglSequenceException>(static_cast<HRESULT>(0x80004003u),
                                                                      "kglTargetDoesNotExistException");
  // A logical exception is no run-time one.
  bool runtime = false;
  try {
    // Handlers are tried in order, so the run-time clause would win if the class derived from it;
    // the logical clause only swallows the exception.
    kglRaise(kglSequenceException("s"), 1, "f");
  } catch (const kglRunTimeException&) {
    runtime = true;
  } catch (const kglLogicalException&) {
  }
  EXPECT_FALSE(runtime);
}

TEST(KglException, RaiseWritesTheRecordAtTheLevelAndCopiesAreMemberwise) {
  kglRunTimeException e("first");
  e.SetLevelCount(2);
  e.Trail(1).Set("one", 1, "m1");
  try {
    // The raise fills the record whose index is the level count, here 2, and leaves the count and
    // records 0 and 1 as they were.
    kglRaise(e, 9, "here");
  } catch (const kglException& caught) {
    EXPECT_EQ(caught.LevelCount(), 2u);
    EXPECT_STREQ(caught.Trail(2).file, "here");
    EXPECT_EQ(caught.Trail(2).line, 9u);
    EXPECT_STREQ(caught.Trail(1).file, "one");
    EXPECT_STREQ(caught.Trail(1).message, "m1");
    EXPECT_STREQ(caught.Trail(0).message, "first");
  }
  // The level count is capped at 4, so 9 becomes 4.
  e.SetLevelCount(9);
  EXPECT_EQ(e.LevelCount(), 4u);
}

}  // namespace
