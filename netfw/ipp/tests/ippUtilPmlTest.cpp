// The printer's jobs through PML against a fake object table of the printer: integers in host
// order, the 24-byte progress record most significant byte first, get-next in identifier order,
// with failures, oversized values and a printer whose get-next does not advance.
#include <errno.h>
#include <string.h>

#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "ippUtil.h"
#include "pmlAccess.h"

namespace {

using Oid = std::vector<uint32_t>;

struct Object {
    std::vector<uint8_t> value;
    bool fails = false;
};

struct Printer {
    std::map<Oid, Object> objects;
    bool nextRepeats = false; // get-next answers the subtree's first entry every time
    int calls = 0;
    std::vector<int> types;
    struct Set {
        Oid oid;
        int type;
        int32_t value;
    };
    std::vector<Set> sets;
    bool setFails = false;
};

Printer printer;

std::vector<uint8_t> integer(int32_t v)
{
    std::vector<uint8_t> bytes(4);
    memcpy(bytes.data(), &v, 4);
    return bytes;
}

std::vector<uint8_t> progressRecord(uint32_t kind, uint32_t job, uint32_t pages)
{
    std::vector<uint8_t> r(24, 0);
    uint32_t words[4] = {kind, 0xAAAAAAAAu, job, pages};
    for (int w = 0; w < 4; w++)
        for (int b = 0; b < 4; b++)
            r[(size_t)(w * 4 + b)] = (uint8_t)(words[w] >> (24 - 8 * b));
    return r;
}

// The value into the caller's buffer: its length, -2 when it does not fit.
int deliver(const Object &o, void *buffer, int size)
{
    if ((int)o.value.size() > size)
        return -2;
    memcpy(buffer, o.value.data(), o.value.size());
    return (int)o.value.size();
}

void checkCall(int type, uint32_t timeout, int flag)
{
    printer.calls++;
    printer.types.push_back(type);
    EXPECT_EQ(timeout, 15000000u);
    EXPECT_EQ(flag, 0);
}

} // namespace

extern "C" int pmlAccessGet(const uint32_t *components, int count, int type, void *buffer, int size, uint32_t timeout,
                            int flag)
{
    checkCall(type, timeout, flag);
    auto it = printer.objects.find(Oid(components, components + count));
    if (it == printer.objects.end() || it->second.fails) {
        errno = it == printer.objects.end() ? PML_ERR_UNKNOWN_OBJECT : PML_ERR_FAILED;
        return -1;
    }
    return deliver(it->second, buffer, size);
}

extern "C" int pmlAccessNext(uint32_t *components, int *count, int *type, void *buffer, int size, uint32_t timeout,
                             int flag)
{
    checkCall(*type, timeout, flag);
    Oid asked(components, components + *count);
    auto it = printer.objects.upper_bound(printer.nextRepeats ? Oid{1, 1, 6, 5, 13} : asked);
    if (it == printer.objects.end()) {
        errno = PML_ERR_UNKNOWN_OBJECT;
        return -1;
    }
    memcpy(components, it->first.data(), it->first.size() * 4);
    *count = (int)it->first.size();
    *type = PML_TYPE_INTEGER;
    if (it->second.fails) {
        errno = PML_ERR_FAILED;
        return -1;
    }
    return deliver(it->second, buffer, size);
}

extern "C" int pmlAccessSet(const uint32_t *components, int count, int type, const void *value, int length,
                            uint32_t timeout, int flag)
{
    checkCall(type, timeout, flag);
    EXPECT_EQ(length, 4);
    int32_t v = 0;
    memcpy(&v, value, 4);
    printer.sets.push_back({Oid(components, components + count), type, v});
    return printer.setFails ? -1 : 0;
}

