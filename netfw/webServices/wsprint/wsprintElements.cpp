// GetPrinterElements: the printer's configuration, capabilities and status fetched from its own
// web service into fixed answer tables, its description from PML and the status generator.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <mutex>
#include <string>
#include <vector>

#include "iosLib.h"
#include "pmlAccess.h"
#include "printerWebServicesClient.h"
#include "vslClock.h"
#include "wsUtil.h"
#include "wsprintInternal.h"

namespace {

// A transfer that moves nothing for this long ends, so the asking task goes on.
constexpr uint32_t kStallSeconds = 15;
constexpr uint32_t kPmlTimeout = 15 * 1000000u;

// Sized to match cut(), which writes up to sizeof(Text) bytes. Longer values from the printer are
// shortened to 255 characters.
typedef char Text[256];

// One row of the storage table. Sizes stay as the printer's own text and go back out unchanged,
// while the flags are held as 0 or 1 and the password lengths as numbers.
struct StorageEntry {
    Text name, type, size, free, mode, encryption;
    int removed, available, alphanumeric, maxLength, minLength;
};
struct ConsumableEntry {
    Text name, type, color, level, model;
    int removed;
};
// feedDirection is 1 for ShortEdgeFirst and 0 for anything else. Capacity and level are kept as
// text, so a value that is not a number survives the round trip.
struct InputBinEntry {
    Text name, mediaSize, mediaType, capacity, level;
    int feedDirection;
};
struct OutputBinEntry {
    Text name, model;
};
// name, severity and group are indexes into the text tables further down, not ids from the
// printer. A critical jam in the media path is stored as name 2, severity 2, group 2, and
// statusXml() turns those back into words.
struct Condition {
    int id;
    time_t time;
    int name, severity, group;
    Text component;
};

// Each array size is repeated as the capacity argument of the walk() calls in
// fetchConfiguration(). Shrinking an array without changing those calls would let walk() write
// past its end.
struct Configuration {
    StorageEntry storage[15];
    int storageCount;
    ConsumableEntry consumables[8];
    int consumableCount;
    InputBinEntry inputBins[15];
    int inputBinCount;
    int collation, jobOffset, duplexer, stapler, holePunch;
    OutputBinEntry outputBins[15];
    int outputBinCount;
};
// widths and heights share resolutionCount: index k of both together makes one resolution.
struct Capabilities {
    Text mediaSizes[50];
    int mediaSizeCount;
    int widths[5], heights[5];
    int resolutionCount;
    Text qualities[5];
    int qualityCount;
    Text sides[5];
    int sidesCount;
    Text formats[50];
    int formatCount;
};
// Holds the last status fetched. state and reason fall back to the status generator's texts when
// the reply has no such element.
struct Status {
    Text state, reason;
    Text reasons[5];
    int reasonCount;
    Condition conditions[5];
    int conditionCount;
};

// The answer tables, kept from start to power-off; one lock over them and the one-time flags.
std::mutex g_lock;
// Static storage starts all three tables zeroed, so before the first fetch the counts are 0, the
// texts are empty and the builders give empty lists.
Configuration g_config;
Capabilities g_caps;
Status g_status;
// g_finishingsFetched and g_colourQueried are read and set under g_lock. g_capsFetched is touched
// only while g_capsFetchLock is held.
bool g_capsFetched = false, g_finishingsFetched = false, g_colourQueried = false;
// Written by wsprintStatGetColorInfo() and read by descriptionXml(); nonzero means colour.
uint32_t g_colourValue = 0;
// The capability fetch is made once even when the generator and a request ask together.
std::mutex g_capsFetchLock;

// The target must be a whole Text, since the limit comes from the type and not from the pointer.
// The result is terminated even when shortened, and a null source gives an empty string.
void cut(char *to, const char *from) { snprintf(to, sizeof(Text), "%s", from != nullptr ? from : ""); }
// Text that does not start with a number gives 0, and trailing text is ignored: "600dpi" gives
// 600.
int number(const char *text) { return (int)strtol(text, nullptr, 10); }
// Just the two spellings "true" and "True" count as 1; any other text, the empty one included, is
// 0.
int boolean(const char *text) { return strcmp(text, "true") == 0 || strcmp(text, "True") == 0 ? 1 : 0; }

// Walks a value list into a table of `capacity` entries, values past it overwriting the last:
// the count of values seen (at most the capacity), or -1 for a list the reply does not hold.
template <class F> int walk(wsNode *list, int capacity, F put)
{
    // A missing list must differ from a short one: -1 tells countFrom() to leave the earlier count
    // alone. A list that exists has at least one node, so 0 is never returned.
    if (list == nullptr)
        return -1;
    // k is the slot to write and stops at the last one, while seen goes on counting. With capacity
    // 5 and 7 values the slots are 0, 1, 2, 3, 4, 4, 4: slot 4 ends up with the seventh value,
    // seen is 7 and the result is 5.
    int k = 0, seen = 0;
    for (wsNode *n = list; n != nullptr; n = n->next) {
        // A node without a value is passed on as an empty string and still takes a slot, so the
        // values after it keep their positions.
        put(k, n->value != nullptr ? n->value : "");
        seen++;
        if (k < capacity - 1)
            k++;
    }
    return seen < capacity ? seen : capacity;
}

void countFrom(int seen, int *count)
{
    // On -1 the old count stays, and with it the rows of the last fetch that had this list. A
    // failed transfer therefore does not empty a table that was filled before.
    if (seen >= 0)
        *count = seen;
}

// Used for texts from the tables and from the status generator before they go into an element. The
// buffer has 8 bytes beyond the limit of 256 given to wsUtilStringOut().
std::string esc(const char *t)
{
    char out[256 + 8];
    wsUtilStringOut(t, out, 256);
    return out;
}

// The content goes in exactly as given, which lets calls nest. Plain text must therefore pass
// through esc() first, or a character special to XML would break the answer.
std::string tag(const char *name, const std::string &content)
{
    return std::string("<") + name + ">" + content + "</" + name + ">";
}

// Gives UTC in the form 1970-01-01T00:00:00Z, which is 20 characters and fits the buffer. A time
// that gmtime_r() cannot convert gives an empty string, because out starts out empty.
std::string timeText(time_t t)
{
    struct tm b;
    char out[32] = "";
    if (gmtime_r(&t, &b) != nullptr)
        strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &b);
    return out;
}

