// The printer's PML objects and its answers to the card's requests (see pmlPrinter.h).
#include "pmlPrinter.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace formatter {

namespace {

using Oid = PmlPrinter::Oid;
using Bytes = PmlPrinter::Bytes;

enum : uint8_t {
    kGet = 0,
    kGetNext = 1,
    kSet = 4,
    kEnableTrap = 5,
    kDisableTrap = 6,
    kTypeOid = 0x00,
    kTypeEnum = 0x04,
    kTypeInt = 0x08,
    kTypeReal = 0x0C,
    kTypeString = 0x10,
    kTypeBinary = 0x14,
    kTypeNull = 0x1C,
    kTypeCollection = 0x20,
    kDone = 0x00,
    kFailed = 0x80,
    kUnknown = 0x83,
    kRefused = 0x85,
    kEnd = 0x86,
    kNotNow = 0x87,
};

void putComponent(Bytes &out, uint32_t c)
{
    if (c < 0x80) {
        out.push_back((uint8_t)c);
        return;
    }
    int n = c < 0x100 ? 1 : c < 0x10000 ? 2 : c < 0x1000000 ? 3 : 4;
    out.push_back((uint8_t)(0x80 + n));
    for (int k = n - 1; k >= 0; k--)
        out.push_back((uint8_t)(c >> (8 * k)));
}

Bytes components(const Oid &id)
{
    Bytes out;
    for (uint32_t c : id)
        putComponent(out, c);
    return out;
}

// Components of an item's bytes; false when a lead byte or its bytes are wrong.
bool readComponents(const uint8_t *p, size_t n, Oid *out)
{
    out->clear();
    for (size_t k = 0; k < n;) {
        uint8_t b = p[k++];
        if (b < 0x80) {
            out->push_back(b);
            continue;
        }
        size_t len = b - 0x80u;
        if (len < 1 || len > 4 || k + len > n)
            return false;
        uint32_t c = 0;
        for (size_t j = 0; j < len; j++)
            c = (c << 8) | p[k++];
        out->push_back(c);
    }
    return true;
}

void putItem(Bytes &out, uint8_t type, const Bytes &value)
{
    out.push_back((uint8_t)(type | ((value.size() >> 8) & 3)));
    out.push_back((uint8_t)value.size());
    out.insert(out.end(), value.begin(), value.end());
}

Bytes reply(uint8_t command, uint8_t outcome) { return Bytes{(uint8_t)(command | 0x80), outcome}; }

Bytes reply(uint8_t command, uint8_t outcome, const Oid &id, uint8_t type, const Bytes &value)
{
    Bytes out = reply(command, outcome);
    putItem(out, kTypeOid, components(id));
    putItem(out, type, value);
    return out;
}

bool knownType(uint8_t t)
{
    switch (t) {
    case kTypeOid:
    case kTypeEnum:
    case kTypeInt:
    case kTypeReal:
    case kTypeString:
    case kTypeBinary:
    case kTypeNull:
    case kTypeCollection: return true;
    default: return false;
    }
}

// The card's protocol table: objects it writes without the printer knowing them first.
bool cardWritten(const Oid &id)
{
    return (id.size() >= 3 && id[0] == 1 && id[1] == 6 && id[2] == 1) ||
           (id.size() >= 4 && id[0] == 1 && id[1] == 6 && id[2] == 3 && id[3] == 1);
}

bool parseOid(const std::string &text, Oid *out)
{
    out->clear();
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, '.')) {
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos || part.size() > 10)
            return false;
        unsigned long long v = strtoull(part.c_str(), nullptr, 10);
        if (v > 0xFFFFFFFFull)
            return false;
        out->push_back((uint32_t)v);
    }
    return !out->empty() && out->size() <= 64;
}

// A quoted text or 0x-hex into bytes; `hex` says which it was.
bool parseBytes(const std::string &text, Bytes *out, bool *hex)
{
    out->clear();
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        *hex = false;
        for (size_t k = 1; k + 1 < text.size(); k++) {
            char c = text[k];
            if (c == '\\' && k + 2 < text.size())
                c = text[++k];
            out->push_back((uint8_t)c);
        }
        return true;
    }
    *hex = true;
    if (text.size() < 2 || text.compare(0, 2, "0x") != 0 || text.size() % 2 != 0)
        return false;
    for (size_t k = 2; k < text.size(); k += 2) {
        std::string pair = text.substr(k, 2);
        if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
        out->push_back((uint8_t)strtoul(pair.c_str(), nullptr, 16));
    }
    return true;
}

