// The PCI serial driver on the board's UART: line settings as a table, the time-out kept over
// resets, a port started with a path node, transfers through loopbacks, dropped error bytes, a
// full receive FIFO, flow control and a write that cannot drain; then Debian's picocom on the
// UART's terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "PbBoard.h"
#include "SerialPort.h"
#include "UefiPciIo.h"
#include "UefiSimUart.h"

using namespace pbtest;

namespace {

EFI_GUID kSerial = EFI_SERIAL_IO_PROTOCOL_GUID;

class SerialPortTest : public ::testing::Test {
protected:
    void boot(bool connect = true)
    {
        board.boot({SERIALPORT_MODULE});
        if (connect)
            connectAll();
    }
    EFI_HANDLE uartHandle()
    {
        EFI_GUID pci = EFI_PCI_IO_PROTOCOL_GUID;
        UINTN n = 0;
        EFI_HANDLE *hs = nullptr;
        EFI_HANDLE found = nullptr;
        if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &pci, nullptr, &n, &hs)))
            return nullptr;
        for (UINTN i = 0; i < n; ++i) {
            EFI_PCI_IO_PROTOCOL *io = nullptr;
            UINTN seg, bus, dev, fn;
            if (!EFI_ERROR(gBS->HandleProtocol(hs[i], &pci, (VOID **)&io)) &&
                !EFI_ERROR(io->GetLocation(io, &seg, &bus, &dev, &fn)) && bus == 0 && dev == 11)
                found = hs[i];
        }
        gBS->FreePool(hs);
        return found;
    }
    EFI_SERIAL_IO_PROTOCOL *port()
    {
        EFI_SERIAL_IO_PROTOCOL *s = nullptr;
        gBS->LocateProtocol(&kSerial, nullptr, (VOID **)&s);
        return s;
    }
    UART_DEVICE_PATH lastNode()
    {
        EFI_GUID pathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
        EFI_HANDLE h = nullptr;
        UINTN size = sizeof h;
        UART_DEVICE_PATH u = {};
        EFI_DEVICE_PATH_PROTOCOL *p = nullptr;
        if (!EFI_ERROR(gBS->LocateHandle(ByProtocol, &kSerial, nullptr, &size, &h)) &&
            !EFI_ERROR(gBS->HandleProtocol(h, &pathGuid, (VOID **)&p)))
            memcpy(&u, PbDpLastNode(p), sizeof u);
        return u;
    }
    // The component name of the driver called "gPCI Serial Driver".
    EFI_COMPONENT_NAME_PROTOCOL *driverName()
    {
        EFI_GUID nameGuid = EFI_COMPONENT_NAME_PROTOCOL_GUID;
        UINTN n = 0;
        EFI_HANDLE *hs = nullptr;
        EFI_COMPONENT_NAME_PROTOCOL *found = nullptr;
        if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &nameGuid, nullptr, &n, &hs)))
            return nullptr;
        for (UINTN i = 0; i < n; ++i) {
            EFI_COMPONENT_NAME_PROTOCOL *c = nullptr;
            CHAR16 *text = nullptr;
            if (!EFI_ERROR(gBS->HandleProtocol(hs[i], &nameGuid, (VOID **)&c)) &&
                !EFI_ERROR(c->GetDriverName(c, (CHAR8 *)"eng", &text)) &&
                std::u16string((char16_t *)text) == u"gPCI Serial Driver")
                found = c;
        }
        gBS->FreePool(hs);
        return found;
    }
    std::string readAll(EFI_SERIAL_IO_PROTOCOL *s, UINTN want, EFI_STATUS *status)
    {
        std::string got(want, '\0');
        UINTN n = want;
        *status = s->Read(s, &n, got.data());
        got.resize(n);
        return got;
    }
    BoardBoot board;
};

