// The 802.1X log: a list of numbered messages and texts of the latest attempt, printed into
// 96-byte line slots for the security page. One mutex keeps the printing task and the
// supplicant's task off the list at the same time.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dot1xLog.h"
#include "vslSemLib.h"

namespace {

// Collects log entries in a linked list and turns them into fixed-size lines on request.
// doxLogCaptureMessage appends either a message number or a formatted text, and entryText later
// resolves the two to one string. doxLogPrintInit walks the list twice under the lock, first to
// count the lines and then to fill them, and hands the array to the caller. doxLogListInit empties
// the list; the two flags at the end are kept apart from it and survive that.
struct Entry {
    Entry *next;
    Entry *previous;
    int number; // -1 for a text
    char *text;
};

struct Message {
    uint32_t number;
    char text[128];
};

// The table is searched by number, not by position. Number 27 has an empty text and so adds no
// line to the print.
const Message kMessages[28] = {
    {0, "EAPOL-Start sent"},
    {1, "EAP-Identity request received"},
    {2, "EAP-NAK sent"},
    {3, "EAP notification received"},
    {4, "EAP response notification sent"},
    {5, "EAPOL log-off sent"},
    {6, "EAP-Failure received"},
    {7, "Invalid user name, check the user name entered on Netvora"},
    {8, "Invalid password, check the password entered on Netvora"},
    {9, "Netvora Server ID verification failed"},
    {10, "Error while verifying server name"},
    {11, "Start EAP-MSCHAPv2 client authentication"},
    {12, "EAP-MSCHAPv2 client authentication finished successfully"},
    {13, "EAP-MSCHAPv2 client authentication failed"},
    {14, "Start EAP-GTC client authentication"},
    {15, "EAP-GTC client authentication finished successfully"},
    {16, "EAP-GTC client authentication failed"},
    {17, "Start PEAP server authentication"},
    {18, "PEAP server authentication finished successfully"},
    {19, "Start TLS server authentication"},
    {20, "TLS server authentication finished successfully"},
    {21, "Start TLS client authentication"},
    {22, "TLS client authentication finished successfully"},
    {23, "Start LEAP server authentication"},
    {24, "LEAP server authentication finished successfully"},
    {25, "Start LEAP client authentication"},
    {26, "LEAP client authentication finished successfully"},
    {27, ""},
};

Entry *g_head = nullptr;
Entry *g_tail = nullptr;
int g_startSent = 0;
int g_failureReceived = 0;
SEM_ID g_lock = nullptr;

// The mutex is created on first use. If that fails, lock and unlock both do nothing and the list
// is used without it.
void lock()
{
    if (g_lock == nullptr)
        g_lock = semMCreate(0);
    if (g_lock != nullptr)
        semTake(g_lock, -1);
}

void unlock()
{
    if (g_lock != nullptr)
        semGive(g_lock);
}

const char *messageText(int number)
{
    for (const Message &m : kMessages)
        if ((int)m.number == number)
            return m.text;
    return "";
}

const char *entryText(const Entry *e) { return e->text != nullptr ? e->text : messageText(e->number); }

// Called with the lock held. The next pointer is read before its entry is freed.
void freeAll()
{
    Entry *e = g_head;
    while (e != nullptr) {
        Entry *next = e->next;
        free(e->text);
        free(e);
        e = next;
    }
    g_head = g_tail = nullptr;
}

} // namespace

extern "C" {

void doxLogListInit(void)
{
    lock();
    freeAll();
    unlock();
}

void doxLogListFree(void) { doxLogListInit(); }

// A null format means that the next argument is an int message number, from 0 to DOX_LOG_LAST;
// otherwise it is a printf format with its arguments. A formatted text is cut at 511 characters.
// Returns -1, with nothing added, for a number out of range or when memory runs out.
int doxLogCaptureMessage(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int number = -1;
    char *copy = nullptr;
    if (format == nullptr) {
        number = va_arg(args, int);
        va_end(args);
        if (number < 0 || number > DOX_LOG_LAST)
            return -1;
    } else {
        char buffer[512];
        vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        copy = strdup(buffer);
        if (copy == nullptr)
            return -1;
    }
    // The entry is complete before the lock is taken, so the mutex covers only the linking.
    Entry *e = static_cast<Entry *>(calloc(1, sizeof(Entry)));
    if (e == nullptr) {
        free(copy);
        return -1;
    }
    e->number = number;
    e->text = copy;
    lock();
    e->previous = g_tail;
    if (g_tail != nullptr)
        g_tail->next = e;
    else
        g_head = e;
    g_tail = e;
    unlock();
    return 0;
}

int doxLogPrintGetTotalLines(const char *text)
{
    if (text == nullptr || text[0] == '\0')
        return 0;
    int length = (int)strlen(text);
    // Rounds up: a text that fills a line exactly gives 1, one character more gives 2. This has to
    // agree with the pieces doxLogPrintGetData cuts, because the array is sized by it.
    return (length + DOX_LOG_TEXT_PER_LINE - 1) / DOX_LOG_TEXT_PER_LINE;
}

// Appends at slot *count and moves the count on, so several texts can follow each other in one
// array. The caller starts the count at 0 and provides enough slots. Text is cut by length alone,
// even within a word.
int doxLogPrintGetData(char *lines, const char *text, int *count)
{
    if (lines == nullptr || text == nullptr || count == nullptr)
        return -1;
    int length = (int)strlen(text);
    for (int at = 0; at < length; at += DOX_LOG_TEXT_PER_LINE) {
        int piece = length - at < DOX_LOG_TEXT_PER_LINE ? length - at : DOX_LOG_TEXT_PER_LINE;
        char *slot = lines + (size_t)*count * DOX_LOG_SLOT;
        memset(slot, 0, DOX_LOG_SLOT);
        memcpy(slot, text + at, (size_t)piece);
        ++*count;
    }
    return 0;
}

// Returns the number of lines, or -1 with *lines null when there is nothing to print or no memory.
// The caller gives the array back through doxLogPrintFreeData.
int doxLogPrintInit(char **lines)
{
    if (lines == nullptr)
        return -1;
    *lines = nullptr;
    // Held over both passes: an entry added between them would need slots the array does not have.
    lock();
    int total = 0;
    for (const Entry *e = g_head; e != nullptr; e = e->next)
        total += doxLogPrintGetTotalLines(entryText(e));
    if (total == 0) {
        unlock();
        return -1;
    }
    char *array = static_cast<char *>(calloc((size_t)total, DOX_LOG_SLOT));
    if (array == nullptr) {
        unlock();
        return -1;
    }
    int count = 0;
    for (const Entry *e = g_head; e != nullptr; e = e->next)
        doxLogPrintGetData(array, entryText(e), &count);
    unlock();
    *lines = array;
    return count;
}

void doxLogPrintFreeData(char *lines) { free(lines); }

int doxLogStartSent(void) { return g_startSent; }
int doxLogFailureReceived(void) { return g_failureReceived; }
void doxLogSetFlags(int startSent, int failureReceived)
{
    g_startSent = startSent;
    g_failureReceived = failureReceived;
}

} // extern "C"