bool parseLine(const std::string &line, Oid *id, PmlPrinter::Object *object)
{
    std::istringstream in(line);
    std::string idText, type, value;
    in >> idText >> type;
    std::getline(in, value);
    size_t first = value.find_first_not_of(" \t");
    value =
        first == std::string::npos ? std::string() : value.substr(first, value.find_last_not_of(" \t\r") - first + 1);
    if (!parseOid(idText, id))
        return false;
    object->value.clear();
    if (type == "null") {
        object->type = kTypeNull;
        return value.empty();
    }
    if (type == "enum" || type == "int") {
        object->type = type == "enum" ? kTypeEnum : kTypeInt;
        char *end = nullptr;
        long long v = strtoll(value.c_str(), &end, 10);
        if (value.empty() || *end != 0 || v > 0xFFFFFFFFll || v < -0x80000000ll || (type == "enum" && v < 0))
            return false;
        for (int k = 3; k >= 0; k--)
            object->value.push_back((uint8_t)((uint64_t)v >> (8 * k)));
        return true;
    }
    if (type == "oid") {
        object->type = kTypeOid;
        Oid value_;
        if (!parseOid(value, &value_))
            return false;
        object->value = components(value_);
        return true;
    }
    bool hex = false;
    if (type == "string")
        object->type = kTypeString;
    else if (type == "binary")
        object->type = kTypeBinary;
    else if (type == "real")
        object->type = kTypeReal;
    else if (type == "collection")
        object->type = kTypeCollection;
    else
        return false;
    Bytes bytes;
    if (!parseBytes(value, &bytes, &hex))
        return false;
    if (object->type == kTypeString && !hex)
        object->value = {0x01, 0x15};
    object->value.insert(object->value.end(), bytes.begin(), bytes.end());
    return object->value.size() <= 1023;
}

} // namespace

PmlPrinter::~PmlPrinter()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (delayThread_.joinable())
        delayThread_.join();
}

bool PmlPrinter::load(const std::string &text, std::string *error)
{
    std::map<Oid, Object> added;
    int delay = -1, silent = -1;
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); number++) {
        // a '#' outside a quoted text starts a comment
        bool quoted = false;
        for (size_t k = 0; k < line.size(); k++) {
            if (line[k] == '\\' && quoted)
                k++;
            else if (line[k] == '"')
                quoted = !quoted;
            else if (line[k] == '#' && !quoted) {
                line.resize(k);
                break;
            }
        }
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "silent") {
            int on = -1;
            if (!(words >> on) || (on != 0 && on != 1)) {
                if (error)
                    *error = "line " + std::to_string(number) + ": silent needs 0 or 1";
                return false;
            }
            silent = on;
            continue;
        }
        if (first == "delay") {
            int ms = -1;
            if (!(words >> ms) || ms < 0) {
                if (error)
                    *error = "line " + std::to_string(number) + ": delay needs milliseconds";
                return false;
            }
            delay = ms;
            continue;
        }
        Oid id;
        Object object;
        if (!parseLine(line, &id, &object)) {
            if (error)
                *error = "line " + std::to_string(number) + ": cannot read \"" + line + "\"";
            return false;
        }
        added[id] = object;
    }
    std::unique_lock<std::mutex> hold(lock_);
    for (auto &o : added)
        objects_[o.first] = o.second;
    if (delay >= 0)
        delayMs_ = delay;
    hold.unlock();
    if (silent >= 0)
        setSilent(silent == 1);
    return true;
}

