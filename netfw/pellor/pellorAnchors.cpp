// The cloud's trust anchors, read at the manager's set-up from the PEM files the card was given
// and stored in DER form in the certificate keys.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "dmKeys60.h"
#include "dmLib.h"
#include "pellorKeys.h"
#include "pellorLib.h"
#include "pellorLog.h"
#include "pellorMgr.h"
#include "secCert.h"

namespace {

constexpr LmSource kLog = PELLOR_LOG_SOURCE("PellorMgr");

// The files' names (plain arrays: set before the card's constructors run).
char g_productionFile[1024];
char g_testStackFile[1024];
bool g_nameTooLong;

// A PEM file of at most 1 MiB, whole; false when it cannot be read.
bool readFile(const char *path, std::string *out)
{
    FILE *f = fopen(path, "rb");
    if (f == nullptr)
        return false;
    char block[4096];
    size_t n;
    bool ok = true;
    while ((n = fread(block, 1, sizeof block, f)) > 0) {
        if (out->size() + n > (1u << 20)) {
            ok = false;
            break;
        }
        out->append(block, n);
    }
    ok = ok && ferror(f) == 0;
    fclose(f);
    return ok;
}

// The text's PEM blocks ("-----BEGIN" to the end of its "-----END" line), in order.
std::vector<std::string> pemBlocks(const std::string &text)
{
    std::vector<std::string> blocks;
    size_t at = 0;
    while ((at = text.find("-----BEGIN", at)) != std::string::npos) {
        size_t end = text.find("-----END", at);
        if (end == std::string::npos) {
            blocks.push_back(text.substr(at)); // cut short: its conversion fails
            break;
        }
        size_t eol = text.find('\n', end);
        eol = eol == std::string::npos ? text.size() : eol + 1;
        blocks.push_back(text.substr(at, eol - at));
        at = eol;
    }
    return blocks;
}

// One PEM block converted into the key's buffer; its DER length, or -1.
int convert(const std::string &pem, std::vector<unsigned char> *buffer)
{
    buffer->assign(PELLOR_CACERT_SIZE, 0);
    if (pem.size() >= PELLOR_CACERT_SIZE)
        return -1;
    memcpy(buffer->data(), pem.data(), pem.size());
    return secUtils_convertPEMToASN1(buffer->data(), (int)pem.size());
}

// The named file's blocks: 1, 0 when no file is named, -1 when it cannot be read (each logged).
int blocksOf(const char *path, const char *what, std::vector<std::string> *blocks)
{
    if (path[0] == 0) {
        lmcReport(&kLog, LM_LEVEL_INFO, __LINE__, "%s : no %s trust anchors given, none stored", "initPellorManager",
                  what);
        return 0;
    }
    std::string text;
    if (!readFile(path, &text)) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s : cannot read the %s trust anchors", "initPellorManager", what);
        return -1;
    }
    *blocks = pemBlocks(text);
    return 1;
}

int storeProduction(void)
{
    std::vector<std::string> blocks;
    int given = blocksOf(g_productionFile, "cloud", &blocks);
    if (given <= 0)
        return given;
    if (blocks.empty()) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s : secUtils_convertPEMToASN1 failed index %d",
                  "initPellorManager", 0);
        return -1;
    }
    if (blocks.size() > PELLOR_CACERT_COUNT) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s : %u trust anchors given, the first %u stored",
                  "initPellorManager", (unsigned)blocks.size(), PELLOR_CACERT_COUNT);
        blocks.resize(PELLOR_CACERT_COUNT);
    }
    std::vector<unsigned char> der;
    uint32_t stored = 0;
    for (size_t i = 0; i < blocks.size(); i++) {
        if (convert(blocks[i], &der) <= 0) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s : secUtils_convertPEMToASN1 failed index %d",
                      "initPellorManager", (int)i);
            return -1;
        }
        if (dmSetStruct(cKeyPellorCACert, der.data(), PELLOR_CACERT_SIZE, (uint32_t)i) != 0) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s : Failed to set cKeyPellorCACert index %d",
                      "initPellorManager", (int)i);
            return -1;
        }
        stored++;
    }
    if (dmSetUint32(cKeyPellorCACertCnt, stored, 0) != 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s : Failed to set cKeyPellorCACertCnt", "initPellorManager");
        return -1;
    }
    return 0;
}

int storeTestStack(void)
{
    std::vector<std::string> blocks;
    int given = blocksOf(g_testStackFile, "test-stack", &blocks);
    if (given <= 0)
        return given;
    std::vector<unsigned char> der;
    if (blocks.empty() || convert(blocks[0], &der) <= 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s : secUtils_convertPEMToASN1 failed", "initPellorManager");
        return -1;
    }
    if (dmSetStruct(cKeyPellorCACertTestStack, der.data(), PELLOR_CACERT_SIZE, 0) != 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s : Failed to set cKeyPellorCACertTestStack", "initPellorManager");
        return -1;
    }
    return 0;
}

} // namespace

void pellorTrustAnchorFiles(const char *production, const char *testStack)
{
    // A name that does not fit is kept as none, and the set-up then fails.
    auto keep = [](char *to, size_t size, const char *from) {
        size_t n = from != nullptr ? strlen(from) : 0;
        to[0] = 0;
        if (n >= size)
            return false;
        if (n > 0)
            memcpy(to, from, n + 1);
        return true;
    };
    bool productionFits = keep(g_productionFile, sizeof g_productionFile, production);
    bool testStackFits = keep(g_testStackFile, sizeof g_testStackFile, testStack);
    g_nameTooLong = !productionFits || !testStackFits;
}

int pellorStoreTrustAnchors(void)
{
    if (g_nameTooLong) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s : a trust anchors file name is too long", "initPellorManager");
        return -1;
    }
    return storeProduction() != 0 || storeTestStack() != 0 ? -1 : 0;
}
