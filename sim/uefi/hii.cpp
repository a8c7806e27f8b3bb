// The EFI 1.1 HII service's string packages (see UefiHii.h): registered packages copied and
// checked, strings by token and language.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "UefiHii.h"
#include "coreInternal.h"

namespace uefisim {
namespace {

EFI_GUID kHiiGuid = EFI_HII_PROTOCOL_GUID;

struct Package {
    EFI_HII_HANDLE handle;
    EFI_GUID guid;
    std::vector<UINT8> bytes;
    std::vector<size_t> packs; // the offset of each language's pack
};

std::vector<Package> g_packages;
EFI_HII_HANDLE g_next = 1;

UINT32 rd32(const std::vector<UINT8> &b, size_t at)
{
    UINT32 v;
    memcpy(&v, b.data() + at, 4);
    return v;
}

// A terminated UTF-16 string at Offset inside the pack [Pack, Pack + Length).
bool stringIn(const std::vector<UINT8> &b, size_t pack, UINT32 length, UINT32 offset)
{
    if (offset < sizeof(EFI_HII_STRING_PACK) || offset >= length || (offset & 1))
        return false;
    for (size_t at = pack + offset; at + 2 <= pack + length; at += 2)
        if (!b[at] && !b[at + 1])
            return true;
    return false;
}

std::u16string stringAt(const std::vector<UINT8> &b, size_t at)
{
    std::u16string s;
    for (;; at += 2) {
        char16_t c = (char16_t)(b[at] | b[at + 1] << 8);
        if (!c)
            return s;
        s += c;
    }
}

// The packs of a string package, each checked; false when one leaves the package.
bool walk(const UINT8 *data, size_t limit, Package *p)
{
    std::vector<UINT8> &b = p->bytes;
    for (size_t at = 0;;) {
        if (at + sizeof(EFI_HII_PACK_HEADER) > limit)
            return false;
        UINT32 length;
        memcpy(&length, data + at, 4);
        if (!length) {
            b.assign(data, data + at + sizeof(EFI_HII_PACK_HEADER));
            break;
        }
        if (length < sizeof(EFI_HII_STRING_PACK) || length > limit - at)
            return false;
        p->packs.push_back(at);
        at += length;
    }
    for (size_t pack : p->packs) {
        UINT32 length = rd32(b, pack), count = rd32(b, pack + offsetof(EFI_HII_STRING_PACK, NumStringPointers));
        UINT16 type = (UINT16)(b[pack + 4] | b[pack + 5] << 8);
        if (type != EFI_HII_STRING || count > (length - sizeof(EFI_HII_STRING_PACK)) / 4 ||
            !stringIn(b, pack, length, rd32(b, pack + offsetof(EFI_HII_STRING_PACK, LanguageNameString))))
            return false;
        for (UINT32 i = 0; i < count; ++i) {
            UINT32 o = rd32(b, pack + sizeof(EFI_HII_STRING_PACK) + 4 * i);
            if (o && !stringIn(b, pack, length, o))
                return false;
        }
    }
    return !p->packs.empty();
}

EFI_STATUS EFIAPI newPack(EFI_HII_PROTOCOL *, EFI_HII_PACKAGES *Packages, EFI_HII_HANDLE *Handle)
{
    if (!Packages || !Handle || Packages->NumberOfPackages != 1 || !Packages->GuidId)
        return EFI_INVALID_PARAMETER;
    const UINT8 *data = *reinterpret_cast<UINT8 *const *>(Packages + 1);
    if (!data)
        return EFI_INVALID_PARAMETER;
    Package p;
    p.handle = g_next;
    p.guid = *Packages->GuidId;
    // the package's extent is what its packs say: bounded at 1 MiB
    if (!walk(data, 1u << 20, &p))
        return EFI_INVALID_PARAMETER;
    ++g_next;
    g_packages.push_back(p);
    *Handle = p.handle;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI removePack(EFI_HII_PROTOCOL *, EFI_HII_HANDLE Handle)
{
    for (size_t i = 0; i < g_packages.size(); ++i)
        if (g_packages[i].handle == Handle) {
            g_packages.erase(g_packages.begin() + (long)i);
            return EFI_SUCCESS;
        }
    return EFI_NOT_FOUND;
}

std::u16string platformLanguage()
{
    EFI_GUID global = EFI_GLOBAL_VARIABLE_GUID;
    char lang[3];
    UINTN size = sizeof lang;
    if (gRT->GetVariable((CHAR16 *)u"Lang", &global, nullptr, &size, lang) == EFI_SUCCESS && size == 3)
        return std::u16string{(char16_t)lang[0], (char16_t)lang[1], (char16_t)lang[2]};
    return u"eng";
}

EFI_STATUS EFIAPI getString(EFI_HII_PROTOCOL *, EFI_HII_HANDLE Handle, STRING_REF Token, BOOLEAN, CHAR16 *Language,
                            UINTN *BufferLength, CHAR16 *StringBuffer)
{
    if (!BufferLength)
        return EFI_INVALID_PARAMETER;
    const Package *p = nullptr;
    for (const Package &q : g_packages)
        if (q.handle == Handle)
            p = &q;
    if (!p)
        return EFI_NOT_FOUND;
    std::u16string want = Language ? std::u16string((const char16_t *)Language) : platformLanguage();
    size_t pack = p->packs[0];
    for (size_t q : p->packs)
        if (stringAt(p->bytes, q + rd32(p->bytes, q + offsetof(EFI_HII_STRING_PACK, LanguageNameString))) == want) {
            pack = q;
            break;
        }
    if (Token >= rd32(p->bytes, pack + offsetof(EFI_HII_STRING_PACK, NumStringPointers)))
        return EFI_NOT_FOUND;
    UINT32 o = rd32(p->bytes, pack + sizeof(EFI_HII_STRING_PACK) + 4u * Token);
    if (!o)
        return EFI_NOT_FOUND;
    std::u16string s = stringAt(p->bytes, pack + o);
    UINTN need = (s.size() + 1) * sizeof(CHAR16);
    if (*BufferLength < need || !StringBuffer) {
        *BufferLength = need;
        return EFI_BUFFER_TOO_SMALL;
    }
    memcpy(StringBuffer, s.c_str(), need);
    *BufferLength = need;
    return EFI_SUCCESS;
}

EFI_HII_PROTOCOL g_hii = {newPack, removePack, getString};

} // namespace

void hiiInit()
{
    g_packages.clear();
    g_next = 1;
    EFI_HANDLE h = nullptr;
    gBS->InstallProtocolInterface(&h, &kHiiGuid, EFI_NATIVE_INTERFACE, &g_hii);
}

} // namespace uefisim
