// The device manager's socket under attack and bad luck: running out of file descriptors, a
// frame header that announces far more than a device call can carry, a reply too large for a
// frame, a peer of another user, a crowd of connections from one process, and the modes of the
// socket and the device folder under umask 000.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/devices/device_manager.h"
#include "platform/devices/devices.h"
#include "platform/devices/src/manager_core.h"
#include "platform/devices/src/server.h"
#include "platform/devices/src/wire.h"
#include "platform/devices/tests/testdrv.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

namespace wire = platform::devices::wire;
using platform::devices::ManagerCore;
using platform::devices::ManagerKind;
using platform::devices::ServerLimits;
using platform::devices::SocketServer;

constexpr int kAnswerMs = 5000;

int Connect(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends an open of TST1: and reads the answer: nullopt when the server closed the connection
// (or did not answer in time).
std::optional<wire::Response> OpenExchange(int fd) {
  wire::Request request;
  request.op = wire::Op::kOpen;
  request.name = u"TST1:";
  request.arg0 = GENERIC_READ | GENERIC_WRITE;
  if (!wire::SendFrame(fd, wire::Encode(request))) return std::nullopt;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, kAnswerMs) != 1) return std::nullopt;
  std::vector<uint8_t> frame;
  if (!wire::ReceiveFrame(fd, frame)) return std::nullopt;
  return wire::DecodeResponse(frame, request);
}

// The handle id of a successful open over `fd`.
std::optional<uint64_t> OpenOver(int fd) {
  const auto response = OpenExchange(fd);
  if (!response || !response->result) return std::nullopt;
  return response->value;
}

// True when the server answers an open request at all (the open itself may fail while the
// process has no descriptors).
bool Answered(int fd) { return OpenExchange(fd).has_value(); }

// True when the server closes the connection within kAnswerMs (EOF, or a reset).
bool ClosedByServer(int fd) {
  pollfd p{fd, POLLIN, 0};
  int ready = 0;
  while ((ready = ::poll(&p, 1, kAnswerMs)) < 0 && errno == EINTR) {
  }
  if (ready != 1) return false;
  char byte;
  return ::recv(fd, &byte, 1, 0) <= 0;
}

// Holds the process out of descriptors: the limit set `spare` slots past the lowest free one and
// every slot filled, until Release (or the end of its scope) gives them back.
class OutOfDescriptors {
 public:
  explicit OutOfDescriptors(int spare) {
    if (::getrlimit(RLIMIT_NOFILE, &old_) != 0) return;
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(probe);
    rlimit low = old_;
    low.rlim_cur = static_cast<rlim_t>(probe + spare);
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return;
    lowered_ = true;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler_.push_back(fd);
    ok_ = errno == EMFILE;
  }
  ~OutOfDescriptors() { Release(); }
  bool ok() const { return ok_; }
  void Release() {
    for (int fd : filler_) ::close(fd);
    filler_.clear();
    if (lowered_) ::setrlimit(RLIMIT_NOFILE, &old_);
    lowered_ = false;
  }

 private:
  rlimit old_{};
  bool lowered_ = false;
  bool ok_ = false;
  std::vector<int> filler_;
};

// Connects each socket of `sockets` to the server at `path` (no new descriptor is needed).
bool ConnectAll(const std::vector<int>& sockets, const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return std::all_of(sockets.begin(), sockets.end(), [&](int fd) {
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  });
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportFile(DEVICES_FIXTURE, &error), ERROR_SUCCESS) << error.message;
    core_ = std::make_shared<ManagerCore>(ManagerKind::kDrivers);
    ASSERT_GT(core_->LoadAll(), 0u);
  }
  void TearDown() override {
    server_.reset();
    core_->Shutdown();
    platform::reg::CloseStore();
  }
  void Serve(ServerLimits limits = {}) {
    server_ = std::make_unique<SocketServer>(core_, limits);
    ASSERT_TRUE(server_->Start(socket_));
  }

  platform::testing::TestDevice device_;
  std::filesystem::path socket_ = device_.Folder() / "devmgr.sock";
  std::shared_ptr<ManagerCore> core_;
  std::unique_ptr<SocketServer> server_;
};

TEST_F(ServerTest, KeepsServingAfterRunningOutOfFileDescriptors) {
  Serve();
  // Clients made while descriptors are left; they connect once the process has none.
  std::vector<int> waiting;
  for (int i = 0; i < 3; ++i) waiting.push_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  OutOfDescriptors out(64);
  ASSERT_TRUE(out.ok());
  ASSERT_TRUE(ConnectAll(waiting, socket_));
  out.Release();
  // None is left hanging: refused (closed), or served when another thread of the process gave a
  // descriptor back meanwhile, and then answered once descriptors are back.
  for (int fd : waiting) EXPECT_TRUE(Answered(fd) || ClosedByServer(fd));
  for (int fd : waiting) ::close(fd);
  const int later = Connect(socket_);
  ASSERT_GE(later, 0);
  EXPECT_TRUE(OpenOver(later).has_value());
  ::close(later);
}