TEST_F(SerialPortTest, LineSettingsAsATable)
{
    boot();
    EFI_SERIAL_IO_PROTOCOL *s = port();
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(115200u, s->Mode->BaudRate) << "started with the defaults";
    EXPECT_EQ(8, UefiSimUartRegisters().Divisor);
    struct {
        UINT64 baud;
        UINT32 timeout;
        EFI_PARITY_TYPE parity;
        UINT8 data;
        EFI_STOP_BITS_TYPE stop;
        EFI_STATUS status;
        UINT64 runs;
        UINT16 divisor;
        UINT8 lcr;
        UINT32 storedTimeout;
    } cases[] = {
        {9700, 0, DefaultParity, 0, DefaultStopBits, EFI_SUCCESS, 9600, 96, 0x03, 1000000},
        {0, 0, DefaultParity, 0, DefaultStopBits, EFI_SUCCESS, 115200, 8, 0x03, 1000000},
        {115400, 1000, EvenParity, 7, TwoStopBits, EFI_SUCCESS, 115200, 8, 0x1E, 3000},
        {300, 5, OddParity, 8, OneStopBit, EFI_SUCCESS, 300, 3072, 0x0B, 15},
        {50, 0, MarkParity, 7, OneStopBit, EFI_SUCCESS, 50, 18432, 0x2A, 1000000},
        {19999, 0, SpaceParity, 8, OneStopBit, EFI_SUCCESS, 19200, 48, 0x3B, 1000000},
        {9600, 0, NoParity, 6, OneStopBit, EFI_INVALID_PARAMETER, 0, 0, 0, 0},
        {9600, 0, NoParity, 5, OneStopBit, EFI_INVALID_PARAMETER, 0, 0, 0, 0},
        {115401, 0, NoParity, 8, OneStopBit, EFI_INVALID_PARAMETER, 0, 0, 0, 0},
        {49, 0, NoParity, 8, OneStopBit, EFI_INVALID_PARAMETER, 0, 0, 0, 0},
        {9600, 0, NoParity, 8, OneFiveStopBits, EFI_INVALID_PARAMETER, 0, 0, 0, 0},
        {9600, 40000000, NoParity, 8, OneStopBit, EFI_INVALID_PARAMETER, 0, 0, 0, 0},
        {9600, 0, (EFI_PARITY_TYPE)6, 8, OneStopBit, EFI_INVALID_PARAMETER, 0, 0, 0, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.baud << " " << c.timeout << " " << (int)c.parity << (int)c.data
                                        << (int)c.stop);
        SERIAL_IO_MODE before = *s->Mode;
        ASSERT_EQ(c.status, s->SetAttributes(s, c.baud, 0, c.timeout, c.parity, c.data, c.stop));
        if (EFI_ERROR(c.status)) {
            EXPECT_EQ(before.BaudRate, s->Mode->BaudRate) << "a refused setting changes nothing";
            continue;
        }
        EXPECT_EQ(c.runs, s->Mode->BaudRate);
        EXPECT_EQ(c.storedTimeout, s->Mode->Timeout);
        EXPECT_EQ(c.divisor, UefiSimUartRegisters().Divisor);
        EXPECT_EQ(c.lcr, UefiSimUartRegisters().LineControl);
        UART_DEVICE_PATH n = lastNode();
        EXPECT_EQ(c.runs, n.BaudRate) << "the child's path follows the line";
        EXPECT_EQ(s->Mode->DataBits, n.DataBits);
        EXPECT_EQ(s->Mode->Parity, n.Parity);
    }
}

TEST_F(SerialPortTest, ResetKeepsTheTimeOutAndTheUnitEnabled)
{
    boot();
    EFI_SERIAL_IO_PROTOCOL *s = port();
    ASSERT_NE(nullptr, s);
    ASSERT_EQ(EFI_SUCCESS, s->SetAttributes(s, 38400, 4, 30000000, NoParity, 8, OneStopBit));
    EXPECT_EQ(90000000u, s->Mode->Timeout);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(EFI_SUCCESS, s->Reset(s)) << "reset " << i;
        EXPECT_EQ(90000000u, s->Mode->Timeout) << "reset " << i;
    }
    EXPECT_EQ(38400u, s->Mode->BaudRate);
    EXPECT_EQ(4u, s->Mode->ReceiveFifoDepth);
    UefiSimUartState r = UefiSimUartRegisters();
    EXPECT_EQ(0x40, r.InterruptEnable & 0x4F) << "unit on, interrupts off";
    EXPECT_EQ(7, r.FifoControl);
    EXPECT_EQ(0, r.Scratch);
    EXPECT_EQ(24, r.Divisor);
}

