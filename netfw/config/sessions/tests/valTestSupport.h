// Helpers of the validator and text-conversion tests: data-manager objects over plain memory.
#ifndef VAL_TEST_SUPPORT_H
#define VAL_TEST_SUPPORT_H

#include <string.h>

#include <memory>
#include <vector>

#include "dmTestSupport.h"

// Objects made for one test; the data manager's array callbacks keep the values here.
class ValObjects {
public:
    // Makes an array object whose elements start with the same value. ASSERT_EQ returns from this
    // helper alone, so the test itself goes on after a failed creation.
    void u32(uint32_t key, uint32_t value, uint32_t count = 1)
    {
        uint8_t *p = room(4 * count);
        for (uint32_t i = 0; i < count; i++)
            memcpy(p + 4 * i, &value, 4);
        ASSERT_EQ(dmCreateUint32(key, dmGetDefaultArray, dmSetDefaultArray, nullptr, value, p, count), 0)
            << std::hex << key;
    }
    void ip(uint32_t key, uint32_t address)
    {
        uint8_t *p = room(4);
        memcpy(p, &address, 4);
        ASSERT_EQ(dmCreateIpAddr(key, dmGetDefaultArray, dmSetDefaultArray, nullptr, address, p, 1), 0)
            << std::hex << key;
    }
    void str(uint32_t key, const char *value, uint32_t maxLength, uint32_t count = 1)
    {
        uint8_t *p = room((maxLength + 1) * count);
        // strncpy adds no terminator to a value of full length. Each slot has one byte more than
        // maxLength, and room() has zeroed it.
        for (uint32_t i = 0; i < count; i++)
            strncpy((char *)p + i * (maxLength + 1), value, maxLength);
        ASSERT_EQ(dmCreateString(key, dmGetDefaultArray, dmSetDefaultArray, nullptr, value, maxLength, p, count), 0)
            << std::hex << key;
    }
    void bytes(uint32_t key, const void *value, uint32_t size, uint32_t count = 1)
    {
        Slots *slots = new Slots{room(size * count), size};
        // The object gets a raw pointer to the Slots, so this list keeps it alive as long as the
        // ValObjects.
        slots_.emplace_back(slots);
        for (uint32_t i = 0; i < count; i++)
            memcpy(slots->mem + i * size, value, size);
        ASSERT_EQ(dmCreateStruct(key, slotGet, slotSet, nullptr, value, size, slots, count), 0) << std::hex << key;
    }
    void uni(uint32_t key, uint32_t size)
    {
        uint8_t *p = room(size);
        static const unsigned char none[2] = {0, 0};
        ASSERT_EQ(dmCreateUniCode(key, dmGetDefaultArray, dmSetDefaultArray, nullptr, none, 2, size, p, 1), 0)
            << std::hex << key;
    }

private:
    // Structures of one size each: the slot of an index is known before the object exists.
    struct Slots {
        uint8_t *mem;
        uint32_t size;
    };
    static int slotGet(void *c, void *buffer, uint32_t, uint32_t length, uint32_t index)
    {
        Slots *s = (Slots *)c;
        // The shorter of the two lengths is copied, which keeps the copy inside the slot and the
        // buffer. The index is used as it comes and must be below the count.
        memcpy(buffer, s->mem + index * s->size, length < s->size ? length : s->size);
        return 0;
    }
    static int slotSet(void *c, const void *value, uint32_t, uint32_t length, uint32_t index)
    {
        Slots *s = (Slots *)c;
        memcpy(s->mem + index * s->size, value, length < s->size ? length : s->size);
        return 0;
    }
    std::vector<std::unique_ptr<Slots>> slots_;
    uint8_t *room(uint32_t n)
    {
        // The parentheses zero the memory. Growth of the vector moves the owning pointers and not
        // the arrays, so addresses handed out earlier stay valid.
        mem_.emplace_back(new uint8_t[n + 8]());
        return mem_.back().get();
    }
    std::vector<std::unique_ptr<uint8_t[]>> mem_;
};

inline uint32_t dmWordOf(uint32_t key, uint32_t index = 0)
{
    // A failed read is reported and the function still returns; this odd value then makes the
    // comparison in the caller stand out.
    uint32_t v = 0xdeadbeef;
    EXPECT_GE(dmGetUint32(key, &v, index), 0) << std::hex << key;
    return v;
}

#endif
