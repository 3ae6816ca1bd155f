// The registry API in one process: keys, values, enumeration, bad input, import, conveniences
// and change notification. Each test runs on a fresh device. Not here: other processes
// (cross_process_test.cc).
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

// Exercises the registry calls against a device the fixture owns, mostly by writing through one
// call and reading back through another. Create and SetDword set up state, and SubkeyNames and
// SubkeyCount read it back for the checks. Key handles belong to the test that opened them, while
// the store behind them is closed in TearDown. The change tests use two routes: event handles
// polled with a zero wait, and callbacks collected in a Deliveries object that the callback finds
// through the global g_deliveries. That global must be set before a callback is registered and
// stay valid until the store is closed.
class Registry : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so the store closes while device_ still
  // exists. One test has already closed the store by then, so a second close has to be harmless.
  void TearDown() override { platform::reg::CloseStore(); }

  // Creates all missing levels of the path, so one call with Tree\A\B\C makes four keys. A failure
  // is recorded but does not stop the test, and the caller then gets whatever is in key, which
  // starts as null. The caller closes the handle.
  HKEY Create(const char16_t* path, HKEY root = HKEY_LOCAL_MACHINE) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyEx(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    return key;
  }
  // Returns the status instead of checking it, because tests also use it for writes that must
  // fail. A null name writes the key's default value.
  static LONG SetDword(HKEY key, const char16_t* name, DWORD value) {
    return RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
  }
  // Collects names by index until the first error of any kind, so a handle that cannot be
  // enumerated gives an empty list and not a failure.
  static std::vector<std::u16string> SubkeyNames(HKEY key) {
    std::vector<std::u16string> names;
    char16_t name[256];
    for (DWORD i = 0;; ++i) {
      // Goes in as the buffer's capacity and comes back as the name's length without the NUL, so
      // it has to be reset on each pass.
      DWORD chars = 256;
      if (RegEnumKeyEx(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        break;
      names.emplace_back(name, chars);
    }
    return names;
  }
  static DWORD SubkeyCount(HKEY key) {
    // Starts at an unlikely count, so a call that succeeds without writing the result cannot pass
    // for a key with no subkeys.
    DWORD count = 0xFFFF;
    EXPECT_EQ(RegQueryInfoKey(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    return count;
  }

  platform::testing::TestDevice device_;
};

TEST_F(Registry, KeysAreCaseInsensitiveAndKeepTheirCase) {
  DWORD disposition = 0;
  HKEY key;
  // This path has a leading backslash and the second one a trailing backslash. Both must lead to
  // the same key as the plain form.
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"\\SoftWare\\ZYL\\PHONE\\VSData", 0, nullptr, 0,
                           0, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\zyl\\Phone\\VSDATA\\", 0, nullptr, 0, 0,
                           nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  ASSERT_EQ(SetDword(key, u"Mode", 7), ERROR_SUCCESS);
  RegCloseKey(key);

  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL", 0, 0, &key), ERROR_SUCCESS);
  // One entry, spelled as in the first call: the second create neither added a key beside it nor
  // renamed it.
  EXPECT_EQ(SubkeyNames(key), std::vector<std::u16string>{u"PHONE"});
  RegCloseKey(key);
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"software\\zyl\\phone\\vsdata", u"MODE", 0),
            7u);
  // The roots are separate trees.
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\ZYL", 0, 0, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, u"Software\\ZYL", 0, 0, &key), ERROR_FILE_NOT_FOUND);
}

// One value to store. The legend is also used as the value's name, so legends must differ. Strings
// are given as raw UTF-16 bytes, low byte first: 'a',0,'b',0,0,0 is "ab" with its terminator, 6
// bytes.
struct ValueRow {
  const char* legend;
  DWORD type;
  std::vector<uint8_t> data;
};

// Reads each value back three ways: size only, into a buffer with room to spare, and into one that
// is a byte too short. Strings without a terminator must come back as they were written, with
// nothing added.
TEST_F(Registry, ValuesKeepTheirTypeAndSize) {
  const ValueRow rows[] = {
      {"dword", REG_DWORD, {1, 2, 3, 4}},
      {"string", REG_SZ, {'a', 0, 'b', 0, 0, 0}},
      {"string without terminator", REG_SZ, {'a', 0, 'b', 0}},
      {"expand string", REG_EXPAND_SZ, {'%', 0, 'X', 0, '%', 0, 0, 0}},
      {"multi string", REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
      {"binary with zeros", REG_BINARY, {0, 0xFF, 0, 0x10}},
      {"empty binary", REG_BINARY, {}},
      {"none", REG_NONE, {9}},
  };
  HKEY key = Create(u"Values");
  for (const ValueRow& row : rows) {
    SCOPED_TRACE(row.legend);
    const std::u16string name = platform::ToUtf16(row.legend);
    // For the empty row data() may be null. Null data with size 0 is therefore valid input here,
    // while null data with a nonzero size is refused in BadInputFailsAndChangesNothing.
    ASSERT_EQ(RegSetValueEx(key, name.c_str(), 0, row.type, row.data.data(),
                            static_cast<DWORD>(row.data.size())),
              ERROR_SUCCESS);
    // No row has this type or size, so a result that was never written shows up as a mismatch.
    DWORD type = 99, size = 12345;
    ASSERT_EQ(RegQueryValueEx(key, name.c_str(), nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, row.type);
    EXPECT_EQ(size, row.data.size());

    std::vector<uint8_t> buffer(row.data.size() + 4, 0xEE);
    // Capacity in, data size out: the dword row passes 8 and must get 4 back.
    size = static_cast<DWORD>(buffer.size());
    ASSERT_EQ(RegQueryValueEx(key, name.c_str(), nullptr, nullptr, buffer.data(), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, row.data.size());
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + size), row.data);

    if (row.data.size() > 1) {  // (an empty buffer would be a null one: a size query)
      // For the dword row this is a 3-byte buffer. The call must report the full 4 bytes needed
      // and leave the buffer untouched, with no partial copy, which the 0xEE fill makes visible.
      std::vector<uint8_t> shorter(row.data.size() - 1, 0xEE);
      size = static_cast<DWORD>(shorter.size());
      EXPECT_EQ(RegQueryValueEx(key, name.c_str(), nullptr, &type, shorter.data(), &size),
                ERROR_MORE_DATA);
      EXPECT_EQ(size, row.data.size());
      EXPECT_EQ(shorter, std::vector<uint8_t>(row.data.size() - 1, 0xEE));
    }
  }
  // Cross-check: every row is still there with its own data after all were written.
  for (const ValueRow& row : rows) {
    SCOPED_TRACE(row.legend);
    // Larger than the longest row, which has 10 bytes, so one buffer size serves them all.
    std::vector<uint8_t> buffer(64);
    DWORD type = 0, size = 64;
    ASSERT_EQ(RegQueryValueEx(key, platform::ToUtf16(row.legend).c_str(), nullptr, &type,
                              buffer.data(), &size),
              ERROR_SUCCESS);
    buffer.resize(size);
    EXPECT_EQ(buffer, row.data);
    EXPECT_EQ(type, row.type);
  }
  RegCloseKey(key);
}

TEST_F(Registry, ReplaceDeleteAndDefaultValue) {
  HKEY key = Create(u"K");
  ASSERT_EQ(SetDword(key, u"Count", 1), ERROR_SUCCESS);
  const char16_t text[] = u"hi";
  // Size is in bytes: two characters and the NUL, 2 bytes each, make 6. The write replaces both
  // type and data of the existing value, since COUNT and Count are the same name.
  ASSERT_EQ(RegSetValueEx(key, u"COUNT", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 6),
            ERROR_SUCCESS);
  DWORD type = 0, values = 0;
  ASSERT_EQ(RegQueryValueEx(key, u"count", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // The name keeps the case it was created with.
  char16_t name[16];
  DWORD chars = 16;
  ASSERT_EQ(RegEnumValue(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, chars), u"Count");

  // A null name and an empty name both mean the default value: it is written with one here and
  // found with the other.
  ASSERT_EQ(SetDword(key, nullptr, 5), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueEx(key, u"", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);

  EXPECT_EQ(RegDeleteValue(key, u"count"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValue(key, u"count"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueEx(key, u"Count", nullptr, nullptr, nullptr, nullptr),
            ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                            nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  // Only the default value is left. It counts like a named one.
  EXPECT_EQ(values, 1u);
  RegCloseKey(key);
}

TEST_F(Registry, DeleteKeyTakesTheSubtree) {
  // Creates Tree, A and B on the way, so the later delete of Tree\A has two levels below it to
  // remove.
  HKEY deep = Create(u"Tree\\A\\B\\C");
  ASSERT_EQ(SetDword(deep, u"v", 1), ERROR_SUCCESS);
  HKEY sibling = Create(u"Tree\\AB");  // shares a prefix, not a parent
  HKEY middle = Create(u"Tree\\A\\B");
  ASSERT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, u"tree\\a"), ERROR_SUCCESS);

  HKEY key;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Tree\\A\\B\\C", 0, 0, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Tree\\AB", 0, 0, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  // Handles to deleted keys fail, and a write through them does not bring the key back.
  EXPECT_EQ(SetDword(middle, u"x", 1), ERROR_KEY_DELETED);
  EXPECT_EQ(RegQueryValueEx(deep, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Tree\\A", 0, 0, &key), ERROR_FILE_NOT_FOUND);
  // Re-created, the key is empty.
  HKEY again = Create(u"Tree\\A\\B\\C");
  // The new key has the old path but none of the old data. Finding "v" here would mean that the
  // delete had left values behind.
  EXPECT_EQ(RegQueryValueEx(again, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, u"Tree\\Missing"), ERROR_FILE_NOT_FOUND);
  // Closing must still work for deep and middle, whose keys were deleted. Deletion makes a handle
  // useless for access but does not release it.
  for (HKEY k : {deep, sibling, middle, again}) EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
}

TEST_F(Registry, EnumerationInCreationOrder) {
  HKEY parent = Create(u"Items");
  // The names are picked so that sorting would show: ignoring case gives alpha, Mid, Zeta, and by
  // character code Mid, Zeta, alpha. Neither is the creation order.
  for (const char16_t* name : {u"Zeta", u"alpha", u"Mid"}) RegCloseKey(Create(name, parent));
  EXPECT_EQ(SubkeyNames(parent), (std::vector<std::u16string>{u"Zeta", u"alpha", u"Mid"}));

  char16_t name[8];
  DWORD chars = 4;  // "Zeta" needs 5 with its NUL
  EXPECT_EQ(RegEnumKeyEx(parent, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  // Restored because the count is both input and output. With room for any of the names, the only
  // reason left to fail is index 3, one past the last of the three subkeys.
  chars = 8;
  EXPECT_EQ(RegEnumKeyEx(parent, 3, name, &chars, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);

  // Values follow creation order too. "second" is written first and gets index 0, so "first" is
  // found at index 1.
  ASSERT_EQ(SetDword(parent, u"second", 2), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(parent, u"first", 0, REG_BINARY, reinterpret_cast<const BYTE*>("abcdef"), 6),
            ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  chars = 8;
  // With a null data pointer the call still succeeds and reports the size needed, as
  // RegQueryValueEx does.
  ASSERT_EQ(RegEnumValue(parent, 1, name, &chars, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, chars), u"first");
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 6u);
  BYTE small[2];
  // Two bytes for six bytes of data: the call fails, yet still reports the full size so that a
  // caller can retry with a larger buffer.
  size = 2;
  chars = 8;
  EXPECT_EQ(RegEnumValue(parent, 1, name, &chars, nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 6u);
  chars = 8;
  EXPECT_EQ(RegEnumValue(parent, 2, name, &chars, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);

  DWORD subkeys, max_subkey, values, max_name, max_data;
  FILETIME written{};
  ASSERT_EQ(RegQueryInfoKey(parent, nullptr, nullptr, nullptr, &subkeys, &max_subkey, nullptr,
                            &values, &max_name, &max_data, nullptr, &written),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 3u);
  // Name lengths are in characters without the NUL: 5 for "alpha" here and 6 for "second" below.
  // The largest data is in bytes: 6 for "abcdef" against 4 for the dword.
  EXPECT_EQ(max_subkey, 5u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(max_name, 6u);
  EXPECT_EQ(max_data, 6u);
  // A FILETIME counts 100 ns steps from 1601, and its high half goes up by one about every 7
  // minutes. For any present-day time it is nonzero, so zero would mean the field was never
  // filled.
  EXPECT_NE(written.dwHighDateTime, 0u);
  RegCloseKey(parent);
}

// Builds a table of calls that must fail, runs them all, and then counts keys and values to see
// that none had a partial effect. Any row that creates or sets something breaks the counts at the
// end.
TEST_F(Registry, BadInputFailsAndChangesNothing) {
  HKEY open = Create(u"Open");
  HKEY closed = Create(u"Closed");
  ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
  // One handle that was valid and is now closed, null, and two numbers that no call here returned.
  // Every function taking a handle has to refuse all four.
  const HKEY bad_handles[] = {closed, reinterpret_cast<HKEY>(uintptr_t{0x1234567}), nullptr,
                              reinterpret_cast<HKEY>(uintptr_t{0x80000003})};
  const DWORD four = 4;
  // Windows limits a key name to 255 characters and a value name to 16383, so each of these
  // strings is one character too long.
  const std::u16string long_component(256, u'k');
  const std::u16string long_value(16384, u'v');
  char16_t name[8];
  DWORD chars = 8;
  HKEY out;

  // The call is stored and not run at once, so that the loop can clear the last error right before
  // it.
  struct Row {
    const char* legend;
    std::function<LONG()> call;
    LONG expected;
  };
  std::vector<Row> rows;
  for (HKEY bad : bad_handles) {
    // The handle is captured by value because the rows run after this loop has ended. Results such
    // as out, name and chars are captured by reference, since the calls need somewhere writable
    // that outlives the loop.
    rows.push_back({"open", [=, &out] { return RegOpenKeyEx(bad, u"x", 0, 0, &out); },
                    ERROR_INVALID_HANDLE});
    rows.push_back({"create", [=, &out] {
                      return RegCreateKeyEx(bad, u"x", 0, nullptr, 0, 0, nullptr, &out, nullptr);
                    },
                    ERROR_INVALID_HANDLE});
    rows.push_back({"set", [=] { return SetDword(bad, u"v", 1); }, ERROR_INVALID_HANDLE});
    rows.push_back({"query", [=] { return RegQueryValueEx(bad, u"v", nullptr, nullptr, nullptr, nullptr); },
                    ERROR_INVALID_HANDLE});
    rows.push_back({"delete value", [=] { return RegDeleteValue(bad, u"v"); }, ERROR_INVALID_HANDLE});
    rows.push_back({"delete key", [=] { return RegDeleteKey(bad, u"x"); }, ERROR_INVALID_HANDLE});
    rows.push_back({"enum key", [=, &name, &chars] {
                      return RegEnumKeyEx(bad, 0, name, &chars, nullptr, nullptr, nullptr, nullptr);
                    },
                    ERROR_INVALID_HANDLE});
    rows.push_back({"enum value", [=, &name, &chars] {
                      return RegEnumValue(bad, 0, name, &chars, nullptr, nullptr, nullptr, nullptr);
                    },
                    ERROR_INVALID_HANDLE});
    rows.push_back({"info", [=] {
                      return RegQueryInfoKey(bad, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
                    },
                    ERROR_INVALID_HANDLE});
    rows.push_back({"flush", [=] { return RegFlushKey(bad); }, ERROR_INVALID_HANDLE});
    rows.push_back({"close", [=] { return RegCloseKey(bad); }, ERROR_INVALID_HANDLE});
  }
  // "Open" exists, so the missing result pointer is the only thing wrong with the call.
  rows.push_back({"open without result", [] { return RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Open", 0, 0, nullptr); },
                  ERROR_INVALID_PARAMETER});
  rows.push_back({"create without result", [] {
                    return RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"New", 0, nullptr, 0, 0, nullptr, nullptr, nullptr);
                  },
                  ERROR_INVALID_PARAMETER});
  // The first component, New, is valid by itself. The whole path must be checked before anything
  // is created, or New would remain and the final count would be 3 instead of 2.
  rows.push_back({"key component too long", [&] {
                    return RegCreateKeyEx(HKEY_LOCAL_MACHINE, (u"New\\" + long_component).c_str(), 0,
                                          nullptr, 0, 0, nullptr, &out, nullptr);
                  },
                  ERROR_INVALID_PARAMETER});
  rows.push_back({"value name too long", [&] { return SetDword(open, long_value.c_str(), 1); },
                  ERROR_INVALID_PARAMETER});
  // A REG_DWORD must be exactly 4 bytes. This row is too short and the next too long, and neither
  // may be padded or cut to fit.
  rows.push_back({"dword of 3 bytes", [&] {
                    return RegSetValueEx(open, u"d", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&four), 3);
                  },
                  ERROR_INVALID_PARAMETER});
  rows.push_back({"dword of 8 bytes", [&] {
                    const uint64_t big = 1;
                    return RegSetValueEx(open, u"d", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&big), 8);
                  },
                  ERROR_INVALID_PARAMETER});
  rows.push_back({"null data with a size", [&] { return RegSetValueEx(open, u"d", 0, REG_BINARY, nullptr, 4); },
                  ERROR_INVALID_PARAMETER});
  // No value "d" exists, since the rows that write it all fail. Getting ERROR_INVALID_PARAMETER
  // and not ERROR_FILE_NOT_FOUND shows that arguments are checked before the lookup.
  rows.push_back({"query buffer without size", [&] {
                    BYTE buffer[4];
                    return RegQueryValueEx(open, u"d", nullptr, nullptr, buffer, nullptr);
                  },
                  ERROR_INVALID_PARAMETER});
  // The key has no subkeys, so here too the argument check must come first, or the result would be
  // ERROR_NO_MORE_ITEMS.
  rows.push_back({"enum without name", [&] {
                    return RegEnumKeyEx(open, 0, nullptr, &chars, nullptr, nullptr, nullptr, nullptr);
                  },
                  ERROR_INVALID_PARAMETER});
  // An empty subkey means the key of the handle itself, which for a root may not be deleted. A
  // null subkey is a different case, an invalid argument, as the next row shows.
  rows.push_back({"delete a root", [] { return RegDeleteKey(HKEY_LOCAL_MACHINE, u""); }, ERROR_ACCESS_DENIED});
  rows.push_back({"delete null subkey", [&] { return RegDeleteKey(open, nullptr); }, ERROR_INVALID_PARAMETER});

  for (const Row& row : rows) {
    SCOPED_TRACE(row.legend);
    // Many rows in a run expect the same code. Without this reset, a call that returns its error
    // but does not set it as the last error would pass on the previous row's value.
    SetLastError(0);
    EXPECT_EQ(row.call(), row.expected);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(row.expected));
  }
  // Nothing was created, set or deleted by any of them.
  EXPECT_EQ(SubkeyCount(HKEY_LOCAL_MACHINE), 2u);  // Open and Closed
  EXPECT_EQ(SubkeyCount(open), 0u);
  DWORD values = 9;
  ASSERT_EQ(RegQueryInfoKey(open, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                            nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, 0u);
  // No row names this root, so a key here would mean that a bad handle had been taken for it.
  EXPECT_EQ(SubkeyCount(HKEY_CURRENT_USER), 0u);
  RegCloseKey(open);
}

TEST_F(Registry, StorePersistsAcrossReopen) {
  HKEY key = Create(u"Persist");
  ASSERT_EQ(SetDword(key, u"v", 0x1f), ERROR_SUCCESS);
  ASSERT_EQ(RegFlushKey(key), ERROR_SUCCESS);
  // Stands in for a restart. No call opens the store again: the ReadDword below has to do that on
  // demand.
  platform::reg::CloseStore();
  // Handles die with the store; the data does not.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  // The fallback of 0 differs from the stored 0x1f, so a lost value cannot pass for a good read.
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"Persist", u"v", 0), 0x1fu);
  EXPECT_TRUE(std::filesystem::exists(device_.Folder() / "registry.db"));
}

// The readers return the caller's fallback for a missing key or value, a wrong type or a wrong
// size. The fallbacks 9 and "-" are never stored, so each result tells which way the reader went.
TEST_F(Registry, ConveniencesCheckTypeAndSize) {
  using platform::reg::ReadDword;
  using platform::reg::ReadString;
  HKEY key = Create(u"Conv");
  ASSERT_EQ(SetDword(key, u"dword", 3), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key, u"two bytes", 0, REG_BINARY, reinterpret_cast<const BYTE*>("ab"), 2),
            ERROR_SUCCESS);
  ASSERT_EQ(platform::reg::WriteString(HKEY_LOCAL_MACHINE, u"Conv", u"text", u"Keep"), ERROR_SUCCESS);
  // A string written without its terminator, and one with text after a NUL.
  ASSERT_EQ(RegSetValueEx(key, u"bare", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"COM6"), 8),
            ERROR_SUCCESS);
  // Ten bytes are a, b, NUL, c, d. ReadString must stop at the NUL and return "ab".
  ASSERT_EQ(RegSetValueEx(key, u"inner", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"ab\0cd"), 10),
            ERROR_SUCCESS);
  RegCloseKey(key);

  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, u"Conv", u"dword", 9), 3u);
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, u"Conv", u"text", 9), 9u);       // a string is no number
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, u"Conv", u"two bytes", 9), 9u);  // nor 2 bytes
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, u"Conv", u"missing", 9), 9u);
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, u"NoKey", u"dword", 9), 9u);
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, u"Conv", u"text", u"-"), u"Keep");
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, u"Conv", u"bare", u"-"), u"COM6");
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, u"Conv", u"inner", u"-"), u"ab");
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, u"Conv", u"dword", u"-"), u"-");
  // "Keep" has 4 characters. With a limit of 3 the result is the fallback and not a shortened
  // "Kee", and the limit of 4 below suffices because the terminator does not count.
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, u"Conv", u"text", u"-", 3), u"-");  // over the limit
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, u"Conv", u"text", u"-", 4), u"Keep");
  // The writers create the key.
  EXPECT_EQ(platform::reg::WriteDword(HKEY_CURRENT_USER, u"A\\B", u"n", 5), ERROR_SUCCESS);
  EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, u"a\\b", u"N", 0), 5u);
}

