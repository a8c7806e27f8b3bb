/* The socket offload's reports to the logging manager (module 0x31b). */
#ifndef XIP2_LOG_H
#define XIP2_LOG_H

#include <stdint.h>

constexpr uint32_t kXip2LogModule = 0x031B0000u;
// Reports that go on serving are errors (8); fatal reports (16) would park the task.
constexpr int XIP2_LOG_ERROR = 8;
constexpr int XIP2_LOG_INFO = 4;

void xip2Log(int level, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));

#endif
