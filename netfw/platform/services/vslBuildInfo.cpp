// Build information and its data-manager objects, and the web-services status table.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dmLib.h"
#include "iosLib.h"
#include "nls.h"
#include "vslPeriph.h"
#include "vslTaskLib.h"
#include "dmKeys09.h"
#include "dmKeys42.h"

namespace {
const char kBuildView[] = "";
char g_buildDate[11] = "07/21/2022";
const char kBuildTime[] = "13:21:34";
const char kBuildOptions[] = "";
const char kBuildComment[] = " ";
const char kProcessor[] = "arm";

const char *buildText(uint32_t key)
{
    switch (key) {
    case cKeySuBuildDate: return g_buildDate;
    case cKeySuBuildTime: return kBuildTime;
    case cKeySuBuildView: return kBuildView;
    case cKeySuBuildOptions: return kBuildOptions;
    case cKeySuBuildComment: return kBuildComment;
    default: return nullptr;
    }
}
} // namespace

extern "C" {

const char g_firmwareIdentifier[12] = "ZV1500NV01A";

const char *get_build_view(void) { return kBuildView; }
const char *get_build_date(void) { return g_buildDate; }
const char *get_build_time(void) { return kBuildTime; }
const char *get_build_options(void) { return kBuildOptions; }
const char *get_build_comment(void) { return kBuildComment; }

int isHovenFw(void) { return g_firmwareIdentifier[2] == '2' && g_firmwareIdentifier[3] == '4'; }

int getBuildInfoString(void *, void *buffer, uint32_t key, uint32_t length, uint32_t)
{
    const char *text = buildText(key);
    if (text == nullptr || buffer == nullptr)
        return -1;
    // The data manager hands the room it has; the text is cut to it.
    size_t n = strlen(text) + 1;
    if (length != 0 && n > length)
        n = length;
    memcpy(buffer, text, n);
    if (length != 0)
        ((char *)buffer)[n - 1] = '\0';
    return 0;
}

int init_build_info(void)
{
    static const uint32_t keys[] = {cKeySuBuildDate, cKeySuBuildTime, cKeySuBuildView, cKeySuBuildOptions,
                                    cKeySuBuildComment};
    int result = 0;
    for (uint32_t key : keys) {
        if (key == cKeySuBuildDate && !nlsFullLanguageSupport() && isHovenFw())
            strcpy(g_buildDate, "09/01/2002");
        if (dmCreateString(key, getBuildInfoString, nullptr, nullptr, buildText(key), 4, nullptr, 1) != 0)
            result = -1;
    }
    return result;
}

void print_build_info(void)
{
    char revision[12];
    memset(revision, 0, sizeof revision);
    if (dmGetString(mirlKeySuFwRev, revision, sizeof revision, 0) < 0)
        revision[0] = '\0';
    revision[sizeof revision - 1] = '\0';
    printf("\n");
    printf("Netvora Vantor Firmware for the %s Platform\n", kProcessor);
    printf("   View Name: %s \n", kBuildView);
    printf("   Build Revision: %s \n", revision);
    printf("   Build Date: %s \n", g_buildDate);
    printf("   Build Time: %s \n", kBuildTime);
    printf("   Build Options:%s \n", kBuildOptions);
    printf("   Build Comment:%s \n", kBuildComment);
    printf("\n");
}

// ---------------------------------------------------------------- status table

ws_status_entry ws_status_list[WS_STATUS_GROUPS][WS_STATUS_ENTRIES];

static bool groupOk(int group) { return group >= 0 && group < WS_STATUS_GROUPS; }

int32_t ws_largest(const ws_status_entry *e)
{
    int32_t best = e->status[0] < 0 ? 0 : e->status[0];
    for (int k = 1; k < 3; k++)
        if (e->status[k] > best)
            best = e->status[k];
    return best;
}

void ws_clear_entry(ws_status_entry *e)
{
    e->status[0] = e->status[1] = e->status[2] = 0;
    free(e->text);
    e->text = nullptr;
}

ws_status_entry *ws_find(uint32_t id, int group)
{
    if (!groupOk(group))
        return nullptr;
    for (ws_status_entry &e : ws_status_list[group])
        if (e.id == id)
            return &e;
    return nullptr;
}

ws_status_entry *ws_find_free(int group)
{
    if (!groupOk(group))
        return nullptr;
    ws_status_entry *candidate = nullptr, *oldest = nullptr;
    for (ws_status_entry &e : ws_status_list[group]) {
        if (oldest == nullptr || e.timestamp < oldest->timestamp)
            oldest = &e;
        int32_t s = ws_largest(&e);
        if ((s == 0 || s > 4) && (candidate == nullptr || e.timestamp < candidate->timestamp))
            candidate = &e;
    }
    return candidate != nullptr ? candidate : oldest;
}

int ws_status_init(void)
{
    taskLock();
    for (auto &group : ws_status_list)
        for (ws_status_entry &e : group) {
            free(e.text);
            memset(&e, 0, sizeof e);
        }
    taskUnlock();
    return 0;
}

uint32_t ws_set_status(uint32_t id, int group, int slot, int32_t status, const char *text)
{
    if (id == 0 || slot < 0 || slot > 2 || !groupOk(group))
        return id;
    taskLock();
    ws_status_entry *e = ws_find(id, group);
    if (e == nullptr && status != WS_STATUS_UNKNOWN) {
        e = ws_find_free(group);
        ws_clear_entry(e);
        e->id = id;
    }
    if (e != nullptr) {
        e->status[slot] = status;
        e->timestamp = tickGet();
        if (text != nullptr && text[0] != '\0') {
            char *copy = strdup(text);
            if (copy != nullptr) {
                free(e->text);
                e->text = copy;
            }
        }
    }
    taskUnlock();
    return id;
}

int32_t ws_get_status(uint32_t id, int group, char *buffer, int size)
{
    bool give = buffer != nullptr && size > 0;
    if (give)
        buffer[0] = '\0';
    taskLock();
    int32_t status = WS_STATUS_UNKNOWN;
    ws_status_entry *e = id != 0 ? ws_find(id, group) : nullptr;
    if (e != nullptr) {
        status = ws_largest(e);
        if (give && e->text != nullptr) {
            strncpy(buffer, e->text, (size_t)size - 1);
            buffer[size - 1] = '\0';
        }
    }
    taskUnlock();
    return status;
}

void ws_clear_status(uint32_t id, int group)
{
    if (id == 0)
        return;
    taskLock();
    ws_status_entry *e = ws_find(id, group);
    if (e != nullptr)
        ws_clear_entry(e);
    taskUnlock();
}

// ---------------------------------------------------------------- text helpers

char *timetostr(uint32_t seconds, char *buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return nullptr;
    memset(buffer, 0, (size_t)size);
    if (seconds == 0xFFFFFFFFu) {
        snprintf(buffer, (size_t)size, "infinite");
        return buffer;
    }
    uint32_t parts[5] = {seconds / 31536000u, seconds % 31536000u / 86400u, seconds % 86400u / 3600u,
                         seconds % 3600u / 60u, seconds % 60u};
    static const char *const forms[5] = {"%dy", "%dd", "%dh", "%dm", "%ds"};
    for (int k = 0; k < 5; k++) {
        if (parts[k] == 0)
            continue;
        size_t used = strlen(buffer);
        if (used + 1 >= (size_t)size)
            break;
        snprintf(buffer + used, (size_t)size - used, forms[k], (int)parts[k]);
    }
    return buffer;
}

int strcmplen(const char *buffer, int size, int n, ...)
{
    int room = size - (int)strlen(buffer) - 1;
    int need = 0;
    va_list ap;
    va_start(ap, n);
    for (int k = 0; k < n; k++) {
        const char *t = va_arg(ap, const char *);
        need += t != nullptr ? (int)strlen(t) : 0;
    }
    va_end(ap);
    return room >= need ? 1 : 0;
}

} // extern "C"
