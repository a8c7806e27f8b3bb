// The stream parser on an environment of its own: a sink that keeps what it is given, variables
// in a map, and the platform's crypto protocol of the UEFI stand-in.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string.h>

#include "BundleMaker.h"
#include "BundleParser.h"
#include "PbTestEnv.h"

using namespace pbtest;
namespace bm = bundlemaker;

namespace {

// Runs the stream parser on bundles built in memory and compares what reaches a recording sink
// with what went into the bundle. A test sets the sink's variables, builds a bundle with
// bundlemaker, signs it where the case asks for it and calls parse(), which takes a PARSER_ENV
// from the sink, feeds the chunks and frees the parser. Variables have to be set after a sink is
// replaced and before the parse, since a new Sink holds none and a missing ExecutionMode means
// production. Policy, length and header checks are also called directly, without a stream.
EFI_GUID kCrypto = CRYPTO_HASH_PROTOCOL_GUID;

// The callbacks are static because PARSER_ENV holds plain function pointers; of() turns Ctx back
// into the Sink. Paks, files and lines pile up from one parse to the next, so a test that parses
// again assigns a new Sink first.
struct Sink {
    std::map<std::string, std::string> vars; // "vendor/name"
    std::vector<std::string> lines;
    std::vector<UINTN> progress;
    std::map<std::string, std::string> files; // "Group\Pak\Date\name" -> data
    std::vector<std::string> paks;
    // current is the path of the file being received: beginFile sets it and write appends to that
    // entry.
    std::string dispatcher, current;
    UINT64 repoBytes = 0;
    int opens = 0;
    // Buffers handed out and not yet returned; parse() expects 0 after ParserFree.
    size_t allocs = 0;

    static Sink *of(VOID *c) { return static_cast<Sink *>(c); }
    static VOID status(VOID *c, const CHAR8 *t) { of(c)->lines.push_back(t); }
    static VOID prog(VOID *c, UINTN p) { of(c)->progress.push_back(p); }
    // Looks the variable up under its vendor number and name, narrowing each CHAR16 to a char,
    // which suits the ASCII names used here. The value is copied without a terminator, so
    // "Development" comes back as 11 bytes and the reader has to go by *size.
    static EFI_STATUS var(VOID *c, const CHAR16 *n, PV_VENDOR v, VOID *d, UINTN *size)
    {
        std::string key = std::to_string(v) + "/";
        for (; *n; ++n)
            key += (char)*n;
        auto it = of(c)->vars.find(key);
        if (it == of(c)->vars.end())
            return EFI_NOT_FOUND;
        // As with GetVariable of UEFI, a short buffer gets no data, only the size it would need.
        // The 41-byte mode in the FingerprintPolicy test relies on this path.
        if (*size < it->second.size()) {
            *size = it->second.size();
            return EFI_BUFFER_TOO_SMALL;
        }
        memcpy(d, it->second.data(), it->second.size());
        *size = it->second.size();
        return EFI_SUCCESS;
    }
    static VOID *alloc(VOID *c, UINTN n)
    {
        of(c)->allocs++;
        // PARSER_ENV promises zeroed memory, hence calloc; a request for 0 bytes still asks for
        // one, so a null result can only mean failure.
        return calloc(1, n ? n : 1);
    }
    static VOID release(VOID *c, VOID *p)
    {
        // Counts every call, even one for a null pointer, so an unpaired release upsets the zero
        // balance that parse() checks just as a leak does.
        of(c)->allocs--;
        free(p);
    }
    static EFI_STATUS open(VOID *c, const BundleHeader *, UINT64 bytes)
    {
        of(c)->opens++;
        of(c)->repoBytes = bytes;
        return EFI_SUCCESS;
    }
    // Keeps the paks in the order they arrive. The dispatcher path is set only for a pak flagged
    // as carrying the dispatcher, so it stays empty when there is none.
    static EFI_STATUS beginPak(VOID *c, const PakHeader *h, const VOID *, UINTN, BOOLEAN disp)
    {
        CHAR8 path[800];
        PakPackagePath(h, path, sizeof path);
        of(c)->paks.push_back(path);
        if (disp)
            of(c)->dispatcher = path;
        return EFI_SUCCESS;
    }
    static EFI_STATUS beginFile(VOID *c, const PakFileEntry *f)
    {
        // Needs an earlier beginPak, because the path is built on the last pak recorded.
        of(c)->current = of(c)->paks.back() + "\\" + f->FileName;
        // Creates the entry before data arrives, so a file of zero length is recorded too, and an
        // earlier file of the same path does not get the new data appended to its own.
        of(c)->files[of(c)->current] = "";
        return EFI_SUCCESS;
    }
    static EFI_STATUS write(VOID *c, const VOID *d, UINTN n, UINTN *w)
    {
        of(c)->files[of(c)->current].append(static_cast<const char *>(d), n);
        *w = n;
        return EFI_SUCCESS;
    }
    static EFI_STATUS endFile(VOID *) { return EFI_SUCCESS; }

