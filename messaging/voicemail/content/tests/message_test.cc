// Extraction and saving through the container library, with body files made and read by
// python's email package.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "messaging/voicemail/content/message.h"
#include "messaging/voicemail/content/slides.h"
#include "messaging/voicemail/framework/global.h"
#include "platform/kernel/exports.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"

namespace messaging::voicemail {
namespace {

namespace fs = std::filesystem;

// Builds a multipart/related body file: the SMIL start part (when `smil` is given) and parts of
// (type, location, bytes as a python literal, extra headers) given as python tuples.
constexpr char kMakeBody[] = R"PY(
import sys
from email.mime.multipart import MIMEMultipart
from email.mime.base import MIMEBase
from email import encoders
from email.header import Header
out, smil, parts = sys.argv[1], sys.argv[2], eval(sys.argv[3])
msg = MIMEMultipart('related', type='application/smil', start='<smil>')
msg['Subject'] = Header('Gr\u00fc\u00dfe', 'utf-8').encode()
if smil:
    p = MIMEBase('application', 'smil'); p.set_payload(smil.encode()); encoders.encode_base64(p)
    p['Content-ID'] = '<smil>'; p['Content-Location'] = 'mms.smil'; msg.attach(p)
for ctype, location, data, extra in parts:
    main, sub = ctype.split(';')[0].split('/')
    p = MIMEBase(main, sub)
    p.replace_header('Content-Type', ctype)
    p.set_payload(data); encoders.encode_base64(p)
    if location is not None: p['Content-Location'] = location
    for k, v in extra: p[k] = v
    msg.attach(p)
open(out, 'wb').write(msg.as_bytes())
)PY";

// Lists a saved body file: the root type, then one line per part (type, location, payload).
constexpr char kReadBody[] = R"PY(
import sys, email
m = email.message_from_binary_file(open(sys.argv[1], 'rb'))
print(m.get_content_type(), m.get_param('start'))
for p in m.walk():
    if p.is_multipart(): continue
    print(p.get('Content-Type'), '|', p.get('Content-Location'), '|', repr(p.get_payload(decode=True)))
)PY";

