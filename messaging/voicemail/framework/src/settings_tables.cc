// The three settings tables, in id order (id = index). Keys are written as the product writes them.
#include "messaging/voicemail/framework/settings.h"

namespace messaging::voicemail {
namespace {

// The compiler joins adjacent string literals, which is how each key below becomes one constant at
// no run-time cost. This has to be a macro, since a named pointer could not be joined that way.
// kEntryId, for example, comes out as \SOFTWARE\Quillux\Quillux MMS UA\Config\EntryID.
#define ROOT u"\\SOFTWARE\\Quillux\\Quillux MMS UA"
// Number rows 0 to 5 read their values here, one value name per folder, with the fallback 0.
constexpr const char16_t* kEntryId = ROOT u"\\Config\\EntryID";
// Number rows 6 to 17 live here. Their fallback is -1 rather than 0, so an unset value stays
// distinct from a stored 0.
constexpr const char16_t* kCapture = ROOT u"\\Config\\Capture";
// Holds number rows 18 to 31 in two runs of seven. Rows 25 to 31 repeat the names of rows 18 to 24
// with "Fac" appended, so the partner of row n is row n + 7: Priority is 18 and PriorityFac is 25.
// Keep both runs in the same order if a row is added.
constexpr const char16_t* kSendOption = ROOT u"\\Config\\UI\\SendOption";
// Number rows 32 to 35, a send and a receive count for each of Wap1 and Wap2, all with the
// fallback -1.
constexpr const char16_t* kSizeLimit = ROOT u"\\Config\\UI\\SizeLimit";
// Used by number row 36 alone.
constexpr const char16_t* kTryLimit = ROOT u"\\Config\\UI\\TryLimit";
// Shared by all three tables: number rows 37 to 39 and 41 to 47, string rows 25 to 27, and folder
// row 17 by way of FolderSettingKey. String row 28 sits one level below this key but spells out
// its whole path, with other capitals; registry key names compare without regard to case.
constexpr const char16_t* kMm1 = ROOT u"\\Config\\mm1";
// The parent of the SendOption, SizeLimit and TryLimit keys above, and itself the home of the rows
// written with UI(...) and of most string rows. A value name used here must not be confused with
// one in a subkey.
constexpr const char16_t* kUi = ROOT u"\\Config\\UI";
// The key of the folder rows other than 17. String row 29 reads CannedtextFile under this key too,
// the same name that folder row 7 carries, so a change to that name concerns both tables.
constexpr const char16_t* kFolder = ROOT u"\\Config\\Folder";
// Number rows 166 and 169 only; the two are not adjacent because ids are fixed by position, not
// grouped by key.
constexpr const char16_t* kFdnTest = ROOT u"\\Config\\FdnTest";
// Sits directly under the product root, not under Config. Its one user, number row 149, has a
// value name equal to the last part of the key.
constexpr const char16_t* kSequence = ROOT u"\\MMSEQUENCE";
#undef ROOT

// The tables below copy these two handles into their rows. Objects in one source file are
// initialised in the order they are defined, so both must stay above the tables.
const HKEY kLm = HKEY_LOCAL_MACHINE;
// Marks rows that belong to the signed-in user, such as sounds, notification options and unread
// counts, where kLm marks device-wide ones.
const HKEY kCu = HKEY_CURRENT_USER;

// A row that carries no setting: its id is not its index.
constexpr int32_t kNone = -1;

// A number row under the local machine root. The arguments fill the struct by position, so their
// order must match the order of the fields in NumberSettingRow.
#define N(id, key, name, fallback) NumberSettingRow{id, key, name, fallback, kLm}
// The same row under the current user root. Picking the wrong one of N and NU still compiles, but
// the row then points at a different value.
#define NU(id, key, name, fallback) NumberSettingRow{id, key, name, fallback, kCu}
// Expands to N, so N has to be defined wherever this is used. It saves repeating kUi in the
// longest run of rows.
#define UI(id, name, fallback) N(id, kUi, name, fallback)
// Fills the slot of an id that has no setting, so that later rows keep their index. Key and name
// are null: code that walks the table must compare id with the index before it touches either.
#define ABSENT NumberSettingRow{kNone, nullptr, nullptr, 0, kLm}

// The position of a row is its id, and the id written in the row must repeat that position by
// hand. Slots 40, 66, 67 and 97 are ABSENT; dropping the one at 40 would move WAP1DefaultPort from
// 41 to 40 and shift each later setting with it. New settings therefore go at the end, together
// with a larger kNumberSettingCount: too many rows fail to compile, while too few leave zeroed
// rows with null keys. A value name alone does not identify a row, since "Count" occurs in rows
// 163, 169, 170 and 187 under different keys.
const NumberSettingRow kNumbers[kNumberSettingCount] = {
    N(0, kEntryId, u"Inbox", 0), N(1, kEntryId, u"Outbox", 0), N(2, kEntryId, u"Deleted Items", 0),
    N(3, kEntryId, u"Sent Items", 0), N(4, kEntryId, u"Newbox", 0), N(5, kEntryId, u"Reportsbox", 0),
    N(6, kCapture, u"PhotoLandscape", -1), N(7, kCapture, u"PhotoRes", -1),
    N(8, kCapture, u"PhotoResolutionWidth", -1), N(9, kCapture, u"PhotoResolutionHeight", -1),
    N(10, kCapture, u"PhotoQuality", -1), N(11, kCapture, u"VideoLandscape", -1),
    N(12, kCapture, u"VideoRes", -1), N(13, kCapture, u"VideoFileRatio", -1),
    N(14, kCapture, u"VideoFormat", -1), N(15, kCapture, u"VideoMode", -1),
    N(16, kCapture, u"VideoResolutionWidth", -1), N(17, kCapture, u"VideoResolutionHeight", -1),
    N(18, kSendOption, u"Priority", 0), N(19, kSendOption, u"ExpiryTime", 0),
    N(20, kSendOption, u"MessageClass", 0), N(21, kSendOption, u"NeedDeliveryReport", 0),
    N(22, kSendOption, u"NeedReadReport", 0), N(23, kSendOption, u"SendAnonymously", 0),
    N(24, kSendOption, u"ReplyCharging", 0), N(25, kSendOption, u"PriorityFac", 0),
    N(26, kSendOption, u"ExpiryTimeFac", 0), N(27, kSendOption, u"MessageClassFac", 0),
    N(28, kSendOption, u"NeedDeliveryReportFac", 0), N(29, kSendOption, u"NeedReadReportFac", 0),
    N(30, kSendOption, u"SendAnonymouslyFac", 0), N(31, kSendOption, u"ReplyChargingFac", 0),
    N(32, kSizeLimit, u"Wap1SendCount", -1), N(33, kSizeLimit, u"Wap2SendCount", -1),
    N(34, kSizeLimit, u"Wap1RecvCount", -1), N(35, kSizeLimit, u"Wap2RecvCount", -1),
    N(36, kTryLimit, u"TryDefault", -1),
    N(37, kMm1, u"SendDelayedNotifyResp", 0), N(38, kMm1, u"SuppressDelayedNotifyResp", 1),
    N(39, kMm1, u"EnableDebug", 4), ABSENT, N(41, kMm1, u"WAP1DefaultPort", 9201),
    N(42, kMm1, u"WAP2DefaultPort", 80), N(43, kMm1, u"HTTPSDefaultPort", 443),
    N(44, kMm1, u"RecvSizeLimitType", 0), N(45, kMm1, u"WAPDefaultTimeout", 5000),
    N(46, kMm1, u"HTTPDefaultTimeout", 300000), N(47, kMm1, u"ReportAllowed", 1),
    UI(48, u"EnableReceivePrompt", 0), UI(49, u"EnableReceiveNotify", 0),
    UI(50, u"EnableDownloadedPrompt", 0), UI(51, u"EnableDownloadedNotify", 0),
    UI(52, u"EnableSentPrompt", 0), UI(53, u"EnableSentNotify", 0),
    UI(54, u"EnableGenericPicker", 0), UI(55, u"IsShowServerResponseText", 0),
    UI(56, u"ErrorHandleLevel", 0), UI(57, u"EnableInsertUTF8BOM", 1),
    UI(58, u"EnableSlideCharsLimit", 0), UI(59, u"NeedFailPrompt", 1),
    UI(60, u"TransportReadyTimeOut", 60000), UI(61, u"NeedDisplayMsgInfo", 1),
    UI(62, u"NeedDisplayMMSCStatusText", 1), UI(63, u"EnableAutoRecvPrompt", 0),
    UI(64, u"SupportFullScreenPlayer", 0), UI(65, u"EnableForwardWithoutDownload", 0),
    ABSENT, ABSENT, UI(68, u"SupportSentStatus", 0), UI(69, u"HideNotification", 0),
    UI(70, u"SendExpiredPDU", 0), UI(71, u"EnableReportPrompt", 0), UI(72, u"SendRejectPDU", 1),
    UI(73, u"AutoDisconnect", 0), UI(74, u"AutoResend", 0), UI(75, u"AppendSpaceToSubject", 0),
    UI(76, u"CaptureEnable", 0), UI(77, u"ConnectviaMatchById", 0),
    UI(78, u"CreateMessageFolder", 0), UI(79, u"DefaultResolution", 4),
    UI(80, u"DownloadHomeNetworkOnly", 0), UI(81, u"EnableAddressMatch", 1), UI(82, u"MaxSlides", 9),
    UI(83, u"EnableSaveRecord", 0), UI(84, u"RejectAllMessage", 0), UI(85, u"DenyAnonymousMsg", 0),
    UI(86, u"AllowSendReadReport", 1), UI(87, u"TextHScrollTimeOut", 50),
    UI(88, u"TextVScrollTimeOut", 300), UI(89, u"TextHScrollDelayTime", 1000),
    UI(90, u"TextVScrollDelayTime", 1000), UI(91, u"EnableServerEdit", 1),
    UI(92, u"MinimumRecordSize", 10240), UI(93, u"ExpirationCount", 0),
    UI(94, u"DeliveryTimeCount", 0), UI(95, u"IsTestRoam", 0), UI(96, u"IsRoaming", 0), ABSENT,
    UI(98, u"IsDeleteReportAfterRead", 0), UI(99, u"AlwaysChooseCustom", 0),
    UI(100, u"SlideDuration", 2000), UI(101, u"MaxDuration", 600000),
    UI(102, u"EnableSaveAudioObject", 1), UI(103, u"EnableRemoveCountryCode", 0),
    UI(104, u"RecordType", 0), UI(105, u"EnableCDMATimeStamp", 0),
    UI(106, u"NotificationDisplayTime", 5000), UI(107, u"FlightModeOffTime", 10000),
    UI(108, u"SupportReadReport", 1), UI(109, u"FlixSlideCountLimit", 1),
    UI(110, u"DefaultCreationMode", 2), UI(111, u"NeedRecvSizeLimitCtrl", 0),
    UI(112, u"SupportSendAnonymous", 0), UI(113, u"EnableSaveObject", 0),
    UI(114, u"NeedInsertRootLayout", 1), UI(115, u"ConnResumeTime", 60),
    UI(116, u"InboxDispTimeType", 1), UI(117, u"InsertTimeStampWhenSending", 0),
    UI(118, u"NeedPromptUserWhenCancelOrPostponeDownload", 1), UI(119, u"SupportEmoticon", 0),
    UI(120, u"SupportBlackList", 1), UI(121, u"SupportFavoriteIE", 0), UI(122, u"HideDlgControl", 0),
    UI(123, u"SendExpireTimeInAbsolute", 0), UI(124, u"SendDeliveryTimeInAbsolute", 0),
    UI(125, u"MMContentClassTextSizeLimit", 30720), UI(126, u"MMContentClassImageRichSizeLimit", 102400),
    UI(127, u"MMContentClassVideoRichSizeLimit", 307200), UI(128, u"MMSEventTimeOut", 60000),
    UI(129, u"NeedAddSpaceAfterFwRe", 0), UI(130, u"TelMatchLength", 9),
    UI(131, u"PromptForActiveConnection", 0), UI(132, u"AutoAppendSubject", 0),
    UI(133, u"DenyAdvertisementMsg", 0), UI(134, u"PlayerIdleTime", 5000),
    UI(135, u"SupportTxtAutoScroll", 1), UI(136, u"MMSSettingInCompose", 0),
    UI(137, u"ReservedSpace", 1024), UI(138, u"CdmaTime", 0), UI(139, u"MaxSubject", 40),
    UI(140, u"MaxPhoneChars", 20), UI(141, u"MinPhoneChars", 3), UI(142, u"MaxRecipientsChars", 312),
    UI(143, u"MaxEmailChars", 48), UI(144, u"MinEmailChars", 5), UI(145, u"MaxRecipients", 20),
    UI(146, u"MaxCharsInSlide", 1000), UI(147, u"NeedCheckMsgSize", 0),
    N(148, u"\\Software\\Microsoft\\Pictures\\Camera\\OEM\\VideoProfile", u"OptionNum", 1),
    N(149, kSequence, u"MMSEQUENCE", 0),
    NU(150, u"\\ControlPanel\\Sounds\\RingTone0", u"Sound", 0),
    NU(151, u"\\ControlPanel\\Sounds\\RingTone1", u"Sound", 0),
    NU(152, u"\\ControlPanel\\SoundCategories\\System", u"InitVol", 0),
    NU(153, u"\\ControlPanel\\SoundCategories\\Ring", u"InitVol", 0),
    NU(154, u"\\ControlPanel\\Notifications\\{3C850505-06F3-5035-C8F9-C25F19A93AF1}", u"Options", 1),
    NU(155, u"\\ControlPanel\\Notifications\\{3C850506-07F3-6035-E8F9-C29F19A93AF2}", u"Options", 1),
    NU(156, u"\\ControlPanel\\Notifications\\{70C48D00-C1A6-43cf-B4C5-5B4E771E2462}", u"Options", 1),
    NU(157, u"\\ControlPanel\\Notifications\\{C3465585-39EF-4c9b-B2A3-5558BF27BFB0}", u"Options", 1),
    NU(158, u"\\ControlPanel\\Notifications\\{3C781384-05F3-4035-A8F9-C23F19A93AF0}", u"Options", 1),
    NU(159, u"\\Software\\Microsoft\\Inbox\\Settings", u"SaveSent", 1),
    UI(160, u"PreventPowerOffWhenPlayAudio", 1), UI(161, u"Transparency", 1),
    UI(162, u"Transparency", 1), NU(163, u"\\System\\State\\Messages\\MMS\\Unread", u"Count", 0),
    UI(164, u"RecordRatio", 80), UI(165, u"SupportFDN", 0), N(166, kFdnTest, u"FdnEmulator", 0),
    N(167, u"\\SOFTWARE\\Microsoft\\Inbox\\Svc\\SMS\\MsgClasses", u"IPM.VoiceMail", 0),
    N(168, u"\\Comm\\Cellular\\Ril", u"Contexts", 1), N(169, kFdnTest, u"Count", 10),
    N(170, u"\\System\\State\\Connections\\Cellular", u"Count", 0), UI(171, u"SupportEXIF", 0),
    UI(172, u"IsVoiceMailSupportText", 0),
    NU(173, u"\\ControlPanel\\Notifications\\{0CD9B91C-BEA7-446d-9857-BD2F1E6BFE80}", u"Options", 1),
    UI(174, u"SupportSignatureWhenForward", 1), UI(175, u"MinimumCapturePhotoSize", 10240),
    UI(176, u"MinimumCaptureZovadUize", 10240), UI(177, u"IgnoreRoamStatus", 1),
    UI(178, u"FileSortType", 1), UI(179, u"StillImageHidePlaybar", 1),
    N(180, u"\\Comm\\Cellular\\Ril", u"NetworkContexts", -1),
    N(181, u"\\Security\\Policies\\Policies", u"00001033", 1),
    N(182, u"\\System\\Pictures\\Camera\\OEM\\DisablingConditions", u"CSPValue", 0),
    UI(183, u"MaxVMRecipients", 0), NU(184, u"\\Software\\Microsoft\\Inbox\\Settings\\OEM", u"ThreadtoggleDisabled", 0),
    UI(185, u"RestrictUseTemplate", 1), UI(186, u"PlayVoiceMailWithSpeaker", 1),
    NU(187, u"\\System\\State\\Messages\\Voicemail\\Unread", u"Count", 0),
    UI(188, u"DefineHesviaVersion", 0), UI(189, u"SignatureInLastSlide", 0), UI(190, u"MsgAutoPlay", 0),
    UI(191, u"SupportDownloadCancel", 0),
};
#undef N
#undef NU
#undef UI
#undef ABSENT

// String rows have no fallback column, so a reader has no default text to take from this table.
// The one-letter macro is removed again right after the table, because it would otherwise rewrite
// any later call spelled S(...).
#define S(id, key, name) StringSettingRow{id, key, name, kLm}
// The current user form, used by rows 31 to 36 and by row 39.
#define SU(id, key, name) StringSettingRow{id, key, name, kCu}
// Indexed by id like kNumbers, but without gaps: the 42 rows run from 0 to 41. Retiring a string
// still needs a placeholder row, or the ids after it would move.
const StringSettingRow kStrings[kStringSettingCount] = {
    S(0, kUi, u"ReceiveNotifyPath"), S(1, kUi, u"DownloadedNotify"), S(2, kUi, u"SentNotifyPath"),
    S(3, kUi, u"TransportPath"), S(4, kUi, u"SMSAccountName"), S(5, kUi, u"MMSAccountName"),
    S(6, kUi, u"EmailAccountName"), S(7, kUi, u"SMSClassName"), S(8, kUi, u"MMSClassName"),
    S(9, kUi, u"EmailClassName"), S(10, kUi, u"ImageFilter"), S(11, kUi, u"AudioFilter"),
    S(12, kUi, u"VideoFilter"), S(13, kUi, u"FilterForGenericObjPickerShow"),
    S(14, kUi, u"FilterForGenericObjPickerHide"), S(15, kUi, u"PIMFilter"),
    S(16, kUi, u"MediaPlayerSupportFilter"), S(17, kUi, u"CreationFilter"),
    S(18, kUi, u"AlphaTagDispTxt"), S(19, kUi, u"AlphaTag"), S(20, kUi, u"Domain"),
    S(21, kUi, u"EmoticonPath"), S(22, kUi, u"WarningForFileExtension"), S(23, kUi, u"CountryCode"),
    S(24, kUi, u"CdmaMdn"), S(25, kMm1, u"DefaultSetting"), S(26, kMm1, u"DebugPath"),
    S(27, kMm1, u"OperatorBakName"),
    S(28, u"\\SoftWare\\Quillux\\Quillux MMS UA\\Config\\mm1\\WspHeader", u"X-Qrn-MDN"),
    S(29, kFolder, u"CannedtextFile"), S(30, u"\\System\\State\\Phone", u"Current Operator Name"),
    SU(31, u"\\ControlPanel\\SoundCategories\\Notification", u"Script"),
    SU(32, u"\\ControlPanel\\Notifications\\{A877D65B-239C-47a7-9304-0D347F580408}", u"Wave"),
    SU(33, u"\\ControlPanel\\Owner", u"Telephone"), SU(34, u"\\ControlPanel\\Sounds\\SMS", u"Sound"),
    SU(35, u"\\ControlPanel\\Home", u"BgImage"), SU(36, u"\\ControlPanel\\Home", u"CurBgImageName"),
    S(37, kUi, u"VoiceMailClassName"), S(38, kUi, u"VoiceMailAccountName"),
    SU(39, u"\\Software\\Microsoft\\Inbox\\MsgTypes\\IPM\\VoiceMail", u"Name"),
    S(40, kUi, u"SMSReplyMenuOrder"), S(41, kUi, u"MMSReplyMenuOrder"),
};
#undef S
#undef SU

// These rows hold neither a key nor a root: FolderSettingKey supplies the key from the id.
// Directories end in a backslash and files do not, so a file name can be appended directly to a
// directory path. Do not infer the last column from that: rows 9 and 18 are directories and still
// carry 0. Slot 11 is empty, with null name and path. Rows 0 and 3 are equal apart from the id.
const FolderSettingRow kFolders[kFolderSettingCount] = {
    {0, u"PicturePath", u"\\My Documents\\My Pictures\\", 1},
    {1, u"VideoPath", u"\\My Documents\\My Zovadu\\", 1},
    {2, u"SoundPath", u"\\My Documents\\My Sounds\\", 1},
    {3, u"PicturePath", u"\\My Documents\\My Pictures\\", 1},
    {4, u"GenericPath", u"\\My Documents\\", 1},
    {5, u"UnknownPath", u"\\My Documents\\", 1},
    {6, u"UAContentsPath", u"\\My Documents\\UAContents\\", 1},
    {7, u"CannedtextFile", u"\\My Documents\\UAContents\\CannedText_0409.bin", 0},
    {8, u"BlackListPath", u"\\My Documents\\UAContents\\Blacklist.txt", 0},
    {9, u"RecordPath", u"\\My Documents\\My Records\\", 0},
    {10, u"TemplatePath", u"\\My Documents\\UAContents\\Templates\\", 1},
    {kNone, nullptr, nullptr, 0},
    {12, u"ImageDecPath", u"\\windows\\", 1},
    {13, u"VideoDecPath", u"\\windows\\", 1},
    {14, u"AudioDecPath", u"\\windows\\", 1},
    {15, u"SVGDecPath", u"\\windows\\", 1},
    {16, u"SVGFontPath", u"\\windows\\Arail.amf", 0},
    {17, u"DebugPath", u"\\My Documents\\UAContents\\MMS Log\\", 1},
    {18, u"EmoticonPath", u"\\My Documents\\UAContents\\Emoticon\\", 0},
};

}  // namespace

// The span views an array with static storage, so it may be kept for the life of the program. Its
// size counts the empty slots as well, so it is not the number of usable settings.
std::span<const NumberSettingRow> NumberSettingTable() { return kNumbers; }
// An index taken from outside must be compared with size() first, because span's operator[] does
// no bounds check.
std::span<const StringSettingRow> StringSettingTable() { return kStrings; }
// Shares the empty-slot rule of the number table: skip a row whose id is not its index.
std::span<const FolderSettingRow> FolderSettingTable() { return kFolders; }

// Row 17, DebugPath, is the one folder kept under mm1, where string row 26 has the same value
// name. The id is not checked: the empty slot 11 or an id out of range also yields kFolder, so
// validate the id against the table first.
const char16_t* FolderSettingKey(int id) { return id == 17 ? kMm1 : kFolder; }

}  // namespace messaging::voicemail