// ---- the builders

void fetchConfiguration()
{
    // The client lives until the function returns, and the values are copied into g_config by
    // cut(), number() and the like, so the table keeps no pointer into the reply.
    WSPrinterConfiguration c;
    c.stallSeconds = kStallSeconds;
    c.getDataBase();
    auto list = [&c](const char *path) { return c.getElement(path, '^'); };
    // Taken only after getDataBase() has returned, so other tasks can read the tables while this
    // one waits for the printer. It is held for the whole copy, so no reader sees a half-filled
    // row.
    std::lock_guard<std::mutex> l(g_lock);
    Configuration &g = g_config;
    // The finishing flags are read once, from the first reply with status 200. Without that check,
    // a failed first transfer would fix all five at 0; as it is, the next call tries again.
    if (!g_finishingsFetched && c.httpResponse == 200) {
        // A missing element, a missing value or any text other than "TRUE" or "true" counts as not
        // installed or not supported.
        auto flag = [&](const char *path) {
            wsNode *n = list(path);
            return n != nullptr && n->value != nullptr &&
                           (strcmp(n->value, "TRUE") == 0 || strcmp(n->value, "true") == 0)
                       ? 1
                       : 0;
        };
        g.collation = flag("wprt:Finishings^wprt:CollationSupported");
        g.jobOffset = flag("wprt:Finishings^wprt:JobOffsetSupported");
        g.duplexer = flag("wprt:Finishings^wprt:DuplexerInstalled");
        g.stapler = flag("wprt:Finishings^wprt:StaplerInstalled");
        g.holePunch = flag("wprt:Finishings^wprt:HolePunchInstalled");
        g_finishingsFetched = true;
    }
    // The table is filled column by column: each path gives a list over all the entries, and the
    // k-th value of each list goes to row k.
    const char *s = "wprt:Storage^wprt:StorageEntry^";
    auto sp = [s](const char *rest) { return std::string(s) + rest; };
    StorageEntry *st = g.storage;
    countFrom(walk(list(sp("wprt:Name").c_str()), 15, [&](int k, const char *v) { cut(st[k].name, v); }),
              &g.storageCount);
    countFrom(walk(list(sp("wprt:Type").c_str()), 15, [&](int k, const char *v) { cut(st[k].type, v); }),
              &g.storageCount);
    walk(list(sp("wprt:Size").c_str()), 15, [&](int k, const char *v) { cut(st[k].size, v); });
    walk(list(sp("wprt:Free").c_str()), 15, [&](int k, const char *v) { cut(st[k].free, v); });
    walk(list(sp("wprt:Removed").c_str()), 15, [&](int k, const char *v) { st[k].removed = boolean(v); });
    // This list also sets storageCount, as do the names, types and encryptions. The last of them
    // present in the reply decides: 3 names followed by 4 modes leave a count of 4 unless the
    // encryptions change it again.
    countFrom(walk(list(sp("qvprt:Modes^qvprt:Mode").c_str()), 15, [&](int k, const char *v) { cut(st[k].mode, v); }),
              &g.storageCount);
    walk(list(sp("qvprt:Available").c_str()), 15, [&](int k, const char *v) { st[k].available = boolean(v); });
    countFrom(walk(list(sp("qvprt:Encryptions^qvprt:Encryption").c_str()), 15,
                   [&](int k, const char *v) { cut(st[k].encryption, v); }),
              &g.storageCount);
    walk(list(sp("qvprt:Password^qvprt:Alphanumeric").c_str()), 15,
         [&](int k, const char *v) { st[k].alphanumeric = boolean(v); });
    walk(list(sp("qvprt:Password^qvprt:MaxLength").c_str()), 15,
         [&](int k, const char *v) { st[k].maxLength = number(v); });
    walk(list(sp("qvprt:Password^qvprt:MinLength").c_str()), 15,
         [&](int k, const char *v) { st[k].minLength = number(v); });

    const char *cs = "wprt:Consumables^wprt:ConsumableEntry^";
    auto cp = [cs](const char *rest) { return std::string(cs) + rest; };
    ConsumableEntry *ce = g.consumables;
    // For consumables only the names set the count. The other columns fill rows without changing
    // how many of them are shown.
    countFrom(walk(list(cp("wprt:Name").c_str()), 8, [&](int k, const char *v) { cut(ce[k].name, v); }),
              &g.consumableCount);
    walk(list(cp("wprt:Type").c_str()), 8, [&](int k, const char *v) { cut(ce[k].type, v); });
    walk(list(cp("wprt:Color").c_str()), 8, [&](int k, const char *v) { cut(ce[k].color, v); });
    walk(list(cp("wprt:Level").c_str()), 8, [&](int k, const char *v) { cut(ce[k].level, v); });
    walk(list(cp("wprt:Model").c_str()), 8, [&](int k, const char *v) { cut(ce[k].model, v); });
    walk(list(cp("wprt:Removed").c_str()), 8, [&](int k, const char *v) { ce[k].removed = boolean(v); });

    const char *is = "wprt:InputBins^wprt:InputBinEntry^";
    auto ip = [is](const char *rest) { return std::string(is) + rest; };
    InputBinEntry *ib = g.inputBins;
    countFrom(walk(list(ip("wprt:Name").c_str()), 15, [&](int k, const char *v) { cut(ib[k].name, v); }),
              &g.inputBinCount);
    // The direction is turned into a number here and back into text by configurationXml(); an
    // unknown direction comes out as LongEdgeFirst.
    walk(list(ip("wprt:FeedDirection").c_str()), 15,
         [&](int k, const char *v) { ib[k].feedDirection = getDeviceFeedDirection(v); });
    countFrom(walk(list(ip("wprt:MediaSize").c_str()), 15, [&](int k, const char *v) { cut(ib[k].mediaSize, v); }),
              &g.inputBinCount);
    countFrom(walk(list(ip("wprt:MediaType").c_str()), 15, [&](int k, const char *v) { cut(ib[k].mediaType, v); }),
              &g.inputBinCount);
    walk(list(ip("wprt:Capacity").c_str()), 15, [&](int k, const char *v) { cut(ib[k].capacity, v); });
    walk(list(ip("wprt:Level").c_str()), 15, [&](int k, const char *v) { cut(ib[k].level, v); });

    OutputBinEntry *ob = g.outputBins;
    // Either the names or the models can set the count, so a printer that reports just one of them
    // still gets its rows.
    countFrom(walk(list("wprt:OutputBins^wprt:OutputBinEntry^wprt:Name"), 15,
                   [&](int k, const char *v) { cut(ob[k].name, v); }),
              &g.outputBinCount);
    countFrom(walk(list("wprt:OutputBins^wprt:OutputBinEntry^qvprt:Model"), 15,
                   [&](int k, const char *v) { cut(ob[k].model, v); }),
              &g.outputBinCount);
}