TEST_F(Registry, ImportAppliesAllOrNothing) {
  // Entries take effect in file order: "Old" is set and then removed by =-, and Gone\Sub is
  // created before [-...] deletes Gone with all below it. Applied in another order, either could
  // survive.
  const char* good = R"(REGEDIT4

[HKEY_LOCAL_MACHINE\Drivers\BuiltIn\RIL]
"Prefix"="RIL"
"Index"=dword:00000001
"Old"="x"
"Old"=-

[HKEY_CURRENT_USER\ControlPanel\Phone]
@="default"
"List"=hex(7):61,00,62,00,00

[HKEY_LOCAL_MACHINE\Gone\Sub]
[-HKEY_LOCAL_MACHINE\Gone]
)";
  platform::reg::ImportError error;
  ASSERT_EQ(platform::reg::ImportText(good, &error), ERROR_SUCCESS) << error.message;
  EXPECT_EQ(platform::reg::ReadString(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\RIL", u"Prefix", u""), u"RIL");
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\RIL", u"Index", 0), 1u);
  // The file wrote "x" first, so the fallback shows that the later removal took effect.
  EXPECT_EQ(platform::reg::ReadString(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\RIL", u"Old", u"-"), u"-");
  EXPECT_EQ(platform::reg::ReadString(HKEY_CURRENT_USER, u"ControlPanel\\Phone", u"", u""), u"default");
  HKEY key;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"ControlPanel\\Phone", 0, 0, &key), ERROR_SUCCESS);
  char16_t list[8];
  // In bytes, so 16 for the 8 characters of list.
  DWORD type = 0, size = sizeof list;
  ASSERT_EQ(RegQueryValueEx(key, u"List", nullptr, &type, reinterpret_cast<LPBYTE>(list), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_MULTI_SZ);
  // In REGEDIT4 text the hex(7) bytes are single-byte characters. The five bytes a, 0, b, 0, 0 are
  // stored as five UTF-16 units, 10 bytes, hence size / 2. The expected string needs its length
  // given, as the literal would otherwise end at its first NUL.
  EXPECT_EQ(std::u16string(list, size / 2), std::u16string(u"a\0b\0\0", 5));
  RegCloseKey(key);
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Gone", 0, 0, &key), ERROR_FILE_NOT_FOUND);

  // A bad line late in the file: nothing before it is applied either.
  const char* bad = "REGEDIT4\n[HKLM\\Drivers\\BuiltIn\\RIL]\n\"Index\"=dword:2\n[HKLM\\New]\n"
                    "\"x\"=dword:nothex\n";
  EXPECT_EQ(platform::reg::ImportText(bad, &error), ERROR_INVALID_DATA);
  EXPECT_EQ(error.line, 5u);
  // Still the 1 from the good import. The bad text set it to 2 on a valid line before the error,
  // and that must not have been kept.
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\RIL", u"Index", 0), 1u);
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"New", 0, 0, &key), ERROR_FILE_NOT_FOUND);

  EXPECT_EQ(platform::reg::ImportFile(device_.Folder() / "absent.reg", &error), ERROR_FILE_NOT_FOUND);
}

