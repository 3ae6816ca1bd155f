// The message store across the processes of one device, with the msgstore tool as the other
// processes: two writers adding to one folder keep every message, a change there reaches a sink
// here, and a writer killed in the middle of its writes leaves a store that opens and reads.
// The waits on the other processes are generous real-time bounds, not timing assertions.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/msgstore/mapi.h"
#include "platform/testing/eventually.h"
#include "platform/testing/testing.h"

namespace {

using platform::testing::DeviceProcess;
using platform::testing::Eventually;

// SetUp leaves each test a session, the device's message store and its Inbox, all opened through
// MAPI in this process. The tests hand device_.Folder() to the tool processes, which is how both
// sides come to work on the same msgstore.db.
class CrossProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, 0, &session_), S_OK);
    IMAPITable* table = nullptr;
    ASSERT_EQ(session_->GetMsgStoresTable(0, &table), S_OK);
    SRowSet* rows = nullptr;
    ASSERT_EQ(table->QueryRows(1, 0, &rows), S_OK);
    ASSERT_EQ(rows->cRows, 1u);
    // The id points into the row set, so FreeProws has to wait until OpenMsgStore has used it.
    const SBinary& id = rows->aRow[0].lpProps[0].Value.bin;
    ASSERT_EQ(session_->OpenMsgStore(0, id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, 0, &store_), S_OK);
    FreeProws(rows);
    table->Release();
    inbox_ = Open(PR_CE_IPM_INBOX_ENTRYID);
    ASSERT_NE(inbox_, nullptr);
  }
  // gtest runs this even when an ASSERT ended SetUp early, hence the null checks. The references
  // go first, then the store they rest on, then MAPI itself.
  void TearDown() override {
    if (inbox_) inbox_->Release();
    if (store_) store_->Release();
    if (session_) session_->Release();
    platform::msgstore::CloseStore();
    MAPIUninitialize();
  }

  // Finds a folder in two steps: the store's property gives its entry id, and OpenEntry turns that
  // into an object. The id lies inside the values buffer, which is therefore freed only after the
  // open. The caller owns the reference returned.
  IMAPIFolder* Open(ULONG tag) {
    SizedSPropTagArray(1, tags) = {1, {tag}};
    ULONG count = 0;
    SPropValue* values = nullptr;
    if (store_->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values) != S_OK) return nullptr;
    IUnknown* folder = nullptr;
    store_->OpenEntry(values[0].Value.bin.cb, reinterpret_cast<LPENTRYID>(values[0].Value.bin.lpb), nullptr,
                      MAPI_MODIFY, nullptr, &folder);
    MAPIFreeBuffer(values);
    return static_cast<IMAPIFolder*>(folder);
  }

  // Takes a new contents table on every call, so polling it picks up messages that another process
  // has added since. The checks are EXPECT because gtest's ASSERT cannot be used in a function
  // that returns a value.
  ULONG Count(IMAPIFolder* folder) {
    IMAPITable* table = nullptr;
    ULONG count = 0;
    EXPECT_EQ(folder->GetContentsTable(0, &table), S_OK);
    EXPECT_EQ(table->GetRowCount(0, &count), S_OK);
    table->Release();
    return count;
  }

  std::vector<std::string> Add(int count) {
    return {"add", "--folder", "Inbox", "--class", "IPM.SMS", "--subject", "hello", "--count", std::to_string(count)};
  }

  platform::testing::TestDevice device_;
  IMAPISession* session_ = nullptr;
  IMsgStore* store_ = nullptr;
  IMAPIFolder* inbox_ = nullptr;
};

TEST_F(CrossProcess, TwoWritersKeepEveryMessage) {
  DeviceProcess first(device_.Folder(), MSGSTORE_TOOL, Add(60));
  DeviceProcess second(device_.Folder(), MSGSTORE_TOOL, Add(60));
  // Both tools are already started, so these 40 creations compete with theirs for the store.
  for (int i = 0; i < 40; ++i) {
    IMessage* message = nullptr;
    ASSERT_EQ(inbox_->CreateMessage(nullptr, 0, &message), S_OK);
    message->Release();
  }
  // Both writers are waited for before the count, which is then final: 60 + 60 + 40 = 160.
  const int a = first.Wait(), b = second.Wait();
  ASSERT_TRUE(WIFEXITED(a) && WEXITSTATUS(a) == 0) << a;
  ASSERT_TRUE(WIFEXITED(b) && WEXITSTATUS(b) == 0) << b;
  EXPECT_EQ(Count(inbox_), 160u);
}

// Lives on a test's stack, so the reference counts are fixed answers and nothing here deletes it.
// The counter is atomic because notifications come in on another thread than the one polling it.
class Counter final : public IMAPIAdviseSink {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  ULONG OnNotify(ULONG count, LPNOTIFICATION notifications) override {
    for (ULONG i = 0; i < count; ++i) {
      if (notifications[i].ulEventType == fnevObjectCreated) ++created;
    }
    return 0;
  }
  std::atomic<int> created{0};
};

TEST_F(CrossProcess, AMessageMadeThereReachesASinkHere) {
  Counter sink;
  ULONG connection = 0;
  ASSERT_EQ(store_->Advise(0, nullptr, fnevObjectCreated, &sink, &connection), S_OK);
  DeviceProcess writer(device_.Folder(), MSGSTORE_TOOL, Add(3));
  ASSERT_EQ(writer.Wait(), 0);
  // The writer's exit does not mean its changes have been delivered here yet, so the count is
  // polled.
  EXPECT_TRUE(Eventually([&] { return sink.created.load() == 3; }));
  ASSERT_EQ(store_->Unadvise(connection), S_OK);
}

TEST_F(CrossProcess, AWriterKilledInItsWritesLeavesAReadableStore) {
  {
    // The count is far beyond what is written by the time 50 messages show, so the kill lands
    // while the tool is still adding.
    DeviceProcess writer(device_.Folder(), MSGSTORE_TOOL, Add(1000000));
    ASSERT_TRUE(Eventually([&] { return Count(inbox_) >= 50; }));
    ASSERT_EQ(::kill(writer.pid(), SIGKILL), 0);
    const int status = writer.Wait();
    // Proves that the signal ended the writer and that it had not already exited by itself.
    ASSERT_TRUE(WIFSIGNALED(status));
  }
  // The killed writer's lock is gone, and what it committed reads whole.
  const ULONG before = Count(inbox_);
  IMessage* message = nullptr;
  ASSERT_EQ(inbox_->CreateMessage(nullptr, 0, &message), S_OK);
  message->Release();
  // Exactly one more, as no other process is writing now.
  EXPECT_EQ(Count(inbox_), before + 1);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((device_.Folder() / "msgstore.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* check = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
  sqlite3_finalize(check);
  sqlite3_close(db);
}

}  // namespace
