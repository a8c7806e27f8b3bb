// The detection server detect_app: its records, the checks of what a client sends, the
// descriptor lists of the shared-memory channel, the application log and the two servers.
#pragma once

#include "shmio.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/select.h>

constexpr int kDetectPort = 9333;
constexpr int kLogPort = 9444;
constexpr uint32_t kInBufferBytes = 0x230000;  // gInBuffer, also the largest image
constexpr uint32_t kOutBufferBytes = 8320;     // gOutBuffer
constexpr int kFirstDescriptors = 22;
constexpr int kDataReadyLines = 32;
constexpr const char* kDetectChannel = "/dev/shmiob2";

// 128-byte request: 32 little-endian words, only these read.
struct DetectRequest {
  int32_t id;
  int32_t proto;  // 1 strips over the connection, 2 pieces over the channel
  int32_t type;   // only 1 is served
  int32_t image;  // image type (printed)
  int32_t height;
  int32_t width;  // bytes a line
  int32_t size;   // logged
  int32_t unused7;
  int32_t pieceLineBytes;  // protocol 2
  int32_t pieceLines;      // protocol 2
  int32_t unused[22];
};
static_assert(sizeof(DetectRequest) == 128, "128 bytes");

// 128-byte header before each protocol 1 strip.
struct StripHeader {
  int32_t unused0[4];
  int32_t lines;
  int32_t lineBytes;
  int32_t unused6;
  int32_t last;
  int32_t unused[24];
};
static_assert(sizeof(StripHeader) == 128, "128 bytes");

struct DetectResult {
  int32_t one;  // 1
  int32_t id;
  int32_t zero;
  int32_t result;  // 0 nothing, above 0 found, below 0 the component failed
};
static_assert(sizeof(DetectResult) == 16, "16 bytes");

struct LogReply {
  int32_t request;  // the client's first word
  int32_t appLength;
  int32_t kernelLength;
  int32_t driverLength;
};
static_assert(sizeof(LogReply) == 16, "16 bytes");

// The result word of a strip that does not fit gInBuffer (the connection then closes).
constexpr int32_t kStripOutsideBuffer = -1;

enum class RequestVerdict {
  kServe,
  kNotServedType,    // type 2: closed without a word
  kUnsupportedType,  // another type: "ACPs: Unsupported image_type = %d"
  kBadProtocol,      // neither 1 nor 2
  kBadDimensions,    // width x height not in 1 .. kInBufferBytes
  kBadPiece,         // protocol 2: piece bytes (word 8 x word 9) 0 or above kInBufferBytes,
                     // or a piece line other than the image's width
};

// Checks a request field by field; `line` receives the message to print (empty for none).
RequestVerdict checkRequest(const DetectRequest& r, std::string* line);

enum class StripVerdict {
  kTake,
  kZeroLines,      // aborts the image, no result
  kBadLineBytes,   // a line other than the image's width: aborts, no result
  kOutsideBuffer,  // past gInBuffer: the error result, the connection closes
};

// A protocol 1 strip header against what the image already holds: `used` bytes of gInBuffer.
// `bytes` receives the strip's data bytes when it is taken.
StripVerdict checkStrip(const StripHeader& h, const DetectRequest& r, uint32_t used, uint32_t* bytes);

// A filled protocol 2 piece: its lines are the whole lines of its used length (at most the
// request's lines per piece); `last` is its first in-band word. kZeroLines for a piece
// without a whole line that is not the last one; kOutsideBuffer when its data lies outside
// [base, base + kInBufferBytes) (the channel never fills one there).
StripVerdict checkPiece(const shmiobuf& d, const DetectRequest& r, const uint8_t* base, int32_t* lines, bool* last);

// Descriptor lists, single pointers to chains linked through `next`.
shmiobuf* getfirstshmiobufq(shmiobuf** list);
void addlastshmiobufq(shmiobuf** list, shmiobuf* d);

// The application log: two buffers of kLogBytes, the current one `log_buf`.
constexpr size_t kLogBytes = 2000000;
constexpr size_t kLogKeep = 1000000;
void log_init();
// Appends the text (shorter than kLogKeep); at kLogBytes or more the older half goes first.
void log_write(const char* text);
void log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The whole log, or its last kLogKeep bytes, copied out; the log is then empty.
std::string log_take();
size_t log_length();

// Socket helpers. openTcpServer ends the program (acp_crash) when the socket cannot be set up.
[[noreturn]] void acp_crash(const char* text, const char* file, int line);
int openTcpServer(int port, int* socketOut);
// 1 when the socket is readable (and in `read`), 0 with a line on an exception or failure.
int waitForActivity(int socket, fd_set* read);
// n once n bytes have arrived; 0 when the peer closed, the connection broke or, once a record
// has begun, the rest did not come within kRecordSeconds.
constexpr int kRecordSeconds = 30;
uint32_t tcpRead(int socket, void* buffer, uint32_t n);
uint32_t tcpWrite(int socket, const void* buffer, uint32_t n);
void closeSocketConnect(int socket);
void closeTcpServer(int socket);

// The servers. detectServerStart sets the program up and returns 0, or -1 when it cannot
// (the line printed); detectServerRun then serves for ever.
int detectServerStart();
[[noreturn]] void detectServerRun();
void* acp_log_server(void*);
