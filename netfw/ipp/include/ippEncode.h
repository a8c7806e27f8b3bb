/*
 * The IPP response encoder's core on a plain buffer of 17,520 bytes: the header, the operation
 * attributes every response carries, the value encoders, collections, the unsupported
 * attributes group and the error response of a refused request.
 *
 * Every write is bounded: a write that does not fit writes nothing and marks the buffer
 * overflowed; a response built into an overflowed buffer is replaced by the header and
 * operation attributes with status 0x0500 (finish).
 *
 * No platform calls but the heap; one task uses one encoder.
 */
#ifndef IPP_ENCODE_H
#define IPP_ENCODE_H

#include <stdint.h>

#include "ippParse.h"

const int cIppResponseBufferSize = 17520;

// The header data of a response.
struct ipp_rsp {
    uint8_t versionMajor;
    uint8_t versionMinor;
    uint32_t status;
    uint32_t requestId;
    uint32_t charset; // 2: "us-ascii", else "utf-8"
};

const uint32_t cIppCharsetUsAscii = 2;
const uint32_t cIppCharsetUtf8 = 1;

class IppRspEncoder {
public:
    IppRspEncoder();
    ~IppRspEncoder();
    bool ready() const { return buffer_ != nullptr; }
    const uint8_t *data() const { return buffer_; }
    int length() const { return used_; }
    bool overflowed() const { return overflow_; }
    void reset();
    // Hands the buffer to the caller (who frees it); the encoder is left without one.
    uint8_t *take(int *length);
    // A new empty buffer after take (the next piece of a response); false when none was had.
    bool renew();
    // Appends the other encoder's bytes when they fit with keep octets to spare: true, else
    // false with nothing written (the buffer is not marked overflowed).
    bool append(const IppRspEncoder &other, int keep);

    void ipp_Bld_Core_Hdr(const ipp_rsp &rsp);
    void ipp_Bld_Supp_Op(const ipp_rsp &rsp);
    void ipp_Bld_Delim_Tag(uint8_t tag);
    void ipp_Bld_Num_Attrib(uint8_t tag, const char *name, int32_t value, bool withName);
    void ipp_Bld_Char_Attrib(uint8_t tag, const char *name, uint8_t value, bool withName);
    void ipp_Bld_Num_Range_Attrib(uint8_t tag, const char *name, int32_t lower, int32_t upper, bool withName);
    void ipp_Bld_Resolution_Attrib(uint8_t tag, const char *name, int32_t x, int32_t y, uint8_t units, bool withName);
    void ipp_Bld_Date_Attrib(uint8_t tag, const char *name, const uint8_t date[11], bool withName);
    void ipp_Bld_Str_Attrib(uint8_t tag, const char *name, const char *value, bool withName);
    void ipp_Bld_Name_Attrib(const char *naturalLanguage, const char *name, const name_t &value, bool withName);
    void ipp_Bld_Unsupp_Attrib(uint8_t tag, const char *name);
    void ipp_Bld_Col_Attrib(const char *name, const ipp_col_struct &collection, bool withName);
    // The unsupported attributes of one group word: which-jobs and compression with the
    // offending keyword, job-originating-user-name and job-name from the name, the others as
    // out-of-band unsupported.
    void ipp_Bld_Unsupp_Attribs(uint32_t group, uint32_t bits, const char *keyword, const name_t &name);
    // The table row of a response attribute: the row whose bit is exactly bit and whose group
    // bits fit group (1, 16, 32 or any common bit); -1 when none.
    static int ipp_Lookup_Attrib(uint32_t group, uint32_t bit);

    // The error response of a refused request: its version and request id, the status, the
    // charset it asked for; the end tag. 0, or -1 when the buffer is missing.
    int buildError(const IppParseCore &request, uint16_t status);
    // Ends a response: the end tag; an overflowed one becomes status 0x0500 with the operation
    // attributes only. 0, or -1 when it had overflowed.
    int finish(const ipp_rsp &rsp);

    // The response version for a request version.
    static void responseVersion(uint8_t major, uint8_t minor, uint8_t *outMajor, uint8_t *outMinor);

private:
    bool room(int n);
    void put8(uint8_t v);
    void put16(int v);
    void put32(uint32_t v);
    void putBytes(const void *p, int n);
    void attrHead(uint8_t tag, const char *name, bool withName, int valueLength);
    void member(const ipp_col_member_struct &m);
    IppRspEncoder(const IppRspEncoder &) = delete;
    IppRspEncoder &operator=(const IppRspEncoder &) = delete;

    uint8_t *buffer_;
    int used_ = 0;
    bool overflow_ = false;
    int depth_ = 0;
};

#endif
