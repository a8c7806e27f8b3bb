#include "PbBoard.h"

#include <stdio.h>
#include <sys/stat.h>

namespace pbtest {

// The run folder's layout: the flash is RUN/preboot/spiflash.bin.
BoardBoot::BoardBoot() : flash_(tmp_.file("preboot/spiflash.bin")) { mkdir(tmp_.file("preboot").c_str(), 0755); }

BoardBoot::~BoardBoot() { stop(); }

void BoardBoot::writeFlash(const std::vector<UINT8> &image)
{
    FILE *f = fopen(flash_.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(image.size(), fwrite(image.data(), 1, image.size(), f));
    fclose(f);
}

void BoardBoot::boot(const std::vector<std::string> &modules, const UefiSimFlashOptions &options)
{
    stop();
    EFI_SYSTEM_TABLE *st = UefiSimStart();
    PbLibInit(UefiSimCoreImage(), st);
    up_ = true;
    ASSERT_EQ(EFI_SUCCESS, UefiSimAttachBoard(flash_, options));
    entries.clear();
    for (const std::string &m : modules) {
        EFI_STATUS entry = EFI_SUCCESS;
        ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(m, TRUE, nullptr, &entry)) << m;
        entries.push_back(entry);
    }
}

void BoardBoot::stop()
{
    if (!up_)
        return;
    UefiSimStop();
    PbLibInit(nullptr, nullptr);
    up_ = false;
}

EFI_STATUS setVar(const std::string &name, const EFI_GUID &guid, UINT32 attributes, const std::vector<UINT8> &data)
{
    std::u16string n = u16(name);
    return gRT->SetVariable((CHAR16 *)n.c_str(), (EFI_GUID *)&guid, attributes, data.size(),
                            data.empty() ? nullptr : (VOID *)data.data());
}

EFI_STATUS getVar(const std::string &name, const EFI_GUID &guid, std::vector<UINT8> *data, UINT32 *attributes)
{
    std::u16string n = u16(name);
    UINTN size = 0;
    EFI_STATUS s = gRT->GetVariable((CHAR16 *)n.c_str(), (EFI_GUID *)&guid, attributes, &size, nullptr);
    if (s != EFI_BUFFER_TOO_SMALL) {
        if (!EFI_ERROR(s) && data)
            data->clear();
        return s;
    }
    std::vector<UINT8> buf(size);
    s = gRT->GetVariable((CHAR16 *)n.c_str(), (EFI_GUID *)&guid, attributes, &size, buf.data());
    if (!EFI_ERROR(s) && data)
        *data = buf;
    return s;
}

void connectAll()
{
    UINTN n = 0;
    EFI_HANDLE *hs = nullptr;
    if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &n, &hs)))
        return;
    for (UINTN i = 0; i < n; ++i)
        gBS->ConnectController(hs[i], nullptr, nullptr, TRUE);
    gBS->FreePool(hs);
}

UINTN handlesWith(EFI_GUID &protocol)
{
    UINTN size = 0;
    return gBS->LocateHandle(ByProtocol, &protocol, nullptr, &size, nullptr) == EFI_BUFFER_TOO_SMALL
               ? size / sizeof(EFI_HANDLE)
               : 0;
}

VOID *protocolBeside(EFI_GUID &marker, EFI_GUID &protocol)
{
    EFI_HANDLE h[16];
    UINTN size = sizeof h;
    if (EFI_ERROR(gBS->LocateHandle(ByProtocol, &marker, nullptr, &size, h)))
        return nullptr;
    VOID *p = nullptr;
    gBS->HandleProtocol(h[0], &protocol, &p);
    return p;
}

std::vector<UINT8> u32(UINT32 v) { return {(UINT8)v, (UINT8)(v >> 8), (UINT8)(v >> 16), (UINT8)(v >> 24)}; }

std::vector<std::pair<std::string, EFI_GUID>> varNames(NextVariableName Next)
{
    if (!Next)
        Next = gRT->GetNextVariableName;
    std::vector<std::pair<std::string, EFI_GUID>> out;
    CHAR16 name[512] = {0};
    EFI_GUID g = {};
    for (int i = 0; i < 10000; ++i) {
        UINTN size = sizeof name;
        if (Next(&size, name, &g) != EFI_SUCCESS)
            break;
        std::string s;
        for (int k = 0; name[k]; ++k)
            s += (char)name[k];
        out.push_back({s, g});
    }
    return out;
}

} // namespace pbtest
