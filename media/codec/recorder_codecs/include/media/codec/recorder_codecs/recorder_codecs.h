// The voice recorder's outside libraries, bound by name at its first start: qcp_writer.dll (QCP
// files, RFC 3625), drqcelpenc.dll (QCELP-13K packets) and amr.enc (AMR-NB files). Results are 0
// for success and -1 for a failure unless a function says otherwise.
// Each writer or encoder is used by one thread at a time (the recorder's thread, or the wave-in
// device's callback); distinct ones may run at once.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

#pragma pack(push, 1)
// The codec as the QCP file's "fmt " chunk describes it (120 bytes, little-endian).
struct QcpFormatRecord {
  uint16_t version;        // 1: the file's major version
  uint16_t codec_version;  // 1
  char codec_name[80];     // "Qcelp 13K", zero-padded
  uint16_t average_bps;    // 13000
  uint16_t packet_size;    // the largest packet and its rate octet: 35
  uint16_t block_size;     // samples per packet: 160
  uint16_t sample_rate;    // 8000
  uint16_t sample_size;    // bits: 16
  uint16_t reserved;
  uint32_t rate_count;     // 5
  uint8_t rate_octets[8];  // 4, 3, 2, 1, 0: full, half, quarter, eighth rate, blank
  uint8_t rate_sizes[8];   // packet bytes after the rate octet: 34, 16, 7, 3, 0
  uint32_t variable_rate;  // 1: packets of several rates, each led by its rate octet
};
#pragma pack(pop)
static_assert(sizeof(QcpFormatRecord) == 120);

// The file access the writer uses, with the meaning and arguments of fopen, fseek, fread,
// fwrite, fclose and ftell; the stream is the opener's.
struct QcpFileAccess {
  void* (*open)(const char* path, const char* mode);
  int (*seek)(void* stream, long offset, int origin);
  size_t (*read)(void* buffer, size_t size, size_t count, void* stream);
  size_t (*write)(const void* buffer, size_t size, size_t count, void* stream);
  int (*close)(void* stream);
  long (*tell)(void* stream);
};

// qcp_writer.dll. Create opens `path` (the ANSI code page, at most 260 bytes) through `access`
// for writing and writes the file's header; a sample is one packet, its rate octet first (its
// size comes from the format's rate map); Finalize writes the chunk sizes, closes the file and
// frees the writer. After a failed write the writer takes no more samples (-1), and Finalize
// leaves a file of the packets written whole.
int DrQcpCreateFile(void** writer, const char* path, const QcpFormatRecord* format, const QcpFileAccess* access);
int DrQcpWriteSample(void* writer, const uint8_t* packet);
int DrQcpFinalizeFile(void* writer);

// drqcelpenc.dll: 160 samples of 16-bit PCM at 8 kHz into one packet (rate octet first) of at
// most 35 bytes. Create takes the highest, the lowest and the first rate (rate octets; 4: full
// rate). `word` receives the packet's rate octet.
int QCELPENC_CreateEncoder(void** encoder, int highest_rate, int lowest_rate, int first_rate);
int QCELPENC_EncodeFrame(void* encoder, const int16_t* pcm, int* word, uint8_t* packet, int* length);
int QCELPENC_DeleteEncoder(void* encoder);

// amr.enc: PCM (16-bit, 8 kHz mono) into an AMR-NB file at 12.2 kbit/s (RFC 4867 storage
// format). Start creates the file (a CE path) and returns the encoder, or null; Encode takes any
// number of bytes (whole 20 ms frames are written, the rest waits for the next call); End writes
// what is left as a last frame filled with silence, closes the file and frees the encoder.
void* AAT_Pcm2Amr_RT_Start(const char16_t* path);
int AAT_Pcm2Amr_RT_Encode(void* encoder, const uint8_t* pcm, int bytes, int reserved1, int reserved2);
int AAT_Pcm2Amr_RT_End(void* encoder);

}  // extern "C"
