// The music Today item's two player back-ends behind one interface: the platform media player,
// reached through its Today plug-in window (posted commands, one copy-data information record),
// and the audio manager `Soundhub`, reached through registry values under
// HKLM\Software\ZYL\Soundhub\information (published state, a sequenced command word).
//
// Threading: the item's window thread, except AcWmp's launch thread, which only looks for the
// plug-in window, brings the desktop forward and gives one command.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "platform/kernel/types.h"
#include "platform/window/window.h"

namespace shell::tunetile {

enum PlayerStatus : DWORD { kNone = 0, kStopped = 1, kPlaying = 2, kPaused = 3, kNoMedia = 4, kReady = 5 };

// Window classes, names and messages of the two players.
inline constexpr char16_t kSoundhubClass[] = u"SOUNDHUB";
inline constexpr char16_t kSoundhubProgram[] = u"\\Windows\\Soundhub.exe";
inline constexpr char16_t kSoundhubInfoKey[] = u"\\Software\\ZYL\\Soundhub\\information";
inline constexpr char16_t kSoundhubKey[] = u"SOFTWARE\\ZYL\\Soundhub";
inline constexpr char16_t kWmpPluginClass[] = u"WmpPluginTodayClass";
inline constexpr char16_t kWmpRequestMessage[] = u"WmpMsgRequest";
inline constexpr char16_t kWmpProgram[] = u"\\windows\\wmplayer.exe";
inline constexpr char16_t kWmpWindowTitle[] = u"Windows Media";
inline constexpr char16_t kDesktopClass[] = u"DesktopExplorerWindow";
inline constexpr UINT kWmpGetInfo = 0x5F8;
inline constexpr UINT kWmpUpdate = 0x5F9;
inline constexpr UINT kWmpPosition = 0x5FA;
inline constexpr UINT kWmpState = 0x5FB;
inline constexpr UINT kWmpVolume = 0x5FC;
inline constexpr UINT kWmpMute = 0x5FD;

// The audio manager's published values, in the order of the item's watches.
inline constexpr std::array<const char16_t*, 8> kSoundhubValues = {u"status", u"position", u"album", u"artist",
                                                                   u"title",  u"available", u"volumn", u"setting"};

// The media player's information record (2152 bytes, little-endian).
struct WmpInfo {
  char16_t title[260];
  char16_t album[260];
  char16_t artist[260];
  char16_t path[260];
  std::uint32_t counts_in_list;
  std::uint32_t position;
  std::uint32_t unused1;
  std::uint32_t state;
  std::uint32_t volume;
  std::uint32_t next;
  std::uint32_t previous;
  std::uint32_t mute;
  std::uint8_t unused2[40];
};
static_assert(sizeof(WmpInfo) == 2152);
// The record from copy-data bytes: exactly 2152 of them; the texts are cut at their last
// character so that each ends within its field.
std::optional<WmpInfo> ParseWmpInfo(std::span<const std::uint8_t> bytes);

// The shell's desktop window (the Today screen's top-level window), or null.
HWND DesktopWindow();

class AcMusicPlayer {
 public:
  virtual ~AcMusicPlayer() = default;
  virtual void SetOwner(HWND owner) { owner_ = owner; }
  virtual void SetHooked(BOOL hooked) { hooked_ = hooked; }
  virtual BOOL IsHooked() { return hooked_; }
  virtual void SetStatus(DWORD status) { status_ = status; }
  virtual DWORD GetStatus() { return status_; }
  virtual BOOL Launch() = 0;
  virtual BOOL Hook() = 0;
  virtual BOOL UnHook() = 0;
  virtual BOOL StartPlay() = 0;
  virtual BOOL Refresh() = 0;
  virtual BOOL PlayPause() = 0;
  virtual BOOL Stop() = 0;
  virtual BOOL Forward() = 0;
  virtual BOOL Rewind() = 0;
  virtual BOOL VolumeUp() = 0;
  virtual BOOL VolumeDown() = 0;
  virtual BOOL GetTitle(char16_t* buffer, int characters) = 0;
  virtual BOOL GetAlbum(char16_t* buffer, int characters) = 0;
  virtual BOOL GetArtist(char16_t* buffer, int characters) = 0;
  virtual BOOL GetPosition(DWORD* seconds) = 0;
  virtual DWORD GetVolume() = 0;
  virtual BOOL ToggleMute() = 0;
  virtual BOOL GetMute() = 0;
  virtual BOOL GetForward() = 0;
  virtual BOOL GetRewind() = 0;