void fetchCapabilities()
{
    WSPrintCapability c;
    c.stallSeconds = kStallSeconds;
    c.getDataBase();
    auto list = [&c](const char *path) { return c.getElement(path, '^'); };
    // As with the configuration, the transfer is over before the lock is taken.
    // wsprintStatFetchCapabilitiesOnce() already holds g_capsFetchLock at this point, so code
    // holding g_lock must not ask for that one, or the two could deadlock.
    std::lock_guard<std::mutex> l(g_lock);
    Capabilities &g = g_caps;
    countFrom(walk(list("wprt:DocumentProcessing^wprt:MediaSizeName^wprt:AllowedValue"), 50,
                   [&](int k, const char *v) { cut(g.mediaSizes[k], v); }),
              &g.mediaSizeCount);
    // Widths and heights arrive as two separate lists and are joined by position: the third width
    // and the third height become the resolution at index 2.
    countFrom(walk(list("wprt:DocumentProcessing^wprt:Resolution^wprt:AllowedValue^wprt:Width"), 5,
                   [&](int k, const char *v) { g.widths[k] = number(v); }),
              &g.resolutionCount);
    countFrom(walk(list("wprt:DocumentProcessing^wprt:Resolution^wprt:AllowedValue^wprt:Height"), 5,
                   [&](int k, const char *v) { g.heights[k] = number(v); }),
              &g.resolutionCount);
    countFrom(walk(list("wprt:DocumentProcessing^wprt:PrintQuality^wprt:AllowedValue"), 5,
                   [&](int k, const char *v) { cut(g.qualities[k], v); }),
              &g.qualityCount);
    countFrom(walk(list("wprt:DocumentProcessing^wprt:Sides^wprt:AllowedValue"), 5,
                   [&](int k, const char *v) { cut(g.sides[k], v); }),
              &g.sidesCount);
    countFrom(walk(list("wprt:DocumentValues^wprt:DocumentDescription^wprt:Format^wprt:AllowedValue"), 50,
                   [&](int k, const char *v) { cut(g.formats[k], v); }),
              &g.formatCount);
}