// Each test has python write body.mms under the device's file root, lets ExtractMessage fill a
// MessageContent and put the part files into parts, then checks both. The saving tests go on to
// SaveMessage and hand its output back to python, so the reader and the writer are each checked
// against an independent MIME implementation.
class MessageTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root_ / "parts"); }
  void TearDown() override { VKD_Global::DestroyGlobal(); }
  // Runs a script through the host shell and returns its output. A failing script is reported with
  // EXPECT, so the caller still goes on with whatever text came back.
  std::string Python(const char* script, const std::vector<std::string>& args) {
    std::string command = "python3 -c '";
    for (const char* p = script; *p != 0; ++p) {
      if (*p == '\'') {
        // Nothing can be escaped inside a single-quoted shell string, so each quote closes the
        // string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
        command += "'\\''";
      } else {
        command += *p;
      }
    }
    command += "'";
    for (const auto& arg : args) {
      command += " '";
      // Arguments hold SMIL and python literals full of quotes and backslashes; single quoting
      // passes them through the shell unchanged.
      for (const char c : arg) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
      command += "'";
    }
    int status = -1;
    // Standard error is merged in so that a python traceback appears in the failure message. The
    // status starts at -1, so a run that never sets it counts as failed.
    const std::string out = platform::testing::RunCommand(command + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    return out;
  }
  // The script evaluates parts as a python expression, so backslashes are doubled in the C++ text:
  // \\xe9 reaches python as \xe9 and becomes one byte. An empty smil leaves out the start part.
  void MakeBody(const std::string& smil, const std::string& parts) {
    Python(kMakeBody, {(root_ / "body.mms").string(), smil, parts});
  }
  // Reads in binary to keep line ends and byte order marks. A missing file also gives an empty
  // string, so presence has to be checked separately.
  std::string Host(const std::string& name) {
    std::ifstream in(root_ / "parts" / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  platform::testing::TestDevice device_;
  // Initialised from device_, which must therefore stay declared above it.
  fs::path root_ = device_.device().FileRoot();
};

TEST_F(MessageTest, PartsAreExtractedNamedAndConverted) {
  std::ofstream(root_ / "parts" / "voice.amr") << "taken";
  MakeBody("", "[('audio/amr; name=voice', None, b'#!AMR\\n..', []),"
               " ('text/plain; charset=iso-8859-1', 'note.txt', b'caf\\xe9\\nbar', []),"
               " ('text/plain; charset=utf-8', 'u8.txt', b'\\xf0\\x9f\\x98\\x80', []),"
               " ('audio/wav', 'msg.amr', b'RIFF', []),"
               " ('image/jpeg', '..\\\\..\\\\evil.jpg', b'\\xff\\xd8', []),"
               " ('application/octet-stream', '=?utf-8?B?w6l0w6kudHh0?=', b'x', [])]");
  MessageContent content;
  // The directory is passed without its closing backslash here; part_directory below shows that
  // one is added.
  ASSERT_EQ(ExtractMessage(&content, u"\\body.mms", u"\\parts", false), 6);
  ASSERT_EQ(content.parts.size(), 6u);
  const auto& p = content.parts;
  EXPECT_EQ(p[0]->file_name, u"voice1.amr");  // "voice" with its extension, voice.amr being taken
  EXPECT_EQ(p[0]->media_code, kMediaAmr);
  EXPECT_EQ(Host("voice1.amr"), "#!AMR\n..");
  EXPECT_EQ(Host("voice.amr"), "taken");
  EXPECT_EQ(p[1]->media_code, kMediaText);
  // The Latin-1 text becomes UTF-16LE after a byte order mark, and LF becomes CR LF: 2 bytes plus
  // 9 units of 2 make 20. The length is given because of the embedded zeros, and the literal is
  // split so that the letter c is not read as another hex digit of \xFE.
  EXPECT_EQ(Host("note.txt"), std::string("\xFF\xFE" "c\0a\0f\0\xE9\0\r\0\n\0b\0a\0r\0", 20));
  EXPECT_EQ(p[1]->file_size, 20);
  // The four UTF-8 bytes are U+1F600, stored as the surrogates D83D DE00, low byte first.
  EXPECT_EQ(Host("u8.txt"), std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6));  // "utf-8" is UTF-8
  // The declared type outranks the extension in the name: msg.amr sent as audio/wav is renamed.
  EXPECT_EQ(p[3]->file_name, u"msg.wav");
  EXPECT_EQ(p[3]->media_code, kMediaWave);
  EXPECT_EQ(p[4]->file_name, u"evil.jpg");  // kept inside the part directory
  EXPECT_TRUE(fs::exists(root_ / "parts" / "evil.jpg"));
  EXPECT_FALSE(fs::exists(root_ / "evil.jpg"));
  // Only the file name is reduced to its last component; the location keeps the text the message
  // declared.
  EXPECT_EQ(p[4]->content_location, u"..\\..\\evil.jpg");
  // The location was an encoded word, decoded before the file was named. Its .txt ending then
  // decides the code, as the declared type says only octets.
  EXPECT_EQ(p[5]->file_name, u"\u00E9t\u00E9.txt");
  EXPECT_EQ(p[5]->media_code, kMediaTextAsOctets);
  // No SMIL: one slide per part but the octets, which no slot takes.
  EXPECT_EQ(content.slides.size(), 5u);
  EXPECT_EQ(content.attachment_count, 1);
  EXPECT_EQ(content.part_directory, u"\\parts\\");
  EXPECT_FALSE(fs::exists(root_ / "parts" / "mms.smil"));
}

TEST_F(MessageTest, ThePresentationIsReadFromTheStartPart) {
  MakeBody("<smil><head><layout><region id=\"Image\" width=\"100%\" height=\"50%\"/></layout></head>"
           "<body><par dur=\"3s\"><img src=\"cid:pic\" region=\"Image\"/><audio src=\"s.amr\"/></par></body></smil>",
           "[('image/gif', 'p.gif', b'GIF89a', [('Content-ID', '<PIC>')]),"
           " ('audio/amr', 's.amr', b'#!AMR', []), ('text/x-vCard', 'a.vcf', b'BEGIN:VCARD', [])]");
  MessageContent content;
  // The body holds four parts, but the presentation is not counted and does not appear in parts.
  ASSERT_EQ(ExtractMessage(&content, u"\\body.mms", u"\\parts\\", false), 3);
  ASSERT_EQ(content.slides.size(), 1u);
  EXPECT_EQ(content.slides[0]->duration_ms, 3000);
  // The cid reference pic finds the Content-ID <PIC>, so angle brackets and case do not matter;
  // the audio is found by its location instead.
  EXPECT_EQ(content.slides[0]->slot(kSlotImage)->part, content.parts[0].get());
  EXPECT_EQ(content.slides[0]->slot(kSlotAudio)->part, content.parts[1].get());
  EXPECT_EQ(content.layout.regions.size(), 1u);
  EXPECT_EQ(content.attachment_count, 1);  // the vCard
  EXPECT_TRUE(fs::exists(root_ / "parts" / "mms.smil"));
  // A presentation that does not load gives the default slides.
  MakeBody("<smil><body><img src=\"p.gif\"/></body></smil>", "[('image/gif', 'p.gif', b'GIF89a', [])]");
  // The same content object is filled again, so the counts below also show that the earlier parts,
  // slides and layout were replaced, not added to.
  ASSERT_EQ(ExtractMessage(&content, u"\\body.mms", u"\\parts\\", false), 1);
  ASSERT_EQ(content.slides.size(), 1u);
  // The one reference is the default slide's; the presentation that failed to load must leave none
  // behind.
  EXPECT_EQ(content.parts[0]->reference_count, 1);
  EXPECT_EQ(content.layout.regions.size(), 2u);
}

TEST_F(MessageTest, BadBodyFilesFailCleanly) {
  MessageContent content;
  // Failure is -1, which keeps it apart from a count of parts.
  EXPECT_EQ(ExtractMessage(&content, u"", u"\\parts\\", false), -1);
  EXPECT_EQ(ExtractMessage(&content, u"\\body.mms", u"", false), -1);
  EXPECT_EQ(ExtractMessage(&content, u"\\missing.mms", u"\\parts\\", true), -1);
  MakeBody("", "[('image/png', 'a.png', b'x' * 1000, []), ('image/png', 'b.png', b'y' * 1000, [])]");
  std::string whole;
  {
    std::ifstream in(root_ / "body.mms", std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Every cut of the file: a clean answer, files only inside the part directory.
  for (size_t cut = 0; cut < whole.size(); cut += 37) {
    // The temporary stream is closed at the end of this statement, so the cut is on disk before it
    // is read. Lengths run 0, 37, 74 and so on.
    std::ofstream(root_ / "cut.mms", std::ios::binary).write(whole.data(), static_cast<std::streamsize>(cut));
    const int n = ExtractMessage(&content, u"\\cut.mms", u"\\parts\\", false);
    EXPECT_GE(n, -1);
    // The whole body has two parts, so no cut may yield more.
    EXPECT_LE(n, 2);
  }
  std::string many = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
  for (int i = 0; i < 5000; ++i) many += "--b\r\n\r\nx\r\n";
  std::ofstream(root_ / "many.mms", std::ios::binary) << many << "--b--\r\n";
  // Too many parts fail the whole message instead of returning the first ones.
  EXPECT_EQ(ExtractMessage(&content, u"\\many.mms", u"\\parts\\", false), -1);
  // A folded header line of blanks only (found by the fuzzer: it threw out of the library).
  std::ofstream(root_ / "blank.mms", std::ios::binary)
      << "Content-Type: multipart/mixed; boundary=b\r\n \t\r\n\r\n--b\r\n  \r\nContent-Type: image/png\r\n\r\nx\r\n--b--\r\n";
  // The blank folded lines are tolerated in both the message header and the part header, and the
  // part still counts.
  EXPECT_EQ(ExtractMessage(&content, u"\\blank.mms", u"\\parts\\", false), 1);
  std::ofstream(root_ / "plain.mms", std::ios::binary) << "Content-Type: text/plain\r\n\r\nhello";
  // A body that is not multipart is refused, even though its text is readable.
  EXPECT_EQ(ExtractMessage(&content, u"\\plain.mms", u"\\parts\\", false), -1);
  // After all the bad input, the root may hold only the part directory and the bodies written
  // here, so a stray or misplaced part file would show.
  for (const auto& entry : fs::directory_iterator(root_)) {
    EXPECT_TRUE(entry.path().filename() == "parts" || entry.path().extension() == ".mms") << entry.path();
  }
}

TEST_F(MessageTest, SavedMessagesReadBackInPython) {
  MakeBody("", "[('image/jpeg', 'photo.jpg', b'\\xff\\xd8\\xff', []),"
               " ('text/plain; charset=iso-8859-1', 'note.txt', b'caf\\xe9', [])]");
  MessageContent content;
  ASSERT_EQ(ExtractMessage(&content, u"\\body.mms", u"\\parts\\", false), 2);
  // The text part lies on disk as UTF-16 but is sent as UTF-8 with its own byte order mark, EF BB
  // BF, as the listing shows.
  ASSERT_EQ(SaveMessage(content, u"\\parts\\", u"\\saved.mms"), 1);
  const std::string listing = Python(kReadBody, {(root_ / "saved.mms").string()});
  EXPECT_EQ(listing,
            "multipart/related <smil>\n"
            "application/smil | mms.smil | " +
                [&] {
                  std::string smil;
                  // The expected presentation is generated from the same layout and slides, so
                  // this test checks how it is packed and not its wording.
                  SmilText(content.layout, content.slides, &smil);
                  std::string literal = "b'";
                  // Mimics python's repr of bytes for line feeds only; it matches as long as the
                  // SMIL has no single quotes, backslashes or other control characters.
                  for (const char c : smil) literal += c == '\n' ? std::string("\\n") : std::string(1, c);
                  return literal + "'";
                }() +
                "\n"
                "image/jpeg | photo.jpg | b'\\xff\\xd8\\xff'\n"
                "text/plain;charset=utf_8 | note.txt | b'\\xef\\xbb\\xbfcaf\\xc3\\xa9'\n");
  // The part file is UTF-16 again.
  EXPECT_EQ(Host("note.txt"), std::string("\xFF\xFE" "c\0a\0f\0\xE9\0", 10));
  // Reading the saved message gives the same parts and slides.
  MessageContent again;
  ASSERT_EQ(ExtractMessage(&again, u"\\saved.mms", u"\\parts\\", false), 2);
  ASSERT_EQ(again.slides.size(), 2u);
  EXPECT_EQ(again.slides[0]->slot(kSlotImage)->part, again.parts[0].get());
  EXPECT_EQ(again.slides[1]->slot(kSlotText)->part, again.parts[1].get());
}

TEST_F(MessageTest, OnlyItemsGoWithoutPresentation) {
  MakeBody("", "[('text/x-vCard', 'a.vcf', b'BEGIN:VCARD', []), ('text/x-vCalendar', 'b.vcs', b'BEGIN:VCALENDAR', [])]");
  MessageContent content;
  ASSERT_EQ(ExtractMessage(&content, u"\\body.mms", u"\\parts\\", false), 2);
  // Neither a vCard nor a vCalendar fills a slide slot. With no slides there is no presentation to
  // write, so the saved root is multipart/mixed without a start parameter.
  EXPECT_TRUE(content.slides.empty());
  ASSERT_EQ(SaveMessage(content, u"\\parts\\", u"\\saved.mms"), 1);
  EXPECT_EQ(Python(kReadBody, {(root_ / "saved.mms").string()}),
            "multipart/mixed None\n"
            "text/x-vCard | a.vcf | b'BEGIN:VCARD'\n"
            "text/x-vCalendar | b.vcs | b'BEGIN:VCALENDAR'\n");
}

TEST_F(MessageTest, HeaderStringsAndTheConfiguration) {
  MakeBody("", "[('image/png', 'a.png', b'x', [])]");
  TransportConfig config;
  ASSERT_EQ(config.LoadDefaults(), 1);
  EXPECT_EQ(config.SendLimit(), 300u * 1024);
  EXPECT_EQ(config.ReceiveLimit(), 300u * 1024);
  EXPECT_EQ(config.LimitType(), 1u);
  EXPECT_EQ(config.Word(platform::mms::kMm1ConfigVersionOffset), 1000u);
  // The Subject's encoded word through ordinals 37 to 39.
  HMODULE library = LoadLibrary(reinterpret_cast<LPCWSTR>(platform::mms::kMm1LibraryName));
  ASSERT_NE(library, nullptr);
  // MAKEINTRESOURCEA puts an ordinal where GetProcAddress takes a name, so these two functions are
  // found by number and the header function by name.
  const auto open = reinterpret_cast<platform::mms::Mm1OpenFn>(GetProcAddress(library, MAKEINTRESOURCEA(16)));
  const auto close = reinterpret_cast<platform::mms::Mm1CloseFn>(GetProcAddress(library, MAKEINTRESOURCEA(22)));
  const auto header = reinterpret_cast<platform::mms::Mm1HeaderStringFn>(
      GetProcAddress(library, platform::mms::kMm1HeaderStringName));
  ASSERT_TRUE(open && close && header);
  platform::mms::Mm1Handle handle = open(u"\\body.mms");
  ASSERT_NE(handle, nullptr);
  const platform::mms::Mm1EncodedString* subject = header(handle, "Subject");
  ASSERT_NE(subject, nullptr);
  EXPECT_EQ(subject->charset, 106);
  std::u16string text;
  EXPECT_EQ(DecodeTransportString(subject, &text), 1);
  EXPECT_EQ(text, u"Gr\u00FC\u00DFe");
  EXPECT_EQ(DecodeTransportString(nullptr, &text), 0);
  // The handle goes first, because close points into the library and cannot be called once that is
  // unloaded.
  close(handle);
  FreeLibrary(library);
}

}  // namespace
}  // namespace messaging::voicemail
