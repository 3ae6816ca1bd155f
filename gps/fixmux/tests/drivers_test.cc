// The driver classes and their selection from the registry: the file replay (file list,
// iterations, read sizes, the read interval on the manual clock), the serial receiver on a COM
// port's far end (DCB and time-outs from the registry, a hang-up), plug-and-play through the GPS
// device class, the settings readers, and the device-interface calls of the host layer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "gps/fixmux/drivers.h"
#include "gps/fixmux/fixmux.h"
#include "gps/fixmux/settings.h"
#include "platform/com/unknown.h"
#include "platform/devices/devices.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/serial/serial.h"
#include "platform/testing/testing.h"

namespace gps::fixmux {
namespace {

// PlugAndPlayFindsTheAdvertisedGpsDevice advertises COM6: under this value and the driver then
// finds it, so it has to stay equal to the class the plug-and-play search uses.
constexpr GUID kGpsClass = {0x5D425811, 0x8668, 0x47BB, {0x90, 0x37, 0xBF, 0xBA, 0xB6, 0xDF, 0x40, 0xB4}};
// Stands for a class that the driver must pass over. DeviceInterfaces writes the same value by
// hand as registry text, {00000001-0002-0003-0405-060708090A0B}, so the two have to change
// together.
constexpr GUID kOtherClass = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};

// Gives every test a device of its own, with its own file system and registry. TearDown closes the
// registry store while device_ still exists, because members are destroyed after TearDown has run.
class DriversTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::serial::InstallPorts(); }
  void TearDown() override { platform::reg::CloseStore(); }

  // Imports a driver key `name` with `values` (registry text lines) and makes it current.
  void DriverKey(const std::string& name, const std::string& values, bool plug_and_play = true) {
    // The text makes `name` the current driver and puts `values` under that driver's own key.
    // Importing the same name again adds to the key and keeps the values already there:
    // FileReadSizes relies on this when its second import gives nothing but the two read sizes.
    // The plug-and-play digit completes an eight-digit dword, 00000001 or 00000000.
    const std::string text = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\GPS Intermediate Driver\\Drivers]\n"
                             "\"CurrentDriver\"=\"" + name + "\"\n\"AllowPlugAndPlay\"=dword:0000000" +
                             (plug_and_play ? "1" : "0") +
                             "\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\GPS Intermediate Driver\\Drivers\\" +
                             name + "]\n" + values;
    platform::reg::ImportError error;
    // An ASSERT leaves just this helper when it fails; the calling test carries on with the
    // failure recorded.
    ASSERT_EQ(platform::reg::ImportText(text, &error), ERROR_SUCCESS) << error.message;
  }
  // A file `name` (parts separated by '/') in the device's file system; its CE path as
  // registry text.
  std::string WriteFile(const std::string& name, const std::string& content) {
    const auto path = platform::Device::Current().FileRoot() / name;
    // Names such as gps/one.nmea lie in a subfolder, and an output stream does not create folders.
    std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps the CR LF pairs as they are, which the byte counts of the tests depend on.
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // a driver opens it.
    std::ofstream(path, std::ios::binary) << content;
    // Registry text escapes a backslash by doubling it, and the C++ literal doubles it once more.
    // gps/one.nmea becomes \\gps\\one.nmea in the text and \gps\one.nmea once imported.
    std::string ce = "\\\\";
    for (char c : name) ce += c == '/' ? std::string("\\\\") : std::string(1, c);
    return ce;
  }
  // Reads until the driver fails; the sizes of the reads and the bytes.
  static std::string ReadAll(CGPSDriver& driver, DWORD size, std::vector<DWORD>* sizes = nullptr) {
    std::string out;
    std::vector<char> buffer(size);
    // The bound ends the loop even for a driver whose reads go on succeeding, so a broken end of
    // list shows up as a wrong result and not as a hang.
    for (int i = 0; i < 10000; ++i) {
      DWORD got = 0;
      if (!driver.ReadData(buffer.data(), size, &got)) break;
      if (sizes != nullptr) sizes->push_back(got);
      out.append(buffer.data(), got);
    }
    return out;
  }

  platform::testing::TestDevice device_;
};

