// The store watcher with the msgstore tool as the other process: a message made in another
// folder gives no callback, one moved from the watched folder to Deleted Items gives event 4
// only, a change of PR_MESSAGE_FLAGS gives event 3 with that tag. Each check ends with a change
// of the watched folder that must come next, so "nothing else came" is seen in order, not by
// waiting a fixed time.
#include <sys/wait.h>

#include <mutex>
#include <string>
#include <vector>

#include "messaging/voicemail/store/message_handle.h"
#include "platform/testing/eventually.h"
#include "store_fixture.h"

namespace messaging::voicemail {
namespace {

struct Event {
  ULONG folder;
  std::string id;
  int event;
  ULONG tag;
};

struct Recorder {
  std::mutex mutex;
  std::vector<Event> events;
  static void Callback(void* user, ULONG folder, ULONG size, const BYTE* id, int event, ULONG tag) {
    auto* self = static_cast<Recorder*>(user);
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (ULONG i = 0; i < size; ++i) hex += {digits[id[i] >> 4], digits[id[i] & 15]};
    std::lock_guard lock(self->mutex);
    self->events.push_back({folder, hex, event, tag});
  }
  std::vector<Event> Take(size_t count) {
    std::vector<Event> taken;
    if (!platform::testing::Eventually([&] {
          std::lock_guard lock(mutex);
          return events.size() >= count;
        })) {
      return taken;
    }
    std::lock_guard lock(mutex);
    taken.swap(events);
    return taken;
  }
};

class WatcherTest : public StoreFixture {
 protected:
  // Runs the tool; its standard output.
  std::string Tool(const std::string& args) {
    int status = 0;
    const std::string out = platform::testing::RunCommand(
        "PHONE_DEVICE='" + device_.Folder().string() + "' '" MSGSTORE_TOOL "' " + args, &status);
    EXPECT_EQ(status, 0) << args << "\n" << out;
    return out.substr(0, out.find('\n'));
  }
};

TEST_F(WatcherTest, EventsOfTheWatchedFolderOnly) {
  MessageHandle handle(PR_CE_IPM_INBOX_ENTRYID);
  Recorder recorder;
  ASSERT_TRUE(handle.Init());
  handle.SetCallback(&Recorder::Callback, &recorder);
  ASSERT_NE(handle.store(), nullptr);
  ASSERT_NE(handle.folder(PR_CE_IPM_INBOX_ENTRYID), nullptr);

  // Made in Drafts: nothing; then one made in the Inbox arrives alone.
  Tool("add --folder Drafts --subject elsewhere");
  const std::string inbox = Tool("add --folder Inbox --subject here --class IPM.SMS --flags 1");
  // Created, then the class, subject and flags the tool writes one by one.
  auto events = recorder.Take(4);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].event, 1);
  EXPECT_EQ(events[0].folder, PR_CE_IPM_INBOX_ENTRYID);
  EXPECT_EQ(events[0].id, inbox);
  const ULONG tags[] = {PR_MESSAGE_CLASS_W, PR_SUBJECT_W, PR_MESSAGE_FLAGS};
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(events[i].event, 3);
    EXPECT_EQ(events[i].tag, tags[i - 1]);
  }

  // A change of the flags: event 3 with PR_MESSAGE_FLAGS.
  Tool("set " + inbox + " --flags 0");
  events = recorder.Take(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, 3);
  EXPECT_EQ(events[0].tag, PR_MESSAGE_FLAGS);
  EXPECT_EQ(events[0].id, inbox);

  // Moved out to Deleted Items: event 4 and nothing for the move's other end; the next Inbox
  // change shows that nothing came between.
  const std::string other = Tool("add --folder Inbox");
  ASSERT_EQ(recorder.Take(1).size(), 1u);
  Tool("move " + inbox + " --to \"Deleted Items\"");
  Tool("set " + other + " --flags 4");
  events = recorder.Take(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, 4);
  EXPECT_EQ(events[0].id, inbox);
  EXPECT_EQ(events[1].event, 3);
  EXPECT_EQ(events[1].id, other);

  // Deleted from the Inbox: event 2.
  Tool("delete " + other);
  events = recorder.Take(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, 2);
  EXPECT_EQ(events[0].id, other);
  handle.Stop();
  EXPECT_EQ(handle.store(), nullptr);
}

TEST_F(WatcherTest, AFolderTheStoreDoesNotPublishIsNotWatched) {
  MessageHandle handle(0x83EA0102);
  Recorder recorder;
  ASSERT_TRUE(handle.Init());
  handle.SetCallback(&Recorder::Callback, &recorder);
  EXPECT_EQ(handle.folder(0x83EA0102), nullptr);
  const std::string made = Tool("add --folder Inbox");
  // The same store watched for the Inbox sees the message, this one saw nothing.
  MessageHandle inbox(PR_CE_IPM_INBOX_ENTRYID);
  Recorder seen;
  ASSERT_TRUE(inbox.Init());
  inbox.SetCallback(&Recorder::Callback, &seen);
  Tool("set " + made + " --flags 1");
  ASSERT_EQ(seen.Take(1).size(), 1u);
  std::lock_guard lock(recorder.mutex);
  EXPECT_TRUE(recorder.events.empty());
}

}  // namespace
}  // namespace messaging::voicemail