TEST_F(SerialPortTest, StartedWithAPathNodeRunsAtItsRate)
{
    boot(false);
    EFI_HANDLE uart = uartHandle();
    ASSERT_NE(nullptr, uart);
    struct {
        UART_DEVICE_PATH node;
        UINT8 end[4];
    } remaining = {{{MESSAGING_DEVICE_PATH, MSG_UART_DP, {19, 0}}, 0, 9600, 7, EvenParity, OneStopBit},
                   {0x7F, 0xFF, 4, 0}};
    ASSERT_EQ(EFI_SUCCESS, gBS->ConnectController(uart, nullptr, (EFI_DEVICE_PATH_PROTOCOL *)&remaining, FALSE));
    EFI_SERIAL_IO_PROTOCOL *s = port();
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(9600u, s->Mode->BaudRate);
    EXPECT_EQ(96, UefiSimUartRegisters().Divisor) << "the divisor is written although the mode already says 9600";
    EXPECT_EQ(0x1A, UefiSimUartRegisters().LineControl);
    EXPECT_EQ(1000000u, s->Mode->Timeout);
    EXPECT_EQ(3, UefiSimUartRegisters().Command & 3) << "Supported turned decoding on";

    // a second start applies a new node to the same child
    remaining.node.BaudRate = 57600;
    remaining.node.DataBits = 8;
    remaining.node.Parity = NoParity;
    ASSERT_EQ(EFI_SUCCESS, gBS->ConnectController(uart, nullptr, (EFI_DEVICE_PATH_PROTOCOL *)&remaining, FALSE));
    EXPECT_EQ(1u, handlesWith(kSerial));
    EXPECT_EQ(57600u, s->Mode->BaudRate);
    EXPECT_EQ(16, UefiSimUartRegisters().Divisor);

    // names
    EFI_COMPONENT_NAME_PROTOCOL *name = driverName();
    ASSERT_NE(nullptr, name);
    CHAR16 *text = nullptr;
    ASSERT_EQ(EFI_SUCCESS, name->GetDriverName(name, (CHAR8 *)"eng", &text));
    EXPECT_EQ(u"gPCI Serial Driver", std::u16string((char16_t *)text));
    EFI_HANDLE child = nullptr;
    UINTN size = sizeof child;
    ASSERT_EQ(EFI_SUCCESS, gBS->LocateHandle(ByProtocol, &kSerial, nullptr, &size, &child));
    ASSERT_EQ(EFI_SUCCESS, name->GetControllerName(name, uart, child, (CHAR8 *)"eng", &text));
    EXPECT_EQ(u"PCI Serial Port #0", std::u16string((char16_t *)text));
    EXPECT_EQ(EFI_UNSUPPORTED, name->GetControllerName(name, uart, nullptr, (CHAR8 *)"eng", &text));

    // a node the UART cannot run is refused
    ASSERT_EQ(EFI_SUCCESS, gBS->DisconnectController(uart, nullptr, nullptr));
    EXPECT_EQ(0u, handlesWith(kSerial));
    remaining.node.DataBits = 5;
    remaining.node.StopBits = TwoStopBits;
    EXPECT_NE(EFI_SUCCESS, gBS->ConnectController(uart, nullptr, (EFI_DEVICE_PATH_PROTOCOL *)&remaining, FALSE));
    EXPECT_EQ(0u, handlesWith(kSerial));
}

TEST_F(SerialPortTest, StopGivesBackWhatStartTook)
{
    boot(false);
    EFI_HANDLE uart = uartHandle();
    ASSERT_NE(nullptr, uart);
    size_t pool = UefiSimPoolBlocks();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(EFI_SUCCESS, gBS->ConnectController(uart, nullptr, nullptr, FALSE));
        ASSERT_EQ(1u, handlesWith(kSerial));
        EFI_SERIAL_IO_PROTOCOL *s = port();
        ASSERT_EQ(EFI_SUCCESS, s->SetAttributes(s, 2400, 0, 0, EvenParity, 7, OneStopBit)); // a new path
        ASSERT_EQ(EFI_SUCCESS, gBS->DisconnectController(uart, nullptr, nullptr));
        EXPECT_EQ(0u, handlesWith(kSerial));
    }
    EXPECT_EQ(pool, UefiSimPoolBlocks());
}

TEST_F(SerialPortTest, NoUartNoPort)
{
    UefiSimUartAbsent(true);
    boot();
    UefiSimUartAbsent(false);
    EXPECT_EQ(0u, handlesWith(kSerial));
}

