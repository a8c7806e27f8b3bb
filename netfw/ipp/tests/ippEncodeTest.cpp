// The response encoder's core: the exact error response of refused bodies, the version and
// charset rules, name values, collections, the unsupported group and the bounded buffer.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ippApp.h"
#include "ippEncode.h"
#include "ippParse.h"
#include "lmManager.h"
#include "vslPeriph.h"

namespace {

// Both helpers build from a braced list of chars, so a zero octet stays part of the string. Only
// the low octets are kept, high one first: be16(1024) gives 04 00.
std::string be16(int v) { return std::string{(char)(v >> 8), (char)v}; }
std::string be32(uint32_t v) { return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; }
// Tag, name length, name, value length, value. An empty name still writes its two-octet zero
// length, which is how further values and the parts of a collection are formed.
std::string attr(uint8_t tag, const std::string &name, const std::string &value)
{
    return (char)tag + be16((int)name.size()) + name + be16((int)value.size()) + value;
}

// Takes the encoder's own length, because a response holds zero octets and a C string would end at
// the first one.
std::string bytes(const IppRspEncoder &e) { return std::string((const char *)e.data(), (size_t)e.length()); }

// The whole error response a client must read.
std::string errorResponse(uint8_t major, uint8_t minor, uint16_t status, uint32_t id, const char *charset)
{
    // Eight octets of header, the operation attributes group (1) with charset and language, then
    // the end tag (3). The language is "en" in each expected response; only the charset varies.
    return std::string{(char)major, (char)minor} + be16(status) + be32(id) + "\x01" +
           attr(0x47, "attributes-charset", charset) + attr(0x48, "attributes-natural-language", "en") + "\x03";
}

std::string header(uint8_t major, uint8_t minor, uint32_t id)
{
    return std::string{(char)major, (char)minor, 0, 2} + be32(id);
}

class Encoder : public ::testing::Test {
protected:
    void SetUp() override { LoggingManager::construct(); }
};

// What the parser kept of a refused body must be enough for the reply: the version, the request id
// and the charset, if one was read before the fault. The us-ascii row states its charset ahead of
// the 1024-octet value that refuses it, so the reply is in us-ascii.
TEST_F(Encoder, RefusedBodiesGetTheirExactErrorResponseOnceDrained)
{
    const std::string ops =
        "\x01" + attr(0x47, "attributes-charset", "utf-8") + attr(0x48, "attributes-natural-language", "en");
    const struct {
        const char *name;
        std::string body;
        std::string response;
    } rows[] = {
        {"the first group is the job group", header(2, 0, 7) + "\x02" + attr(0x21, "copies", be32(1)) + "\x03",
         errorResponse(2, 0, 0x0400, 7, "utf-8")},
        {"a value too long, version 1.1, charset us-ascii",
         header(1, 1, 99) + "\x01" + attr(0x47, "attributes-charset", "us-ascii") +
             attr(0x45, "printer-uri", std::string(1024, 'u')) + "\x03",
         errorResponse(1, 1, 0x0409, 99, "us-ascii")},
        {"a body that ends in its attributes, version 1.0", header(1, 0, 5) + ops,
         errorResponse(1, 0, 0x0400, 5, "utf-8")},
        {"a misplaced attribute, version 2.2", header(2, 2, 0xFFFFFFFFu) + ops + attr(0x21, "copies", be32(1)),
         errorResponse(2, 0, 0x0400, 0xFFFFFFFFu, "utf-8")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        IppParseCore p;
        // Pieces of five octets split the eight-octet header and most names and values across
        // calls, so the parser has to carry its state from feed to feed. The last piece is shorter
        // when the size is no multiple of five.
        for (size_t k = 0; k < row.body.size(); k += 5)
            p.feed((const uint8_t *)row.body.data() + k, (int)std::min<size_t>(5, row.body.size() - k));
        // In the first row the fault is already in the ninth octet, yet the response may not be
        // due until the whole body has been taken in.
        ASSERT_FALSE(p.responseDue()) << "the body has not ended yet";
        // A null piece of length zero marks the end of the body; this is what makes the response
        // due, also for a body cut off in its attributes.
        p.feed(nullptr, 0);
        ASSERT_TRUE(p.responseDue());
        IppRspEncoder e;
        ASSERT_EQ(e.buildError(p, p.responseStatus()), 0);
        EXPECT_EQ(bytes(e), row.response);
    }
}

// Minor versions above 1 under major 1 become 1.1, and major 2 or more becomes 2.0, so 9.9 is
// answered as 2.0. Version 0.0 is echoed as it is, while 0.5 becomes 1.1.
TEST_F(Encoder, VersionsFollowTheRequest)
{
    const struct {
        uint8_t major, minor, outMajor, outMinor;
    } rows[] = {{1, 0, 1, 0}, {1, 1, 1, 1}, {1, 7, 1, 1}, {2, 0, 2, 0},
                {2, 2, 2, 0}, {9, 9, 2, 0}, {0, 0, 0, 0}, {0, 5, 1, 1}};
    for (const auto &r : rows) {
        IppRspEncoder e;
        ipp_rsp rsp = {r.major, r.minor, 0x0001, 42, cIppCharsetUtf8};
        e.ipp_Bld_Core_Hdr(rsp);
        EXPECT_EQ(bytes(e), std::string({(char)r.outMajor, (char)r.outMinor, 0, 1}) + be32(42))
            << (int)r.major << "." << (int)r.minor;
    }
}

// The builder compares the name's language with the response's, here "en". A different one makes
// the value a name with language: 2 + 5 + 2 + 6 = 15 octets for "fr-ca" and "Jeanne". An equal or
// empty one sends the six octets of text alone.
TEST_F(Encoder, NameValuesCarryTheirLanguageOnlyWhenItDiffers)
{
    name_t n;
    memset(&n, 0, sizeof n);
    n.length = 6;
    memcpy(n.text, "Jeanne", 6);
    const struct {
        const char *language;
        std::string encoded;
    } rows[] = {
        {"fr-ca", attr(0x36, "job-name", be16(5) + "fr-ca" + be16(6) + "Jeanne")},
        {"en", attr(0x42, "job-name", "Jeanne")},
        {"", attr(0x42, "job-name", "Jeanne")},
    };
    for (const auto &r : rows) {
        strcpy(n.language, r.language);
        IppRspEncoder e;
        e.ipp_Bld_Name_Attrib("en", "job-name", n, true);
        EXPECT_EQ(bytes(e), r.encoded) << r.language;
    }
}

TEST_F(Encoder, CollectionsLeaveOutEmptyMembersAndZeroRanges)
{
    ipp_col_struct inner;
    memset(&inner, 0, sizeof inner);
    inner.count = 1;
    strcpy(inner.member[0].name, "x-dimension");
    inner.member[0].valueTag = 0x21;
    inner.member[0].value.integer = 21000;
    ipp_col_struct c;
    memset(&c, 0, sizeof c);
    c.count = 4;
    strcpy(c.member[0].name, "media-size");
    c.member[0].valueTag = 0x34;
    // The outer collection only points to the inner one, so inner has to live until the builder
    // has run.
    c.member[0].value.collection = &inner;
    strcpy(c.member[1].name, "ghost"); // tag 0: not sent
    strcpy(c.member[2].name, "pages");
    c.member[2].valueTag = 0x33;
    // The pair with the zero bound stands between two good ones to show that it is skipped and
    // does not end the list. The pairs after the third are zero from the memset.
    c.member[2].value.range[0][0] = 1;
    c.member[2].value.range[0][1] = 2;
    c.member[2].value.range[1][0] = 0; // a pair with a zero bound: not sent
    c.member[2].value.range[1][1] = 9;
    c.member[2].value.range[2][0] = 5;
    c.member[2].value.range[2][1] = 7;
    strcpy(c.member[3].name, "media-type");
    c.member[3].valueTag = 0x44;
    strcpy(c.member[3].value.text, "stationery");
    IppRspEncoder e;
    e.ipp_Bld_Col_Attrib("media-col", c, true);
    // A member's name travels as the value of a nameless 0x4A attribute, followed by its nameless
    // value. The second range, 5 to 7, follows without repeating the member name, and a 0x37
    // closes each 0x34.
    std::string expected = attr(0x34, "media-col", "") + attr(0x4A, "", "media-size") + attr(0x34, "", "") +
                           attr(0x4A, "", "x-dimension") + attr(0x21, "", be32(21000)) + attr(0x37, "", "") +
                           attr(0x4A, "", "pages") + attr(0x33, "", be32(1) + be32(2)) +
                           attr(0x33, "", be32(5) + be32(7)) + attr(0x4A, "", "media-type") +
                           attr(0x44, "", "stationery") + attr(0x37, "", "");
    EXPECT_EQ(bytes(e), expected);
}

TEST_F(Encoder, UnsupportedAttributesEchoOrGoOutOfBand)
{
    name_t n;
    memset(&n, 0, sizeof n);
    int which = IppParseCore::ipp_Lookup_Attrib("which-jobs", 10, false);
    int limit = IppParseCore::ipp_Lookup_Attrib("limit", 5, false);
    ASSERT_GE(which, 0);
    ASSERT_GE(limit, 0);
    // The bitmap of an attribute in group 1 must lead back to the index it was made from, since
    // the unsupported group is written from such bitmaps.
    EXPECT_EQ(IppRspEncoder::ipp_Lookup_Attrib(1, IppApp::getAttribBitmap(which)), which);
    IppRspEncoder e;
    // The text "sometime" belongs to which-jobs, which is echoed as a keyword; limit has no value
    // to echo and goes out as tag 0x10 with an empty value.
    e.ipp_Bld_Unsupp_Attribs(1, IppApp::getAttribBitmap(which) | IppApp::getAttribBitmap(limit), "sometime", n);
    EXPECT_EQ(bytes(e), attr(0x10, "limit", "") + attr(0x44, "which-jobs", "sometime")) << "lowest bit first";
}

TEST_F(Encoder, AResponseThatOverflowsBecomesAnInternalError)
{
    // Read before the inner block, whose end destroys both encoders, so the last check compares
    // like with like.
    uint32_t heap = memory_info_GetWordsAllocated();
    {
        IppRspEncoder e;
        ipp_rsp rsp = {2, 0, 0x0000, 3, cIppCharsetUtf8};
        e.ipp_Bld_Core_Hdr(rsp);
        e.ipp_Bld_Delim_Tag(1);
        e.ipp_Bld_Supp_Op(rsp);
        std::string big(1000, 'x');
        for (int k = 0; k < 17; k++)
            e.ipp_Bld_Str_Attrib(0x41, "printer-info", big.c_str(), true);
        // The bound of 5000 ends the loop even if the overflow is never flagged.
        for (int k = 0; k < 5000 && !e.overflowed(); k++)
            e.ipp_Bld_Num_Attrib(0x21, "copies", k, true); // 15 octets each, up to the last one
        // The attribute that was refused needed 1 + 2 + 6 + 2 + 4 = 15 octets, so fewer than 15
        // can have been free.
        EXPECT_GT(e.length(), cIppResponseBufferSize - 15) << "filled to the end";
        EXPECT_TRUE(e.overflowed());
        EXPECT_LE(e.length(), cIppResponseBufferSize) << "nothing written past the buffer";
        // On overflow finish discards what was written and builds a short error in its place, with
        // the version, request id and charset of rsp but status 0x0500 instead of its 0x0000.
        EXPECT_EQ(e.finish(rsp), -1);
        EXPECT_EQ(bytes(e), errorResponse(2, 0, 0x0500, 3, "utf-8"));
        // One that fits ends with the end tag.
        IppRspEncoder f;
        f.ipp_Bld_Core_Hdr(rsp);
        f.ipp_Bld_Delim_Tag(1);
        f.ipp_Bld_Supp_Op(rsp);
        EXPECT_EQ(f.finish(rsp), 0);
        // With only the operation attributes written, a success has the same layout as an error
        // response, so the same helper serves with status 0.
        EXPECT_EQ(bytes(f), errorResponse(2, 0, 0x0000, 3, "utf-8"));
    }
    EXPECT_EQ(memory_info_GetWordsAllocated(), heap) << "the buffers are freed";
}

} // namespace