    // Fills an environment that points back into this Sink: Ctx is the Sink itself and KeyModulus
    // points at its keyModulus string. The Sink must therefore outlive the environment, and a new
    // Sink assigned to it calls for a new env(). Variables may still change afterwards, as they
    // are looked up at the time of the call.
    PARSER_ENV env(const std::string &modulus)
    {
        PARSER_ENV e = {};
        e.Ctx = this;
        e.Status = status;
        e.Progress = prog;
        e.GetVariable = var;
        e.Alloc = alloc;
        e.Free = release;
        e.OpenRepository = open;
        e.BeginPak = beginPak;
        e.BeginFile = beginFile;
        e.WriteFile = write;
        e.EndFile = endFile;
        gBS->LocateProtocol(&kCrypto, nullptr, (VOID **)&e.Crypto);
        // Kept in a member so that the c_str() below stays valid after the call returns.
        keyModulus = modulus;
        e.KeyModulus = keyModulus.c_str();
        e.KeyExponent = "AQAB";
        return e;
    }
    // Sets ExecutionMode, or removes it for nullptr, which is a case of its own: the policy then
    // falls back to production.
    void mode(const char *m)
    {
        if (m)
            vars[std::to_string(PvExecutionModeVendor) + "/ExecutionMode"] = m;
        else
            vars.erase(std::to_string(PvExecutionModeVendor) + "/ExecutionMode");
    }
    std::string keyModulus;
};

class ParserTest : public UefiTest {
protected:
    // Makes the two keys once for the whole suite. The environment only ever carries the modulus
    // of key.pem, so a block signed with other.pem has to fail wherever signatures are checked.
    static void SetUpTestSuite()
    {
        keys = new TempDir;
        ASSERT_TRUE(bm::makeKey(keys->file("key.pem")));
        ASSERT_TRUE(bm::makeKey(keys->file("other.pem")));
        modulus = bm::modulusBase64(keys->file("key.pem"));
        // 344 Base64 characters are 86 groups of 4, the length that a 256-byte modulus (2048 bits)
        // encodes to.
        ASSERT_EQ(344u, modulus.size());
    }
    static void TearDownTestSuite() { delete keys; }
    static std::string key() { return keys->file("key.pem"); }

