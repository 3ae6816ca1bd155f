// Network layer: port pairs from 7000 (and past busy ports), datagrams delivered with arrival
// stamp and head room, oversize datagrams dropped, a zero-length datagram removing its entry, a
// refused buffer taking the socket out of the read set until it is selected again, the 64-socket
// read set, recovery from a socket closed behind the layer's back, removal, destroy refused on
// the worker, host names; and real RTP from ffmpeg on loopback, every datagram delivered.
//
// Each test process binds its own loopback address (127.x.y.1 from its pid), so that tests run
// in parallel and other programs' ports on 127.0.0.1 do not collide with ports 7000 and up.
#include "media/manager/framework/nal.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/clock.h"

namespace {

// Exercises the network layer over real loopback sockets. Its worker thread borrows a buffer from
// the provider, receives into it behind the head room, commits the length and calls the owner's
// callback, where a null buffer means the entry has ended. TestProvider plays both provider and
// owner and records each step behind a mutex or in atomics, and tests poll it with WaitFor because
// the worker runs alongside them. The address comes from the process id: 4321 gives 20 + 121 = 141
// and 21 + 1 = 22, so 127.141.22.1.
uint32_t TestAddress() {
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  return 0x7F000001u | ((20 + pid % 200) << 16) | ((pid / 200 % 250 + 1) << 8);
}

// Takes the address in host byte order, highest byte first: 0x7F000001 becomes 127.0.0.1. The
// shifts bind tighter than the masks.
std::string Dotted(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 255) + "." +
         std::to_string(address >> 8 & 255) + "." + std::to_string(address & 255);
}

// Polls every 2 ms and gives up after ten seconds. The condition runs on the test's thread and may
// take the provider's mutex, so the caller must not hold it.
template <typename Predicate>
bool WaitFor(Predicate ready) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

struct Delivery {
  SOCKET socket;
  std::vector<uint8_t> bytes;  // the whole buffer up to the length
  // Counts the head room as well: 5 bytes behind a head room of 36 give 41.
  uint32_t length;
  bool null_buffer;
};

// A provider of fixed buffers that records what the worker did with them.
struct TestProvider {
  // Has to stay the first member, because Of turns the layer's NAL_Provider pointer back into the
  // whole object by a cast.
  NAL_Provider ops;
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> buffers;
  std::vector<uint8_t*> free;
  std::vector<Delivery> deliveries;
  std::atomic<int> refused{0}, given_back{0}, committed{0}, closed{0};
  std::atomic<uint32_t> last_commit{0};
  NAL_Context* layer = nullptr;
  // Starts at 1, so that a destroy that was never tried cannot pass for the expected -1.
  int destroy_on_worker = 1;

  // The free list points into the buffers, which are sized once here and not resized later, so the
  // pointers stay good.
  explicit TestProvider(int count) : ops{Get, Refuse, GiveBack, Commit, Close}, buffers(count) {
    for (auto& b : buffers) {
      b.resize(4096);
      free.push_back(b.data());
    }
  }
  static TestProvider* Of(NAL_Provider* p) { return reinterpret_cast<TestProvider*>(p); }
  static int Get(NAL_Provider* p, uint8_t** out, uint32_t*) {
    auto* t = Of(p);
    std::lock_guard<std::mutex> lock(t->mutex);
    // A failure here is what makes the worker report a refusal and take the socket out of its read
    // set.
    if (t->free.empty()) return -1;
    *out = t->free.back();
    t->free.pop_back();
    return 0;
  }
  static void Refuse(NAL_Provider* p, SOCKET, void*) {
    std::lock_guard<std::mutex> lock(Of(p)->mutex);
    ++Of(p)->refused;
  }
  // Takes back a buffer that was lent but not delivered; without this the free list would run dry
  // after a few oversize datagrams.
  static void GiveBack(NAL_Provider* p, uint8_t* buffer) {
    std::lock_guard<std::mutex> lock(Of(p)->mutex);
    ++Of(p)->given_back;
    Of(p)->free.push_back(buffer);
  }
  static int Commit(NAL_Provider* p, uint8_t*, uint32_t* length) {
    std::lock_guard<std::mutex> lock(Of(p)->mutex);
    ++Of(p)->committed;
    Of(p)->last_commit = *length;
    return 0;
  }
  static void Close(NAL_Provider* p, SOCKET, void*) {
    std::lock_guard<std::mutex> lock(Of(p)->mutex);
    ++Of(p)->closed;
  }
  // Runs on the layer's worker. The destroy attempt is made before the mutex is taken, since Close
  // locks the same mutex and it is not recursive.
  static void OnData(SOCKET s, void* context, uint8_t* buffer, uint32_t length) {
    auto* t = static_cast<TestProvider*>(context);
    if (buffer == nullptr && t->layer) {
      t->destroy_on_worker = NAL_Destroy(t->layer);
    }
    std::lock_guard<std::mutex> lock(t->mutex);
    Delivery d{s, {}, length, buffer == nullptr};
    if (buffer) {
      // The bytes are copied before the buffer goes back on the free list, where the worker may
      // pick it up for the next datagram.
      d.bytes.assign(buffer, buffer + length);
      t->free.push_back(buffer);  // the owner is done with it at once
    }
    t->deliveries.push_back(std::move(d));
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return deliveries.size();
  }
  // Returns a copy made under the lock, because a later delivery may move the vector's elements.
  Delivery At(size_t i) {
    std::lock_guard<std::mutex> lock(mutex);
    return deliveries.at(i);
  }
};

class NalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    layer_ = NAL_Create();
    ASSERT_NE(layer_, nullptr);
    sender_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  }
  void TearDown() override {
    ::close(sender_);
    if (layer_) {
      EXPECT_EQ(NAL_Destroy(layer_), 0);
    }
    NAL_Context* none = nullptr;
    // A destroyed layer must no longer be found as the current one, or the next test would start
    // with a stale context.
    EXPECT_EQ(NAL_GetContext(&none), -1);
  }
  void Send(uint16_t port, const void* data, size_t length) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address_);
    a.sin_port = htons(port);
    ASSERT_EQ(::sendto(sender_, data, length, 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
              static_cast<ssize_t>(length));
  }
  // Adds a receiving port with 36 bytes of head room, which max_length includes. The provider is
  // passed twice, as the callback's context and through its ops.
  SOCKET Add(TestProvider& provider, uint16_t port, uint32_t max_length = 2048) {
    SOCKET s = INVALID_SOCKET;
    EXPECT_EQ(NAL_AddUdp(layer_, address_, port, &provider, max_length, kNalSelected, 36, &s,
                         &provider.ops, TestProvider::OnData), 0);
    // The worker updates its read set in its own time, so the helper returns only once the socket
    // is in it.
    EXPECT_TRUE(WaitFor([&] { return NAL_IsSelected(layer_, s); }));
    return s;
  }

  uint32_t address_ = TestAddress();
  NAL_Context* layer_ = nullptr;
  SOCKET sender_ = INVALID_SOCKET;
};

TEST_F(NalTest, PortPairsFrom7000) {
  NAL_Context* current = nullptr;
  ASSERT_EQ(NAL_GetContext(&current), 0);
  EXPECT_EQ(current, layer_);
  uint16_t low = 0, high = 0;
  // Zeros ask for the default range. Otherwise the two values are the bounds going in and the
  // reserved pair coming out.
  ASSERT_EQ(NAL_ReservePortPair(layer_, &low, &high, address_), 0);
  EXPECT_EQ(low, 7000);
  EXPECT_EQ(high, 7001);
  low = high = 0;
  ASSERT_EQ(NAL_ReservePortPair(layer_, &low, &high, address_), 0);
  EXPECT_EQ(low, 7002) << "7000 is taken";
  EXPECT_EQ(high, 7003);

  SOCKET busy = INVALID_SOCKET;
  ASSERT_EQ(NAL_OpenUdpSocket(&busy, 7005, address_), 0);
  low = high = 0;
  ASSERT_EQ(NAL_ReservePortPair(layer_, &low, &high, address_), 0);
  EXPECT_EQ(low, 7006) << "7005 is busy, so 7004/7005 fails";
  ::close(busy);

  // A pair starts on an even port, so the lower bound 5001 leads to 5002 and 5003.
  low = 5001;
  high = 6000;
  ASSERT_EQ(NAL_ReservePortPair(layer_, &low, &high, address_), 0);
  EXPECT_EQ(low, 5002);
  EXPECT_EQ(high, 5003);
  low = 5002;
  high = 5003;
  EXPECT_EQ(NAL_ReservePortPair(layer_, &low, &high, address_), -1) << "5004 would pass 5003";

  EXPECT_NE(NAL_FindReserved(layer_, 7001), INVALID_SOCKET);
  EXPECT_EQ(NAL_FindReserved(layer_, 7009), INVALID_SOCKET);
  // Finding a socket leaves it reserved; taking it removes it from the layer's list and leaves the
  // closing to the caller.
  const SOCKET taken = NAL_TakeReserved(layer_, 7001);
  EXPECT_NE(taken, INVALID_SOCKET);
  EXPECT_EQ(NAL_FindReserved(layer_, 7001), INVALID_SOCKET);
  ::close(taken);
  EXPECT_EQ(NAL_CloseReserved(layer_, 7000), 0);
  EXPECT_EQ(NAL_CloseReserved(layer_, 7000), -1);
}