TEST_F(SerialPortTest, LoopbacksAndControlBits)
{
    boot();
    EFI_SERIAL_IO_PROTOCOL *s = port();
    ASSERT_NE(nullptr, s);
    ASSERT_EQ(EFI_SUCCESS, s->SetAttributes(s, 0, 0, 1000, DefaultParity, 0, DefaultStopBits));
    struct {
        UINT32 control;
        bool onTheLine;
    } cases[] = {{EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE | EFI_SERIAL_DATA_TERMINAL_READY, true},
                 {EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE | EFI_SERIAL_REQUEST_TO_SEND, false}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.control);
        size_t sentBefore = UefiSimUartSent().size();
        ASSERT_EQ(EFI_SUCCESS, s->SetControl(s, c.control));
        UINTN n = 5;
        ASSERT_EQ(EFI_SUCCESS, s->Write(s, &n, (VOID *)"hello"));
        EXPECT_EQ(5u, n);
        EFI_STATUS st;
        EXPECT_EQ("hello", readAll(s, 5, &st));
        EXPECT_EQ(EFI_SUCCESS, st);
        UINT32 got = 0;
        ASSERT_EQ(EFI_SUCCESS, s->GetControl(s, &got));
        EXPECT_EQ(c.control, got & c.control);
        EXPECT_EQ(EFI_SERIAL_INPUT_BUFFER_EMPTY | EFI_SERIAL_OUTPUT_BUFFER_EMPTY, got & 0x300);
        EXPECT_EQ(c.onTheLine ? 5u : 0u, UefiSimUartSent().size() - sentBefore);
    }
    // in hardware loopback the modem lines follow DTR and RTS
    ASSERT_EQ(EFI_SUCCESS, s->SetControl(s, EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE | EFI_SERIAL_REQUEST_TO_SEND));
    UINT32 got = 0;
    ASSERT_EQ(EFI_SUCCESS, s->GetControl(s, &got));
    EXPECT_EQ(EFI_SERIAL_CLEAR_TO_SEND, got & 0xF0);
    EXPECT_EQ(EFI_UNSUPPORTED, s->SetControl(s, EFI_SERIAL_CLEAR_TO_SEND));
    EXPECT_EQ(EFI_UNSUPPORTED, s->SetControl(s, 0x8000));
    UINTN zero = 0;
    EXPECT_EQ(EFI_SUCCESS, s->Write(s, &zero, nullptr));
    UINTN one = 1;
    EXPECT_EQ(EFI_DEVICE_ERROR, s->Write(s, &one, nullptr));
    EXPECT_EQ(EFI_DEVICE_ERROR, s->Read(s, &one, nullptr));
}

TEST_F(SerialPortTest, ReadDropsErrorBytesAndDrainsAFullFifo)
{
    boot();
    EFI_SERIAL_IO_PROTOCOL *s = port();
    ASSERT_NE(nullptr, s);
    ASSERT_EQ(EFI_SUCCESS, s->SetAttributes(s, 0, 0, 100, DefaultParity, 0, DefaultStopBits));
    UefiSimUartReceive({'a'});
    UefiSimUartReceive({'x'}, 0x08); // framing
    UefiSimUartReceive({'y'}, 0x04); // parity
    UefiSimUartReceive({'b'});
    UefiSimUartReceive({'z'}, 0x10); // break
    EFI_STATUS st;
    EXPECT_EQ("ab", readAll(s, 4, &st));
    EXPECT_EQ(EFI_TIMEOUT, st);

    // the software FIFO full (16) and the UART's too: a read takes all of them
    std::vector<UINT8> first(16), second(16);
    for (int i = 0; i < 16; ++i) {
        first[i] = (UINT8)('A' + i);
        second[i] = (UINT8)('a' + i);
    }
    UefiSimUartReceive(first);
    UINT32 control = 0;
    for (int i = 0; i < 16; ++i)
        s->GetControl(s, &control); // each pass moves one byte into the software FIFO
    UefiSimUartReceive(second);
    EXPECT_EQ(std::string(first.begin(), first.end()) + std::string(second.begin(), second.end()), readAll(s, 32, &st));
    EXPECT_EQ(EFI_SUCCESS, st);
}

TEST_F(SerialPortTest, WriteTimeOutReturnsTheBytesTaken)
{
    boot();
    EFI_SERIAL_IO_PROTOCOL *s = port();
    ASSERT_NE(nullptr, s);
    // 50 baud: a character takes 200 ms; the time-out is 3 x 100 us
    ASSERT_EQ(EFI_SUCCESS, s->SetAttributes(s, 50, 0, 100, DefaultParity, 0, DefaultStopBits));
    UINTN n = 6;
    EXPECT_EQ(EFI_TIMEOUT, s->Write(s, &n, (VOID *)"abcdef"));
    EXPECT_EQ(3u, n) << "one byte on the line, one in the holding register, one waiting in the FIFO";
    EXPECT_EQ(std::vector<UINT8>({'a'}), UefiSimUartSent());
    UefiSimAdvance(2000000); // the first character is out
    n = 3;
    EXPECT_EQ(EFI_TIMEOUT, s->Write(s, &n, (VOID *)"def"));
    EXPECT_EQ(1u, n);
    EXPECT_EQ(std::vector<UINT8>({'a', 'b'}), UefiSimUartSent());

    // flow control: nothing leaves the FIFO while the peer holds CTS down
    ASSERT_EQ(EFI_SUCCESS, s->SetAttributes(s, 115200, 0, 1000, DefaultParity, 0, DefaultStopBits));
    UefiSimAdvance(10000000);
    ASSERT_EQ(EFI_SUCCESS, s->SetControl(s, EFI_SERIAL_HARDWARE_FLOW_CONTROL_ENABLE));
    UefiSimUartModemLines(0x20 | 0x80);
    n = 2;
    EXPECT_EQ(EFI_TIMEOUT, s->Write(s, &n, (VOID *)"ef"));
    EXPECT_EQ(1u, n);
    EXPECT_EQ(std::vector<UINT8>({'a', 'b', 'c'}), UefiSimUartSent()) << "only what the UART already held";
    UefiSimUartModemLines(0x10 | 0x20 | 0x80);
    n = 1;
    EXPECT_EQ(EFI_SUCCESS, s->Write(s, &n, (VOID *)"f"));
    UefiSimAdvance(10000);
    UINT32 control = 0;
    s->GetControl(s, &control);
    std::vector<UINT8> sent = UefiSimUartSent();
    EXPECT_EQ("abcdef", std::string(sent.begin(), sent.end())) << "every byte taken went, in order";
}