bool PmlPrinter::loadFile(const std::string &path, std::string *error)
{
    std::ifstream in(path);
    if (!in) {
        if (error)
            *error = "cannot open " + path;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return load(text.str(), error);
}

const char *PmlPrinter::defaultObjects()
{
    return R"(# Printer MIB (namespace 2: 1.3.6.1.2.1.43 and the rest of the id): a mono office laser printer
# prtGeneralTable, row 1
2.5.1.1.1.1 int 4                            # prtGeneralConfigChanges
2.5.1.1.2.1 int 1                            # prtGeneralCurrentLocalization
2.5.1.1.3.1 enum 3                           # prtGeneralReset: notResetting
2.5.1.1.6.1 int 2                            # prtInputDefaultIndex: cassette 1
2.5.1.1.7.1 int 1                            # prtOutputDefaultIndex
2.5.1.1.8.1 int 1                            # prtMarkerDefaultIndex
2.5.1.1.9.1 int 1                            # prtMediaPathDefaultIndex
2.5.1.1.10.1 int 1                           # prtConsoleLocalization
2.5.1.1.11.1 int 2                           # prtConsoleNumberOfDisplayLines
2.5.1.1.12.1 int 16                          # prtConsoleNumberOfDisplayChars
2.5.1.1.13.1 enum 3                          # prtConsoleDisable: operatorConsoleEnabled
2.5.1.1.16.1 binary "QV LaserPrinter 4100"   # prtGeneralPrinterName
2.5.1.1.17.1 binary "QV41000001"             # prtGeneralSerialNumber
2.5.1.1.18.1 int 0                           # prtAlertCriticalEvents
2.5.1.1.19.1 int 0                           # prtAlertAllEvents
# prtCoverTable: front and rear covers, closed
2.6.1.1.2.1.1 binary "Front cover"           # prtCoverDescription
2.6.1.1.2.1.2 binary "Rear cover"
2.6.1.1.3.1.1 enum 4                         # prtCoverStatus: coverClosed
2.6.1.1.3.1.2 enum 4
# prtLocalizationTable
2.7.1.1.2.1.1 binary "en"                    # prtLocalizationLanguage
2.7.1.1.3.1.1 binary "US"                    # prtLocalizationCountry
2.7.1.1.4.1.1 int 3                          # prtLocalizationCharacterSet: US-ASCII
# prtInputTable: 1 the 100-sheet multipurpose tray, 2 and 3 the 500-sheet cassettes (A4, micrometers)
2.8.2.1.2.1.1 enum 5                         # prtInputType: sheetFeedManual
2.8.2.1.2.1.2 enum 3                         # sheetFeedAutoRemovableTray
2.8.2.1.2.1.3 enum 3
2.8.2.1.3.1.1 enum 4                         # prtInputDimUnit: micrometers
2.8.2.1.3.1.2 enum 4
2.8.2.1.3.1.3 enum 4
2.8.2.1.4.1.1 int 297000                     # prtInputMediaDimFeedDirDeclared
2.8.2.1.4.1.2 int 297000
2.8.2.1.4.1.3 int 297000
2.8.2.1.5.1.1 int 210000                     # prtInputMediaDimXFeedDirDeclared
2.8.2.1.5.1.2 int 210000
2.8.2.1.5.1.3 int 210000
2.8.2.1.8.1.1 enum 8                         # prtInputCapacityUnit: sheets
2.8.2.1.8.1.2 enum 8
2.8.2.1.8.1.3 enum 8
2.8.2.1.9.1.1 int 100                        # prtInputMaxCapacity
2.8.2.1.9.1.2 int 500
2.8.2.1.9.1.3 int 500
2.8.2.1.10.1.1 int 40                        # prtInputCurrentLevel
2.8.2.1.10.1.2 int 350
2.8.2.1.10.1.3 int 500
2.8.2.1.11.1.1 int 0                         # prtInputStatus: available and idle
2.8.2.1.11.1.2 int 0
2.8.2.1.11.1.3 int 0
2.8.2.1.12.1.1 binary "A4 Plain"             # prtInputMediaName
2.8.2.1.12.1.2 binary "A4 Plain"
2.8.2.1.12.1.3 binary "A4 Plain"
2.8.2.1.13.1.1 binary "Tray 1"               # prtInputName
2.8.2.1.13.1.2 binary "Tray 2"
2.8.2.1.13.1.3 binary "Tray 3"
2.8.2.1.18.1.1 binary "Multipurpose tray"    # prtInputDescription
2.8.2.1.18.1.2 binary "500-sheet cassette"
2.8.2.1.18.1.3 binary "500-sheet cassette"
2.8.2.1.21.1.1 binary "stationery"           # prtInputMediaType
2.8.2.1.21.1.2 binary "stationery"
2.8.2.1.21.1.3 binary "stationery"
# prtOutputTable: the 250-sheet face-down bin
2.9.2.1.2.1.1 enum 4                         # prtOutputType: unRemovableBin
2.9.2.1.3.1.1 enum 8                         # prtOutputCapacityUnit: sheets
2.9.2.1.4.1.1 int 250                        # prtOutputMaxCapacity
2.9.2.1.5.1.1 int 250                        # prtOutputRemainingCapacity
2.9.2.1.6.1.1 int 0                          # prtOutputStatus
2.9.2.1.7.1.1 binary "Face-down bin"         # prtOutputName
# prtMarkerTable
2.10.2.1.2.1.1 enum 4                        # prtMarkerMarkTech: electrophotographicLaser
2.10.2.1.3.1.1 enum 7                        # prtMarkerCounterUnit: impressions
2.10.2.1.4.1.1 int 12345                     # prtMarkerLifeCount
2.10.2.1.5.1.1 int 120                       # prtMarkerPowerOnCount
2.10.2.1.6.1.1 int 1                         # prtMarkerProcessColorants
2.10.2.1.7.1.1 int 0                         # prtMarkerSpotColorants
2.10.2.1.8.1.1 enum 3                        # prtMarkerAddressabilityUnit: tenThousandthsOfInches
2.10.2.1.9.1.1 int 600                       # prtMarkerAddressabilityFeedDir
2.10.2.1.10.1.1 int 600                      # prtMarkerAddressabilityXFeedDir
2.10.2.1.11.1.1 int 1968                     # prtMarkerNorthMargin
2.10.2.1.12.1.1 int 1968                     # prtMarkerSouthMargin
2.10.2.1.13.1.1 int 1968                     # prtMarkerWestMargin
2.10.2.1.14.1.1 int 1968                     # prtMarkerEastMargin
2.10.2.1.15.1.1 int 0                        # prtMarkerStatus
# prtMarkerSuppliesTable: 1 the toner cartridge, 2 the imaging drum (percent)
2.11.1.1.2.1.1 int 1                         # prtMarkerSuppliesMarkerIndex
2.11.1.1.2.1.2 int 1
2.11.1.1.3.1.1 int 1                         # prtMarkerSuppliesColorantIndex
2.11.1.1.3.1.2 int 0
2.11.1.1.4.1.1 enum 3                        # prtMarkerSuppliesClass: supplyThatIsConsumed
2.11.1.1.4.1.2 enum 3
2.11.1.1.5.1.1 enum 21                       # prtMarkerSuppliesType: tonerCartridge
2.11.1.1.5.1.2 enum 9                        # opc
2.11.1.1.6.1.1 binary "Black Cartridge"      # prtMarkerSuppliesDescription
2.11.1.1.6.1.2 binary "Imaging Drum"
2.11.1.1.7.1.1 enum 19                       # prtMarkerSuppliesSupplyUnit: percent
2.11.1.1.7.1.2 enum 19
2.11.1.1.8.1.1 int 100                       # prtMarkerSuppliesMaxCapacity
2.11.1.1.8.1.2 int 100
2.11.1.1.9.1.1 int 65                        # prtMarkerSuppliesLevel
2.11.1.1.9.1.2 int 80
# prtMarkerColorantTable
2.12.1.1.2.1.1 int 1                         # prtMarkerColorantMarkerIndex
2.12.1.1.3.1.1 enum 3                        # prtMarkerColorantRole: process
2.12.1.1.4.1.1 binary "black"                # prtMarkerColorantValue
2.12.1.1.5.1.1 int 256                       # prtMarkerColorantTonality
# prtMediaPathTable: the duplex path
2.13.4.1.2.1.1 enum 8                        # prtMediaPathMaxSpeedPrintUnit: sheetsPerHour
2.13.4.1.3.1.1 enum 4                        # prtMediaPathMediaSizeUnit: micrometers
2.13.4.1.4.1.1 int 2400                      # prtMediaPathMaxSpeed
2.13.4.1.5.1.1 int 355600                    # prtMediaPathMaxMediaFeedDir
2.13.4.1.6.1.1 int 215900                    # prtMediaPathMaxMediaXFeedDir
2.13.4.1.7.1.1 int 148000                    # prtMediaPathMinMediaFeedDir
2.13.4.1.8.1.1 int 105000                    # prtMediaPathMinMediaXFeedDir
2.13.4.1.9.1.1 enum 3                        # prtMediaPathType: longEdgeBindingDuplex
2.13.4.1.10.1.1 binary "Duplex path"         # prtMediaPathDescription
2.13.4.1.11.1.1 int 0                        # prtMediaPathStatus
# prtChannelTable: raw port 9100 and LPD
2.14.1.1.2.1.1 enum 11                       # prtChannelType: chPort9100
2.14.1.1.2.1.2 enum 8                        # chLPDServer
2.14.1.1.4.1.1 int 1                         # prtChannelCurrentJobCntlLangIndex
2.14.1.1.4.1.2 int 1
2.14.1.1.5.1.1 int 2                         # prtChannelDefaultPageDescLangIndex
2.14.1.1.5.1.2 int 2
2.14.1.1.6.1.1 enum 3                        # prtChannelState: printDataAccepted
2.14.1.1.6.1.2 enum 3
2.14.1.1.7.1.1 int 1                         # prtChannelIfIndex
2.14.1.1.7.1.2 int 1
2.14.1.1.8.1.1 int 0                         # prtChannelStatus
2.14.1.1.8.1.2 int 0
# prtInterpreterTable: 1 PJL, 2 PCL, 3 PostScript
2.15.1.1.2.1.1 enum 47                       # prtInterpreterLangFamily: langPJL
2.15.1.1.2.1.2 enum 3                        # langPCL
2.15.1.1.2.1.3 enum 54                       # langPS
2.15.1.1.5.1.1 binary "PJL"                  # prtInterpreterDescription
2.15.1.1.5.1.2 binary "PCL 6"
2.15.1.1.5.1.3 binary "PostScript 3"
2.15.1.1.7.1.1 enum 3                        # prtInterpreterDefaultOrientation: portrait
2.15.1.1.7.1.2 enum 3
2.15.1.1.7.1.3 enum 3
2.15.1.1.8.1.1 int 600                       # prtInterpreterFeedAddressability
2.15.1.1.8.1.2 int 600
2.15.1.1.8.1.3 int 600
2.15.1.1.9.1.1 int 600                       # prtInterpreterXFeedAddressability
2.15.1.1.9.1.2 int 600
2.15.1.1.9.1.3 int 600
2.15.1.1.12.1.1 enum 3                       # prtInterpreterTwoWay: yes
2.15.1.1.12.1.2 enum 4                       # no
2.15.1.1.12.1.3 enum 3
# prtConsoleDisplayBufferTable
2.16.5.1.2.1.1 binary "Ready"                # prtConsoleDisplayBufferText
2.16.5.1.2.1.2 binary ""
# prtConsoleLightTable: Ready on, Attention off
2.17.6.1.2.1.1 int 1                         # prtConsoleOnTime
2.17.6.1.2.1.2 int 0
2.17.6.1.3.1.1 int 0                         # prtConsoleOffTime
2.17.6.1.3.1.2 int 0
2.17.6.1.4.1.1 enum 4                        # prtConsoleColor: green
2.17.6.1.4.1.2 enum 6                        # amber
2.17.6.1.5.1.1 binary "Ready"                # prtConsoleDescription
2.17.6.1.5.1.2 binary "Attention"
# prtAlertTable: no alerts
# Host Resources MIB (namespace 3: 1.3.6.1.2.1.25 and the rest of the id)
3.2.2 int 131072                             # hrMemorySize (KB)
3.3.2.1.1.1 int 1                            # hrDeviceIndex
3.3.2.1.2.1 oid 1.3.6.1.2.1.25.3.1.5         # hrDeviceType: printer
3.3.2.1.3.1 binary "QV LaserPrinter 4100"    # hrDeviceDescr
3.3.2.1.4.1 oid 0.0                          # hrDeviceID
3.3.2.1.5.1 enum 2                           # hrDeviceStatus: running
3.3.2.1.6.1 int 0                            # hrDeviceErrors
3.3.5.1.1.1 enum 3                           # hrPrinterStatus: idle
3.3.5.1.2.1 binary 0x00                      # hrPrinterDetectedErrorState: no condition
# The printer's own objects that the card's status pages read
1.1.3.1 string "CB4100A"                     # product number
1.1.3.3 string "QV41000001"                  # serial number
1.4.1.2.5 int 12345                          # engine page counter
1.1.25.59 int 1                              # network preference
2.13.4.1.9.1.2 enum 3                        # the duplex unit's path: longEdgeBindingDuplex
# The printer's own objects (namespace 1) that describe it to the IPP server
1.1.3.2 string "QV LaserPrinter 4100"        # make and model
1.1.6.1.15 int 0                             # stored-job password: numeric
1.1.6.1.16 int 1                             # job passwords taken
1.1.6.1.17 int 4                             # stored-job password minimum length
1.1.6.1.19 string "internal"                 # job storage
1.1.6.1.20 string "print-save,save-only"     # save dispositions
1.1.6.1.21 int 1                             # job storage available
1.1.6.1.22 string "none"                     # stored-job encryption
1.3.3.1.4 int 1                              # default copies
1.3.3.1.13 int 26                            # default paper: A4
1.3.3.1.22 string "Plain"                    # default media type
1.3.3.15.1 string "PDFVER: 1.7"              # PDF interpreter version
1.4.1.3.3.1.1 int 1                          # trays 1 to 3 installed
1.4.1.3.3.2.1 int 1
1.4.1.3.3.3.1 int 1
1.4.1.6.5 int 2                              # print quality: normal
1.4.1.8.3.1.1 string "Plain"                 # media types
1.4.1.8.3.2.1 string "Light"
1.4.1.8.3.3.1 string "Heavy"
1.4.1.8.3.4.1 string "Bond"
1.4.1.8.3.5.1 string "Recycled"
1.4.1.8.3.6.1 string "Labels"
1.4.1.8.3.7.1 string "Envelope"
1.4.1.8.3.8.1 string "Card Stock"
1.4.1.8.3.9.1 string "Transparency"
1.4.1.10.5.1.3.1 int 10                      # toner low level (percent)
1.4.1.15.1.1 string "LETTER"                 # paper sizes
1.4.1.15.1.2 string "LEGAL"
1.4.1.15.1.3 string "EXECUTIVE"
1.4.1.15.1.4 string "A4"
1.4.1.15.1.5 string "A5"
1.4.1.15.1.6 string "A6"
1.4.1.15.1.7 string "COM10"
1.4.1.15.1.8 string "B5"
1.4.1.15.1.9 string "DL"
1.4.1.15.1.10 string "C5"
)";
}

