/*
 * Answers the calls that the language support makes to its surroundings from one shared object,
 * fakes. Tests set the printer language, PML replies and peer address in it, and read back created
 * objects, warnings and log texts. Some functions also check their arguments, so a wrong key or
 * timeout fails the running test. startWith restarts the language support on a partition file but
 * does not clear fakes, so a test that compares recorded values clears them first.
 */
#include "nlsFakes.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "ezvHost.h"
#include "nlsInternal.h"
#include "dmLib.h"

NlsFakes fakes;

extern "C" {

int dmCreateUint32(uint32_t key, DmGetFunc, DmSetFunc, DmValidateFunc, uint32_t value, void *, uint32_t)
{
    fakes.created[key] = value;
    return 0;
}

// The ready-made callbacks of the objects the language support creates: the value lives in the
// context.
int dmGetDefault(void *context, void *buffer, uint32_t, uint32_t, uint32_t)
{
    memcpy(buffer, context, 4);
    return 0;
}
int dmSetDefault(void *context, const void *value, uint32_t, uint32_t, uint32_t)
{
    memcpy(context, value, 4);
    return 0;
}

int dmGetUint32(uint32_t key, uint32_t *out, uint32_t)
{
    if (key != 0x080B003Cu || fakes.printerLanguage < 0)
        return -1;
    *out = (uint32_t)fakes.printerLanguage;
    return 4;
}

int statusWarn(uint32_t key, uint32_t code, uint32_t)
{
    EXPECT_EQ(key, 0x080C0006u);
    fakes.warnings.push_back(code);
    return 0;
}

int lmcLog(int, uint32_t, const char *, int, uint32_t, int, int, const char *format, ...)
{
    char text[256] = "";
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    fakes.logs.push_back(text);
    return 0;
}

int pmlAccessGet(const uint32_t *components, int count, int type, void *buffer, int size, uint32_t timeout, int flag)
{
    EXPECT_EQ(count, 4);
    EXPECT_EQ(timeout, 15000000u);
    EXPECT_EQ(flag, 0);
    // The last component picks the reply: 17 is the date, anything else the zone.
    bool date = components[3] == 17;
    EXPECT_EQ(type, date ? 16 : 4);
    const std::vector<uint8_t> &v = date ? fakes.pmlDate : fakes.pmlZone;
    // A reply larger than the caller's buffer fails as a whole and is not cut.
    if (v.empty() || (int)v.size() > size)
        return -1;
    memcpy(buffer, v.data(), v.size());
    return (int)v.size();
}

// The data access of the socket layer: nothing is configured, every read fails.
int qvDataGet(uint32_t, int, void *, int) { return -1; }
int qvDataMGet(uint32_t, int, void *, int, int) { return -1; }

int qvNetGetPeerName(void *, struct sockaddr *address, int *length)
{
    // On entry length is the room available, on success the size of the address. A failure leaves
    // both outputs untouched.
    if (fakes.peerAddress.empty() || (int)fakes.peerAddress.size() > *length)
        return (int)0x80000004u;
    memcpy(address, fakes.peerAddress.data(), fakes.peerAddress.size());
    *length = (int)fakes.peerAddress.size();
    return 0;
}

} // extern "C"

std::string startWith(const std::string &partitionFile)
{
    std::ifstream in(partitionFile, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty()) << partitionFile;
    // The earlier run ends before its image is erased and rewritten.
    nlsShutdown();
    ezvImageErase(2, nullptr, 0);
    EXPECT_EQ(ezvImageWrite(2, 0, bytes.data(), (int)bytes.size()), (int)bytes.size());
    // Capturing starts only here, so the returned text holds what nlsInit prints and nothing from
    // the steps before.
    testing::internal::CaptureStdout();
    nlsInit();
    return testing::internal::GetCapturedStdout();
}