TEST_F(NalTest, DatagramArrivesWithStampAndHeadRoom) {
  // With a clock that moves only by hand, the arrival stamp can be compared exactly with the tick
  // count read later.
  platform::ManualClock clock;
  clock.Advance(123456);
  TestProvider provider(4);
  uint16_t low = 0, high = 0;
  ASSERT_EQ(NAL_ReservePortPair(layer_, &low, &high, address_), 0);
  const SOCKET reserved = NAL_FindReserved(layer_, low);
  const SOCKET s = Add(provider, low);
  EXPECT_EQ(s, reserved) << "the reserved socket of the port is used";
  Send(low, "hello", 5);
  ASSERT_TRUE(WaitFor([&] { return provider.Count() == 1; }));
  const Delivery d = provider.At(0);
  EXPECT_EQ(d.socket, s);
  EXPECT_EQ(d.length, 36u + 5);
  uint32_t stamp = 0;
  // The arrival stamp is in bytes 4 to 7 of the head room, in the machine's own byte order.
  std::memcpy(&stamp, d.bytes.data() + 4, 4);
  EXPECT_EQ(stamp, platform::TickCount());
  EXPECT_EQ(std::string(d.bytes.begin() + 36, d.bytes.end()), "hello");
  EXPECT_EQ(provider.last_commit, 41u);
}

TEST_F(NalTest, OversizeDroppedZeroLengthRemoves) {
  TestProvider provider(4);
  const SOCKET s = Add(provider, 7100, 100);
  std::vector<uint8_t> big(65, 'x');
  Send(7100, big.data(), big.size());
  // 100 bytes less 36 of head room leave 64, so this one just fits. It was sent after the oversize
  // one, so its delivery shows that the other has already been dealt with.
  Send(7100, big.data(), 64);
  ASSERT_TRUE(WaitFor([&] { return provider.Count() == 1; }));
  EXPECT_EQ(provider.At(0).length, 100u);
  EXPECT_EQ(provider.given_back, 1) << "the 65-byte datagram did not fit the 64 bytes of room";

  Send(7100, "", 0);
  ASSERT_TRUE(WaitFor([&] { return provider.Count() == 2; }));
  const Delivery gone = provider.At(1);
  EXPECT_TRUE(gone.null_buffer);
  EXPECT_EQ(gone.socket, s);
  EXPECT_TRUE(WaitFor([&] { return !NAL_IsSelected(layer_, s); }));
  EXPECT_EQ(NAL_UdpEntryCount(layer_), 0);
  EXPECT_EQ(provider.closed, 1);
}

TEST_F(NalTest, RefusedBufferUnselectsUntilSelectedAgain) {
  TestProvider provider(1);
  const SOCKET s = Add(provider, 7200);
  {
    std::lock_guard<std::mutex> lock(provider.mutex);
    // With no free buffer the next Get fails while the datagram is still unread in the socket.
    provider.free.clear();
  }
  Send(7200, "one", 3);
  ASSERT_TRUE(WaitFor([&] { return provider.refused == 1; }));
  EXPECT_TRUE(WaitFor([&] { return !NAL_IsSelected(layer_, s); }));
  {
    std::lock_guard<std::mutex> lock(provider.mutex);
    provider.free.push_back(provider.buffers[0].data());
  }
  // The buffer has to be back before the socket is selected again, or the waiting datagram would
  // be refused once more.
  ASSERT_EQ(NAL_Select(layer_, s), 0);
  ASSERT_TRUE(WaitFor([&] { return provider.Count() == 1; }));
  const Delivery d = provider.At(0);
  EXPECT_EQ(std::string(d.bytes.begin() + 36, d.bytes.end()), "one") << "it waited in the socket";
  EXPECT_EQ(NAL_Select(layer_, 100000), -1) << "not a socket";
}

