#include "BundleMaker.h"

#include "BundleParser.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cctype>

namespace bundlemaker {

namespace {

void putName(char *field, const std::string &s) { strncpy(field, s.c_str(), PAK_NAME_SIZE - 1); }

std::string pakBytes(const Pak &p)
{
    std::vector<PakFileEntry> table(p.files.size());
    uint32_t hs = p.headerSize < PAK_HEADER_MIN_SIZE ? PAK_HEADER_MIN_SIZE : p.headerSize;
    std::string hdr(hs, '\0');
    PakHeader h;
    memset(&h, 0, sizeof h);
    h.Magic = PAK_MAGIC;
    h.Version = PAK_VERSION;
    h.HeaderSize = hs;
    h.FileCount = (uint32_t)p.files.size();
    h.Revision[0] = p.revision[0];
    h.Revision[1] = p.revision[1];
    putName(h.Datecode, p.datecode);
    putName(h.GroupName, p.group);
    putName(h.PakName, p.pak);
    h.InstallerGuid = p.installer;
    uint64_t offset = hs + table.size() * sizeof(PakFileEntry);
    for (size_t i = 0; i < p.files.size(); ++i) {
        memset(&table[i], 0, sizeof table[i]);
        strncpy(table[i].FileName, p.files[i].name.c_str(), sizeof table[i].FileName - 1);
        table[i].DataOffset = offset;
        table[i].DataSize = p.files[i].data.size();
        table[i].DataCrc32 = BundleCrc32Update(0, p.files[i].data.data(), p.files[i].data.size());
        offset += p.files[i].data.size();
    }
    memcpy(&hdr[0], &h, sizeof h);
    PakHeader *ph = reinterpret_cast<PakHeader *>(&hdr[0]);
    ph->FileTableCrc32 = BundleCrc32Update(0, table.data(), table.size() * sizeof(PakFileEntry));
    ph->HdrCrc32 = 0;
    ph->HdrCrc32 = BundleHeaderCrcOf(hdr.data(), hs, offsetof(PakHeader, HdrCrc32));
    std::string out = hdr;
    out.append(reinterpret_cast<const char *>(table.data()), table.size() * sizeof(PakFileEntry));
    for (const File &f : p.files)
        out += f.data;
    return out;
}

} // namespace

Layout layout(const Recipe &recipe)
{
    Layout l;
    uint64_t at = BUNDLE_HEADER_SIZE + recipe.paks.size() * BUNDLE_PAK_ENTRY_SIZE;
    for (const Pak &p : recipe.paks) {
        at += p.gapBefore;
        l.pakOffset.push_back(at);
        uint32_t hs = p.headerSize < PAK_HEADER_MIN_SIZE ? PAK_HEADER_MIN_SIZE : p.headerSize;
        uint64_t f = at + hs + p.files.size() * PAK_FILE_ENTRY_SIZE;
        std::vector<uint64_t> files;
        for (const File &file : p.files) {
            files.push_back(f);
            f += file.data.size();
        }
        l.fileOffset.push_back(files);
        l.pakLength.push_back(f - at);
        at = f;
    }
    return l;
}

std::string build(const Recipe &recipe)
{
    Layout l = layout(recipe);
    std::vector<BundlePakEntry> table(recipe.paks.size());
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = {l.pakOffset[i], l.pakLength[i]};
    BundleHeader h;
    memset(&h, 0, sizeof h);
    h.Magic = BUNDLE_MAGIC;
    h.Version = BUNDLE_VERSION;
    h.HeaderSize = BUNDLE_HEADER_SIZE;
    h.PakCount = (uint32_t)recipe.paks.size();
    h.BundleType = recipe.type;
    h.FingerprintFlags = recipe.fingerprintFlags;
    strncpy(h.ProductId, recipe.productId.c_str(), 255);
    BundleHeaderSeal(&h, table.data());
    std::string out(reinterpret_cast<const char *>(&h), sizeof h);
    out.append(reinterpret_cast<const char *>(table.data()), table.size() * sizeof(BundlePakEntry));
    for (size_t i = 0; i < recipe.paks.size(); ++i) {
        out.append(recipe.paks[i].gapBefore, '\0');
        out += pakBytes(recipe.paks[i]);
    }
    return out;
}

std::string base64(const std::string &bytes)
{
    static const char *a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v = (uint8_t)bytes[i] << 16 | (uint8_t)bytes[i + 1] << 8 | (uint8_t)bytes[i + 2];
        out += a[v >> 18];
        out += a[(v >> 12) & 63];
        out += a[(v >> 6) & 63];
        out += a[v & 63];
    }
    if (i + 1 == bytes.size()) {
        uint32_t v = (uint8_t)bytes[i] << 16;
        out += a[v >> 18];
        out += a[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        uint32_t v = (uint8_t)bytes[i] << 16 | (uint8_t)bytes[i + 1] << 8;
        out += a[v >> 18];
        out += a[(v >> 12) & 63];
        out += a[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string fingerprintBlock(const std::string &hash, const std::string &signature)
{
    // the signature runs up to the block's second "Fingerprint Length: "
    std::string body = "\nHash: " + hash + "\nSignature: " + base64(signature) + "\nFingerprint Length: ";
    const std::string end = "\n--=</End QV Signed File Fingerprint\\>=--\n";
    size_t total = FP_HEAD_TEXT_SIZE + 6 + body.size() + 6 + end.size();
    char len[16];
    snprintf(len, sizeof len, "%06zu", total);
    return std::string(FP_HEAD_TEXT) + len + body + len + end;
}

bool opensslSign(const std::string &data, const std::string &keyPem, const std::string &hash, std::string *signature,
                 std::string *error)
{
    char in[] = "/tmp/mkbundle-XXXXXX";
    int fd = mkstemp(in);
    if (fd < 0) {
        *error = "cannot make a temporary file";
        return false;
    }
    size_t at = 0;
    while (at < data.size()) {
        ssize_t n = write(fd, data.data() + at, data.size() - at);
        if (n <= 0)
            break;
        at += (size_t)n;
    }
    close(fd);
    if (at != data.size()) {
        unlink(in);
        *error = "cannot write the temporary file";
        return false;
    }
    auto quote = [](const std::string &s) {
        std::string q = "'";
        for (char c : s)
            q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    };
    std::string cmd = "openssl dgst -" + hash + " -sign " + quote(keyPem) + " -binary " + quote(in) + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    if (p) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
    }
    int rc = p ? pclose(p) : -1;
    unlink(in);
    if (rc != 0) {
        *error = "openssl dgst -sign failed: " + out;
        return false;
    }
    *signature = out;
    return true;
}

namespace {
std::string shell(const std::string &cmd, int *rc)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
    }
    *rc = p ? pclose(p) : -1;
    return out;
}
} // namespace

bool makeKey(const std::string &pemPath)
{
    int rc = 0;
    shell("openssl genrsa -out '" + pemPath + "' 2048 2>/dev/null", &rc);
    return rc == 0;
}

std::string modulusBase64(const std::string &pemPath)
{
    int rc = 0;
    std::string out = shell("openssl rsa -in '" + pemPath + "' -noout -modulus 2>/dev/null", &rc);
    size_t eq = out.find('=');
    if (rc != 0 || eq == std::string::npos)
        return "";
    std::string hex = out.substr(eq + 1), bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        if (!isxdigit((unsigned char)hex[i]) || !isxdigit((unsigned char)hex[i + 1]))
            break;
        bytes += (char)strtoul(hex.substr(i, 2).c_str(), nullptr, 16);
    }
    return base64(bytes);
}

bool sign(std::string *body, uint8_t flags, const std::string &keyPem, std::string *error)
{
    BOOLEAN sha1 = FALSE, sha256 = FALSE;
    BundleFingerprintBlocks(flags, &sha1, &sha256);
    std::string blocks;
    for (const char *hash : {"sha1", "sha256"}) {
        if ((hash[3] == '1' && !sha1) || (hash[3] == '2' && !sha256))
            continue;
        std::string sig;
        if (!opensslSign(*body, keyPem, hash, &sig, error))
            return false;
        blocks += fingerprintBlock(hash, sig);
    }
    *body += blocks;
    return true;
}

} // namespace bundlemaker