TEST_F(DriversTest, FileListWithAGapPlaysTheFirstFileOncePerIteration) {
  // File2 is left out on purpose. The list ends at the first missing number, so "third" must not
  // appear, and two iterations of the one remaining file give "first" twice. A read interval of 0
  // lets the reads go on without the clock being moved.
  DriverKey("Replay", "\"InterfaceType\"=\"File\"\n\"File1\"=\"" + WriteFile("gps/one.nmea", "first\r\n") +
                          "\"\n\"File3\"=\"" + WriteFile("gps/three.nmea", "third\r\n") +
                          "\"\n\"Iterations\"=dword:00000002\n\"ReadInterval\"=dword:00000000\n"
                          "\"FriendlyName\"=\"Replayed log\"\n");
  auto driver = AllocGPSDriver(false);
  ASSERT_NE(driver, nullptr);
  EXPECT_TRUE(driver->IsNmeaStream());
  EXPECT_EQ(driver->GetDriverName(), u"File");
  EXPECT_EQ(driver->FriendlyName(), u"Replayed log");
  ASSERT_EQ(driver->StartDriver(), 0u);
  EXPECT_EQ(ReadAll(*driver, 4096), "first\r\nfirst\r\n");
  DWORD got = 1;
  EXPECT_FALSE(driver->ReadData(&got, 1, &got));
  // 55 is ERROR_DEV_NOT_EXIST: a replay that has run out looks to its caller like a receiver that
  // is gone.
  EXPECT_EQ(GetLastError(), 55u);
  // Every start plays the list again.
  ASSERT_EQ(driver->StartDriver(), 0u);
  EXPECT_EQ(ReadAll(*driver, 4096), "first\r\nfirst\r\n");
  DWORD written = 9;
  // The two calls report the same refusal, 120 (ERROR_CALL_NOT_IMPLEMENTED), in different ways:
  // WriteData returns the code itself, while Control returns FALSE and leaves it in the last
  // error.
  EXPECT_EQ(driver->WriteData("x", 1, &written), 120u);
  EXPECT_FALSE(driver->Control(1, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_EQ(GetLastError(), 120u);
}

TEST_F(DriversTest, FileReadSizes) {
  std::string log;
  for (int i = 0; i < 100; ++i) log += "$GPTXT,line " + std::to_string(i) + "\r\n";
  const std::string path = WriteFile("log.nmea", log);
  // The type is spelled "file" here and "File" in the other tests; both select the replay, so the
  // comparison ignores case. Equal lower and upper bounds fix the size of every full read at 7.
  DriverKey("Replay", "\"InterfaceType\"=\"file\"\n\"File1\"=\"" + path +
                          "\"\n\"MinReadSize\"=dword:00000007\n\"MaxReadSize\"=dword:00000007\n"
                          "\"ReadInterval\"=dword:00000000\n");
  auto equal = AllocGPSDriver(false);
  ASSERT_NE(equal, nullptr);
  ASSERT_EQ(equal->StartDriver(), 0u);
  std::vector<DWORD> sizes;
  EXPECT_EQ(ReadAll(*equal, 4096, &sizes), log);
  // The last read is left out because it takes what remains. The log has 10 lines of 15 bytes and
  // 90 of 16, 1590 in all, so 227 reads of 7 bytes are followed by one of a single byte.
  for (size_t i = 0; i + 1 < sizes.size(); ++i) ASSERT_EQ(sizes[i], 7u) << i;
  EXPECT_EQ(sizes.back(), log.size() % 7);
  // Between the bounds, never above the caller's size.
  DriverKey("Replay", "\"MinReadSize\"=dword:00000010\n\"MaxReadSize\"=dword:00000040\n");
  // On the manual clock GetTickCount stands still between two calls of Advance, so the test can
  // work out the very size the driver derived from the tick count.
  platform::ManualClock clock;
  auto ranged = AllocGPSDriver(false);
  ASSERT_EQ(ranged->StartDriver(), 0u);
  std::string replay;
  for (int i = 0; i < 200 && replay.size() < log.size(); ++i) {
    char buffer[64];
    DWORD got = 0;
    // Every third read offers 12 bytes, less than the lower bound of 16, to show that the caller's
    // size wins over the configured minimum.
    ASSERT_TRUE(ranged->ReadData(buffer, i % 3 == 0 ? 12 : 64, &got));
    // The size is 16 plus the tick count modulo 49, and 49 is 64 - 16 + 1, so both bounds can be
    // reached. A tick count of 100 gives 16 + 2 = 18 bytes, unless the caller's buffer is smaller.
    const DWORD want = std::min<DWORD>(i % 3 == 0 ? 12 : 64, 16 + GetTickCount() % 49);
    // Near the end of the file the read shrinks to the bytes that are left.
    EXPECT_EQ(got, std::min<DWORD>(want, static_cast<DWORD>(log.size() - replay.size()))) << i;
    replay.append(buffer, got);
    // Moving the clock is what varies the size. Steps of 7 against a modulus of 49 run through
    // seven different sizes before they repeat.
    clock.Advance(7);
  }
  EXPECT_EQ(replay, log);
}

TEST_F(DriversTest, FileReadWaitsTheReadIntervalOnTheClock) {
  DriverKey("Replay", "\"InterfaceType\"=\"File\"\n\"File1\"=\"" + WriteFile("a.nmea", "abc") +
                          "\"\n\"ReadInterval\"=dword:000003e8\n");
  // 0x3e8 is 1000 ms of this clock, so the read has to wait until the test has advanced it that
  // far.
  platform::ManualClock clock;
  auto driver = AllocGPSDriver(false);
  ASSERT_EQ(driver->StartDriver(), 0u);
  // WaitUntilBlocked needs the id of the reading thread, which that thread alone can supply.
  std::promise<DWORD> thread_id;
  auto read = std::async(std::launch::async, [&] {
    thread_id.set_value(GetCurrentThreadId());
    char buffer[16];
    DWORD got = 0;
    driver->ReadData(buffer, sizeof buffer, &got);
    return got;
  });
  // The clock may move only after the read has begun to wait. An earlier Advance would not count
  // towards its interval, and the read would still be waiting after the 1000 ms.
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(thread_id.get_future().get()));
  clock.Advance(999);
  // One millisecond short of the interval. The 50 ms are real time, given to a read that wrongly
  // returns early so that it can be noticed.
  EXPECT_EQ(read.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  clock.Advance(1);
  EXPECT_EQ(read.get(), 3u);
}

TEST_F(DriversTest, MissingFilesGiveDeviceNotExisting) {
  DriverKey("Replay", "\"InterfaceType\"=\"File\"\n\"File1\"=\"\\\\nowhere.nmea\"\n\"File2\"=\"" +
                          WriteFile("b.nmea", "b") + "\"\n");
  auto driver = AllocGPSDriver(false);
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(driver->StartDriver(), 55u);  // the first open tries File1 alone
  DriverKey("Escape", "\"InterfaceType\"=\"File\"\n\"File1\"=\"\\\\..\\\\..\\\\etc\\\\passwd\"\n");
  EXPECT_EQ(AllocGPSDriver(false)->StartDriver(), 55u);  // no way out of the file system
}

TEST_F(DriversTest, SerialDriverTakesItsSettingsFromTheRegistry) {
  // The test plays the receiver at the other end of the line, while the driver opens COM3: as it
  // would a real port.
  auto far = platform::serial::FarEnd::Create(u"COM3");
  ASSERT_NE(far, nullptr);
  // The dwords are hexadecimal: 2580 is 9600 baud, 19 is 25 ms, c8 is 200 ms and 64 is 100 ms.
  // Parity 2 is EVENPARITY and StopBits 2 is TWOSTOPBITS, the numbers of the Windows constants
  // checked below.
  DriverKey("Receiver", "\"InterfaceType\"=\"COMM\"\n\"CommPort\"=\"COM3:\"\n\"Baud\"=dword:00002580\n"
                        "\"ByteSize\"=dword:00000007\n\"Parity\"=dword:00000002\n\"StopBits\"=dword:00000002\n"
                        "\"fDtrControl\"=dword:00000000\n\"fRtsControl\"=dword:00000002\n\"fOutxCtsFlow\"=dword:00000001\n"
                        "\"ReadIntervalTimeout\"=dword:00000019\n\"ReadTotalTimeoutConstant\"=dword:000000c8\n"
                        "\"WriteTotalTimeoutConstant\"=dword:00000064\n");
  auto driver = AllocGPSDriver(false);
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(driver->GetDriverName(), u"COM3:");
  // The port is opened by StartDriver and not when the driver is made, so a control call before it
  // finds nothing to act on.
  EXPECT_FALSE(driver->Control(IOCTL_SERIAL_GET_DCB, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
  ASSERT_EQ(driver->StartDriver(), 0u);
  // What reached the port, read back through the driver.
  DCB dcb{};
  DWORD returned = 0;
  ASSERT_TRUE(driver->Control(IOCTL_SERIAL_GET_DCB, nullptr, 0, &dcb, sizeof dcb, &returned));
  EXPECT_EQ(dcb.BaudRate, 9600u);
  EXPECT_EQ(dcb.ByteSize, 7);
  EXPECT_EQ(dcb.Parity, EVENPARITY);
  EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
  EXPECT_EQ(dcb.fDtrControl, unsigned{DTR_CONTROL_DISABLE});
  EXPECT_EQ(dcb.fRtsControl, unsigned{RTS_CONTROL_HANDSHAKE});
  EXPECT_EQ(dcb.fOutxCtsFlow, 1u);
  // fBinary is not in the key, yet it has to be set, since Windows serial ports support binary
  // mode alone.
  EXPECT_EQ(dcb.fBinary, 1u);
  COMMTIMEOUTS timeouts{};
  ASSERT_TRUE(driver->Control(IOCTL_SERIAL_GET_TIMEOUTS, nullptr, 0, &timeouts, sizeof timeouts, &returned));
  EXPECT_EQ(timeouts.ReadIntervalTimeout, 25u);
  // With a multiplier of 0 the total read time-out is the constant 200 ms, whatever size the
  // caller asks for.
  EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 200u);
  EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 100u);
  // Data both ways; a hang-up of the far end fails the next read.
  ASSERT_TRUE(far->Write("$GPGGA,1\r\n"));
  char buffer[64];
  DWORD got = 0;
  ASSERT_TRUE(driver->ReadData(buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "$GPGGA,1\r\n");
  DWORD written = 0;
  EXPECT_EQ(driver->WriteData("$PSRF101\r\n", 10, &written), 0u);
  EXPECT_EQ(far->Read(1000), "$PSRF101\r\n");
  far.reset();
  EXPECT_FALSE(driver->ReadData(buffer, sizeof buffer, &got));
  EXPECT_EQ(GetLastError(), 55u);
  driver->DeInitDriver();
  // After DeInitDriver a write gives 55 as its return value, the code that the failed read left in
  // the last error.
  EXPECT_EQ(driver->WriteData("x", 1, &written), 55u);
}

TEST_F(DriversTest, SelectionByInterfaceType) {
  // `made` tells whether AllocGPSDriver returns a driver at all. `stream` is compared just for the
  // drivers that are made, so its value in the other rows has no effect.
  struct Case {
    const char* what;
    std::string values;
    bool plug_and_play;
    bool made;
    bool stream;
  } cases[] = {
      {"no CommPort, even with plug-and-play", "\"InterfaceType\"=\"COMM\"\n", true, false, true},
      {"poll in lower case", "\"InterfaceType\"=\"poll\"\n\"DriverName\"=\"GPS0:\"\n", false, true, false},
      {"an unknown type without plug-and-play", "\"InterfaceType\"=\"Bluetooth\"\n", false, false, true},
      {"an unknown type with plug-and-play", "\"InterfaceType\"=\"Bluetooth\"\n", true, true, true},
      {"no type without plug-and-play", "\"FriendlyName\"=\"x\"\n", false, false, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets a key name of its own, Case1 to Case5. With a shared name the InterfaceType
    // of an earlier case would survive the import, and the last case, which must have none, would
    // test something else.
    DriverKey("Case" + std::to_string(++n), c.values, c.plug_and_play);
    auto driver = AllocGPSDriver(c.plug_and_play);
    ASSERT_EQ(driver != nullptr, c.made) << c.what;
    if (driver) {
      EXPECT_EQ(driver->IsNmeaStream() != 0, c.stream) << c.what;
    }
  }
  // The poll driver refuses to start until the engine's driver is there.
  DriverKey("Engine", "\"InterfaceType\"=\"Poll\"\n");
  auto poll = AllocGPSDriver(false);
  ASSERT_NE(poll, nullptr);
  // 22 is ERROR_BAD_COMMAND, the answer to an operation the driver's state does not allow.
  EXPECT_EQ(poll->StartDriver(), 22u);
  // The key has no DriverName, so the default name is given.
  EXPECT_EQ(poll->GetDriverName(), u"VMO");
}

TEST_F(DriversTest, PlugAndPlayFindsTheAdvertisedGpsDevice) {
  DriverKey("Receiver", "\"FriendlyName\"=\"Found by class\"\n");
  // The key names no InterfaceType, so plug-and-play decides which driver is made. Making it
  // succeeds with no device present; the search is left to StartDriver.
  auto driver = AllocGPSDriver(true);
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(driver->FriendlyName(), u"");  // plug-and-play: no driver key
  EXPECT_EQ(driver->StartDriver(), 55u);    // nothing advertised
  auto far = platform::serial::FarEnd::Create(u"COM6");
  ASSERT_NE(far, nullptr);
  ASSERT_TRUE(AdvertiseInterface(&kOtherClass, u"COM7:", TRUE));
  // A device advertised under another class must not be taken for a receiver.
  EXPECT_EQ(driver->StartDriver(), 55u);
  ASSERT_TRUE(AdvertiseInterface(&kGpsClass, u"COM6:", TRUE));
  // The same driver object that failed twice now starts, so each StartDriver searches the class
  // afresh and a receiver may arrive after the driver was made.
  ASSERT_EQ(driver->StartDriver(), 0u);
  ASSERT_TRUE(far->Write("$GPRMC\r\n"));
  char buffer[16];
  DWORD got = 0;
  ASSERT_TRUE(driver->ReadData(buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "$GPRMC\r\n");
  // Releases COM6: before the next part, whose fallback ends at the same port.
  driver->DeInitDriver();
  // A configured port that cannot be opened falls back to the class when plug-and-play is on.
  DriverKey("Receiver", "\"InterfaceType\"=\"COMM\"\n\"CommPort\"=\"COM9:\"\n");
  auto configured = AllocGPSDriver(true);
  ASSERT_EQ(configured->StartDriver(), 0u);
  // The same key without plug-and-play has no fallback, so the failure to open COM9: comes
  // through. Which error it is does not matter here.
  EXPECT_NE(AllocGPSDriver(false)->StartDriver(), 0u);
}

TEST_F(DriversTest, DeviceInterfaces) {
  DEVMGR_DEVICE_INFORMATION info{};
  // The search checks dwSize before anything else is of use to the caller; the wrong size at the
  // end of this test is refused with ERROR_INVALID_PARAMETER.
  info.dwSize = sizeof info;
  EXPECT_EQ(FindFirstDevice(DeviceSearchByGuid, &kGpsClass, &info), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  ASSERT_TRUE(AdvertiseInterface(&kGpsClass, u"COM4:", TRUE));
  ASSERT_TRUE(AdvertiseInterface(&kGpsClass, u"GPSX", TRUE));
  HANDLE search = FindFirstDevice(DeviceSearchByGuid, &kGpsClass, &info);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  // FindFirstDevice has already filled in the first match, so the lists begin with it. The strings
  // are copied, because each FindNextDevice writes into the same record.
  std::vector<std::u16string> names{info.szDeviceName};
  std::vector<std::u16string> legacy{info.szLegacyName};
  while (FindNextDevice(search, &info)) {
    names.emplace_back(info.szDeviceName);
    legacy.emplace_back(info.szLegacyName);
  }
  // Tells a search that reached its end from one that broke off with an error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  EXPECT_EQ(names, (std::vector<std::u16string>{u"COM4:", u"GPSX"}));
  // COM4: has the form of a legacy device name and is repeated there; GPSX has not and leaves the
  // field empty.
  EXPECT_EQ(legacy, (std::vector<std::u16string>{u"COM4:", u""}));
  EXPECT_TRUE(CloseHandle(search));
  EXPECT_FALSE(FindNextDevice(search, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // Withdrawn, and what was never advertised.
  EXPECT_TRUE(AdvertiseInterface(&kGpsClass, u"COM4:", FALSE));
  // Withdrawing is not idempotent: the second call finds no advertisement and says so.
  EXPECT_FALSE(AdvertiseInterface(&kGpsClass, u"COM4:", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  search = FindFirstDevice(DeviceSearchByGuid, &kGpsClass, &info);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(info.szDeviceName), u"GPSX");
  CloseHandle(search);
  // An advertisement of a process that ended drops out.
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Drivers\\Interfaces\\{00000001-0002-0003-0405-060708090A0B}",
                            u"COM2:", 0x7FFFFFF0);
  EXPECT_EQ(FindFirstDevice(DeviceSearchByGuid, &kOtherClass, &info), INVALID_HANDLE_VALUE);
  // Bad arguments.
  EXPECT_FALSE(AdvertiseInterface(nullptr, u"COM1:", TRUE));
  EXPECT_FALSE(AdvertiseInterface(&kGpsClass, u"", TRUE));
  // COM4: is no help here, as the search type itself is refused: searching by GUID is what is
  // supported.
  EXPECT_EQ(FindFirstDevice(DeviceSearchByLegacyName, u"COM4:", &info), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  info.dwSize = 4;
  EXPECT_EQ(FindFirstDevice(DeviceSearchByGuid, &kGpsClass, &info), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(DriversTest, SettingsReadOnDemand) {
  // Nothing configured: the defaults.
  DriverSettings settings;
  // A null key is a valid input and stands for a machine with no driver configured.
  settings.Configure(nullptr);
  EXPECT_EQ(settings.version, 1u);
  EXPECT_EQ(settings.poll_interval, 1000u);
  EXPECT_EQ(CurrentPollInterval(), 0u);
  EXPECT_EQ(CurrentDriverName(), u"VMO");
  for (const char16_t* name : {u"EnableAGPS", u"GPSMode", u"NumberFixes", u"TimeBetweenFixes", u"QoSAccuracy",
                               u"QosPerformance", u"ServerPort", u"SecurityDataID", u"SecurityDataLen",
                               u"EnableReAiding"})
    EXPECT_EQ(ReadSuplDword(name), 0u);
  // The string readers return an optional, so a missing value is no value at all, whereas
  // ReadSuplDword gives 0 both for a missing value and for a stored 0.
  EXPECT_FALSE(ReadSuplString(u"ServerIP"));
  EXPECT_FALSE(ReadSuplString(u"ServerURL"));
  EXPECT_FALSE(ReadSuplString(u"SecurityData"));
  // A driver key without PollInterval keeps 1000 at Configure and answers 0 when read now.
  DriverKey("Engine", "\"InterfaceType\"=\"Poll\"\n\"Version\"=dword:00000002\n\"DriverName\"=\"GPS0:\"\n");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, CurrentDriverKey().c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  settings.Configure(key);
  // Configure has copied what it needs, so the key can be closed before the settings are used.
  RegCloseKey(key);
  EXPECT_EQ(settings.version, 2u);
  EXPECT_EQ(settings.poll_interval, 1000u);
  EXPECT_EQ(CurrentPollInterval(), 0u);
  EXPECT_EQ(CurrentDriverName(), u"GPS0:");
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, CurrentDriverKey(), u"PollInterval", 250);
  // The new value is seen without another Configure, because CurrentPollInterval goes to the
  // registry on each call.
  EXPECT_EQ(CurrentPollInterval(), 250u);
  // The assisted-GPS values, with an empty string told from a missing one.
  ASSERT_EQ(WriteServerIp(u"127.0.0.5"), ERROR_SUCCESS);
  EXPECT_EQ(ReadSuplString(u"ServerIP"), std::u16string(u"127.0.0.5"));
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, kSuplKey, u"ServerURL", u"");
  EXPECT_EQ(ReadSuplString(u"ServerURL"), std::u16string());
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSuplKey, u"ServerPort", 7275);
  EXPECT_EQ(ReadSuplDword(u"ServerPort"), 7275u);
}

}  // namespace
}  // namespace gps::fixmux
