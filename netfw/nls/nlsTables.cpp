// Tables of the language support: languages, groups, the compiled-in English pack, errors.
#include <array>

#include "nlsInternal.h"

namespace nls {

// clang-format off
const Group kGroupTable[kGroups] = {
    {"c1_nls_start_standard", "c1_nls_end_standard", 0, 718, 719},
    {"c1_nls_start_menus", "c1_nls_end_menus", 1800, 2079, 280},
    {"c1_nls_start_errmsg", "c1_nls_end_errmsg", 3000, 3306, 307},
    {"c1_nls_start_webgen", "c1_nls_end_webgen", 4000, 5025, 1026},
    {"c1_nls_start_webnotes", "c1_nls_end_webnotes", 6000, 6731, 732},
    {"c1_nls_start_webscan", "c1_nls_end_webscan", 7000, 7055, 56},
    {"c1_nls_start_universal", "c1_nls_end_universal", 8192, 8282, 92},
    {"c1_nls_start_ddp", "c1_nls_end_ddp", 12288, 12289, 1},
    {"c1_nls_start_wirelessddp", "c1_nls_end_wirelessddp", 13056, 13057, 1},
    {"c1_nls_start_webhelp", "c1_nls_end_webhelp", 12544, 12545, 1},
};
// clang-format on

// clang-format off
const Language kLanguageTable[kLanguages] = {
    {18, "Czech", 2},    {6, "Danish", 0},     {8, "Dutch", 0},       {0, "English", 0},
    {9, "Finnish", 0},   {1, "French", 0},     {2, "German", 0},      {19, "Hungarian", 2},
    {4, "Italian", 0},   {14, "Japanese", 128}, {20, "Korean", 128},  {7, "Norwegian", 0},
    {13, "Polish", 2},   {11, "Portuguese", 0}, {17, "Russian", 5},   {16, "Simplified Chinese", 128},
    {3, "Spanish", 0},   {5, "Swedish", 0},    {15, "Traditional Chinese", 128}, {12, "Turkish", 3},
};
// clang-format on

// clang-format off
const char *const kOwnNames[27] = {
    "English", "Fran\xc3\xa7" "ais", "Deutsch", "Espa\xc3\xb1ol", "Italiano", "Svenska", "Dansk", "Norsk",
    "Nederlands", "Suomi", nullptr, "Portugu\xc3\xaas", "T\xc3\xbcrk\xc3\xa7" "e", "Polski",
    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "\xe7\xb9\x81\xe9\xab\x94\xe4\xb8\xad\xe6\x96\x87",
    "\xe7\xae\x80\xe4\xbd\x93\xe4\xb8\xad\xe6\x96\x87",
    "\xd0\xa0\xd1\x83\xd1\x81\xd1\x81\xd0\xba\xd0\xb8\xd0\xb9", "\xc4\x8c" "esky", "Magyar",
    "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};
// clang-format on

// clang-format off
const Code kCodes[kSlots] = {
    {"czec", 18}, {"dani", 6},  {"dutc", 8},  {"engl", 0},  {"finn", 9},  {"fren", 1},  {"germ", 2},
    {"hung", 19}, {"ital", 4},  {"kore", 20}, {"norw", 7},  {"poli", 13}, {"port", 11}, {"russ", 17},
    {"schi", 16}, {"span", 3},  {"swed", 5},  {"tchi", 15}, {"turk", 12},
};
// clang-format on

namespace {

struct Text {
    int id;
    const char *text;
};
constexpr Text kEnglish[] = {
#include "nlsEnglish.inc"
    {12288, nlsDefaultDiagnosticPage_English},
};

template <int First, int Count> constexpr std::array<const char *, Count> englishGroup()
{
    std::array<const char *, Count> a{};
    for (auto &s : a)
        s = "";
    for (const Text &t : kEnglish)
        if (t.id >= First && t.id < First + Count)
            a[t.id - First] = t.text;
    return a;
}

constexpr auto kStd = englishGroup<0, 719>();
constexpr auto kMenus = englishGroup<1800, 280>();
constexpr auto kErr = englishGroup<3000, 307>();
constexpr auto kWebGen = englishGroup<4000, 1026>();
constexpr auto kWebNotes = englishGroup<6000, 732>();
constexpr auto kWebScan = englishGroup<7000, 56>();
constexpr auto kUniversal = englishGroup<8192, 92>();
constexpr auto kDdp = englishGroup<12288, 1>();

struct ErrorTable {
    ErrorEntry e[256];
};
constexpr ErrorTable makeErrors()
{
    ErrorTable t{};
    for (int k = 0; k < 256; k++)
        t.e[k] = {(uint8_t)k, (uint8_t)k, 0};
    constexpr int texts[][2] = {
#include "nlsErrorCodes.inc"
    };
    for (auto &p : texts)
        t.e[p[0]].stringId = (int16_t)p[1];
    constexpr int shown[][2] = {
#include "nlsErrorShown.inc"
    };
    for (auto &p : shown)
        t.e[p[0]].shown = (uint8_t)p[1];
    return t;
}
constexpr ErrorTable kErrors = makeErrors();

} // namespace

const ErrorEntry *const kErrorTable = kErrors.e;

#define G(a, k)                                                                                  \
    {                                                                                            \
        a.data(), (uint32_t)a.size(), (int16_t)kGroupTable[k].first, (int16_t)kGroupTable[k].end \
    }
const Pack kEnglishPack = {{G(kStd, 0),
                            G(kMenus, 1),
                            G(kErr, 2),
                            G(kWebGen, 3),
                            G(kWebNotes, 4),
                            G(kWebScan, 5),
                            G(kUniversal, 6),
                            G(kDdp, 7),
                            {nullptr, 0, 13056, 13057},
                            {nullptr, 0, 12544, 12545}}};
#undef G

const Language *findLanguage(int id)
{
    for (const Language &l : kLanguageTable)
        if (l.id == id)
            return &l;
    return nullptr;
}

int legacySetOf(int id)
{
    const Language *l = findLanguage(id);
    return l != nullptr ? l->legacySet : 0;
}

} // namespace nls

extern "C" const char nlsDefaultDiagnosticPage_English[] =
    "Network Card Diagnostic Page\n"
    "The card stopped after an internal error.\n"
    "Print this page again after turning the printer off and on.\n"
    "If the error stays, give this page to your service representative.\n";
