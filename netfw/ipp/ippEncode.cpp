// The IPP response encoder's core: bounded writes into the response buffer.
#include "ippEncode.h"

#include <stdlib.h>
#include <string.h>

#include "ippApp.h"
#include "lmLib.h"

constexpr LmSource kLog = {LM_MODULE_IPP, LM_LOCATION_IPP, __FILE__, 0};

IppRspEncoder::IppRspEncoder() : buffer_((uint8_t *)malloc(cIppResponseBufferSize))
{
    if (buffer_ == nullptr)
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "Memory failure");
}

IppRspEncoder::~IppRspEncoder() { free(buffer_); }

void IppRspEncoder::reset()
{
    used_ = 0;
    overflow_ = false;
    depth_ = 0;
}

uint8_t *IppRspEncoder::take(int *length)
{
    uint8_t *b = buffer_;
    *length = used_;
    buffer_ = nullptr;
    reset();
    return b;
}

bool IppRspEncoder::renew()
{
    if (buffer_ == nullptr)
        buffer_ = (uint8_t *)malloc(cIppResponseBufferSize);
    reset();
    if (buffer_ == nullptr)
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "Memory failure");
    return buffer_ != nullptr;
}

bool IppRspEncoder::append(const IppRspEncoder &other, int keep)
{
    if (buffer_ == nullptr || overflow_ || other.buffer_ == nullptr ||
        other.used_ + keep > cIppResponseBufferSize - used_)
        return false;
    memcpy(buffer_ + used_, other.buffer_, (size_t)other.used_);
    used_ += other.used_;
    return true;
}

bool IppRspEncoder::room(int n)
{
    if (buffer_ == nullptr || overflow_ || n > cIppResponseBufferSize - used_) {
        overflow_ = true;
        return false;
    }
    return true;
}

void IppRspEncoder::put8(uint8_t v)
{
    if (room(1))
        buffer_[used_++] = v;
}

void IppRspEncoder::put16(int v)
{
    if (room(2)) {
        buffer_[used_++] = (uint8_t)(v >> 8);
        buffer_[used_++] = (uint8_t)v;
    }
}

void IppRspEncoder::put32(uint32_t v)
{
    if (room(4))
        for (int s = 24; s >= 0; s -= 8)
            buffer_[used_++] = (uint8_t)(v >> s);
}

void IppRspEncoder::putBytes(const void *p, int n)
{
    if (n > 0 && room(n)) {
        memcpy(buffer_ + used_, p, (size_t)n);
        used_ += n;
    }
}

void IppRspEncoder::attrHead(uint8_t tag, const char *name, bool withName, int valueLength)
{
    int nameLength = withName && name != nullptr ? (int)strlen(name) : 0;
    if (nameLength > 0xFFFF || valueLength > 0xFFFF) {
        overflow_ = true;
        return;
    }
    // The whole attribute or nothing.
    if (!room(1 + 2 + nameLength + 2 + valueLength))
        return;
    put8(tag);
    put16(nameLength);
    putBytes(name, nameLength);
    put16(valueLength);
}

void IppRspEncoder::responseVersion(uint8_t major, uint8_t minor, uint8_t *outMajor, uint8_t *outMinor)
{
    if (major >= 2) {
        *outMajor = 2;
        *outMinor = 0;
    } else if (major == 1) {
        *outMajor = 1;
        *outMinor = minor == 0 ? 0 : 1;
    } else {
        *outMajor = minor == 0 ? 0 : 1;
        *outMinor = minor == 0 ? 0 : 1;
    }
}

void IppRspEncoder::ipp_Bld_Core_Hdr(const ipp_rsp &rsp)
{
    uint8_t major, minor;
    responseVersion(rsp.versionMajor, rsp.versionMinor, &major, &minor);
    if (!room(8))
        return;
    put8(major);
    put8(minor);
    put16((int)(rsp.status & 0xFFFF));
    put32(rsp.requestId);
}

void IppRspEncoder::ipp_Bld_Supp_Op(const ipp_rsp &rsp)
{
    ipp_Bld_Str_Attrib(0x47, "attributes-charset", rsp.charset == cIppCharsetUsAscii ? "us-ascii" : "utf-8", true);
    ipp_Bld_Str_Attrib(0x48, "attributes-natural-language", "en", true);
}

void IppRspEncoder::ipp_Bld_Delim_Tag(uint8_t tag) { put8(tag); }

void IppRspEncoder::ipp_Bld_Num_Attrib(uint8_t tag, const char *name, int32_t value, bool withName)
{
    attrHead(tag, name, withName, 4);
    put32((uint32_t)value);
}

void IppRspEncoder::ipp_Bld_Char_Attrib(uint8_t tag, const char *name, uint8_t value, bool withName)
{
    attrHead(tag, name, withName, 1);
    put8(value);
}

void IppRspEncoder::ipp_Bld_Num_Range_Attrib(uint8_t tag, const char *name, int32_t lower, int32_t upper, bool withName)
{
    attrHead(tag, name, withName, 8);
    put32((uint32_t)lower);
    put32((uint32_t)upper);
}

void IppRspEncoder::ipp_Bld_Resolution_Attrib(uint8_t tag, const char *name, int32_t x, int32_t y, uint8_t units,
                                              bool withName)
{
    attrHead(tag, name, withName, 9);
    put32((uint32_t)x);
    put32((uint32_t)y);
    put8(units);
}

void IppRspEncoder::ipp_Bld_Date_Attrib(uint8_t tag, const char *name, const uint8_t date[11], bool withName)
{
    attrHead(tag, name, withName, 11);
    putBytes(date, 11);
}

