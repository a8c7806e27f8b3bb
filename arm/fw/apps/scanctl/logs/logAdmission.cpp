// Admission and options of a log client.
#include "logAdmission.h"

#include "appEventLog.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kSettingsFile[] = "/etc/scanctl.conf";
constexpr char kAdmissionKey[] = "log-admission=";

// Waits until the socket is readable, the wait's time taken from `left`; false once it is spent.
bool readable(int socket, timeval* left) {
  for (;;) {
    fd_set r;
    FD_ZERO(&r);
    FD_SET(socket, &r);
    const int n = select(socket + 1, &r, nullptr, nullptr, left);
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

}  // namespace

bool logAdmissionSetting(char (&text)[kAdmissionBytes], const char** why) {
  const int fd = open(kSettingsFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *why = "no settings file /etc/scanctl.conf";
    return false;
  }
  struct stat st;
  char buf[4096];
  ssize_t n = -1;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = "/etc/scanctl.conf is not a file";
  } else if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    *why = "/etc/scanctl.conf may be read or written by others than its owner";
  } else {
    n = read(fd, buf, sizeof buf - 1);
    if (n < 0) *why = "/etc/scanctl.conf cannot be read";
  }
  close(fd);
  if (n < 0) return false;
  buf[n] = 0;
  const size_t keyLength = strlen(kAdmissionKey);
  for (char* line = buf; line != nullptr && *line != 0;) {
    char* end = strchr(line, '\n');
    if (end != nullptr) *end = 0;
    size_t length = strlen(line);
    if (length > 0 && line[length - 1] == '\r') line[--length] = 0;
    if (strncmp(line, kAdmissionKey, keyLength) == 0) {
      if (length - keyLength != kAdmissionBytes) {
        *why = "the log-admission text of /etc/scanctl.conf is not 36 characters long";
        return false;
      }
      memcpy(text, line + keyLength, kAdmissionBytes);
      return true;
    }
    line = end != nullptr ? end + 1 : nullptr;
  }
  *why = "/etc/scanctl.conf has no log-admission line";
  return false;
}

bool logAdmissionMatches(const uint8_t* got, size_t n, const char (&expected)[kAdmissionBytes]) {
  // Every byte is looked at whatever the others are: the time tells nothing of the text.
  volatile uint8_t differ = n == kAdmissionBytes ? 0 : 1;
  for (size_t i = 0; i < kAdmissionBytes; i++) differ = uint8_t(differ | ((i < n ? got[i] : 0) ^ uint8_t(expected[i])));
  return differ == 0;
}

Admission logReadAdmission(int socket, const char (&expected)[kAdmissionBytes], int waitSeconds) {
  uint8_t got[kAdmissionBytes];
  uint32_t have = 0;
  timeval left{waitSeconds, 0};
  while (have < kAdmissionBytes && readable(socket, &left)) {
    const int n = tcpRead(socket, got + have, kAdmissionBytes - have);
    if (n < 0) return Admission::nothingRead;
    if (n == 0) break;  // readable with nothing: the client ended its stream
    have += uint32_t(n);
  }
  const bool admitted = logAdmissionMatches(got, have, expected);
  memset(got, 0, sizeof got);
  if (have == 0) return Admission::nothingRead;
  return admitted ? Admission::admitted : Admission::refused;
}

int logOptionValue(const char* text, size_t n) {
  if (n == 0) return kAllLogSections;
  size_t at = 0;
  while (at < n && isspace(static_cast<unsigned char>(text[at]))) at++;
  bool negative = false;
  if (at < n && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  long long value = 0;
  for (; at < n && isdigit(static_cast<unsigned char>(text[at])); at++) {
    value = value * 10 + (text[at] - '0');
    if (value > INT_MAX) value = INT_MAX + 1LL;  // clamped; keeps the product in range
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(value);
}

int logReadOptions(int socket, int waitSeconds) {
  char text[kOptionBytes + 1] = {};
  int n = 0;
  timeval left{waitSeconds, 0};
  if (readable(socket, &left)) n = tcpRead(socket, text, kOptionBytes);
  if (n < 0) n = 0;
  text[n] = 0;
  const int value = logOptionValue(text, size_t(n));
  // The console line shows the client's bytes, control characters as dots.
  for (int i = 0; i < n; i++)
    if (!isprint(static_cast<unsigned char>(text[i]))) text[i] = '.';
  printf("LOGS: option str = %s\n", text);
  printf("LOGS: option val = %d\n", value);
  return value;
}