void fetchStatus()
{
    WSPrintPrinterStatus c;
    c.stallSeconds = kStallSeconds;
    c.getDataBase();
    auto list = [&c](const char *path) { return c.getElement(path, '^'); };
    // Asked for before g_lock is taken, so the generator's call never runs inside the lock. Its
    // texts serve as a fallback below.
    WsprintStatStatus generator = wsprintStatStatus();
    std::lock_guard<std::mutex> l(g_lock);
    Status &g = g_status;
    wsNode *state = list("wprt:StatusSummary^wprt:PrinterState");
    wsNode *reason = list("wprt:StatusSummary^wprt:PrinterPrimaryStateReason");
    // The fallback depends on the element being present, not on its value: a present element with
    // a null value gives an empty state through cut(), not the generator's text.
    cut(g.state, state != nullptr ? state->value : generator.state);
    cut(g.reason, reason != nullptr ? reason->value : generator.reason);
    // Cleared first because countFrom() skips a missing list. Without this, reasons from an
    // earlier fetch would still be shown once the printer reports none.
    g.reasonCount = 0;
    countFrom(walk(list("wprt:PrinterStateReasons^wprt:PrinterStateReason"), 5,
                   [&](int k, const char *v) { cut(g.reasons[k], v); }),
              &g.reasonCount);
    const char *dc = "wprt:ActiveCondition^wprt:DeviceCondition^";
    auto dp = [dc](const char *rest) { return std::string(dc) + rest; };
    Condition *co = g.conditions;
    countFrom(walk(list(dp("wprt:Id").c_str()), 5, [&](int k, const char *v) { co[k].id = number(v); }),
              &g.conditionCount);
    // The count of times is kept so that the fallback below can tell a missing list from one that
    // was read.
    int times = walk(list(dp("wprt:Time").c_str()), 5, [&](int k, const char *v) {
        struct tm b;
        // timegm() reads the fields of b, so any that the parser leaves unset must be zero and not
        // stack garbage. If the parse fails, the row keeps the time it had.
        memset(&b, 0, sizeof b);
        if (parseDateTimeStr(v, &b) == 0)
            co[k].time = timegm(&b); // the printer's times are UTC
    });
    // times is negative only when the reply has no time list at all; a time that is present but
    // cannot be parsed does not lead here. The card's clock is then written to the first
    // condition.
    if (times < 0 && g.conditionCount > 0) {
        struct timespec now = {0, 0}; // the printer gave no time: the card's
        vslClockGetTime(&now);
        co[0].time = now.tv_sec;
    }
    // These three lists are stored as table indexes by the getDevice... lookups. Unknown words
    // become 18 for the name and 0 for severity and group.
    walk(list(dp("wprt:DeviceConditionName").c_str()), 5,
         [&](int k, const char *v) { co[k].name = getDeviceConditionNameID(v); });
    walk(list(dp("wprt:Severity").c_str()), 5,
         [&](int k, const char *v) { co[k].severity = getDeviceConditionSeverity(v); });
    walk(list(dp("wprt:Component^wprt:Group").c_str()), 5,
         [&](int k, const char *v) { co[k].group = getDeviceConditionComponentGroup(v); });
    walk(list(dp("wprt:Component^wprt:Name").c_str()), 5, [&](int k, const char *v) { cut(co[k].component, v); });
}

