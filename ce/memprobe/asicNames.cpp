// The names of ASIC kinds, of the boards that carry them and of memory errors. The board
// names are placeholders of the product's board names: the kind's name and the board id.
#include "korvid.h"

namespace {

struct Kind {
    uint32_t kind;
    const char *name;
};
const Kind kKinds[] = {
    {0x6, "KELVAR"},        {0xB, "TAMBER"},    {0xC, "QUORL"},     {0x2600, "DREVO"},
    {0x2700, "MONODREVO"},  {0x2800, "PLOMA"},  {0x2900, "UMBREL"}, {0x12900, "UMBREL2"},
    {0x2950, "NANOUMBREL"}, {0x1131, "CASKEL"}, {0x1139, "TAVIK"},  {0x1138, "PEXAL"},
};

struct Board {
    uint32_t id;
    const char *name;
};
const Board kKelvar[] = {{0, "Reserved/Legacy"}, {3, "Kelvar-3"},   {5, "Kelvar-5"},
                         {8, "Kelvar-8"},        {10, "Kelvar-10"}, {11, "Kelvar-11"},
                         {12, "Kelvar-12"},      {13, "Kelvar-13"}, {14, "Kelvar-14"}};
const Board kTamber[] = {{0, "Tamber-0"}, {1, "Tamber-1"}, {2, "Tamber-2"},  {4, "Tamber-4"},
                         {5, "Tamber-5"}, {8, "Tamber-8"}, {10, "Tamber-10"}};
const Board kQuorl[] = {{0, "Quorl-0"}, {1, "Tamber-2"}, {2, "Quorl-2"},
                        {7, "Quorl-7"}, {8, "Tamber-8"}, {15, "Tamber-1"}};
const Board kDrevo[] = {{7, "Drevo-7"}};
const Board kPloma[] = {{0, "Ploma-0"},   {1, "Ploma-1"},   {2, "Ploma-2"},   {3, "Ploma-3"},   {5, "Ploma-5"},
                        {7, "Ploma-7"},   {16, "Tamber-1"}, {17, "Ploma-17"}, {18, "Ploma-18"}, {19, "Ploma-19"},
                        {20, "Ploma-20"}, {21, "Ploma-21"}, {22, "Ploma-22"}, {23, "Ploma-23"}, {24, "Ploma-24"},
                        {26, "Ploma-26"}, {27, "Ploma-27"}};
const Board kUmbrel[] = {
    {0, "Umbrel-0"},   {5, "Umbrel-5"},   {6, "Umbrel-6"},   {7, "Umbrel-7"},     {8, "Umbrel-8"},    {23, "Umbrel-23"},
    {24, "Umbrel-24"}, {25, "Umbrel-25"}, {26, "Umbrel-26"}, {27, "Umbrel-27"},   {28, "Umbrel-28"},  {29, "Umbrel-29"},
    {30, "Umbrel-30"}, {31, "Umbrel-31"}, {32, "Umbrel-32"}, {128, "Umbrel-128"}, {129, "Umbrel-129"}};
const Board kNano[] = {{0, "Nanoumbrel-0"}};
const Board kPexal[] = {{0, "Pexal-0"}, {1, "Umbrel-32"}};

struct Table {
    uint32_t kind;
    const Board *boards;
    int count;
};
template <int N> constexpr Table table(uint32_t kind, const Board (&b)[N]) { return {kind, b, N}; }
const Table kTables[] = {
    table(0x6, kKelvar),   table(0xB, kTamber),    table(0xC, kQuorl),      table(0x2600, kDrevo),
    table(0x2800, kPloma), table(0x2900, kUmbrel), table(0x12900, kUmbrel), table(0x2950, kNano),
    table(0x1138, kPexal), {0x2700, nullptr, 0},   {0x1131, nullptr, 0},    {0x1139, nullptr, 0},
};

} // namespace

const char *asic_kind_name(uint32_t kind)
{
    for (const Kind &k : kKinds)
        if (k.kind == kind)
            return k.name;
    return "Unknown";
}

const char *asic_board_name(uint32_t kind, uint32_t boardId)
{
    for (const Table &t : kTables) {
        if (t.kind != kind)
            continue;
        for (int i = 0; i < t.count; ++i)
            if (t.boards[i].id == boardId)
                return t.boards[i].name;
        return "Unknown";
    }
    return "Unknown ASIC!";
}

const char *asic_memerr_text(uint32_t code)
{
    static const char *const texts[] = {"", "no mem installed!", "slow mem!", "mem test failed!",
                                        "insufficient mem installed!"};
    return code < 5 ? texts[code] : "unknown error!";
}
