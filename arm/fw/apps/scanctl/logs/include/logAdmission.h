// The log server's admission and option read, apart from the sections it sends.
//
// A client first sends the 36-byte admission text, a setting of the daemon: the line
// "log-admission=TEXT" of "/etc/scanctl.conf", a file only its owner (the daemon's user) may
// read or write. Then it may send an option text whose leading decimal number selects the
// sections (LogSection bits); without one it gets all four.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kAdmissionBytes = 36;
constexpr uint32_t kOptionBytes = 79;
// How long a client may take for its admission text, and for its option text.
constexpr int kLogClientWaitSeconds = 5;

// Option bits.
enum class LogSection : int { imgpipe = 2,
                              shmio = 4,
                              appEvents = 8,
                              scanner = 16 };
constexpr int kAllLogSections = 30;
inline bool logWants(int options, LogSection s) { return (options & static_cast<int>(s)) != 0; }

// The configured admission text, or false with why nobody can be admitted (a text for the
// console line): the file is missing, readable or writable by others, or holds no line with a
// text of exactly 36 bytes.
bool logAdmissionSetting(char (&text)[kAdmissionBytes], const char** why);

enum class Admission { admitted,
                       refused,
                       nothingRead };
// Reads at most 36 bytes, in as many pieces as they come, within the wait (select time-outs,
// see armDevice.h) or until the client ends its stream. Exactly the 36 configured bytes admit;
// they are compared in constant time. nothingRead: a read error, or no byte at all.
Admission logReadAdmission(int socket, const char (&expected)[kAdmissionBytes], int waitSeconds);
bool logAdmissionMatches(const uint8_t* got, size_t n, const char (&expected)[kAdmissionBytes]);

// Reads the option text (one read of at most 79 bytes once the client sent something within the
// wait), prints "LOGS: option str = %s" and "LOGS: option val = %d" and gives the value.
int logReadOptions(int socket, int waitSeconds);
// The decimal number at the start of the text (leading blanks and a sign allowed, clamped to the
// int range, 0 when there is none); kAllLogSections for an empty text.
int logOptionValue(const char* text, size_t n);