// ---- the answer's elements

std::string descriptionXml(uint32_t pagesPerMinute)
{
    WsprintStatStatus s = wsprintStatStatus();
    // The colour value is copied out in a short scope, so the lock is free again while the text is
    // built.
    uint32_t colour;
    {
        std::lock_guard<std::mutex> l(g_lock);
        colour = g_colourValue;
    }
    std::string x = tag("wprt:ColorSupported", colour != 0 ? "true" : "false");
    // The device id gets its own larger buffer, because esc() would limit it to 256.
    char id[1024 + 8];
    wsUtilStringOut(s.description.deviceId, id, 1023);
    x += tag("wprt:DeviceId", id);
    x += tag("wprt:PagesPerMinute", std::to_string(pagesPerMinute));
    if (colour != 0)
        x += tag("wprt:PagesPerMinuteColor", "0");
    // The name, info and location are left out entirely when empty, so the client does not get an
    // empty element for them.
    if (s.description.printerName[0] != '\0')
        x += tag("wprt:PrinterName", esc(s.description.printerName));
    if (s.description.printerInfo[0] != '\0')
        x += tag("wprt:PrinterInfo", esc(s.description.printerInfo));
    if (s.description.printerLocation[0] != '\0')
        x += tag("wprt:PrinterLocation", esc(s.description.printerLocation));
    return tag("wprt:PrinterDescription", x);
}

std::string configurationXml(uint32_t eventRate)
{
    // Held while the whole element is built, so that counts and rows belong together. The mutex is
    // not recursive: nothing called from here may take g_lock. That is why the event rate comes in
    // as an argument.
    std::lock_guard<std::mutex> l(g_lock);
    const Configuration &g = g_config;
    std::string x = tag("wprt:PrinterEventRate", std::to_string(eventRate));
    std::string storage;
    for (int k = 0; k < g.storageCount; k++) {
        const StorageEntry &e = g.storage[k];
        storage += tag("wprt:StorageEntry",
                       tag("wprt:Name", esc(e.name)) + tag("wprt:Type", esc(e.type)) + tag("wprt:Size", esc(e.size)) +
                           tag("wprt:Free", esc(e.free)) + tag("wprt:Removed", e.removed ? "true" : "false") +
                           tag("qvprt:Modes", tag("qvprt:Mode", esc(e.mode))) +
                           tag("qvprt:Available", e.available ? "true" : "false") +
                           tag("qvprt:Encryptions", tag("qvprt:Encryption", esc(e.encryption))) +
                           tag("qvprt:Password", tag("qvprt:Alphanumeric", e.alphanumeric ? "true" : "false") +
                                                     tag("qvprt:MaxLength", std::to_string(e.maxLength)) +
                                                     tag("qvprt:MinLength", std::to_string(e.minLength))));
    }
    x += tag("wprt:Storage", storage);
    std::string consumables;
    for (int k = 0; k < g.consumableCount; k++) {
        const ConsumableEntry &e = g.consumables[k];
        consumables += tag("wprt:ConsumableEntry",
                           tag("wprt:Name", esc(e.name)) + tag("wprt:Type", esc(e.type)) +
                               tag("wprt:Color", esc(e.color)) + tag("wprt:Level", esc(e.level)) +
                               tag("wprt:Model", esc(e.model)) + tag("wprt:Removed", e.removed ? "true" : "false"));
    }
    x += tag("wprt:Consumables", consumables);
    std::string bins;
    for (int k = 0; k < g.inputBinCount; k++) {
        const InputBinEntry &e = g.inputBins[k];
        bins += tag("wprt:InputBinEntry",
                    tag("wprt:Name", esc(e.name)) +
                        tag("wprt:FeedDirection", e.feedDirection == 1 ? "ShortEdgeFirst" : "LongEdgeFirst") +
                        tag("wprt:MediaSize", esc(e.mediaSize)) + tag("wprt:MediaType", esc(e.mediaType)) +
                        tag("wprt:Capacity", esc(e.capacity)) + tag("wprt:Level", esc(e.level)));
    }
    x += tag("wprt:InputBins", bins);
    auto b = [](int v) { return v ? "true" : "false"; };
    x += tag("wprt:Finishings",
             tag("wprt:CollationSupported", b(g.collation)) + tag("wprt:JogOffsetSupported", b(g.jobOffset)) +
                 tag("wprt:DuplexerInstalled", b(g.duplexer)) + tag("wprt:StaplerInstalled", b(g.stapler)) +
                 tag("wprt:HolePunchInstalled", b(g.holePunch)));
    std::string out;
    for (int k = 0; k < g.outputBinCount; k++)
        out += tag("wprt:OutputBinEntry",
                   tag("wprt:Name", esc(g.outputBins[k].name)) + tag("qvprt:Model", esc(g.outputBins[k].model)));
    x += tag("wprt:OutputBins", out);
    return tag("wprt:PrinterConfiguration", x);
}

} // namespace

