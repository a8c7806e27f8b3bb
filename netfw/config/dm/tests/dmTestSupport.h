// Helpers of the data-manager tests: module variables with counting callbacks, a watcher on
// the notification core, and captured reports.
#ifndef DM_TEST_SUPPORT_H
#define DM_TEST_SUPPORT_H

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "printed.h"
#include "dmInternal.h"
#include "dmTestStore.h"
#include "nmInternal.h"
#include "vslPlatform.h"

// A module's variable: up to four values of up to 64 bytes each.
struct Var {
    uint8_t bytes[4][64] = {};
    int gets = 0;
    int sets = 0;
    int validateResult = 0; // what validate answers
    int validateErrno = 0; // what validate leaves in errno
    int failSet = 0; // set callback fails
};

inline int varGet(void *c, void *buffer, uint32_t, uint32_t length, uint32_t index)
{
    Var *v = (Var *)c;
    v->gets++;
    memcpy(buffer, v->bytes[index], length < 64 ? length : 64);
    return 0;
}

inline int varSet(void *c, const void *value, uint32_t, uint32_t length, uint32_t index)
{
    Var *v = (Var *)c;
    if (v->failSet)
        return -1;
    v->sets++;
    memcpy(v->bytes[index], value, length < 64 ? length : 64);
    return 0;
}

// The variable validate answers for: the tests keep one per key in this table.
inline Var *&validateTarget()
{
    static Var *target;
    return target;
}

inline int varValidate(uint32_t, const void *, uint32_t)
{
    Var *v = validateTarget();
    if (v == nullptr)
        return 0;
    if (v->validateErrno != 0)
        errnoSet(v->validateErrno);
    return v->validateResult;
}

inline uint32_t word(const Var &v, int index = 0)
{
    uint32_t w;
    memcpy(&w, v.bytes[index], 4);
    return w;
}

// One open descriptor of the notification core.
struct Watcher {
    NmHandleInfo *h = new NmHandleInfo();
    ~Watcher()
    {
        if (h != nullptr)
            NotificationManager::closeContext(h);
    }
    void filter(uint32_t f) { EXPECT_EQ(NotificationManager::addFilter(h, f), 0); }
    std::vector<NmRecord> drain()
    {
        std::vector<NmRecord> out;
        NmRecord r;
        while (NotificationManager::readContext(h, &r, sizeof r) == 16)
            out.push_back(r);
        return out;
    }
    std::vector<uint32_t> keys()
    {
        std::vector<uint32_t> out;
        for (const NmRecord &r : drain())
            out.push_back(r.key);
        return out;
    }
};

// The task lock (and so the interrupt lock) needs its word registered with the host driver.
inline void registerTaskLock()
{
    static uint32_t region[64];
    static bool done;
    if (!done) {
        uint32_t size = sizeof region;
        init_taskLock((char *)region, &size);
        done = true;
    }
}

class DmFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerTaskLock();
        dmTestStoreClear();
        validateTarget() = nullptr;
        ASSERT_EQ(dmInit(DM_START_COLD, 4), 0);
    }
    void TearDown() override
    {
        if (Dm::pToMe != nullptr)
            dmShutdown();
        validateTarget() = nullptr;
    }
};

#endif
