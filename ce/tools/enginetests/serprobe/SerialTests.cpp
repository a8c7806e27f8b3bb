// SerProbe's tests: the common ones it has and the serial driver's own.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "SerProbe.h"

using namespace enginetests;

namespace serprobe {

namespace {

uint32_t get32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
void put32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }

unsigned handleNumber(HANDLE h) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)); }

bool testHello(TestContext &)
{
    emitText("SerProbe\r\n");
    emitFormatted("  File: %s\r\n", __FILE__);
    emitFormatted("  Timestamp: %s %s\r\n", __DATE__, __TIME__);
    return true;
}

bool testOpen(TestContext &c)
{
    if (!ensureActive(c.device))
        return false;
    if (!openDevice(c.device)) {
        DWORD err = GetLastError();
        emitFormatted("Cannot open device driver. err = %d\r\n", static_cast<int>(err));
        reportError(err);
        return false;
    }
    emitFormatted("Test::Open success. Handle = %08x\r\n", handleNumber(c.device.device));
    return true;
}

bool testClose(TestContext &c) { return closeDevice(c.device); }

struct DumpTitle {
    DWORD code;
    const char *title;
};
const DumpTitle kDumps[] = {
    {0x1B21B8, "Engine Serial Error Log:"},
    {0x1B21BC, "Engine Serial Quorl State:"},
    {0x1B21C0, "Engine Serial History Buffer:"},
    {0x1B21C4, "Engine Serial Internal State:"},
};

bool testDumpAll(TestContext &c)
{
    ensureOpen(c.device);
    const uint32_t size = 200000;
    emitFormatted("Buffer Size %d\r\n", static_cast<int>(size));
    std::vector<char> text(size, 0);
    for (const DumpTitle &d : kDumps) {
        uint8_t in[8], out[8];
        put32(in, size);
        put32(in + 4, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(text.data())));
        text[0] = 0;
        DWORD got = 0;
        if (DeviceIoControl(c.device.device, d.code, in, sizeof in, out, sizeof out, &got, nullptr)) {
            text[size - 1] = 0;
            emitFormatted("%s\r\n", d.title);
            emitLong(text.data());
        }
    }
    return true;
}

// The frame vectors, stored as the harness keeps them.
const char kVectors[] =
    ".Packet: 00 00 a1.Frame: 89 00 00 a1 a5 cb 8a"
    ".Packet: 02 01 c0.Frame: 89 02 01 c0 84 1d 8a"
    ".Packet: 01 00 c8 00 02.Frame: 89 01 00 c8 00 02 05 45 8a"
    ".Packet: 80 00 02 00 07 00 20.Frame: 89 80 00 02 00 07 00 20 4e 88 a8 8a";

struct Vector {
    std::vector<uint8_t> packet; // flag byte first
    std::vector<uint8_t> frame;
};

std::vector<uint8_t> hexBytes(const std::string &text)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 2 < text.size() + 1; ++i)
        if (text[i] == ' ' && i + 2 < text.size()) {
            out.push_back(static_cast<uint8_t>(strtoul(text.substr(i + 1, 2).c_str(), nullptr, 16)));
            i += 2;
        }
    return out;
}

std::vector<Vector> vectors()
{
    std::vector<Vector> out;
    std::string all = kVectors;
    size_t at = 0;
    while (at < all.size()) {
        size_t p = all.find(".Packet:", at), f = all.find(".Frame:", at);
        if (p != at || f == std::string::npos)
            emitText("Bad packet sample data. (Test defect)\n");
        if (f == std::string::npos)
            break;
        size_t next = all.find(".Packet:", f);
        if (next == std::string::npos)
            next = all.size();
        size_t pStart = p == std::string::npos ? at : p + 8;
        Vector v;
        v.packet = hexBytes(all.substr(pStart, f - pStart));
        v.frame = hexBytes(all.substr(f + 7, next - f - 7));
        out.push_back(v);
        at = next;
    }
    return out;
}

void printVector(const Vector &v)
{
    emitFormatted("Packet: (%02x)", v.packet.empty() ? 0 : v.packet[0]);
    for (size_t i = 1; i < v.packet.size(); ++i)
        emitFormatted(" %02x", v.packet[i]);
    emitText("\r\nFrame:   ");
    for (uint8_t b : v.frame)
        emitFormatted(" %02x", b);
    emitText("\r\n");
}