  HWND owner() const { return owner_; }

 private:
  HWND owner_ = nullptr;
  BOOL hooked_ = FALSE;
  DWORD status_ = kStopped;
};

// The audio manager through the registry.
class AcAM final : public AcMusicPlayer {
 public:
  static AcAM& Instance();
  BOOL Launch() override;
  BOOL Hook() override;
  BOOL UnHook() override;
  BOOL StartPlay() override;
  BOOL Refresh() override { return FALSE; }
  BOOL PlayPause() override;
  BOOL Stop() override { return Command(4); }
  BOOL Forward() override { return Command(5); }
  BOOL Rewind() override { return Command(7); }
  BOOL VolumeUp() override;
  BOOL VolumeDown() override;
  BOOL GetTitle(char16_t* buffer, int characters) override { return ReadString(u"title", buffer, characters); }
  BOOL GetAlbum(char16_t* buffer, int characters) override { return ReadString(u"album", buffer, characters); }
  BOOL GetArtist(char16_t* buffer, int characters) override { return ReadString(u"artist", buffer, characters); }
  BOOL GetPosition(DWORD* seconds) override;
  DWORD GetVolume() override;
  BOOL ToggleMute() override;
  BOOL GetMute() override;
  BOOL GetForward() override;
  BOOL GetRewind() override;

  // Writes `command` = (sequence << 16) | code, then `command_value` when given. 0 when the
  // information key does not exist (nothing is written then).
  BOOL Command(WORD code, std::optional<DWORD> value = std::nullopt);
  DWORD volume() const { return volume_; }

 private:
  AcAM() = default;
  static std::optional<DWORD> ReadDword(const char16_t* name);
  static BOOL ReadString(const char16_t* name, char16_t* buffer, int characters);
  DWORD volume_ = 0;
  WORD sequence_ = 0;
};

// The media player through its Today plug-in window.
class AcWmp final : public AcMusicPlayer {
 public:
  static AcWmp& Instance();
  ~AcWmp() override;
  BOOL Launch() override;
  BOOL Hook() override { return Command(6); }
  BOOL UnHook() override { return Command(7); }
  BOOL StartPlay() override { return Command(8); }
  BOOL Refresh() override { return Command(5); }
  BOOL PlayPause() override { return Command(1); }
  BOOL Stop() override { return Command(2); }
  BOOL Forward() override { return Command(3); }
  BOOL Rewind() override { return Command(4); }
  BOOL VolumeUp() override { return Command(9); }
  BOOL VolumeDown() override { return Command(10); }
  BOOL GetTitle(char16_t*, int) override { return FALSE; }
  BOOL GetAlbum(char16_t*, int) override { return FALSE; }
  BOOL GetArtist(char16_t*, int) override { return FALSE; }
  BOOL GetPosition(DWORD*) override { return FALSE; }
  DWORD GetVolume() override { return 0; }
  BOOL ToggleMute() override { return Command(11); }
  BOOL GetMute() override { return Command(12); }
  BOOL GetForward() override { return FALSE; }
  BOOL GetRewind() override { return FALSE; }

  // Posts the command to the plug-in window; 0 and not hooked when there is none.
  BOOL Command(WPARAM code);
  // Asks the plug-in for its information record (0x5F8).
  BOOL GetWmpInfo();
  // The plug-in window this back-end talks to (for the item's copy-data check), or null.
  static HWND PluginWindow();
  // Waits for a running launch thread to end.
  void JoinLaunch();

 private:
  AcWmp() = default;
  void FindWmpThread();
  std::mutex mutex_;
  std::thread launch_;
  std::atomic<bool> launching_{false};
};

}  // namespace shell::tunetile