// ---- picocom on the UART's terminal ----

class Picocom {
public:
    ~Picocom()
    {
        if (child > 0) {
            kill(child, SIGTERM);
            waitpid(child, nullptr, 0);
        }
        if (pty >= 0)
            close(pty);
    }
    bool start(const std::string &device, const char *baud)
    {
        struct winsize ws = {25, 80, 0, 0};
        child = forkpty(&pty, nullptr, nullptr, &ws);
        if (child < 0)
            return false;
        if (child == 0) {
            setenv("TERM", "dumb", 1);
            execlp("picocom", "picocom", "-b", baud, "--noreset", "--nolock", device.c_str(), (char *)nullptr);
            _exit(127);
        }
        fcntl(pty, F_SETFL, O_NONBLOCK);
        return true;
    }
    // What picocom's terminal shows, until it holds Want or Ms of host time pass.
    bool screenUntil(const std::string &want, int ms)
    {
        timespec t0;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        for (;;) {
            if (screen.find(want) != std::string::npos)
                return true;
            timespec t;
            clock_gettime(CLOCK_MONOTONIC, &t);
            long left = ms - ((t.tv_sec - t0.tv_sec) * 1000 + (t.tv_nsec - t0.tv_nsec) / 1000000);
            if (left <= 0)
                return false;
            pollfd p = {pty, POLLIN, 0};
            if (poll(&p, 1, (int)left) > 0) {
                char b[1024];
                ssize_t n = read(pty, b, sizeof b);
                if (n > 0)
                    screen.append(b, (size_t)n);
                else if (n == 0 || (n < 0 && errno != EAGAIN))
                    return false;
            }
        }
    }
    void type(const std::string &s) { ASSERT_EQ((ssize_t)s.size(), write(pty, s.data(), s.size())); }

    pid_t child = -1;
    int pty = -1;
    std::string screen;
};

TEST_F(SerialPortTest, PicocomTalksToThePort)
{
    boot();
    EFI_SERIAL_IO_PROTOCOL *s = port();
    ASSERT_NE(nullptr, s);
    ASSERT_EQ(EFI_SUCCESS, s->SetAttributes(s, 9700, 0, 10000, DefaultParity, 0, DefaultStopBits));
    ASSERT_EQ(9600u, s->Mode->BaudRate);
    ASSERT_FALSE(UefiSimUartPty().empty());
    Picocom pc;
    ASSERT_TRUE(pc.start(UefiSimUartPty(), "9600"));
    ASSERT_TRUE(pc.screenUntil("Terminal ready", 10000)) << pc.screen;
    EXPECT_NE(std::string::npos, pc.screen.find("9600")) << pc.screen;

    const std::string line = "card: serial up\r\n";
    UINTN n = line.size();
    ASSERT_EQ(EFI_SUCCESS, s->Write(s, &n, (VOID *)line.data()));
    EXPECT_TRUE(pc.screenUntil("card: serial up", 10000)) << pc.screen;

    pc.type("typed at picocom");
    std::string got;
    timespec t0, t;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    do {
        char b[32];
        UINTN m = sizeof b;
        s->Read(s, &m, b); // 30 ms of virtual time each
        got.append(b, m);
        clock_gettime(CLOCK_MONOTONIC, &t);
    } while (got.size() < 16 && t.tv_sec - t0.tv_sec < 10);
    EXPECT_EQ("typed at picocom", got);

    pc.type("\x01\x18"); // C-a C-x: picocom leaves
    EXPECT_TRUE(pc.screenUntil("Thanks for using picocom", 10000)) << pc.screen;
}

} // namespace
