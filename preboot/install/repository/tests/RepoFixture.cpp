/*
 * Puts a disk image under the simulated firmware and plays the receiving side of an install on it.
 * receive() fills a bundle header, opens the repository, lets writePak() lay each pak out below
 * "Temp" and register it, then stages and closes. Every context made on the way stays in one list
 * that the fixture owns, so dropContexts() can close and free them while the core still runs.
 */
#include "RepoFixture.h"

#include <string.h>

namespace pbtest {

void RepoTest::SetUp()
{
    UefiTest::SetUp();
    EFI_STATUS entry = EFI_NOT_STARTED;
    ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(PARTITIONER_MODULE, TRUE, nullptr, &entry));
    ASSERT_EQ(EFI_SUCCESS, entry);
    ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(FAT32_MODULE, TRUE, nullptr, &entry));
    ASSERT_EQ(EFI_SUCCESS, entry);
}

// A context that receive() has closed is closed here a second time, so RepoClose has to accept a
// repeated call.
void RepoTest::dropContexts()
{
    for (INSTALL_CONTEXT *c : contexts) {
        RepoClose(c);
        RepoFreeLists(c);
        delete c;
    }
    contexts.clear();
}

void RepoTest::TearDown()
{
    dropContexts();
    UefiTest::TearDown();
}

void RepoTest::newDisk(unsigned long long bytes)
{
    img = makeImage(tmp, "disk", bytes);
    disk = attach(img);
}

// The zeroed context starts with null pointers and MayInitializeDisk off; a test opts in to what
// it needs. The fixture deletes it, not the caller.
INSTALL_CONTEXT *RepoTest::context()
{
    auto *c = new INSTALL_CONTEXT;
    memset(c, 0, sizeof *c);
    c->Disk = disk;
    contexts.push_back(c);
    return c;
}

// Each 4096-byte block starts with its own number, so swapped or lost blocks show up: byte 8192
// holds 2. The number wraps after 256 blocks, which is 1 MiB.
std::string bigData(size_t bytes, char fill)
{
    std::string s(bytes, fill);
    for (size_t i = 0; i < bytes; i += 4096)
        s[i] = (char)(i / 4096);
    return s;
}

// An existing directory is opened, a new one created, so two paks of one group share the group's
// directory.
static EFI_STATUS openDir(EFI_FILE_PROTOCOL *d, const std::string &name, EFI_FILE_PROTOCOL **out)
{
    std::u16string n = u16(name);
    return d->Open(d, out, const_cast<CHAR16 *>(n.c_str()),
                   EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, EFI_FILE_DIRECTORY);
}

EFI_STATUS RepoTest::writePak(INSTALL_CONTEXT *c, const TestPak &p)
{
    EFI_FILE_PROTOCOL *g = nullptr, *pk = nullptr, *d = nullptr;
    EFI_STATUS s = openDir(c->TempDir, p.group, &g);
    if (EFI_ERROR(s))
        return s;
    s = openDir(g, p.pak, &pk);
    g->Close(g);
    if (EFI_ERROR(s))
        return s;
    s = openDir(pk, p.datecode, &d);
    pk->Close(pk);
    if (EFI_ERROR(s))
        return s;
    PakHeader h;
    memset(&h, 0, sizeof h);
    h.Magic = PAK_MAGIC;
    h.Version = PAK_VERSION;
    h.HeaderSize = sizeof h;
    h.FileCount = (UINT32)p.files.size();
    strncpy(h.Datecode, p.datecode.c_str(), sizeof h.Datecode - 1);
    strncpy(h.GroupName, p.group.c_str(), sizeof h.GroupName - 1);
    strncpy(h.PakName, p.pak.c_str(), sizeof h.PakName - 1);
    EFI_GUID dispatcher = DISPATCHER_PAK_GUID;
    if (p.dispatcher)
        h.InstallerGuid = dispatcher;
    std::vector<PakFileEntry> table(p.files.size());
    // Offsets count as if header, table and data followed one another in one stream, though each
    // file is written separately below. With files of 1000 and 0 bytes the second offset is 1000
    // above the first.
    UINT64 offset = sizeof h + table.size() * sizeof(PakFileEntry);
    for (size_t i = 0; i < p.files.size(); ++i) {
        memset(&table[i], 0, sizeof table[i]);
        strncpy(table[i].FileName, p.files[i].name.c_str(), sizeof table[i].FileName - 1);
        table[i].DataOffset = offset;
        table[i].DataSize = p.files[i].data.size();
        table[i].DataCrc32 = BundleCrc32Update(0, p.files[i].data.data(), p.files[i].data.size());
        offset += p.files[i].data.size();
    }
    // The seal takes both header and table, so both must be filled by now.
    PakHeaderSeal(&h, table.data());
    std::string hdr(reinterpret_cast<char *>(&h), sizeof h);
    hdr.append(reinterpret_cast<char *>(table.data()), table.size() * sizeof(PakFileEntry));
    s = putFile(d, "pak.hdr", hdr);
    for (size_t i = 0; !EFI_ERROR(s) && i < p.files.size(); ++i)
        s = putFile(d, p.files[i].name, p.files[i].data);
    d->Close(d);
    if (EFI_ERROR(s))
        return s;
    std::string path = p.group + "\\" + p.pak + "\\" + p.datecode;
    // The first dispatcher pak sets the path, for example "Temp\Sys\Dispatch\d1"; later ones leave
    // it alone.
    if (p.dispatcher && !c->DispatcherPath) {
        std::string dp = "Temp\\" + path;
        c->DispatcherPath = static_cast<CHAR8 *>(PbAlloc(dp.size() + 1));
        memcpy(c->DispatcherPath, dp.c_str(), dp.size() + 1);
    }
    return RepoRegisterPackage(c, path.c_str());
}

EFI_STATUS RepoTest::receive(const std::vector<TestPak> &paks, UINT8 bundleType, const std::string &productId,
                             UINT64 bytesNeeded, bool stage)
{
    INSTALL_CONTEXT *c = context();
    memset(&c->Header, 0, sizeof c->Header);
    c->Header.Magic = BUNDLE_MAGIC;
    c->Header.Version = BUNDLE_VERSION;
    c->Header.HeaderSize = BUNDLE_HEADER_SIZE;
    c->Header.PakCount = (UINT32)paks.size();
    c->Header.BundleType = bundleType;
    strncpy(c->Header.ProductId, productId.c_str(), sizeof c->Header.ProductId - 1);
    BundleHeaderSeal(&c->Header, nullptr);
    EFI_STATUS s = RepoOpen(c, bytesNeeded);
    for (size_t i = 0; !EFI_ERROR(s) && i < paks.size(); ++i)
        s = writePak(c, paks[i]);
    // The copy reads from "Temp", so it has to run before RepoStage moves the paks away.
    if (!EFI_ERROR(s) && c->DispatcherPath)
        RepoCopyDispatcher(c);
    if (!EFI_ERROR(s) && stage)
        s = RepoStage(c);
    // The close also runs after a failure, and its own status counts only when nothing failed
    // earlier.
    EFI_STATUS closed = RepoClose(c);
    if (!EFI_ERROR(s))
        s = closed;
    return s;
}

EFI_FILE_PROTOCOL *RepoTest::repoRoot()
{
    EFI_FILE_PROTOCOL *root = nullptr;
    if (EFI_ERROR(RepoFindVolume(disk, &root, nullptr, nullptr)))
        return nullptr;
    return root;
}

} // namespace pbtest