    // Parses a bundle in the given chunk lengths (the rest in one chunk).
    EFI_STATUS parse(const std::string &bundle, const std::vector<size_t> &chunks = {})
    {
        // The parser may upper-case the product id inside the chunk, so it works on a copy and the
        // caller's bundle can be parsed again unchanged.
        data = bundle;
        ParserInit(&p, &(env = sink.env(modulus)));
        size_t at = 0;
        EFI_STATUS s = EFI_SUCCESS;
        // Stops once the parser expects nothing more, so surplus bytes reach it only if they share
        // a chunk with expected ones. With chunks {4096, 1} the third round takes all the rest.
        for (size_t i = 0; at < data.size() && p.Remaining > 0; ++i) {
            size_t n = i < chunks.size() ? chunks[i] : data.size() - at;
            n = std::min(n, data.size() - at);
            s = ParserProcessChunk(&p, reinterpret_cast<UINT8 *>(&data[at]), n);
            at += n;
            if (EFI_ERROR(s))
                break;
        }
        // Runs after a failed chunk as well, so the balance check below also covers every error
        // path a test takes. Tests read State, Verified and Remaining after this call, so
        // ParserFree has to leave them alone.
        ParserFree(&p);
        EXPECT_EQ(0u, sink.allocs) << "every buffer of the parse is freed";
        return s;
    }
    bool said(const std::string &line) const
    {
        return std::find(sink.lines.begin(), sink.lines.end(), line) != sink.lines.end();
    }

    // Two paks that exercise the awkward paths: a 70,000-byte file that spans many chunks, an
    // empty file, a pak header that outgrows its first buffer, and a gap of 333 bytes before the
    // second pak that belongs to no file. The flags only fill the header; the blocks themselves
    // come from bm::sign.
    static bm::Recipe sample(uint8_t flags)
    {
        bm::Recipe s;
        s.fingerprintFlags = flags;
        bm::Pak a{"Sys", "Boot", "2024.1", {{"kernel.bin", std::string(70000, 'k')}, {"empty", ""}}};
        a.headerSize = 1400; // more than the first header buffer
        bm::Pak b{"Sys", "Disp", "d1", {{"InstallerDispatcher.efi", "MZ"}}};
        b.installer = DISPATCHER_PAK_GUID;
        b.gapBefore = 333;
        s.paks = {a, b};
        return s;
    }