TEST_F(NalTest, SixtyFifthSocketIsNotSelected) {
  std::vector<SOCKET> sockets;
  for (int i = 0; i < 64; ++i) sockets.push_back(::socket(AF_INET, SOCK_DGRAM, 0));
  // A socket of the layer's own is in the read set too, so 63 more fill its 64 places.
  for (int i = 0; i < 63; ++i) ASSERT_EQ(NAL_Select(layer_, sockets[i]), 0);
  ASSERT_TRUE(WaitFor([&] { return NAL_ReadSetCount(layer_) == 64; }));
  // The call returns 0 even when the set is full; that the socket was left out shows only in
  // NAL_IsSelected and the count.
  ASSERT_EQ(NAL_Select(layer_, sockets[63]), 0);
  ASSERT_EQ(NAL_Select(layer_, sockets[0]), 0);
  NAL_Unselect(layer_, sockets[1]);
  ASSERT_TRUE(WaitFor([&] { return NAL_ReadSetCount(layer_) == 63; }));
  EXPECT_FALSE(NAL_IsSelected(layer_, sockets[63])) << "the 65th was not added";
  for (int i = 0; i < 64; ++i) {
    NAL_Unselect(layer_, sockets[i]);
  }
  ASSERT_TRUE(WaitFor([&] { return NAL_ReadSetCount(layer_) == 1; }));
  // The sockets are closed only after the worker has dropped them, when just the layer's own is
  // left in the set.
  for (SOCKET s : sockets) ::close(s);
}

TEST_F(NalTest, SocketClosedBehindTheLayerIsDroppedAndOthersGoOn) {
  TestProvider a(4), b(4);
  const SOCKET sa = Add(a, 7300);
  Add(b, 7302);
  ::close(sa);
  // The closed socket is still in the read set at this point. The worker has to drop that entry
  // and go on serving port 7302.
  Send(7302, "first", 5);
  ASSERT_TRUE(WaitFor([&] { return b.Count() == 1; }));
  Send(7302, "second", 6);
  ASSERT_TRUE(WaitFor([&] { return b.Count() == 2; }));
  EXPECT_TRUE(WaitFor([&] { return NAL_UdpEntryCount(layer_) == 1; }));
  EXPECT_EQ(a.Count(), 0u);
}

TEST_F(NalTest, RemoveCallsBackAndDestroyIsRefusedOnTheWorker) {
  TestProvider provider(2);
  // Giving the provider the layer makes OnData try to destroy it from the worker, which must be
  // refused; TearDown then destroys it from the test's thread.
  provider.layer = layer_;
  const SOCKET s = Add(provider, 7400);
  ASSERT_EQ(NAL_RemoveUdp(layer_, s, TestProvider::OnData), 0);
  ASSERT_TRUE(WaitFor([&] { return provider.Count() == 1; }));
  EXPECT_TRUE(provider.At(0).null_buffer);
  EXPECT_EQ(provider.destroy_on_worker, -1);
  EXPECT_TRUE(WaitFor([&] { return NAL_UdpEntryCount(layer_) == 0; }));
}

TEST_F(NalTest, AddArguments) {
  TestProvider provider(1);
  SOCKET s = INVALID_SOCKET;
  // The stamp needs bytes 4 to 7, so a head room of 4 ends just where it would begin.
  EXPECT_EQ(NAL_AddUdp(layer_, address_, 7500, &provider, 2048, kNalSelected, 4, &s, &provider.ops,
                       TestProvider::OnData), -1) << "no room for the arrival stamp";
  EXPECT_EQ(NAL_AddUdp(layer_, address_, 7500, &provider, 36, kNalSelected, 36, &s, &provider.ops,
                       TestProvider::OnData), -1) << "no room for data";
}

