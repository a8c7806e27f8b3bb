/*
 * Gives the preboot module tests their scratch files, host commands and access to the simulated
 * firmware. The fixture starts a core for each test and hands its system table to the preboot
 * library. The file helpers work through directory handles, so a test first finds a volume, opens
 * its root and passes that root on. Host-side helpers abort the process when setup is impossible,
 * while firmware-side helpers report a status, null or an empty result for the test to judge.
 */
#include "PbTestEnv.h"

#include "UefiDataHub.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace pbtest {

static EFI_GUID kSfs = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
static EFI_GUID kFileInfo = EFI_FILE_INFO_ID;

// mkdtemp overwrites the six X characters in place, so the template is copied into a writable
// buffer with its own terminating zero. An empty TMPDIR counts as unset.
TempDir::TempDir()
{
    const char *base = getenv("TMPDIR");
    std::string t = std::string(base && *base ? base : "/tmp") + "/preboot-XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
        abort();
    path_ = buf.data();
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// ftruncate sets the length without writing data, so the image reads as zeros. An older file of
// the same name is emptied first.
std::string makeImage(const TempDir &dir, const std::string &name, unsigned long long bytes)
{
    std::string p = dir.file(name);
    int fd = open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, (off_t)bytes) != 0)
        abort();
    close(fd);
    return p;
}

// Single quotes stop the shell from expanding anything. A quote inside closes the string, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'.
std::string quote(const std::string &s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string run(const std::string &command, int *status)
{
    std::string out;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    // The pipe is drained to its end before pclose, so a command with much output cannot block on
    // a full pipe while it is being waited for.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int st = pclose(p);
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// All or nothing: a failed open or a read shorter than size gives an empty vector.
std::vector<unsigned char> readFile(const std::string &path, unsigned long long offset, size_t size)
{
    std::vector<unsigned char> v(size);
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0 || pread(fd, v.data(), size, (off_t)offset) != (ssize_t)size)
        v.clear();
    if (fd >= 0)
        close(fd);
    return v;
}

// The file must already exist, and bytes outside the written range keep their values.
void writeFile(const std::string &path, unsigned long long offset, const std::vector<unsigned char> &data)
{
    int fd = open(path.c_str(), O_RDWR);
    if (fd < 0 || pwrite(fd, data.data(), data.size(), (off_t)offset) != (ssize_t)data.size())
        abort();
    close(fd);
}

// Widens byte by byte without decoding UTF-8, so only ASCII text converts correctly.
std::u16string u16(const std::string &s) { return std::u16string(s.begin(), s.end()); }

std::vector<std::string> debugLines()
{
    static EFI_SYSTEM_TABLE *seenTable = nullptr;
    static EFI_DATA_HUB_PROTOCOL *hub = nullptr;
    // The hub is looked up again when the system table changes or no hub was found yet. Otherwise
    // the kept pointer is used and the boot services are not called.
    if (seenTable != gST || !hub) {
        EFI_GUID g = EFI_DATA_HUB_PROTOCOL_GUID;
        hub = nullptr;
        if (gBS)
            gBS->LocateProtocol(&g, nullptr, (VOID **)&hub);
        seenTable = gST;
    }
    std::vector<std::string> lines;
    if (!hub)
        return lines;
    EFI_GUID debugGuid = STATUS_CODE_DEBUG_DATA_GUID;
    UINT64 count = 0;
    EFI_DATA_RECORD_HEADER *r = nullptr;
    // A count of 0 asks for the first record. Each call replaces it with the number of the next
    // one, or 0 after the last, and continue still goes through that check.
    do {
        if (EFI_ERROR(hub->GetNextRecord(hub, &count, nullptr, &r)))
            break;
        size_t head = r->HeaderSize + sizeof(DATA_HUB_STATUS_CODE_DATA_RECORD);
        if (r->RecordSize < head || r->DataRecordClass != EFI_DATA_RECORD_CLASS_DEBUG)
            continue;
        auto *rec =
            reinterpret_cast<const DATA_HUB_STATUS_CODE_DATA_RECORD *>(reinterpret_cast<UINT8 *>(r) + r->HeaderSize);
        if (!PbGuidEq(&rec->DataType, &debugGuid))
            continue;
        const UINT8 *text = reinterpret_cast<const UINT8 *>(r) + head;
        std::string line;
        // The text is UTF-16 read bytewise, keeping the low byte. It ends at a zero pair or at the
        // record's end, and the bound on i + 1 keeps both bytes inside the record.
        for (size_t i = 0; head + i + 1 < r->RecordSize && (text[i] || text[i + 1]); i += 2)
            line.push_back((char)text[i]);
        lines.push_back(line);
    } while (count);
    return lines;
}

void UefiTest::SetUp()
{
    EFI_SYSTEM_TABLE *st = UefiSimStart();
    PbLibInit(UefiSimCoreImage(), st);
}

void UefiTest::TearDown()
{
    UefiSimStop();
    PbLibInit(nullptr, nullptr);
}

// EXPECT_EQ does not stop the test, so after a failed attach the caller carries on with whatever
// handle came back.
EFI_HANDLE UefiTest::attach(const std::string &image, UINT32 blockSize)
{
    EFI_HANDLE h = nullptr;
    EXPECT_EQ(EFI_SUCCESS, UefiSimAttachDisk(image, blockSize, &h));
    return h;
}

// The caller owns the returned root and must close it.
EFI_FILE_PROTOCOL *openRoot(EFI_HANDLE volume)
{
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(volume, &kSfs, (VOID **)&fs)))
        return nullptr;
    EFI_FILE_PROTOCOL *root = nullptr;
    if (EFI_ERROR(fs->OpenVolume(fs, &root)))
        return nullptr;
    return root;
}