// Compares three watches on one key: its own values, its subkey names, and values anywhere in its
// subtree. Each wait has a timeout of 0, so the event must already be set when the changing call
// returns.
TEST_F(Registry, KeyChangeNotification) {
  HKEY key = Create(u"Watched");
  HKEY child = Create(u"Watched\\Child");
  HANDLE values = CeFindFirstRegChange(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET);
  HANDLE names = CeFindFirstRegChange(key, FALSE, REG_NOTIFY_CHANGE_NAME);
  HANDLE tree = CeFindFirstRegChange(key, TRUE, REG_NOTIFY_CHANGE_LAST_SET);
  for (HANDLE h : {values, names, tree}) {
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  }
  // A value below the key: only the subtree watch.
  ASSERT_EQ(SetDword(child, u"v", 1), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(tree, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(values, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(names, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // It stays set until re-armed.
  EXPECT_EQ(WaitForSingleObject(tree, 0), WAIT_OBJECT_0);
  // Re-arming also resets the event. Without this call the next change could not be told from the
  // one already seen.
  ASSERT_TRUE(CeFindNextRegChange(tree));
  EXPECT_EQ(WaitForSingleObject(tree, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // A value of the key itself.
  ASSERT_EQ(SetDword(key, u"v", 1), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(values, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(tree, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(names, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // A new subkey is a name change.
  RegCloseKey(Create(u"Watched\\Second"));
  EXPECT_EQ(WaitForSingleObject(names, 0), WAIT_OBJECT_0);
  // A failed write signals nothing.
  ASSERT_TRUE(CeFindNextRegChange(values));
  EXPECT_EQ(RegSetValueEx(key, u"d", 0, REG_DWORD, reinterpret_cast<const BYTE*>("ab"), 2),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WaitForSingleObject(values, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  for (HANDLE h : {values, names, tree}) EXPECT_TRUE(CeFindCloseRegChange(h));
  EXPECT_FALSE(CeFindNextRegChange(values));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // A filter of 0 selects no kind of change, so there is nothing to watch and the call is refused.
  EXPECT_EQ(CeFindFirstRegChange(key, FALSE, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(CeFindFirstRegChange(reinterpret_cast<HKEY>(uintptr_t{0x999}), FALSE, 1),
            INVALID_HANDLE_VALUE);
  RegCloseKey(child);
  RegCloseKey(key);
}

// Collects callback deliveries for the tests below.
struct Deliveries {
  // Guards calls. The test takes it as well when it reads the list, since deliveries may come from
  // another thread.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<DWORD, std::vector<uint8_t>>> calls;  // user data, data

  // Static because the API takes a plain function pointer. The DWORD of user data is too small for
  // a 64-bit pointer, so the object is reached through g_deliveries and user_data only tells the
  // watches apart.
  static void Callback(HREGNOTIFY, DWORD user_data, const PBYTE data, const UINT size);
  // Waits (real time, generously) until `count` calls have arrived.
  bool WaitFor(size_t count) {
    std::unique_lock lock(mutex);
    // The condition is tested before waiting, so calls that arrived earlier count. The lock is
    // released during the wait, which lets Callback append. After 20 seconds without enough calls
    // the result is false.
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return calls.size() >= count; });
  }
};
Deliveries* g_deliveries = nullptr;

void Deliveries::Callback(HREGNOTIFY, DWORD user_data, const PBYTE data, const UINT size) {
  std::lock_guard lock(g_deliveries->mutex);
  // Copies the bytes, so that the list does not depend on the caller's buffer after the callback
  // returns. A size of 0, as for a deleted value, gives an empty vector.
  g_deliveries->calls.emplace_back(user_data, std::vector<uint8_t>(data, data + size));
  g_deliveries->changed.notify_all();
}

// Gives the bytes in the machine's own order, which is how a DWORD passed by address reaches the
// registry.
std::vector<uint8_t> DwordBytes(DWORD value) {
  std::vector<uint8_t> bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

// Waits for each expected delivery before making the next change, so that two changes cannot be
// merged into one call. The recorded list is checked as a whole at the end.
TEST_F(Registry, ValueCallbackGetsEachNewValue) {
  Deliveries deliveries;
  g_deliveries = &deliveries;
  HREGNOTIFY watch = nullptr, barrier = nullptr;
  // The key does not exist yet.
  ASSERT_EQ(RegistryNotifyCallback(HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", u"Cradled",
                                   &Deliveries::Callback, 1, nullptr, &watch),
            S_OK);
  ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", u"Cradled", 1),
            ERROR_SUCCESS);
  ASSERT_TRUE(deliveries.WaitFor(1));
  // The same data again is no change; other data is.
  ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", u"CRADLED", 1),
            ERROR_SUCCESS);
  // This write shows that the one before was silent. Had the repeated 1 been delivered, it would
  // be the second call, and calls[1] would hold 1 instead of 0.
  ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", u"Cradled", 0),
            ERROR_SUCCESS);
  ASSERT_TRUE(deliveries.WaitFor(2));
  // Deleting the key deletes the value: a call without data.
  ASSERT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, u"System\\State"), ERROR_SUCCESS);
  ASSERT_TRUE(deliveries.WaitFor(3));

  // After close, no more calls: a second watch serves as the barrier.
  ASSERT_EQ(RegistryCloseNotification(watch), S_OK);
  // Watches the same value with user data 2. If the closed watch were still active, the write of 7
  // could add a call with user data 1, which the exact count and the last entry are there to
  // catch.
  ASSERT_EQ(RegistryNotifyCallback(HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", u"Cradled",
                                   &Deliveries::Callback, 2, nullptr, &barrier),
            S_OK);
  ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", u"Cradled", 7),
            ERROR_SUCCESS);
  ASSERT_TRUE(deliveries.WaitFor(4));
  {
    std::lock_guard lock(deliveries.mutex);
    // Must stop the test on a mismatch, since the lines below index the first four entries.
    ASSERT_EQ(deliveries.calls.size(), 4u);
    EXPECT_EQ(deliveries.calls[0], std::make_pair(DWORD{1}, DwordBytes(1)));
    EXPECT_EQ(deliveries.calls[1], std::make_pair(DWORD{1}, DwordBytes(0)));
    EXPECT_EQ(deliveries.calls[2], std::make_pair(DWORD{1}, std::vector<uint8_t>{}));
    EXPECT_EQ(deliveries.calls[3], std::make_pair(DWORD{2}, DwordBytes(7)));
  }
  EXPECT_EQ(RegistryCloseNotification(barrier), S_OK);
  // A notification handle can be closed once. The second close is reported as an error and not
  // ignored.
  EXPECT_EQ(RegistryCloseNotification(barrier), E_INVALIDARG);
  EXPECT_EQ(RegistryNotifyCallback(HKEY_LOCAL_MACHINE, u"K", u"v", nullptr, 0, nullptr, &watch),
            E_INVALIDARG);
  EXPECT_EQ(RegistryNotifyCallback(reinterpret_cast<HKEY>(uintptr_t{0x999}), u"K", u"v",
                                   &Deliveries::Callback, 0, nullptr, &watch),
            E_INVALIDARG);
  // Closes the store here and not only in TearDown, because deliveries is a local that is gone by
  // then. The pointer is cleared after the close, when no callback should need it any more.
  platform::reg::CloseStore();
  g_deliveries = nullptr;
}

}  // namespace

namespace {

// Exports a tree, deletes it, imports the text and exports again. Equal texts mean that types,
// data, spelling and order all survived the round trip.
TEST_F(Registry, ExportReadsBackToTheSameTree) {
  const char* fixture = R"(REGEDIT4
[HKEY_LOCAL_MACHINE\Export\Phone]
@="default"
"Name"="ZYL5:"
"Quote"="a\\b\"c"
"Count"=dword:0000001f
"Blob"=hex:00,ff,10
"List"=hex(7):61,00,62,00,00
[HKEY_LOCAL_MACHINE\Export\Phone\Sub]
"Empty"=hex:
)";
  ASSERT_EQ(platform::reg::ImportText(fixture), ERROR_SUCCESS);
  HKEY key = Create(u"Export\\Phone");
  // Not expressible as "text": no terminator, and a NUL inside.
  ASSERT_EQ(RegSetValueEx(key, u"Bare", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"ab"), 4),
            ERROR_SUCCESS);
  // Eight bytes are a, NUL, b, NUL. Written as a quoted string, the part after the first NUL would
  // be lost.
  ASSERT_EQ(RegSetValueEx(key, u"Inner", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"a\0b"), 8),
            ERROR_SUCCESS);
  RegCloseKey(key);

  std::string first, second;
  // Asks for "export" in lower case, while the text must show the stored spelling Export, as the
  // section header checked below does.
  ASSERT_EQ(platform::reg::ExportText(HKEY_LOCAL_MACHINE, u"export", &first), ERROR_SUCCESS);
  // The fixture says hex: and the export says hex(3):, the same thing with the type spelled out,
  // as REG_BINARY is type 3. An empty value must keep its line.
  EXPECT_NE(first.find("[HKEY_LOCAL_MACHINE\\Export\\Phone\\Sub]\n\"Empty\"=hex(3):\n"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("\"Quote\"=\"a\\\\b\\\"c\"\n"), std::string::npos) << first;
  // Removes the tree so that the second export can only show what the text brought back.
  ASSERT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, u"Export"), ERROR_SUCCESS);
  platform::reg::ImportError error;
  ASSERT_EQ(platform::reg::ImportText(first, &error), ERROR_SUCCESS)
      << error.line << ": " << error.message << "\n" << first;
  ASSERT_EQ(platform::reg::ExportText(HKEY_LOCAL_MACHINE, u"Export", &second), ERROR_SUCCESS);
  EXPECT_EQ(second, first);
  // Reads a value directly, because a loss that both exports share would not show when their texts
  // are compared.
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"Export\\Phone", u"Count", 0), 0x1fu);
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Export\\Phone", 0, 0, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegQueryValueEx(key, u"Bare", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // Still two characters of 2 bytes each: the round trip added no terminator.
  EXPECT_EQ(size, 4u);
  RegCloseKey(key);
}

}  // namespace