namespace {

class PmlJobs : public ::testing::Test {
protected:
    void SetUp() override
    {
        printer = Printer();
        auto &o = printer.objects;
        o[{1, 1, 6, 5, 13, 5}].value = integer(12); // pages printed of job 5
        o[{1, 1, 6, 5, 28, 4, 5}].value = integer(7); // one-sided sheets
        o[{1, 1, 6, 5, 28, 5, 5}].value = integer(2); // two-sided sheets
        o[{1, 1, 6, 5, 15, 5}].value = integer(3); // job status
        o[{1, 1, 6, 2, 1, 1}].value = integer(41); // the job being parsed
        o[{1, 1, 6, 1, 3}].value = progressRecord(13, 5, 9);
    }
};

TEST_F(PmlJobs, JobValues)
{
    struct Case {
        const char *what;
        int (*call)(int);
        int job;
        int result;
    } cases[] = {
        {"status", pml_get_job_status, 5, 3},
        {"status of an unknown job", pml_get_job_status, 6, 0},
        {"pages printed", ipp_get_pages_printed, 5, 12},
        {"pages of an unknown job", ipp_get_pages_printed, 6, -1},
        {"current pages of the job printing", get_current_no_of_pages_printed, 5, 9},
        {"current pages of another job", get_current_no_of_pages_printed, 6, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(c.job), c.result);
    }
    EXPECT_EQ(ipp_get_current_job_id(), 41);
    for (int type : printer.types)
        EXPECT_TRUE(type == PML_TYPE_INTEGER || type == PML_TYPE_STRING) << type;
}

TEST_F(PmlJobs, JobInfoItems)
{
    struct Case {
        int item;
        int result;
    } cases[] = {{1, 12}, {2, 7}, {3, 2}, {4, 9}, {0, -1}, {5, -1}};
    for (const Case &c : cases)
        EXPECT_EQ(ipp_get_job_info_attrib(5, c.item), c.result) << c.item;
    EXPECT_EQ(ipp_get_job_info_attrib(6, 2), -1) << "no sheets counted for job 6";
    printer.objects[{1, 1, 6, 5, 13, 5}].fails = true;
    EXPECT_EQ(ipp_get_job_info_attrib(5, 1), -1);
}

TEST_F(PmlJobs, ProgressRecord)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> record;
        bool fails;
        int result;
    } cases[] = {
        {"this job", progressRecord(13, 5, 9), false, 9},
        {"a large page count", progressRecord(13, 5, 0x01020304), false, 0x01020304},
        {"another record kind", progressRecord(12, 5, 9), false, 0},
        {"the job number in the other byte order", progressRecord(13, 0x05000000, 9), false, 0},
        {"a short record", {0, 0, 0, 13}, false, 0},
        {"a failed get", progressRecord(13, 5, 9), true, -1},
        {"a record larger than 24 bytes", std::vector<uint8_t>(25, 0), false, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Object &o = printer.objects[{1, 1, 6, 1, 3}];
        o.value = c.record;
        o.fails = c.fails;
        EXPECT_EQ(get_current_no_of_pages_printed(5), c.result);
        EXPECT_EQ(printer.types.back(), PML_TYPE_STRING);
    }
    printer.objects.erase({1, 1, 6, 1, 3});
    EXPECT_EQ(get_current_no_of_pages_printed(5), -1);
}

TEST_F(PmlJobs, CancelJob)
{
    EXPECT_EQ(pml_cancel_job(77), 0);
    ASSERT_EQ(printer.sets.size(), 1u);
    EXPECT_EQ(printer.sets[0].oid, (Oid{1, 1, 6, 1, 2}));
    EXPECT_EQ(printer.sets[0].type, PML_TYPE_INTEGER);
    EXPECT_EQ(printer.sets[0].value, 77);
    printer.setFails = true;
    EXPECT_EQ(pml_cancel_job(78), -1);
}

TEST_F(PmlJobs, CurrentJobFails)
{
    printer.objects[{1, 1, 6, 2, 1, 1}].fails = true;
    EXPECT_EQ(ipp_get_current_job_id(), -1);
}

// The last job is the highest-placed entry of the pages-printed subtree.
TEST_F(PmlJobs, LastJobWalk)
{
    struct Case {
        const char *what;
        std::vector<Oid> jobs; // entries of 1.1.6.5.13
        bool nextObject; // an object after the subtree
        int failAt; // index of the entry whose step fails; -1 none
        int oversizedAt; // index of the entry whose value does not fit
        bool repeats;
        int result;
    } cases[] = {
        {"three jobs", {{3}, {8}, {12}}, true, -1, -1, false, 12},
        {"a deeper entry", {{3}, {5, 1}}, true, -1, -1, false, 5},
        {"no jobs", {}, true, -1, -1, false, -1},
        {"the tree ends behind the jobs", {{3}, {8}}, false, -1, -1, false, -1},
        {"a failed step", {{3}, {8}, {12}}, true, 1, -1, false, -1},
        {"a value too large", {{3}, {8}}, true, -1, 0, false, -1},
        {"a printer that does not advance", {{3}}, true, -1, -1, true, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        printer = Printer();
        printer.objects[{1, 1, 6, 5, 13}].value = integer(0);
        for (size_t k = 0; k < c.jobs.size(); k++) {
            Oid oid = {1, 1, 6, 5, 13};
            oid.insert(oid.end(), c.jobs[k].begin(), c.jobs[k].end());
            Object &o = printer.objects[oid];
            o.value = (int)k == c.oversizedAt ? std::vector<uint8_t>(8, 1) : integer(100 + (int)k);
            o.fails = (int)k == c.failAt;
        }
        printer.objects[{1, 1, 6, 5, 12, 9}].value = integer(1); // before the subtree
        if (c.nextObject)
            printer.objects[{1, 1, 6, 5, 15, 3}].value = integer(1);
        printer.nextRepeats = c.repeats;
        EXPECT_EQ(ipp_get_last_printer_job_id(), c.result);
        EXPECT_LE(printer.calls, (int)c.jobs.size() + 2) << "one step per entry and one past";
    }
}

} // namespace
