// Print buffers over the zero-copy library, with the job stream's zero-copy write and the
// socket's zero-copy receive played by the test.
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvBuf.h"

namespace {

const int kFailed = (int)0x80000004u;
const int kBadHandle = (int)0x90110008u;

struct Receive {
    int status;
    const char *bytes; // null: no chain
};
std::deque<Receive> g_receives;
struct Write {
    void *handle;
    std::string bytes; // what the chain held
    int length;
};
std::vector<Write> g_writes;
int g_writeResult; // < 0: the status to fail with; otherwise the length is taken

ZBUF_ID chainOf(std::initializer_list<const char *> pieces)
{
    ZBUF_ID z = zbufCreate();
    for (const char *p : pieces)
        EXPECT_NE(zbufInsertCopy(z, nullptr, ZBUF_END, p, (int)strlen(p)), nullptr);
    return z;
}

std::string bytesOf(ZBUF_ID z)
{
    std::string out((size_t)zbufLength(z), '\0');
    out.resize((size_t)zbufExtractCopy(z, nullptr, 0, out.data(), (int)out.size()));
    return out;
}

std::string held(qvBuffer_t &b)
{
    if (b.zbuf == nullptr)
        return "<empty>";
    return bytesOf(b.zbuf);
}

} // namespace

extern "C" int qvNetZbufSockRecv(void *, ZBUF_ID *zbuf, int, int *length)
{
    Receive r = g_receives.front();
    g_receives.pop_front();
    *zbuf = r.bytes != nullptr ? chainOf({r.bytes}) : nullptr;
    *length = r.bytes != nullptr ? (int)strlen(r.bytes) : 0;
    return r.status;
}

extern "C" int qvJobStreamWriteZbuf(void *handle, ZBUF_ID zbuf, int length)
{
    g_writes.push_back({handle, bytesOf(zbuf), length});
    if (g_writeResult < 0)
        return g_writeResult;
    zbufDelete(zbuf); // the channel took it
    return length;
}