const char *wsprintStatConditionNameText(int n)
{
    // The position in this table is the condition's number, and getDeviceConditionNameID()
    // searches it through this function. A new name changes the numbers after it unless it goes
    // last, and the 18 in both functions must grow with it.
    static const char *const kNames[] = {"CoverOpen",
                                         "InterlockOpen",
                                         "Jam",
                                         "DoorOpen",
                                         "InputTrayMissing",
                                         "InputTrayMediaSizeChange",
                                         "InputTrayMediaTypeChange",
                                         "InputTraySupplyLow",
                                         "InputTraySupplyEmpty",
                                         "OutputTrayMissing",
                                         "OutputTrayAlmostFull",
                                         "OutputTrayFull",
                                         "FuserUnderTemperature",
                                         "FuserOverTemperature",
                                         "ConsumableLow",
                                         "ConsumableEmpty",
                                         "WasteReceptacleAlmostFull",
                                         "WasteReceptacleFull"};
    // The number 18, which the lookup gives for an unknown name, falls outside the range and so
    // reads back as "Unknown".
    return n >= 0 && n < 18 ? kNames[n] : "Unknown";
}

namespace {

// The index is the stored severity or group. Entry 0 of each table is also the fallback for
// unknown input, so reordering either one changes what an unknown word turns into.
const char *const kSeverities[] = {"Informational", "Warning", "Critical"};
const char *const kGroups[] = {"PrintService", "InputBin", "MediaPath", "OutputBin", "Consumable", "CoverDoor"};

// The queued count is passed in, so the job list is not consulted while g_lock is held.
std::string statusXml(int queued)
{
    std::lock_guard<std::mutex> l(g_lock);
    const Status &g = g_status;
    std::string x = tag("wprt:PrinterCurrentTime", timeText(0)) + tag("wprt:PrinterState", esc(g.state)) +
                    tag("wprt:PrinterPrimaryStateReason", esc(g.reason));
    std::string reasons;
    for (int k = 0; k < g.reasonCount; k++)
        reasons += tag("wprt:PrinterStateReason", esc(g.reasons[k]));
    x += tag("wprt:PrinterStateReasons", reasons) + tag("wprt:QueuedJobCount", std::to_string(queued));
    std::string conditions;
    for (int k = 0; k < g.conditionCount; k++) {
        const Condition &c = g.conditions[k];
        // The id is an attribute, so this element is put together by hand instead of with tag().
        // The severity is range-checked before it indexes the table, and a value outside 0 to 2
        // shows as Informational.
        conditions += "<wprt:DeviceCondition Id=\"" + std::to_string(c.id) + "\">" +
                      tag("wprt:Time", timeText(c.time)) + tag("wprt:Name", wsprintStatConditionNameText(c.name)) +
                      tag("wprt:Component", tag("wprt:Group", wsprintStatComponentGroupText(c.group)) +
                                                tag("wprt:Name", esc(c.component))) +
                      tag("wprt:Severity", kSeverities[c.severity >= 0 && c.severity < 3 ? c.severity : 0]) +
                      "</wprt:DeviceCondition>";
    }
    x += tag("wprt:ActiveCondition", conditions);
    return tag("wprt:PrinterStatus", x);
}

std::string capabilitiesXml()
{
    std::lock_guard<std::mutex> l(g_lock);
    const Capabilities &g = g_caps;
    // Turns the first count rows of a text table into AllowedValue elements; a count of 0 gives an
    // empty string and thus an empty parent element.
    auto allowed = [](const Text *values, int count) {
        std::string x;
        for (int k = 0; k < count; k++)
            x += tag("wprt:AllowedValue", esc(values[k]));
        return x;
    };
    std::string resolutions;
    for (int k = 0; k < g.resolutionCount; k++)
        resolutions += tag("wprt:AllowedValue", tag("wprt:Width", std::to_string(g.widths[k])) +
                                                    tag("wprt:Height", std::to_string(g.heights[k])));
    std::string processing = tag("wprt:MediaSizeName", allowed(g.mediaSizes, g.mediaSizeCount)) +
                             tag("wprt:Resolution", resolutions) +
                             tag("wprt:PrintQuality", allowed(g.qualities, g.qualityCount)) +
                             tag("wprt:Sides", allowed(g.sides, g.sidesCount));
    return tag("wprt:PrinterCapabilities",
               tag("wprt:JobValues", tag("wprt:DocumentProcessing", processing)) +
                   tag("wprt:DocumentValues",
                       tag("wprt:DocumentDescription", tag("wprt:Format", allowed(g.formats, g.formatCount)))));
}

// Tells only whether the object could be read with at least one byte; the value itself is dropped.
bool pmlText(const uint32_t *oid, int count)
{
    uint8_t value[30];
    return pmlAccessGet(oid, count, 16, value, sizeof value, kPmlTimeout, 0) > 0;
}

} // namespace

