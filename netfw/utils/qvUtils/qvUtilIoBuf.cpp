// The console's output ring and sdprintf.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <mutex>

#include "qvUtilLine.h"
#include "vslTaskLib.h"
#include "iosLib.h"

namespace {

void sleep100ms(void)
{
    int ticks = sysClkRateGet() / 10;
    taskDelay(ticks > 0 ? ticks : 1);
}

} // namespace

cIOBuffer::cIOBuffer() : sleepStep(sleep100ms), writeIndex(0), readIndex(0), closed(0)
{
    memset(ring, 0, sizeof ring);
    sem = nullptr;
    mutex = nullptr;
}

// The console's ring is a global made before the semaphore library runs: its semaphores are
// made at first use.
void cIOBuffer::reset()
{
    static std::mutex creation;
    std::lock_guard<std::mutex> hold(creation);
    writeIndex = readIndex = 0;
    closed = 0;
    if (sem != nullptr)
        semDelete(sem);
    if (mutex != nullptr)
        semDelete(mutex);
    sem = semCCreate(0, 0);
    mutex = semMCreate(0);
}

bool cIOBuffer::ready()
{
    static std::mutex creation;
    std::lock_guard<std::mutex> hold(creation);
    if (mutex == nullptr) {
        sem = semCCreate(0, 0);
        mutex = semMCreate(0);
    }
    return mutex != nullptr && sem != nullptr;
}

cIOBuffer::~cIOBuffer()
{
    if (sem != nullptr)
        semDelete(sem);
    if (mutex != nullptr)
        semDelete(mutex);
}

int cIOBuffer::count() const { return (writeIndex - readIndex + SIZE) % SIZE; }

void cIOBuffer::close()
{
    if (!ready() || semTake(mutex, -1) != 0)
        return;
    closed = 1;
    semGive(mutex);
    // A writer waiting for room or a reader waiting for data (there is at most one of each).
    semGive(sem);
    semGive(sem);
}

int cIOBuffer::queueData(const char *data, int n)
{
    if (data == nullptr || n <= 0 || !ready() || semTake(mutex, -1) != 0)
        return 0;
    for (int i = 0; i < n; i++) {
        while ((writeIndex + 1) % SIZE == readIndex) {
            if (closed) {
                semGive(mutex);
                return i;
            }
            semGive(mutex);
            if (semTake(sem, -1) != 0 || semTake(mutex, -1) != 0)
                return i;
        }
        bool wasEmpty = writeIndex == readIndex;
        ring[writeIndex] = data[i];
        if (wasEmpty)
            semGive(sem);
        writeIndex = (writeIndex + 1) % SIZE;
    }
    semGive(mutex);
    return n;
}

int cIOBuffer::dequeueData(char *buffer, int n, const qvTimeout_t *timeout, int minimum)
{
    if (buffer == nullptr || !ready() || semTake(mutex, -1) != 0)
        return 0;
    uint32_t steps = 0;
    if (timeout != nullptr)
        steps = (uint32_t)(((uint64_t)timeout->seconds * 1000000u + timeout->microseconds) / 100000u);
    int taken = 0;
    while (taken < n) {
        if (readIndex != writeIndex) {
            bool wasFull = (writeIndex + 1) % SIZE == readIndex;
            buffer[taken++] = ring[readIndex];
            if (wasFull)
                semGive(sem);
            readIndex = (readIndex + 1) % SIZE;
            continue;
        }
        semGive(mutex);
        if (closed)
            return taken > 0 ? taken : timeout != nullptr ? (int)0x8000000Cu : 0;
        if (timeout != nullptr) {
            if (steps == 0)
                return taken > 0 ? taken : (int)0x8000000Cu;
            steps--;
            if (taken > minimum)
                return taken;
            sleepStep();
        } else {
            if (taken > minimum)
                return taken;
            semTake(sem, -1);
        }
        if (semTake(mutex, -1) != 0)
            return taken;
    }
    semGive(mutex);
    return taken;
}

// The console's output ring.
cIOBuffer oBuffer;

extern "C" int sdprintf(void *, const char *format, ...)
{
    if (!tsActive || format == nullptr)
        return 0;
    char line[282];
    memset(line, 0, sizeof line);
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0)
        return 0;
    if (n > (int)sizeof line - 1)
        n = (int)sizeof line - 1; // longer text is cut to the line buffer
    int queued = 0;
    const char *p = line;
    const char *end = line + n;
    while (p < end) {
        const char *lf = (const char *)memchr(p, '\n', (size_t)(end - p));
        if (lf == nullptr) {
            queued += oBuffer.queueData(p, (int)(end - p));
            break;
        }
        if (lf > p)
            queued += oBuffer.queueData(p, (int)(lf - p));
        queued += oBuffer.queueData("\r\n", 2);
        p = lf + 1;
    }
    return queued;
}
