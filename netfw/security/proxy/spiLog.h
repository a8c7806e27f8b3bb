// The log entries of the proxy and the route service: level, sub-module 200, cause 10.
#ifndef SPI_LOG_H
#define SPI_LOG_H

#include <stdint.h>

void spiLog(uint32_t location, const char *file, int line, int subModule, const char *format, ...)
    __attribute__((format(printf, 5, 6)));

#define SPI_LOG(...) spiLog(0x60040000u, __FILE__, __LINE__, 200, __VA_ARGS__)
#define SPI_LOG_ADDR(...) spiLog(0x60040000u, __FILE__, __LINE__, 25, __VA_ARGS__)

#endif