bool testFrame(TestContext &c)
{
    if (!ensureOpen(c.device))
        return false;
    for (const Vector &v : vectors()) {
        uint8_t in[72] = {}, out[144] = {};
        size_t n = v.packet.empty() ? 0 : v.packet.size() - 1;
        put32(in, static_cast<uint32_t>(n));
        for (size_t i = 0; i < v.packet.size() && i < 68; ++i)
            in[4 + i] = v.packet[i];
        DWORD got = 0;
        if (!DeviceIoControl(c.device.device, IoctlCodeFrame, in, sizeof in, out, sizeof out, &got, nullptr)) {
            DWORD err = GetLastError();
            emitFormatted("Frame test failed. error=%d\r\n", static_cast<int>(err));
            reportError(err);
            return false;
        }
        uint32_t count = get32(out);
        if (count != v.frame.size()) {
            emitFormatted("Frame size mismatch. Found %d, expected %d\r\n", static_cast<int>(count),
                          static_cast<int>(v.frame.size()));
            return false;
        }
        if (memcmp(out + 4, v.frame.data(), count) != 0) {
            emitText("Frame data mismatch\r\n");
            printVector(v);
            emitText("Found:");
            for (uint32_t i = 0; i < count; ++i)
                emitFormatted(" %02x", out[4 + i]);
            emitText("\r\n");
            return false;
        }
    }
    return true;
}

bool testPacket(TestContext &c)
{
    if (!ensureOpen(c.device))
        return false;
    for (const Vector &v : vectors()) {
        uint8_t in[144] = {}, out[72] = {};
        put32(in, static_cast<uint32_t>(v.frame.size()));
        memcpy(in + 4, v.frame.data(), v.frame.size() < 140 ? v.frame.size() : 140);
        DWORD got = 0;
        if (!DeviceIoControl(c.device.device, IoctlDecodeFrame, in, sizeof in, out, sizeof out, &got, nullptr)) {
            DWORD err = GetLastError();
            emitFormatted("Packet test failed. error=%d\r\n", static_cast<int>(err));
            reportError(err);
            return false;
        }
        uint32_t count = get32(out);
        size_t want = v.packet.empty() ? 0 : v.packet.size() - 1;
        if (count != want) {
            emitFormatted("Packet size mismatch. Found %d, expected %d\r\n", static_cast<int>(count),
                          static_cast<int>(want));
            return false;
        }
        if (!v.packet.empty() && out[4] != v.packet[0]) {
            emitFormatted("Packet flag byte mismatch. Found %02x, expected %02x\r\n", out[4], v.packet[0]);
            return false;
        }
        if (count && memcmp(out + 5, v.packet.data() + 1, count) != 0) {
            emitText("Packet data mismatch\r\n");
            printVector(v);
            emitText("Found:");
            for (uint32_t i = 0; i < count; ++i)
                emitFormatted(" %02x", out[5 + i]);
            emitText("\r\n");
            return false;
        }
    }
    return true;
}

bool testBoardId(TestContext &c)
{
    if (!ensureOpen(c.device))
        return false;
    emitFormatted("Formatter ID:0x%x\r\n", c.device.boardId);
    emitText(productLine(c.device.boardId));
    return true;
}

bool testBaudrateReset(TestContext &c)
{
    emitText("In Baudrate Reset\r\n");
    if (!setHighRate(c.device)) {
        emitText("Set baudrate failed.\r\n");
        return false;
    }
    DWORD got = 0;
    if (!DeviceIoControl(c.device.device, IoctlResetRate, nullptr, 0, nullptr, 0, &got, nullptr)) {
        emitText("Reset baudarate failed.\r\n");
        return false;
    }
    emitText("Success, baudrate now set to simulatate a partial reset\r\n");
    emitFormatted("Engine at %d, Formatter at 9600\r\n", static_cast<int>(c.device.highRate));
    return true;
}

const TestEntry kTests[] = {
    {"Hello", testHello},     {"Open", testOpen},       {"Close", testClose},
    {"DumpAll", testDumpAll}, {"BoardId", testBoardId}, {"BaudrateReset", testBaudrateReset},
    {"Frame", testFrame},     {"Packet", testPacket},
};

void beforeClose(EngineDevice &) {}

const HarnessDesc kSerProbe = {Harness::Serial,
                               "SerProbe - Goodbye\r\n",
                               u"Drivers\\QV\\Print\\EngSerial",
                               u"Eng1:",
                               kTests,
                               sizeof kTests / sizeof kTests[0],
                               queryBoard,
                               beforeClose,
                               1};