// Group 0 and anything out of range both give "PrintService", so every number has a text.
const char *wsprintStatComponentGroupText(int group) { return group >= 1 && group <= 5 ? kGroups[group] : kGroups[0]; }

// The inverse of wsprintStatConditionNameText(): "Jam" gives 2. A null or unknown name gives 18,
// one past the last valid index.
int getDeviceConditionNameID(const char *name)
{
    for (int k = 0; k < 18; k++)
        if (name != nullptr && strcmp(name, wsprintStatConditionNameText(k)) == 0)
            return k;
    return 18;
}

int getDeviceConditionSeverity(const char *name)
{
    for (int k = 0; k < 3; k++)
        if (name != nullptr && strcmp(name, kSeverities[k]) == 0)
            return k;
    return 0;
}

int getDeviceConditionComponentGroup(const char *name)
{
    for (int k = 0; k < 6; k++)
        if (name != nullptr && strcmp(name, kGroups[k]) == 0)
            return k;
    return 0;
}

int getDeviceFeedDirection(const char *name) { return name != nullptr && strcmp(name, "ShortEdgeFirst") == 0 ? 1 : 0; }

bool wsprintStatgetOidStatus(const uint32_t *oid, int count) { return pmlText(oid, count); }

uint32_t wsprintStatPagesPerMinute()
{
    // The object holds pages per hour, hence the division by 60: 2400 gives 40, and anything below
    // 60 gives 0. A read that does not return exactly four bytes also gives 0.
    static const uint32_t kSpeed[] = {2, 13, 4, 1, 4, 1, 1};
    uint32_t v = 0;
    if (pmlAccessGet(kSpeed, 7, 8, &v, sizeof v, kPmlTimeout, 0) != (int)sizeof v)
        return 0;
    return v / 60;
}

uint32_t wsprintStatGetColorInfo()
{
    // The last element is varied below, so one array serves up to five reads. The first read, with
    // last element 1, merely resets the colour value to 0 when it succeeds.
    uint32_t oid[] = {2, 11, 1, 1, 6, 1, 1};
    const int n = (int)(sizeof oid / sizeof oid[0]);
    if (wsprintStatgetOidStatus(oid, n)) {
        std::lock_guard<std::mutex> l(g_lock);
        g_colourValue = 0;
    }
    // The first of the objects 2 to 5 that can be read marks the printer as colour and ends the
    // search. If none can, g_colourValue stays as it was after the first read. The lock is taken
    // just for the assignments, not during the PML reads, which can wait up to their timeout.
    for (uint32_t last = 2; last <= 5; last++) {
        oid[n - 1] = last;
        if (wsprintStatgetOidStatus(oid, n)) {
            std::lock_guard<std::mutex> l(g_lock);
            g_colourValue = 1;
            return 1;
        }
    }
    return 0;
}