TEST_F(NalTest, TcpListenAcceptReceiveAndClose) {
  TestProvider provider(4);
  // Static, because the lambda below has no capture and its context argument is the provider.
  struct Accepted {
    std::atomic<SOCKET> socket{INVALID_SOCKET};
    std::atomic<uint32_t> peer_size{0};
  };
  static Accepted accepted;
  accepted.socket = INVALID_SOCKET;
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address_);
  a.sin_port = htons(7900);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(NAL_AddTcp(layer_, listener, 1, &provider, nullptr,
                       [](SOCKET s, void*, uint8_t*, uint32_t size) {
                         // The size is stored before the socket: the test waits for the socket and
                         // then reads the size, which must already be there.
                         accepted.peer_size = size;
                         accepted.socket = s;
                       }), 0);
  ASSERT_TRUE(WaitFor([&] { return NAL_IsSelected(layer_, listener); }));
  const SOCKET client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_TRUE(WaitFor([&] { return accepted.socket != INVALID_SOCKET; }));
  EXPECT_EQ(accepted.peer_size, sizeof(sockaddr_in));

  const SOCKET stream = accepted.socket;
  // The test adds the accepted connection itself, with 0 instead of the listener's 1 and with a
  // provider for its buffers.
  ASSERT_EQ(NAL_AddTcp(layer_, stream, 0, &provider, &provider.ops, TestProvider::OnData), 0);
  ASSERT_TRUE(WaitFor([&] { return NAL_IsSelected(layer_, stream); }));
  ASSERT_EQ(::send(client, "chunk", 5, 0), 5);
  ASSERT_TRUE(WaitFor([&] { return provider.Count() == 1; }));
  const Delivery d = provider.At(0);
  // A stream is given no head room of its own choosing, so the minimum applies.
  EXPECT_EQ(d.length, kNalMinHeadRoom + 5);
  EXPECT_EQ(std::string(d.bytes.begin() + kNalMinHeadRoom, d.bytes.end()), "chunk");
  ::close(client);
  ASSERT_TRUE(WaitFor([&] { return provider.Count() == 2; })) << "the peer's close is reported";
  EXPECT_TRUE(provider.At(1).null_buffer);
  EXPECT_TRUE(WaitFor([&] { return !NAL_IsSelected(layer_, stream); }));
  ASSERT_EQ(NAL_RemoveTcp(layer_, listener), 0);
  EXPECT_TRUE(WaitFor([&] { return !NAL_IsSelected(layer_, listener); }));
  EXPECT_EQ(NAL_AddTcp(layer_, stream, 0, &provider, nullptr, nullptr), -1) << "a stream needs a provider";
}

TEST(NalHelpersTest, ResolveAndLimits) {
  uint32_t a = 0;
  ASSERT_EQ(NAL_ResolveHost("127.0.0.1", &a), 0);
  EXPECT_EQ(a, 0x7F000001u);
  ASSERT_EQ(NAL_ResolveHost("localhost", &a), 0);
  EXPECT_EQ(a, 0x7F000001u);
  EXPECT_EQ(NAL_ResolveHost("300.1.1.1", &a), -1);
  EXPECT_EQ(NAL_ResolveHost(nullptr, &a), -1);
  uint32_t max = 0;
  // The limit of 2048 is written although the call returns -1, here where the test has made no
  // layer.
  EXPECT_EQ(NAL_MaxDatagram(&max), -1);
  EXPECT_EQ(max, 2048u);
}

TEST_F(NalTest, FfmpegRtpStreamIsDeliveredWhole) {
  TestProvider provider(64);
  Add(provider, 7600);
  const std::string command =
      "ffmpeg -nostdin -loglevel error -re -f lavfi -i testsrc=size=176x144:rate=15 -t 1 "
      "-c:v h263 -b:v 64k -f rtp rtp://" + Dotted(address_) + ":7600?pkt_size=1200 > /dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  ASSERT_TRUE(WaitFor([&] { return provider.Count() >= 15; }));
  // Gives the last datagrams time to arrive before the count is fixed for the loop.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const size_t count = provider.Count();
  uint16_t previous_seq = 0;
  uint32_t previous_stamp = 0;
  for (size_t i = 0; i < count; ++i) {
    const Delivery d = provider.At(i);
    // 12 bytes are the fixed part of an RTP header, which the reads below rely on.
    ASSERT_GE(d.length, 36u + 12);
    const uint8_t* rtp = d.bytes.data() + 36;
    EXPECT_EQ(rtp[0] >> 6, 2) << "RTP version 2";
    const uint16_t seq = static_cast<uint16_t>(rtp[2] << 8 | rtp[3]);
    uint32_t stamp = 0;
    std::memcpy(&stamp, d.bytes.data() + 4, 4);
    if (i > 0) {
      // The cast lets the sequence go from 65535 to 0 without a false failure.
      EXPECT_EQ(seq, static_cast<uint16_t>(previous_seq + 1)) << "no datagram lost or reordered";
      // The signed difference stays right when the millisecond counter wraps between two
      // datagrams.
      EXPECT_GE(static_cast<int32_t>(stamp - previous_stamp), 0);
    }
    previous_seq = seq;
    previous_stamp = stamp;
  }
  EXPECT_GE(count, 15u) << "one second at 15 frames a second";
}

}  // namespace