std::vector<EFI_HANDLE> volumes()
{
    UINTN n = 0;
    EFI_HANDLE *hs = nullptr;
    std::vector<EFI_HANDLE> out;
    if (!EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &kSfs, nullptr, &n, &hs))) {
        out.assign(hs, hs + n);
        gBS->FreePool(hs);
    }
    return out;
}

static std::u16string winPath(const std::string &p)
{
    std::u16string s = u16(p);
    for (auto &c : s)
        if (c == u'/')
            c = u'\\';
    return s;
}

EFI_STATUS putFile(EFI_FILE_PROTOCOL *dir, const std::string &path, const std::string &data)
{
    // directories on the way
    for (size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1)) {
        EFI_FILE_PROTOCOL *d = nullptr;
        std::u16string part = winPath(path.substr(0, at));
        EFI_STATUS s = dir->Open(dir, &d, const_cast<CHAR16 *>(part.c_str()),
                                 EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, EFI_FILE_DIRECTORY);
        if (EFI_ERROR(s))
            return s;
        d->Close(d);
    }
    EFI_FILE_PROTOCOL *f = nullptr;
    // Delete closes the handle whatever its outcome, so no Close follows. Its failure is a warning
    // that EFI_ERROR would not catch, hence the comparison with EFI_SUCCESS. Without the deletion,
    // writing "hi" over "hello" would leave "hillo".
    std::u16string name = winPath(path);
    // a file already there is replaced, not written over
    if (!EFI_ERROR(
            dir->Open(dir, &f, const_cast<CHAR16 *>(name.c_str()), EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0)) &&
        f->Delete(f) != EFI_SUCCESS)
        return EFI_ACCESS_DENIED;
    EFI_STATUS s = dir->Open(dir, &f, const_cast<CHAR16 *>(name.c_str()),
                             EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
    if (EFI_ERROR(s))
        return s;
    UINTN n = (UINTN)data.size();
    s = f->Write(f, &n, const_cast<char *>(data.data()));
    f->Close(f);
    return s;
}

// When the open fails, data keeps its old content. After a read error it holds the part read so
// far.
EFI_STATUS getFile(EFI_FILE_PROTOCOL *dir, const std::string &path, std::string *data)
{
    EFI_FILE_PROTOCOL *f = nullptr;
    std::u16string name = winPath(path);
    EFI_STATUS s = dir->Open(dir, &f, const_cast<CHAR16 *>(name.c_str()), EFI_FILE_MODE_READ, 0);
    if (EFI_ERROR(s))
        return s;
    data->clear();
    char buf[8192];
    for (;;) {
        UINTN n = sizeof buf;
        s = f->Read(f, &n, buf);
        if (EFI_ERROR(s) || n == 0)
            break;
        data->append(buf, n);
    }
    f->Close(f);
    return s;
}

bool exists(EFI_FILE_PROTOCOL *dir, const std::string &path)
{
    EFI_FILE_PROTOCOL *f = nullptr;
    std::u16string name = winPath(path);
    if (EFI_ERROR(dir->Open(dir, &f, const_cast<CHAR16 *>(name.c_str()), EFI_FILE_MODE_READ, 0)))
        return false;
    f->Close(f);
    return true;
}

// An empty path lists dir itself. A directory that cannot be opened looks the same as an empty
// one.
std::vector<std::string> listDir(EFI_FILE_PROTOCOL *dir, const std::string &path)
{
    std::vector<std::string> out;
    EFI_FILE_PROTOCOL *d = nullptr;
    std::u16string name = winPath(path.empty() ? "." : path);
    if (EFI_ERROR(dir->Open(dir, &d, const_cast<CHAR16 *>(name.c_str()), EFI_FILE_MODE_READ, 0)))
        return out;
    alignas(8) UINT8 buf[1112];
    for (;;) {
        // Read returns one entry per call and overwrites n with its size, so n is set again each
        // time. Success with size 0 marks the end.
        UINTN n = sizeof buf;
        if (EFI_ERROR(d->Read(d, &n, buf)) || n == 0)
            break;
        auto *info = reinterpret_cast<EFI_FILE_INFO *>(buf);
        std::string nm;
        for (const CHAR16 *c = info->FileName; *c; ++c)
            nm += (char)*c;
        if (nm != "." && nm != "..")
            out.push_back(nm);
    }
    d->Close(d);
    (void)kFileInfo;
    return out;
}

} // namespace pbtest