namespace {

// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" in lower-case hex.
bool uuidText(const std::string &text)
{
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); i++) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        char c = text[i];
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

std::string randomUuid()
{
    uint8_t b[16];
    if (getrandom(b, sizeof b, 0) != (ssize_t)sizeof b)
        return "";
    b[6] = (uint8_t)((b[6] & 0x0F) | 0x40); // version 4
    b[8] = (uint8_t)((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    char text[37];
    snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
             b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

} // namespace

std::string PmlPrinter::keepUuid(const std::string &path)
{
    const Oid id = {1, 1, 3, 24, 0};
    Object given;
    if (get(id, &given))
        return given.value.size() > 2 ? std::string(given.value.begin() + 2, given.value.end()) : "";
    std::string uuid;
    {
        std::ifstream in(path);
        std::getline(in, uuid);
    }
    if (!uuidText(uuid)) {
        // Written whole or not at all: a cut write leaves no half UUID behind.
        uuid = randomUuid();
        std::string temporary = path + ".new";
        FILE *f = fopen(temporary.c_str(), "w");
        bool written = f != nullptr && !uuid.empty() && fprintf(f, "%s\n", uuid.c_str()) > 0;
        written = f != nullptr && fclose(f) == 0 && written;
        if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
            unlink(temporary.c_str());
            return "";
        }
    }
    // The symbol-set prefix, then the text.
    Bytes value(2 + uuid.size());
    value[0] = 0x01;
    value[1] = 0x15;
    for (size_t i = 0; i < uuid.size(); i++)
        value[2 + i] = (uint8_t)uuid[i];
    put(id, kTypeString, value);
    return uuid;
}

bool PmlPrinter::offerCloud(std::string *error)
{
    if (!load(cloudObjects(), error))
        return false;
    std::lock_guard<std::mutex> hold(lock_);
    textSets_ = {{1, 1, 25, 21}, {1, 1, 25, 23}};
    return true;
}

void PmlPrinter::keepSets(const Oid &id, const std::string &path)
{
    std::lock_guard<std::mutex> hold(lock_);
    keptSets_[id] = path;
}

void PmlPrinter::put(const Oid &id, uint8_t type, const Bytes &value)
{
    std::lock_guard<std::mutex> hold(lock_);
    objects_[id] = Object{type, value};
}

bool PmlPrinter::get(const Oid &id, Object *out)
{
    std::lock_guard<std::mutex> hold(lock_);
    auto it = objects_.find(id);
    if (it == objects_.end())
        return false;
    *out = it->second;
    return true;
}

std::map<PmlPrinter::Oid, PmlPrinter::Object> PmlPrinter::objects()
{
    std::lock_guard<std::mutex> hold(lock_);
    return objects_;
}

void PmlPrinter::clear()
{
    std::lock_guard<std::mutex> hold(lock_);
    objects_.clear();
    notNow_.clear();
}

void PmlPrinter::setDelay(int milliseconds)
{
    std::lock_guard<std::mutex> hold(lock_);
    delayMs_ = milliseconds < 0 ? 0 : milliseconds;
}

void PmlPrinter::notNow(const Oid &id, int times)
{
    std::lock_guard<std::mutex> hold(lock_);
    notNow_[id] = times;
}

uint64_t PmlPrinter::requests()
{
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
}

PmlPrinter::Bytes PmlPrinter::answer(const uint8_t *request, size_t length)
{
    if (request == nullptr || length == 0)
        return reply(0, kFailed);
    uint8_t command = request[0];
    // the object-id item
    if (length < 3 || (request[1] & 0xFC) != kTypeOid)
        return reply(command, kFailed);
    size_t idLength = ((request[1] & 3u) << 8) | request[2];
    if (3 + idLength > length)
        return reply(command, kFailed);
    Oid id;
    if (!readComponents(request + 3, idLength, &id) || id.empty() || id.size() > 64)
        return reply(command, kFailed);
    size_t at = 3 + idLength;
    uint8_t type = 0;
    Bytes value;
    if (command == kSet) {
        if (at + 2 > length)
            return reply(command, kFailed);
        type = request[at] & 0xFC;
        size_t n = ((request[at] & 3u) << 8) | request[at + 1];
        at += 2;
        if (at + n != length || !knownType(type))
            return reply(command, kFailed);
        value.assign(request + at, request + at + n);
        if ((type == kTypeEnum || type == kTypeInt) && n != 4)
            return reply(command, kRefused, id, kTypeNull, {});
        if (type == kTypeOid) {
            Oid check;
            if (!readComponents(value.data(), value.size(), &check))
                return reply(command, kRefused, id, kTypeNull, {});
        }
    } else if (at != length) {
        return reply(command, kFailed);
    }

    std::lock_guard<std::mutex> hold(lock_);
    auto notNow = [&](const Oid &o) {
        auto it = notNow_.find(o);
        if (it == notNow_.end() || it->second <= 0)
            return false;
        if (--it->second == 0)
            notNow_.erase(it);
        return true;
    };
    switch (command) {
    case kGet: {
        auto it = objects_.find(id);
        if (it == objects_.end())
            return reply(command, kUnknown);
        if (notNow(id))
            return reply(command, kNotNow, id, kTypeNull, {});
        return reply(command, kDone, id, it->second.type, it->second.value);
    }
    case kGetNext: {
        auto it = objects_.upper_bound(id);
        if (it == objects_.end())
            return reply(command, kEnd, id, kTypeNull, {});
        if (notNow(it->first))
            return reply(command, kNotNow, it->first, kTypeNull, {});
        return reply(command, kDone, it->first, it->second.type, it->second.value);
    }
    case kSet: {
        auto it = objects_.find(id);
        if (it == objects_.end()) {
            if (!cardWritten(id))
                return reply(command, kUnknown);
            it = objects_.emplace(id, Object{type, {}}).first;
        } else if (it->second.type != type) {
            return reply(command, kRefused, id, kTypeNull, {});
        }
        if (notNow(id))
            return reply(command, kNotNow, id, kTypeNull, {});
        it->second.value = value;
        if (textSets_.count(id) != 0)
            it->second.value.insert(it->second.value.begin(), {0x01, 0x15});
        auto kept = keptSets_.find(id);
        if (kept != keptSets_.end())
            if (FILE *f = fopen(kept->second.c_str(), "wb")) {
                fwrite(value.data(), 1, value.size(), f);
                fclose(f);
            }
        return reply(command, kDone, id, type, value);
    }
    case kEnableTrap:
    case kDisableTrap: return trapRequest(command, id);
    default: return reply(command, kFailed);
    }
}

// ---------------------------------------------------------------- the trap side

Bytes PmlPrinter::item(uint8_t type, const Bytes &value)
{
    Bytes out;
    putItem(out, type, value);
    return out;
}

Bytes PmlPrinter::idItem(const Oid &id) { return item(kTypeOid, components(id)); }

Bytes PmlPrinter::trapRequest(uint8_t command, const Oid &id)
{
    trapRequests_.push_back(TrapRequest{command, id});
    if (command == kEnableTrap)
        trapEnabled_.insert(id);
    else
        trapEnabled_.erase(id);
    return reply(command, kDone, id, kTypeNull, {});
}

std::vector<PmlPrinter::TrapRequest> PmlPrinter::trapRequests()
{
    std::lock_guard<std::mutex> hold(lock_);
    return trapRequests_;
}

bool PmlPrinter::trapEnabled(const Oid &id)
{
    std::lock_guard<std::mutex> hold(lock_);
    return trapEnabled_.count(id) != 0;
}

void PmlPrinter::forgetTraps()
{
    std::lock_guard<std::mutex> hold(lock_);
    trapRequests_.clear();
    trapEnabled_.clear();
}

void PmlPrinter::serve(Formatter &f, const Received &r)
{
    Bytes out = answer(r.data.data(), r.data.size());
    int delay;
    {
        std::lock_guard<std::mutex> hold(lock_);
        requests_++;
        if (silent_) {
            kept_.emplace_back(&f, r);
            return;
        }
        delay = delayMs_;
        if (delay > 0) {
            due_.push_back(Due{std::chrono::steady_clock::now() + std::chrono::milliseconds(delay), &f, r, out});
            if (!delayThread_.joinable())
                delayThread_ = std::thread([this] { delayLoop(); });
        }
    }
    if (delay > 0)
        wake_.notify_all();
    else
        f.replyDatagram(r, out.data(), (uint32_t)out.size());
}

void PmlPrinter::setSilent(bool silent)
{
    std::vector<std::pair<Formatter *, Received>> late;
    {
        std::lock_guard<std::mutex> hold(lock_);
        silent_ = silent;
        if (!silent)
            late.swap(kept_);
    }
    const uint8_t unknown[2] = {0x80, kUnknown};
    for (auto &k : late)
        k.first->replyDatagram(k.second, unknown, sizeof unknown);
}

void PmlPrinter::delayLoop()
{
    std::unique_lock<std::mutex> hold(lock_);
    while (!stopping_) {
        if (due_.empty()) {
            wake_.wait(hold);
            continue;
        }
        if (std::chrono::steady_clock::now() < due_.front().at) {
            wake_.wait_until(hold, due_.front().at);
            continue;
        }
        Due d = due_.front();
        due_.pop_front();
        hold.unlock();
        d.formatter->replyDatagram(d.to, d.reply.data(), (uint32_t)d.reply.size());
        hold.lock();
    }
}

// ---------------------------------------------------------------- fax-out objects
const char *PmlPrinter::faxObjects()
{
    return R"(# The fax-out objects the card's IPP server reads
1.1.6.3.1.8 int 1                            # fax-out supported
1.4.2.1.10 int 0                             # confirmation sheet by default: off
1.4.2.1.11 string 0x1a000000                 # fax media default: A4 (its paper code, host order)
1.4.2.1.12 string 0x01000000                 # fax orientation default: portrait
1.4.1.9.67.119 string "+1-555-0100"          # fax modem number
1.4.1.9.67.120 string "QV Office"            # company name
)";
}

const char *PmlPrinter::cloudObjects()
{
    return R"(# The cloud print service the printer offers
1.1.25.31 int 2                              # cloud support: 2 and above offered
1.1.25.19 int 0                              # opt-in + 1 (the card writes these seven; 0
1.1.25.20 int 0                              # until it has): connection control + 1
1.1.25.21 string ""                          # the printer's e-mail address
1.1.25.22 int 0                              # e-mail switch + 1
1.1.25.23 string ""                          # printer code
1.1.25.24 int 0                              # web services + 1
1.1.25.25 int 0                              # interface: 4 while web services are on
# The panel's localisation as the printer's own texts (the symbol-set prefix first)
2.5.1.1.10.1 int 2                           # prtConsoleLocalization
2.7.1.1.2.1.2 string "en"                    # prtLocalizationLanguage
2.7.1.1.3.1.2 string "US"                    # prtLocalizationCountry
2.7.1.1.4.1.2 int 3                          # prtLocalizationCharacterSet: US-ASCII
)";
}

} // namespace formatter
