// The printer's PML objects as a test sets them, in place of the SNMP agent's PML access: gets,
// get-nexts in the order of the ids, objects that time out; what was asked is recorded. One test
// binary includes it once.
#ifndef IPP_FAKE_PML_H
#define IPP_FAKE_PML_H

#include <errno.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pmlAccess.h"

namespace {

using Oid = std::vector<uint32_t>;

// The printer's objects: integers as one host-order word, strings as their raw bytes.
struct FakePml {
    struct Value {
        int type;
        std::string bytes;
    };
    std::map<Oid, Value> objects;
    std::vector<Oid> gets, nexts; // what was asked, in order
    std::map<Oid, int> timeouts; // objects that time out (get or the next after them)
    void integer(const Oid &oid, int32_t v) { objects[oid] = {PML_TYPE_INTEGER, std::string((const char *)&v, 4)}; }
    void string(const Oid &oid, const std::string &s) { objects[oid] = {PML_TYPE_STRING, s}; }
    void reset()
    {
        objects.clear();
        gets.clear();
        nexts.clear();
        timeouts.clear();
    }
    int asked(const Oid &oid) const
    {
        int n = 0;
        for (const Oid &o : gets)
            n += o == oid;
        for (const Oid &o : nexts)
            n += o.size() >= oid.size() && Oid(o.begin(), o.begin() + (long)oid.size()) == oid;
        return n;
    }
} pml;

int put(const FakePml::Value &v, void *buffer, int size)
{
    if ((int)v.bytes.size() > size)
        return -2;
    memcpy(buffer, v.bytes.data(), v.bytes.size());
    return v.bytes.empty() ? 1 : (int)v.bytes.size();
}

} // namespace

extern "C" int pmlAccessGet(const uint32_t *arcs, int count, int type, void *buffer, int size, uint32_t timeout, int)
{
    Oid oid(arcs, arcs + count);
    pml.gets.push_back(oid);
    EXPECT_EQ(timeout, 15000000u);
    if (pml.timeouts.count(oid)) {
        errno = PML_ERR_FAILED;
        return -1;
    }
    auto it = pml.objects.find(oid);
    if (it == pml.objects.end()) {
        errno = PML_ERR_UNKNOWN_OBJECT;
        return -1;
    }
    (void)type;
    return put(it->second, buffer, size);
}

extern "C" int pmlAccessNext(uint32_t *arcs, int *count, int *type, void *buffer, int size, uint32_t timeout, int)
{
    Oid oid(arcs, arcs + *count);
    pml.nexts.push_back(oid);
    EXPECT_EQ(timeout, 15000000u);
    if (pml.timeouts.count(oid)) {
        errno = PML_ERR_FAILED;
        return -1;
    }
    auto it = pml.objects.upper_bound(oid);
    if (it == pml.objects.end()) {
        errno = PML_ERR_UNKNOWN_OBJECT;
        return -1;
    }
    memcpy(arcs, it->first.data(), it->first.size() * 4);
    *count = (int)it->first.size();
    *type = it->second.type;
    return put(it->second, buffer, size);
}

extern "C" int pmlAccessSet(const uint32_t *, int, int, const void *, int, uint32_t, int) { return -1; }

#endif