// Out of descriptors for good, with the backlog full of waiting clients: each is refused at once,
// with no back-off between them (on a manual clock that never moves, a back-off would be for
// ever), and the debug log still gets its line through the descriptor it keeps. A client may be
// served instead when another thread of the process gave a descriptor back for a moment (the
// sanitizers' memory checks open and close pipes): what none may do is hang.
TEST_F(ServerTest, RefusesEveryWaitingClientAtOnceAndLogsWhileOutOfDescriptors) {
  Serve();
  platform::DebugPrintf("test: the log is open before the descriptors run out");
  platform::ManualClock clock;
  constexpr int kWaiting = 60;  // within the listen backlog
  std::vector<int> waiting;
  for (int i = 0; i < kWaiting; ++i) waiting.push_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  OutOfDescriptors out(16);
  ASSERT_TRUE(out.ok());
  ASSERT_TRUE(ConnectAll(waiting, socket_));
  // The last one first: it waits behind all the others.
  int refused = 0, served = 0;
  const auto settle = [&](int fd) {
    if (ClosedByServer(fd)) {
      ++refused;
      return true;
    }
    if (Answered(fd)) {
      ++served;
      return true;
    }
    return false;
  };
  const bool last_settled = settle(waiting.back());
  bool all_settled = last_settled;
  if (last_settled) {
    for (size_t i = 0; i + 1 < waiting.size(); ++i) all_settled = settle(waiting[i]) && all_settled;
  }
  out.Release();
  for (int fd : waiting) ::close(fd);
  ASSERT_TRUE(last_settled);
  EXPECT_TRUE(all_settled);
  EXPECT_EQ(refused + served, kWaiting);
  EXPECT_GT(refused, kWaiting / 2) << "served " << served;
  std::ifstream log(device_.Folder() / "debug.log");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("devices: out of file descriptors"), std::string::npos);
  // Descriptors back: the next client is served once the back-off ends.
  clock.Advance(1000);
  const int later = Connect(socket_);
  ASSERT_GE(later, 0);
  EXPECT_TRUE(OpenOver(later).has_value());
  ::close(later);
}

TEST_F(ServerTest, AnnouncedLengthIsBoundedAndNotAllocatedAhead) {
  Serve();
  const int fd = Connect(socket_);
  ASSERT_GE(fd, 0);
  const uint32_t announced = 16u << 20;
  ASSERT_EQ(::send(fd, &announced, sizeof announced, MSG_NOSIGNAL), 4);
  EXPECT_TRUE(ClosedByServer(fd));
  ::close(fd);

  // A length within the bound: the buffer holds what came, not what was announced.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const uint32_t large = wire::kMaxFrame;
  const char bytes[16] = {};
  ASSERT_EQ(::send(pair[0], &large, sizeof large, MSG_NOSIGNAL), 4);
  ASSERT_EQ(::send(pair[0], bytes, sizeof bytes, MSG_NOSIGNAL), 16);
  ::close(pair[0]);
  std::vector<uint8_t> frame;
  EXPECT_FALSE(wire::ReceiveFrame(pair[1], frame));
  EXPECT_LT(frame.capacity(), 128u << 10);
  ::close(pair[1]);
}

TEST_F(ServerTest, ConnectionsAreCappedPerProcess) {
  Serve({.connections = 16, .per_process = 3});
  std::vector<int> fds;
  for (int i = 0; i < 3; ++i) {
    fds.push_back(Connect(socket_));
    ASSERT_TRUE(OpenOver(fds.back()).has_value()) << i;
  }
  const int excess = Connect(socket_);
  ASSERT_GE(excess, 0);
  EXPECT_FALSE(OpenOver(excess).has_value());
  ::close(excess);
  // A connection that ends makes room again.
  ::close(fds.back());
  fds.pop_back();
  bool served = false;
  for (int attempt = 0; attempt < 100 && !served; ++attempt) {
    const int again = Connect(socket_);
    served = OpenOver(again).has_value();
    ::close(again);
    if (!served) Sleep(20);
  }
  EXPECT_TRUE(served);
  for (int fd : fds) ::close(fd);
}