void IppRspEncoder::ipp_Bld_Str_Attrib(uint8_t tag, const char *name, const char *value, bool withName)
{
    int n = value == nullptr ? 0 : (int)strlen(value);
    attrHead(tag, name, withName, n);
    putBytes(value, n);
}

void IppRspEncoder::ipp_Bld_Name_Attrib(const char *naturalLanguage, const char *name, const name_t &value,
                                        bool withName)
{
    int textLength = value.length > 255 ? 255 : (int)value.length;
    const char *language = value.language;
    int languageLength = (int)strnlen(language, sizeof value.language - 1);
    if (languageLength > 0 && strcmp(language, naturalLanguage == nullptr ? "" : naturalLanguage) != 0) {
        attrHead(0x36, name, withName, 4 + languageLength + textLength);
        put16(languageLength);
        putBytes(language, languageLength);
        put16(textLength);
        putBytes(value.text, textLength);
    } else {
        attrHead(0x42, name, withName, textLength);
        putBytes(value.text, textLength);
    }
}

void IppRspEncoder::ipp_Bld_Unsupp_Attrib(uint8_t tag, const char *name) { attrHead(tag, name, true, 0); }

void IppRspEncoder::member(const ipp_col_member_struct &m)
{
    if (m.valueTag == 0)
        return;
    int nameLength = (int)strnlen(m.name, sizeof m.name - 1);
    attrHead(0x4A, nullptr, false, nameLength);
    putBytes(m.name, nameLength);
    switch (m.valueTag) {
    case 0x21:
    case 0x23: ipp_Bld_Num_Attrib((uint8_t)m.valueTag, nullptr, m.value.integer, false); break;
    case 0x33:
        for (int k = 0; k < 10; k++)
            if (m.value.range[k][0] != 0 && m.value.range[k][1] != 0)
                ipp_Bld_Num_Range_Attrib(0x33, nullptr, m.value.range[k][0], m.value.range[k][1], false);
        break;
    case 0x34:
        if (m.value.collection != nullptr)
            ipp_Bld_Col_Attrib(nullptr, *m.value.collection, false);
        break;
    case 0x42:
    case 0x44:
    case 0x45: {
        char text[1024];
        memcpy(text, m.value.text, sizeof text - 1);
        text[sizeof text - 1] = 0;
        ipp_Bld_Str_Attrib((uint8_t)m.valueTag, nullptr, text, false);
        break;
    }
    default: break;
    }
}

void IppRspEncoder::ipp_Bld_Col_Attrib(const char *name, const ipp_col_struct &collection, bool withName)
{
    if (depth_ >= cIppColDepth + 1) {
        overflow_ = true; // deeper than any request can build
        return;
    }
    depth_++;
    attrHead(0x34, name, withName, 0);
    for (uint32_t k = 0; k < collection.count && k < (uint32_t)cIppColMembers; k++)
        member(collection.member[k]);
    attrHead(0x37, nullptr, false, 0);
    depth_--;
}

int IppRspEncoder::ipp_Lookup_Attrib(uint32_t group, uint32_t bit)
{
    for (int row = 0; row < IppApp::cIppAttribTblSize; row++) {
        if (IppApp::getAttribBitmap(row) != bit)
            continue;
        uint32_t g = IppApp::getGrpBitmap(row);
        bool fits;
        if (group == 1)
            fits = (g & 0x01) && !(g & (0x02 | 0x10));
        else if (group == 16)
            fits = (g & 0x10) && !(g & 0x20);
        else if (group == 32)
            fits = (g & 0x20) && !(g & 0x10);
        else
            fits = (g & group) != 0;
        if (fits)
            return row;
    }
    return -1;
}

void IppRspEncoder::ipp_Bld_Unsupp_Attribs(uint32_t group, uint32_t bits, const char *keyword, const name_t &name)
{
    for (int k = 0; k < 32; k++) {
        uint32_t bit = 1u << k;
        if ((bits & bit) == 0)
            continue;
        int row = ipp_Lookup_Attrib(group, bit);
        if (row < 0)
            continue;
        const char *n = IppApp::getAttribName(row);
        if (strcmp(n, "which-jobs") == 0 || strcmp(n, "compression") == 0)
            ipp_Bld_Str_Attrib(0x44, n, keyword == nullptr ? "" : keyword, true);
        else if (strcmp(n, "job-originating-user-name") == 0 || strcmp(n, "job-name") == 0)
            ipp_Bld_Name_Attrib("en", n, name, true);
        else
            ipp_Bld_Unsupp_Attrib(0x10, n);
    }
}

int IppRspEncoder::buildError(const IppParseCore &request, uint16_t status)
{
    if (buffer_ == nullptr)
        return -1;
    reset();
    ipp_rsp rsp;
    rsp.versionMajor = request.versionMajor;
    rsp.versionMinor = request.versionMinor;
    rsp.status = status;
    rsp.requestId = request.requestId;
    const char *cs = request.rec.attributesCharset;
    rsp.charset = cs[0] == 0 || strcmp(cs, "utf-8") == 0 ? cIppCharsetUtf8 : cIppCharsetUsAscii;
    ipp_Bld_Core_Hdr(rsp);
    ipp_Bld_Delim_Tag(0x01);
    ipp_Bld_Supp_Op(rsp);
    ipp_Bld_Delim_Tag(0x03);
    return 0;
}

int IppRspEncoder::finish(const ipp_rsp &rsp)
{
    if (!overflow_) {
        ipp_Bld_Delim_Tag(0x03);
        if (!overflow_)
            return 0;
    }
    reset();
    ipp_rsp internal = rsp;
    internal.status = cIppStatusInternalError;
    ipp_Bld_Core_Hdr(internal);
    ipp_Bld_Delim_Tag(0x01);
    ipp_Bld_Supp_Op(internal);
    ipp_Bld_Delim_Tag(0x03);
    return -1;
}