namespace {

class PrintBuffer : public ::testing::Test {
protected:
    void SetUp() override
    {
        zbufCountsGet(&before_);
        g_receives.clear();
        g_writes.clear();
        g_writeResult = 0;
    }
    void TearDown() override
    {
        EXPECT_EQ(qvBufDelete(&buf_), 0);
        ZbufCounts after;
        zbufCountsGet(&after);
        EXPECT_EQ(after.chains, before_.chains);
        EXPECT_EQ(after.buffers, before_.buffers);
    }
    qvBuffer_t buf_{nullptr};
    int stream_ = 0;

private:
    ZbufCounts before_{};
};

TEST_F(PrintBuffer, SocketReceive)
{
    int length = 100;
    EXPECT_EQ(qvBufSockRecv(nullptr, nullptr, 0, &length), kFailed);
    EXPECT_EQ(qvBufSockRecv(nullptr, &buf_, 0, nullptr), kFailed);

    g_receives = {{0, "first "}, {0, "second"}, {kFailed, nullptr}, {0, nullptr}};
    length = 64240;
    EXPECT_EQ(qvBufSockRecv(nullptr, &buf_, 0, &length), 0);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(held(buf_), "first ");
    length = 64240;
    EXPECT_EQ(qvBufSockRecv(nullptr, &buf_, 0, &length), 0);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(held(buf_), "first second") << "a receive keeps what the buffer still held";
    length = 64240;
    EXPECT_EQ(qvBufSockRecv(nullptr, &buf_, 0, &length), kFailed);
    EXPECT_EQ(held(buf_), "first second");
    length = 64240;
    EXPECT_EQ(qvBufSockRecv(nullptr, &buf_, 0, &length), 0) << "the peer has finished";
    EXPECT_EQ(length, 0);
    EXPECT_EQ(qvBufLength(&buf_), 12);
}

TEST_F(PrintBuffer, JobStreamWriteHandsTheChainOver)
{
    EXPECT_EQ(qvBufJobStreamWrite(&stream_, nullptr, 10), kFailed);
    EXPECT_EQ(qvBufJobStreamWrite(&stream_, &buf_, 10), kFailed) << "empty";
    EXPECT_TRUE(g_writes.empty());

    buf_.zbuf = chainOf({"abc", "def"});
    EXPECT_EQ(qvBufJobStreamWrite(&stream_, &buf_, 0), kFailed);
    EXPECT_EQ(qvBufJobStreamWrite(&stream_, &buf_, 6), 6);
    EXPECT_EQ(buf_.zbuf, nullptr) << "the chain belongs to the channel now";
    ASSERT_EQ(g_writes.size(), 1u);
    EXPECT_EQ(g_writes[0].handle, &stream_);
    EXPECT_EQ(g_writes[0].bytes, "abcdef");
    EXPECT_EQ(g_writes[0].length, 6);
}

TEST_F(PrintBuffer, AFailedJobStreamWriteLeavesTheChain)
{
    for (int status : {kFailed, kBadHandle}) {
        g_writeResult = status;
        buf_.zbuf = chainOf({"abc", "def"});
        EXPECT_EQ(qvBufJobStreamWrite(&stream_, &buf_, 6), status);
        EXPECT_EQ(held(buf_), "abcdef");
        EXPECT_EQ(qvBufJobStreamWrite(&stream_, &buf_, 4), status);
        EXPECT_EQ(held(buf_), "abcdef") << "the part not written is joined on again";
        EXPECT_EQ(qvBufDelete(&buf_), 0);
        EXPECT_EQ(buf_.zbuf, nullptr);
    }
}

TEST_F(PrintBuffer, AWriteShorterThanTheChainKeepsTheRest)
{
    buf_.zbuf = chainOf({"abc", "def"});
    EXPECT_EQ(qvBufJobStreamWrite(&stream_, &buf_, 4), 4);
    ASSERT_EQ(g_writes.size(), 1u);
    EXPECT_EQ(g_writes[0].bytes, "abcd");
    EXPECT_EQ(held(buf_), "ef");
    EXPECT_EQ(qvBufJobStreamWrite(&stream_, &buf_, 1000), 2) << "at most what the chain holds";
    EXPECT_EQ(g_writes[1].bytes, "ef");
    EXPECT_EQ(g_writes[1].length, 2);
    EXPECT_EQ(buf_.zbuf, nullptr);
}

TEST_F(PrintBuffer, InsertCopyPutsPrefixesInFront)
{
    EXPECT_EQ(qvBufInsertCopy(nullptr, 0, ZBUF_BEGIN, "x", 1), kFailed);
    EXPECT_EQ(qvBufInsertCopy(&buf_, 0, ZBUF_BEGIN, nullptr, 1), kFailed);
    EXPECT_EQ(buf_.zbuf, nullptr);
    EXPECT_EQ(qvBufInsertCopy(&buf_, 0, 5, "x", 1), kFailed) << "a bad offset in an empty buffer";
    EXPECT_EQ(buf_.zbuf, nullptr) << "no chain left behind";

    EXPECT_EQ(qvBufInsertCopy(&buf_, 0, ZBUF_BEGIN, "data", 4), 0);
    EXPECT_EQ(qvBufInsertCopy(&buf_, 0, ZBUF_BEGIN, "<prefix>", 8), 0);
    EXPECT_EQ(qvBufInsertCopy(&buf_, 0, (int)0x80000001u, "@PJL ", 5), 0);
    EXPECT_EQ(qvBufInsertCopy(&buf_, 0, (int)0x7FFFFFFF, "!", 1), 0);
    EXPECT_EQ(qvBufInsertCopy(&buf_, 0, 13, "|", 1), 0);
    EXPECT_EQ(qvBufInsertCopy(&buf_, 0, 100, "?", 1), kFailed);
    EXPECT_EQ(qvBufInsertCopy(&buf_, 0, 0, "", 0), 0);
    EXPECT_EQ(held(buf_), "@PJL <prefix>|data!");
    EXPECT_EQ(qvBufLength(&buf_), 19);
}

TEST_F(PrintBuffer, ExtractCopyLengthCutDelete)
{
    char out[32] = {};
    EXPECT_EQ(qvBufExtractCopy(nullptr, 0, 0, out, 4), -1);
    EXPECT_EQ(qvBufExtractCopy(&buf_, 0, 0, nullptr, 4), -1);
    EXPECT_EQ(qvBufExtractCopy(&buf_, 0, 0, out, 4), 0) << "empty";
    EXPECT_EQ(qvBufLength(nullptr), 0);
    EXPECT_EQ(qvBufLength(&buf_), 0);
    EXPECT_EQ(qvBufCut(nullptr, 0, 0, -1), 1);
    EXPECT_EQ(qvBufCut(&buf_, 0, 0, -1), 1);
    EXPECT_EQ(qvBufDelete(nullptr), 0);
    EXPECT_EQ(qvBufDelete(&buf_), 0);

    buf_.zbuf = chainOf({"lpd ", "control ", "file"});
    EXPECT_EQ(qvBufExtractCopy(&buf_, 0, 2, out, 9), 9);
    EXPECT_EQ(std::string(out, 9), "d control");
    EXPECT_EQ(qvBufExtractCopy(&buf_, 0, 12, out, 30), 4);
    EXPECT_EQ(qvBufExtractCopy(&buf_, 0, 17, out, 1), -1);
    EXPECT_EQ(held(buf_), "lpd control file") << "copying out removes nothing";

    EXPECT_EQ(qvBufCut(&buf_, 0, 15, 1), 1) << "the terminating byte";
    EXPECT_EQ(held(buf_), "lpd control fil");
    EXPECT_EQ(qvBufCut(&buf_, 0, 3, -1), 1);
    EXPECT_EQ(held(buf_), "lpd");
    EXPECT_EQ(qvBufCut(&buf_, 0, 99, 1), 1) << "a bad offset changes nothing";
    EXPECT_EQ(held(buf_), "lpd");
    EXPECT_EQ(qvBufDelete(&buf_), 0);
    EXPECT_EQ(buf_.zbuf, nullptr);
}

} // namespace