TEST_F(ServerTest, SocketAndFolderAreOwnerOnlyUnderUmask000) {
  ASSERT_EQ(::chmod(device_.Folder().c_str(), 0777), 0);
  const mode_t old = ::umask(0);
  Serve();
  ::umask(old);
  struct stat st{};
  ASSERT_EQ(::stat(socket_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(device_.Folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A process of another user: a test user through setuid when the test runs as root (CI), as a
// process that keeps no right to come back.
TEST_F(ServerTest, PeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run a client as another user";
  }
  Serve();
  // As a folder made under umask 000 by an older build would be: reachable by everyone.
  for (auto dir = device_.Folder().parent_path(); dir != dir.root_path(); dir = dir.parent_path()) {
    struct stat st{};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    ASSERT_NE(st.st_mode & 0001, 0u) << dir << " is closed to other users: no way to the socket";
  }
  ASSERT_EQ(::chmod(device_.Folder().c_str(), 0777), 0);
  ASSERT_EQ(::chmod(socket_.c_str(), 0777), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const int fd = Connect(socket_);
    if (fd < 0) ::_exit(4);
    ::_exit(OpenOver(fd).has_value() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: served, 3: no test user, 4: could not connect";
  // The device's own user is still served.
  const int fd = Connect(socket_);
  EXPECT_TRUE(OpenOver(fd).has_value());
  ::close(fd);
}

TEST_F(ServerTest, ALiveServerKeepsItsSocket) {
  Serve();
  SocketServer second(core_);
  EXPECT_FALSE(second.Start(socket_));
  second.Stop();
  const int fd = Connect(socket_);
  EXPECT_TRUE(OpenOver(fd).has_value());
  ::close(fd);

  // A server whose socket file was replaced leaves the new one alone when it stops.
  server_->Stop();
  ASSERT_FALSE(std::filesystem::exists(socket_));
  SocketServer third(core_);
  ASSERT_TRUE(third.Start(socket_));
  server_.reset();
  EXPECT_TRUE(std::filesystem::exists(socket_));
}

// A raw client asks an echo of 600 KB with 600 KB of output and no output bytes of its own: the
// reply (output and input copy-back) is over the frame bound, so it gets an error frame instead
// of a closed connection, and the connection stays usable.
TEST_F(ServerTest, ReplyOverTheBoundAnswersWithAnError) {
  Serve();
  const int fd = Connect(socket_);
  const auto handle = OpenOver(fd);
  ASSERT_TRUE(handle.has_value());
  auto call = [&](uint32_t bytes) -> std::optional<wire::Response> {
    wire::Request request;
    request.op = wire::Op::kIoControl;
    request.handle = *handle;
    request.arg0 = testdrv::kEcho;
    request.in.assign(bytes, 0x5A);
    request.out_length = bytes;
    std::vector<uint8_t> frame;
    if (!wire::SendFrame(fd, wire::Encode(request)) || !wire::ReceiveFrame(fd, frame))
      return std::nullopt;
    return wire::DecodeResponse(frame, request);
  };
  auto big = call(600u << 10);
  ASSERT_TRUE(big.has_value());
  EXPECT_FALSE(big->result);
  EXPECT_EQ(big->last_error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  auto small = call(4);
  ASSERT_TRUE(small.has_value());
  EXPECT_TRUE(small->result);
  EXPECT_EQ(small->out, std::vector<uint8_t>(4, 0x5A));
  ::close(fd);
}

// The client refuses buffers that no frame carries, with an error, and keeps its connection.
TEST_F(ServerTest, RequestOverTheBoundFailsInTheClient) {
  Serve();
  HANDLE h = CreateFile(u"TST1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                        nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<uint8_t> in(600u << 10, 0x5A), out(in.size());
  DWORD returned = 0;
  EXPECT_FALSE(DeviceIoControl(h, testdrv::kEcho, in.data(), static_cast<DWORD>(in.size()),
                               out.data(), static_cast<DWORD>(out.size()), &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  uint8_t small[4] = {1, 2, 3, 4};
  uint8_t back[4] = {};
  EXPECT_TRUE(DeviceIoControl(h, testdrv::kEcho, small, 4, back, 4, &returned, nullptr));
  EXPECT_EQ(back[3], 4);
  DeviceCloseHandle(h);
}

TEST(LineLimiterTest, RepeatedLinesAreLimitedAndCounted) {
  platform::ManualClock clock;
  platform::DebugCapture capture;
  platform::devices::LineLimiter limiter(2, 1000);
  for (int i = 0; i < 5; ++i) limiter.Write("bad", "bad frame");
  limiter.Write("other", "other line");
  clock.Advance(1000);
  limiter.Write("bad", "bad frame");
  EXPECT_EQ(capture.Lines(), (std::vector<std::string>{
                                 "bad frame", "bad frame", "other line",
                                 "bad frame (3 similar lines suppressed)"}));
}

}  // namespace