    static TempDir *keys;
    static std::string modulus;
    Sink sink;
    PARSER_ENV env;
    BUNDLE_PARSER p;
    std::string data;
};
TempDir *ParserTest::keys;
std::string ParserTest::modulus;

// No ExecutionMode is set, so this runs in production mode and the signature must hold for every
// split.
TEST_F(ParserTest, RandomChunkSplitsGiveTheSamePaks)
{
    std::string bundle = bm::build(sample(0x03));
    std::string error;
    ASSERT_TRUE(bm::sign(&bundle, 0x03, key(), &error)) << error;
    std::mt19937 rng(7);
    for (int round = 0; round < 12; ++round) {
        sink = Sink();
        // The first chunk keeps its full size because the header and the whole pak table must
        // arrive in it; only what follows is split at random.
        std::vector<size_t> chunks = {BUNDLE_FIRST_BLOCK};
        while (chunks.size() < 400)
            chunks.push_back(1 + rng() % (round < 6 ? 97 : 9000));
        ASSERT_EQ(EFI_SUCCESS, parse(bundle, chunks)) << round;
        EXPECT_TRUE(p.Verified);
        EXPECT_EQ(Discard, p.State);
        EXPECT_EQ(0u, p.Remaining);
        EXPECT_EQ((std::vector<std::string>{"Sys\\Boot\\2024.1", "Sys\\Disp\\d1"}), sink.paks);
        EXPECT_EQ(std::string(70000, 'k'), sink.files["Sys\\Boot\\2024.1\\kernel.bin"]);
        EXPECT_EQ("", sink.files["Sys\\Boot\\2024.1\\empty"]);
        EXPECT_EQ("MZ", sink.files["Sys\\Disp\\d1\\InstallerDispatcher.efi"]);
        EXPECT_EQ("Sys\\Disp\\d1", sink.dispatcher);
        EXPECT_TRUE(said("Installer located") && said("Header ID found"));
        EXPECT_EQ(1, sink.opens);
    }
}

// Production mode, the header's fingerprint flags and DisallowSHA1Validation.
TEST_F(ParserTest, FingerprintPolicy)
{
    // The flags read as two bits: bit 0 set means no SHA-1 block, bit 1 set means a SHA-256 block
    // is there. So 0x00 is SHA-1 only, 0x01 none, 0x02 both and 0x03 SHA-256 only. In rows that
    // expect a violation the last two columns are not compared.
    struct Case {
        const char *what;
        const char *mode; // nullptr: no ExecutionMode
        uint8_t flags;
        const char *disallowSha1; // nullptr: absent
        EFI_STATUS status;
        PARSER_HASH required;
        UINT32 blocks;
    } cases[] = {
        {"development: no block needed", "Development", 0x01, nullptr, EFI_SUCCESS, HashNone, 0},
        {"development ignores the flags", "Development", 0x02, nullptr, EFI_SUCCESS, HashNone, 0},
        {"no ExecutionMode: production", nullptr, 0x01, nullptr, EFI_SECURITY_VIOLATION, HashNone, 0},
        {"production, SHA-256 only", "Production", 0x03, nullptr, EFI_SUCCESS, HashSha256, 1},
        {"production, both: SHA-256 verified", "Production", 0x02, nullptr, EFI_SUCCESS, HashSha256, 2},
        {"production, SHA-1 only", "Production", 0x00, nullptr, EFI_SUCCESS, HashSha1, 1},
        {"production, SHA-1 disallowed", "Production", 0x00, "\x01", EFI_SECURITY_VIOLATION, HashNone, 1},
        {"production, SHA-1 allowed by 0", "Production", 0x00, "\x00", EFI_SUCCESS, HashSha1, 1},
        {"production, no block", "Production", 0x01, nullptr, EFI_SECURITY_VIOLATION, HashNone, 0},
        {"\"Pro\" is production", "Pro", 0x01, nullptr, EFI_SECURITY_VIOLATION, HashNone, 0},
        {"a 41-byte mode cannot be read: production", "Dev45678901234567890123456789012345678901", 0x01, nullptr,
         EFI_SECURITY_VIOLATION, HashNone, 0},
    };
    for (const auto &c : cases) {
        sink = Sink();
        sink.mode(c.mode);
        // The length of 1 is given because "\x00" taken as a C string would be empty, and the
        // variable has to hold one zero byte.
        if (c.disallowSha1)
            sink.vars[std::to_string(PvBootControlVendor) + "/DisallowSHA1Validation"] = std::string(c.disallowSha1, 1);
        PARSER_ENV e = sink.env(modulus);
        BundleHeader h = {};
        h.FingerprintFlags = c.flags;
        BOOLEAN production = FALSE;
        PARSER_HASH required = HashNone;
        // No row expects 9, so a successful call that leaves the count unwritten is noticed.
        UINT32 blocks = 9;
        EXPECT_EQ(c.status, FingerprintPolicy(&e, &h, &production, &required, &blocks)) << c.what;
        if (c.status == EFI_SUCCESS) {
            EXPECT_EQ(c.required, required) << c.what;
            EXPECT_EQ(c.blocks, blocks) << c.what;
        }
    }
}

TEST_F(ParserTest, SignedBundlesEndToEnd)
{
    struct Case {
        const char *what;
        const char *mode;
        uint8_t flags;
        std::string signKey; // "" unsigned
        EFI_STATUS status;
        // An int, since 0x00 is a valid choice of blocks and -1 is needed to mean "as in the
        // header".
        int blockFlags = -1; // the flags that choose the blocks signed, if not the header's
    } cases[] = {
        {"SHA-256 block", "Production", 0x03, "key", EFI_SUCCESS},
        {"SHA-1 and SHA-256 blocks", "Production", 0x02, "key", EFI_SUCCESS},
        {"SHA-1 block", "Production", 0x00, "key", EFI_SUCCESS},
        {"another key", "Production", 0x03, "other", EFI_SECURITY_VIOLATION},
        {"SHA-256 required, a SHA-1 block", "Production", 0x03, "key", EFI_SECURITY_VIOLATION, 0x00},
        {"unsigned in development", "Development", 0x01, "", EFI_SUCCESS},
        {"signed in development: blocks ignored", "Development", 0x03, "other", EFI_SUCCESS},
    };
    for (const auto &c : cases) {
        sink = Sink();
        sink.mode(c.mode);
        std::string bundle = bm::build(sample(c.flags)), error;
        if (!c.signKey.empty()) {
            // In the row with blockFlags 0x00 the header announces SHA-256 (0x03) but the bundle
            // gets a SHA-1 block, correctly signed; it must still be refused.
            uint8_t blocks = c.blockFlags < 0 ? c.flags : (uint8_t)c.blockFlags;
            ASSERT_TRUE(bm::sign(&bundle, blocks, keys->file(c.signKey + ".pem"), &error)) << error;
        }
        EXPECT_EQ(c.status, parse(bundle)) << c.what;
    }
}

// Characters that are not digits are skipped wherever they stand: "0x0100" leaves 0, 0, 1, 0, 0
// and gives 100, and six blanks give 0. Range is not checked here, so 1015 comes back as it is.
TEST_F(ParserTest, FingerprintLengthCountsDigitsOnly)
{
    struct Case {
        const char *chars;
        UINT32 length;
    } cases[] = {{"001014", 1014}, {"001015", 1015}, {" 1200 ", 1200},
                 {"  1014", 1014}, {"0x0100", 100},  {"      ", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(c.length, FingerprintLength(reinterpret_cast<const UINT8 *>(c.chars))) << c.chars;
}

// A block's declared length: 69 to 1014 bytes on its digits alone.
TEST_F(ParserTest, BlockLengthBounds)
{
    struct Case {
        const char *digits;
        EFI_STATUS status;
    } cases[] = {
        {"001015", EFI_SECURITY_VIOLATION}, {" 1200 ", EFI_SECURITY_VIOLATION}, {"000068", EFI_SECURITY_VIOLATION}};
    std::string body = bm::build(sample(0x03)), error;
    std::string signedBundle = body;
    ASSERT_TRUE(bm::sign(&signedBundle, 0x03, key(), &error)) << error;
    for (const auto &c : cases) {
        sink = Sink();
        sink.mode("Production");
        std::string b = signedBundle;
        // The length field is the last 6 of the 69 head bytes, at offset 63 from the end of the
        // paks. Changing it leaves the signed bytes untouched, as the digest stops before the
        // block.
        memcpy(&b[body.size() + FP_HEAD_TEXT_SIZE], c.digits, 6);
        EXPECT_EQ(c.status, parse(b)) << c.digits;
    }
    // a block padded to 1014 bytes is accepted
    sink = Sink();
    sink.mode("Production");
    std::string sig;
    ASSERT_TRUE(bm::opensslSign(body, key(), "sha256", &sig, &error));
    std::string block = bm::fingerprintBlock("sha256", sig);
    size_t pad = FP_BLOCK_MAX - block.size();
    std::string tail = block.substr(FP_HEAD_SIZE);
    // The blanks go in right after the length field: 69 head bytes, the padding and the old tail
    // add up to exactly 1014.
    block = std::string(FP_HEAD_TEXT) + "001014" + std::string(pad, ' ') + tail;
    ASSERT_EQ(FP_BLOCK_MAX, block.size());
    EXPECT_EQ(EFI_SUCCESS, parse(body + block));
}

TEST_F(ParserTest, ChunkEdges)
{
    sink.mode("Development");
    bm::Recipe s;
    // The highest pak count allowed, so the pak table has its greatest length.
    for (int i = 0; i < (int)BUNDLE_MAX_PAKS; ++i)
        s.paks.push_back({"G", "P" + std::to_string(i), "1", {{"f", std::string(10, (char)i)}}});
    std::string bundle = bm::build(s);
    // the first chunk of 4096 bytes holds the header and all 109 entries: nothing of a pak is read
    ASSERT_EQ(EFI_SUCCESS, parse(bundle, {BUNDLE_FIRST_BLOCK, 1}));
    EXPECT_EQ(BUNDLE_MAX_PAKS, sink.paks.size());
    // bytes after the expected end are discarded and said so
    sink = Sink();
    sink.mode("Development");
    // Passed as a single chunk, so the 5,000 surplus bytes arrive together with the last expected
    // ones.
    EXPECT_EQ(EFI_SUCCESS, parse(bundle + std::string(5000, 'z')));
    EXPECT_TRUE(said("Truncating packet"));
    EXPECT_EQ(Discard, p.State);
    bm::Recipe small;
    small.paks = {{"G", "P", "1", {{"f", "x"}}}};
    // a first chunk shorter than the header and its table is an invalid header
    for (size_t n : {size_t(0), size_t(100), size_t(BUNDLE_HEADER_SIZE + 15)}) {
        sink = Sink();
        sink.mode("Development");
        std::string b = bm::build(small);
        EXPECT_EQ(EFI_UNSUPPORTED, parse(b, {n})) << n;
        EXPECT_TRUE(said("Invalid header!")) << n;
    }
}

// The product id in the bundle is compared with the board's ProductFamily. 000000-0000 on either
// side matches anything, and so does a missing variable while streaming; a null line means that no
// status text is checked.
TEST_F(ParserTest, ProductComparison)
{
    struct Case {
        const char *what;
        std::string product;
        const char *family; // nullptr: no variable
        EFI_STATUS status;
        const char *line;
    } cases[] = {
        {"any product", "000000-0000", "6D6670-0005", EFI_SUCCESS, "Header ID found"},
        {"the board's product", "6D6670-0005", "6D6670-0005", EFI_SUCCESS, nullptr},
        {"lower-case family", "6D6670-0005", "6d6670-0005", EFI_SUCCESS, nullptr},
        {"another product", "1A2B3C-0001", "6D6670-0005", EFI_UNSUPPORTED, "Invalid Product!"},
        {"no family variable: any", "1A2B3C-0001", nullptr, EFI_SUCCESS, nullptr},
        {"family 000000-0000: any", "1A2B3C-0001", "000000-0000", EFI_SUCCESS, "NVRAM ID found"},
    };
    for (const auto &c : cases) {
        sink = Sink();
        sink.mode("Development");
        if (c.family)
            sink.vars[std::to_string(PvProductIdentityVendor) + "/ProductFamily"] = c.family;
        bm::Recipe s;
        s.productId = c.product;
        s.paks = {{"G", "P", "1", {{"f", "x"}}}};
        EXPECT_EQ(c.status, parse(bm::build(s))) << c.what;
        if (c.line) {
            EXPECT_TRUE(said(c.line)) << c.what;
        }
    }
    // a header written in lower case passes the comparison but fails its CRC, which covers the
    // upper-cased text
    sink = Sink();
    sink.mode("Development");
    sink.vars[std::to_string(PvProductIdentityVendor) + "/ProductFamily"] = "6D6670-0005";
    bm::Recipe s;
    s.productId = "6d6670-0005";
    s.paks = {{"G", "P", "1", {{"f", "x"}}}};
    EXPECT_EQ(EFI_UNSUPPORTED, parse(bm::build(s)));
    EXPECT_TRUE(said("Invalid Header"));
    // the check of a file about to be installed needs the board's family
    sink = Sink();
    s.productId = "1A2B3C-0001";
    std::string b = bm::build(s);
    PARSER_ENV e = sink.env(modulus);
    // The same product passes the stream parser without a family in the table above, but here the
    // variable is mandatory.
    EXPECT_EQ(EFI_UNSUPPORTED, ParserCheckHeader(&e, b.data(), b.size())) << "no family: an empty text";
    sink.vars[std::to_string(PvProductIdentityVendor) + "/ProductFamily"] = "1A2B3C-0001";
    EXPECT_EQ(EFI_SUCCESS, ParserCheckHeader(&e, b.data(), b.size()));
    EXPECT_TRUE(sink.lines.empty()) << "no status lines";
}

} // namespace