struct Product {
    uint32_t id;
    const char *line;
};
const Product kProducts[] = {
    {0, "Product:Brume\r\n"},
    {4, "Product:Ossel\r\n"},
    {5, "Product:Trevo2(Tresk)\r\n"},
    {7, "Product:Feldo\r\n"},
    {513, "Product:Drevoplete\r\n"},
    {514, "Product:Wendo\r\n"},
    {515, "Product:Siltor\r\n"},
    {516, "Product:LumbrethPlus\r\n"},
    {517, "Product:Glauce\r\n"},
    {518, "Product:MonoDrevoplate\r\n"},
    {519, "Product:Pim\r\n"},
    {520, "Product:Quessan\r\n"},
    {521, "Product:Whimple\r\n"},
    {522, "Product:Brinnow\r\n"},
    {523, "Product:ORREX\r\n"},
    {524, "Product:CALDOR\r\n"},
    {525, "Product:TwoDrevoMFD\r\n"},
    {526, "Product:Pyrlo\r\n"},
    {527, "Product:Nerrin\r\n"},
    {529, "Product:Tobu\r\n"},
    {530, "Product:Gondal\r\n"},
    {531, "Product:Ulmo\r\n"},
    {532, "Product:Tarnet\r\n"},
    {533, "Product:Sorvel\r\n"},
    {542, "Product:Harlo\r\n"},
    {769, "Product:OrvikWendo\r\n"},
    {770, "Product:OrvikPimLegacy\r\n"},
    {771, "Product:OrvikPimConverged\r\n"},
    {772, "Product:Corvo\r\n"},
    {773, "Product:CorvoTivelle\r\n"},
};

} // namespace

const char *productLine(uint32_t boardId)
{
    for (const Product &p : kProducts)
        if (p.id == boardId)
            return p.line;
    return "Unknown Product\r\n";
}

void queryBoard(EngineDevice &d)
{
    uint8_t out[4];
    put32(out, 0xFFFFFFFFu);
    DWORD got = 0;
    if (!DeviceIoControl(d.device, IoctlBoardId, nullptr, 0, out, sizeof out, &got, nullptr)) {
        emitFormatted("Get Board ID failed. err = %04x.\r\n", static_cast<unsigned>(GetLastError()));
        return;
    }
    d.boardId = get32(out);
    switch (d.boardId) {
    case 520:
    case 524:
    case 542:
    case 772:
    case 773:
        d.lowRate = 9615;
        d.highRate = 250000;
        break;
    default:
        d.lowRate = 9600;
        d.highRate = 230000;
        break;
    }
}

bool setHighRate(EngineDevice &d)
{
    if (!ensureOpen(d))
        return false;
    if (d.targetRate == d.highRate)
        return true;
    uint8_t in[4], out[8] = {};
    put32(in, d.highRate);
    DWORD got = 0;
    if (!DeviceIoControl(d.device, IoctlSetRate, in, sizeof in, out, sizeof out, &got, nullptr)) {
        DWORD err = GetLastError();
        emitFormatted("Set Baudrate Failed. baudrate = %d. formatter = %d, engine = %d\r\n",
                      static_cast<int>(d.highRate), static_cast<int>(get32(out + 4)), static_cast<int>(get32(out)));
        reportError(err);
        return false;
    }
    d.targetRate = d.highRate;
    d.engineRate = get32(out);
    d.formatterRate = get32(out + 4);
    return true;
}

const HarnessDesc &serProbeHarness() { return kSerProbe; }

int SerProbeMain(int argc, WCHAR **argv) { return runHarness(kSerProbe, argc, argv); }

int invokeEngineCommand(const char *command)
{
    emitFormatted("SPB Command: %s\r\n", command ? command : "");
    const HarnessDesc *before = harness();
    setHarness(&kSerProbe);
    // Shared, so that a thread a test starts can keep them past the call; released with the last holder.
    auto device = std::make_shared<EngineDevice>();
    auto context = std::make_shared<TestContext>(*device, kSerProbe.startColour);
    int result = command ? dispatchTest(command, *context) : 0;
    setHarness(before);
    return result;
}

} // namespace serprobe

// The entry other modules find by name in the program image.
extern "C" __attribute__((visibility("default"))) int serProbeInvoke(const char *command) __asm__(
    "\"NuBusEngine::InvokeEngineCommand\"");
extern "C" int serProbeInvoke(const char *command) { return serprobe::invokeEngineCommand(command); }
