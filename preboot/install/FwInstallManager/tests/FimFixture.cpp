#include "FimFixture.h"

#include <string.h>

#include "PvAccess.h"
#include "Repository.h"

namespace pbtest {

void FimTest::SetUp()
{
    UefiTest::SetUp();
    EFI_STATUS entry = EFI_NOT_STARTED;
    ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(PARTITIONER_MODULE, TRUE, nullptr, &entry));
    ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(FAT32_MODULE, TRUE, nullptr, &entry));
    ASSERT_EQ(EFI_SUCCESS, FimRingInstall(UefiSimCoreImage()));
    thumbImg = makeImage(tmp, "thumb.img", 64ull << 20);
    int st = 0;
    std::string out = run("mkfs.fat -F 32 " + quote(thumbImg), &st);
    ASSERT_EQ(0, st) << out;
    attach(thumbImg);
    std::vector<EFI_HANDLE> v = volumes();
    ASSERT_EQ(1u, v.size());
    thumbVolume = v[0];
    img = makeImage(tmp, "disk.img", 1ull << 30);
    disk = attach(img);
}

void FimTest::mode(const char *value)
{
    EFI_GUID g;
    PvVendorGuid(PvExecutionModeVendor, &g);
    gRT->SetVariable(const_cast<CHAR16 *>(u"ExecutionMode"), &g, 0, 0, nullptr);
    if (value) {
        ASSERT_EQ(EFI_SUCCESS, gRT->SetVariable(const_cast<CHAR16 *>(u"ExecutionMode"), &g, 7, strlen(value),
                                                const_cast<char *>(value)));
    }
}

void FimTest::setVar(const char16_t *name, PV_VENDOR vendor, const std::string &value)
{
    EFI_GUID g;
    PvVendorGuid(vendor, &g);
    gRT->SetVariable(const_cast<CHAR16 *>(name), &g, 0, 0, nullptr);
    if (!value.empty()) {
        ASSERT_EQ(EFI_SUCCESS,
                  gRT->SetVariable(const_cast<CHAR16 *>(name), &g, 7, value.size(), const_cast<char *>(value.data())));
    }
}

static EFI_FILE_PROTOCOL *putBundle(EFI_HANDLE volume, const std::string &bundle)
{
    EFI_FILE_PROTOCOL *root = openRoot(volume), *f = nullptr;
    if (!root)
        return nullptr;
    if (!EFI_ERROR(
            root->Open(root, &f, const_cast<CHAR16 *>(u"bundle.bin"), EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0)))
        f->Delete(f);
    f = nullptr;
    if (EFI_ERROR(putFile(root, "bundle.bin", bundle)) ||
        EFI_ERROR(root->Open(root, &f, const_cast<CHAR16 *>(u"bundle.bin"), EFI_FILE_MODE_READ, 0)))
        f = nullptr;
    root->Close(root);
    return f;
}

EFI_STATUS FimTest::install(const std::string &bundle)
{
    EFI_FILE_PROTOCOL *f = putBundle(thumbVolume, bundle);
    if (!f)
        return EFI_DEVICE_ERROR;
    EFI_STATUS s = FimProcess(nullptr, disk, FIM_SOURCE_FILE, &f);
    f->Close(f);
    return s;
}

EFI_STATUS FimTest::checkFile(const std::string &bundle, UINT64 *positionAfter)
{
    EFI_FILE_PROTOCOL *f = putBundle(thumbVolume, bundle);
    if (!f)
        return EFI_DEVICE_ERROR;
    EFI_STATUS s = FimCheckBundleFile(nullptr, FIM_SOURCE_FILE, &f);
    if (positionAfter)
        f->GetPosition(f, positionAfter);
    f->Close(f);
    return s;
}

static bool isDirectory(EFI_FILE_PROTOCOL *root, const std::string &path)
{
    std::u16string w = u16(path);
    for (auto &c : w)
        if (c == u'/')
            c = u'\\';
    EFI_FILE_PROTOCOL *d = nullptr;
    if (EFI_ERROR(root->Open(root, &d, const_cast<CHAR16 *>(w.c_str()), EFI_FILE_MODE_READ, 0)))
        return false;
    alignas(8) UINT8 buf[1024];
    UINTN size = sizeof buf;
    EFI_GUID fi = EFI_FILE_INFO_ID;
    bool dir = !EFI_ERROR(d->GetInfo(d, &fi, &size, buf)) &&
               (reinterpret_cast<EFI_FILE_INFO *>(buf)->Attribute & EFI_FILE_DIRECTORY) != 0;
    d->Close(d);
    return dir;
}

static void walk(EFI_FILE_PROTOCOL *root, const std::string &dir, std::map<std::string, std::string> *out)
{
    for (const std::string &n : listDir(root, dir)) {
        std::string path = dir + "/" + n;
        if (path == "Repository/Download.st")
            continue;
        if (isDirectory(root, path)) {
            (*out)[path + "/"] = "dir";
            walk(root, path, out);
            continue;
        }
        std::string data;
        getFile(root, path, &data);
        (*out)[path] =
            std::to_string(data.size()) + ":" + std::to_string(BundleCrc32Update(0, data.data(), (UINTN)data.size()));
    }
}

std::map<std::string, std::string> FimTest::snapshot()
{
    std::map<std::string, std::string> out;
    EFI_FILE_PROTOCOL *root = nullptr;
    if (EFI_ERROR(RepoFindVolume(disk, &root, nullptr, nullptr)))
        return out;
    walk(root, "Repository", &out);
    root->Close(root);
    return out;
}

bool FimTest::repoHas(const std::string &path)
{
    EFI_FILE_PROTOCOL *root = nullptr;
    if (EFI_ERROR(RepoFindVolume(disk, &root, nullptr, nullptr)))
        return false;
    bool e = exists(root, path);
    root->Close(root);
    return e;
}

std::string FimTest::repoFile(const std::string &path)
{
    EFI_FILE_PROTOCOL *root = nullptr;
    std::string data;
    if (EFI_ERROR(RepoFindVolume(disk, &root, nullptr, nullptr)))
        return data;
    getFile(root, path, &data);
    root->Close(root);
    return data;
}

std::vector<UINT32> FimTest::checkpoints()
{
    std::vector<UINT32> out;
    FIM_RING *r = FimRing();
    for (UINT32 i = 0; r && i < r->Next; ++i)
        if (r->Entries[i].Code)
            out.push_back(r->Entries[i].Code);
    return out;
}

std::string FimTest::sign(std::string body, uint8_t flags, const std::string &key)
{
    std::string error;
    EXPECT_TRUE(bundlemaker::sign(&body, flags, key, &error)) << error;
    return body;
}

} // namespace pbtest