void wsprintStatFetchCapabilitiesOnce()
{
    // Held through the whole fetch, so a second caller waits here, then finds the flag set and
    // returns with the table already copied. Testing the flag without the lock would let both
    // start a transfer.
    std::lock_guard<std::mutex> once(g_capsFetchLock);
    if (g_capsFetched)
        return;
    fetchCapabilities();
    g_capsFetched = true;
}

void getPrinterConfiguration() { fetchConfiguration(); }
// Fetches on every call, and neither reads nor sets g_capsFetched.
void getPrinterCapabilities() { fetchCapabilities(); }
void getPrinterStatus() { fetchStatus(); }

int wsprintStatGetPrinterElements(struct soap *soap, struct _wprt__GetPrinterElementsRequest *request,
                                  struct _wprt__GetPrinterElementsResponse *response)
{
    std::vector<std::string> names;
    // The pointers are tested first because the later conditions read through request. An empty
    // name list is refused as well.
    if (response == nullptr || request == nullptr ||
        !wsprintStatRequestedNames(request->__size, request->__any, &names) || names.empty()) {
        errnoSet(22);
        return -1;
    }
    // Flags instead of a list: an element asked for twice is answered once, and the answer's order
    // is the one below, whatever the order of the request.
    bool description = false, configuration = false, status = false, ticket = false, capabilities = false,
         vendor = false;
    for (const std::string &name : names) {
        // Room for the whole name and its terminator, enough since stripping a prefix cannot make
        // the name longer.
        std::vector<char> bare(name.size() + 1);
        wsprintStatStripPrefix(bare.data(), name.c_str());
        printf("Name = %s \n", bare.data());
        description |= strcmp(bare.data(), "PrinterDescription") == 0;
        configuration |= strcmp(bare.data(), "PrinterConfiguration") == 0;
        status |= strcmp(bare.data(), "PrinterStatus") == 0;
        ticket |= strcmp(bare.data(), "DefaultPrintTicket") == 0;
        if (strcmp(bare.data(), "PrinterCapabilities") == 0) {
            printf("Request came for PrinterCapabilities \n");
            capabilities = true;
        }
        vendor |= strcmp(bare.data(), "VendorSection") == 0;
    }
    // Unknown names are skipped as long as at least one known name is present; the request fails
    // only when none is.
    if (!description && !configuration && !status && !ticket && !capabilities && !vendor) {
        errnoSet(22);
        return -1;
    }
    std::string xml = "<wprt:PrinterElements>";
    if (description) {
        // The flag is tested and set in one locked step, so only one request ever runs the colour
        // queries. The lock has to be released before wsprintStatGetColorInfo(), which takes it
        // itself.
        bool first;
        {
            std::lock_guard<std::mutex> l(g_lock);
            first = !g_colourQueried;
            g_colourQueried = true;
        }
        if (first)
            wsprintStatGetColorInfo();
        xml += wsprintStatElementData("wprt:PrinterDescription", descriptionXml(wsprintStatPagesPerMinute()));
    }
    if (configuration) {
        // The fetch must come first, as configurationXml() only reads the table. Configuration and
        // status are fetched anew for each request, while the capabilities come from the single
        // fetch.
        getPrinterConfiguration();
        xml += wsprintStatElementData("wprt:PrinterConfiguration", configurationXml(wsprintStatStatus().eventRate));
    }
    if (status) {
        getPrinterStatus();
        xml += wsprintStatElementData("wprt:PrinterStatus", statusXml(wsprintStatJobsInUse()));
    }
    if (ticket)
        xml += wsprintStatElementData("wprt:DefaultPrintTicket", "<wprt:DefaultPrintTicket></wprt:DefaultPrintTicket>");
    if (capabilities) {
        wsprintStatFetchCapabilitiesOnce();
        xml += wsprintStatElementData("wprt:PrinterCapabilities", capabilitiesXml());
    }
    // A vendor section is answered with empty content, so a client that asks for it still finds
    // its element.
    if (vendor)
        xml += wsprintStatElementData("wprt:VendorSection", "");
    xml += "</wprt:PrinterElements>";
    return wsprintStatAnswerWith(soap, &response->__size, &response->__any, xml);
}
