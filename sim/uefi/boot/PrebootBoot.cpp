// preboot-boot: the platform's boot of the formatter's preboot side on the UEFI stand-in.
//   preboot-boot --root DIR [--install FILE] [--shell [SCRIPT]] [--panel none|asic|usb|touch]
//                [--board-rev N] [--clock-rate R] [--usb-host FILE] [--nic ADDR] [--disk-state X]
//                [--asic-board FILE] [--thumbdrive IMAGE]
// The formatter's disk is DIR/preboot/disk.img (a blank 4 GiB disk at the first start; at the
// primary master on board revisions 0, 4, 5 and 7, behind the ASIC's PCI Express port on the
// others), its boot
// flash DIR/preboot/spiflash.bin (the default firmware at the first start; the variables live in
// its NVRAM volume from one boot to the next), its EEPROM DIR/preboot/icb-eeprom.bin, its RAM
// 256 MiB of host memory that the memory map reports as conventional memory, with two processors
// (the MP services) for the memory test. The board's
// drivers come first (the flash, the variable store, the board identity, the ASIC, its EEPROM
// store, its USB device port, its Ethernet MAC and the packet capture over it) and are connected before the rest; the drivers are loaded as the platform's firmware
// volume would list them, then the diagnostics dispatcher and its test modules. --install copies FILE
// onto a FAT32 thumbdrive image (DIR/preboot/thumbdrive.img), attaches it and hands the file to
// the install manager's Process, as the firmware download menu does; the boot ends there.
// Otherwise the boot step after staging runs: the dispatcher starts the installers of the current
// bundle, then, as the boot manager does, the OS loader "ramboot\Kernstager.efi" of the
// "CEKERNEL" volume when it is there; its hand-over (DIR/preboot/handover.bin) ends the boot.
// --shell opens the shell instead, on the terminal or reading the script.
// --panel fits a control panel (the ASIC's 160 x 64 panel, the USB panel, 800 x 300 or, on board
// revision 5, 800 x 600, or the 480 x 272 touch display) with its drivers and the preboot menus;
// its picture is DIR/preboot/panel.fb and it reads keys from DIR/preboot/panel.keys (panelview).
// The boot then calls the menus first ("Press ESC to stop boot..."); keys typed on this terminal
// reach the console. --board-rev sets the board straps (0 to 15). --clock-rate makes the virtual
// clock follow the host's (1: real time; 0, the default: as fast as the boot runs). --usb-host
// plugs a host into the USB device port that enumerates it and prints FILE to it, 2 s after
// the port's first receive. --nic gives
// the preboot network services an interface with the IPv4 address ADDR (/24) over the host's
// sockets: "fimdl blk0 tcp" in the shell then takes a bundle pushed with "nc ADDR 8816 < b.bdl".
// --disk-state sets the security state (0 to 255) that the platform's disk management reports,
// which decides the items "6:Manage Disk" offers. --asic-board fits the ASIC of an ASIC model's
// board file (sim/asic; the one the CE side's memory probe reads, DIR/wince/asic.board).
// --thumbdrive plugs the disk image IMAGE into the USB host port as a mass-storage stick
// (removable media behind a USB device path), for the menu's "3:USB Thumbdrive".
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <termios.h>

#include "Dispatcher.h"
#include "Protocol/BootError.h"
#include "Protocol/FimDownload.h"
#include "UefiSim.h"
#include "UefiSimAsic.h"
#include "UefiSimAta.h"
#include "UefiSimBoard.h"
#include "UefiSimDiskManagement.h"
#include "UefiSimLoader.h"
#include "UefiSimMemory.h"
#include "UefiSimMp.h"
#include "UefiSimNet.h"
#include "UefiSimPanels.h"
#include "UefiSimShell.h"

namespace {

const UINT64 kRamBytes = 256ull << 20;
const UINTN kProcessors = 2;

EFI_GUID kSfs = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
EFI_GUID kDevicePath = EFI_DEVICE_PATH_PROTOCOL_GUID;
EFI_GUID kFim = FIM_DOWNLOAD_PROTOCOL_GUID;

// The board's drivers first (the ASIC's bus driver before every driver of an ASIC child).
const char *const kModules[] = {SPIFLASH_MODULE,      VARSTORE_MODULE,    BOARDIDENTITY_MODULE,   TIMERMETRONOME_MODULE,
                                SMBUSHOST_MODULE,     HEALTHFLAGS_MODULE, CLOCKDITHER_MODULE,     LEGACYIRQTABLE_MODULE,
                                PCIIRQROUTING_MODULE, SERIALPORT_MODULE,  ASICBUS_MODULE,         VARSTOREBOUND_MODULE,
                                DISKRULES_MODULE,     IDEINIT_MODULE,     DRIVELOCKCRYPTO_MODULE, DISKSECURITY_MODULE,
                                USBDEVICEPORT_MODULE, MACSNP_MODULE,      PACKETCAPTURE_MODULE,   PARTITIONER_MODULE,
                                FAT32_MODULE,         TRACELOG_MODULE,    ERRORREPORT_MODULE,     FIM_MODULE,
                                FIMTCP_MODULE,        SHELLCMDEXT_MODULE, NETPREFERENCE_MODULE,   NETLOAD_MODULE,
                                SHA1_MODULE,          SHA256_MODULE,      PASSWORDSTORE_MODULE,   TELNETCONSOLE_MODULE,
                                UDPSERVICE_MODULE};
// The diagnostics: the dispatcher before the test modules, which need its manager. A test module
// that does not start leaves its test out; the boot goes on.
const char *const kDiagnostics[] = {DIAGRUN2_MODULE, MEMTRAWL_MODULE,         DISKTRAWL_MODULE,
                                    ICBTEST_MODULE,  INTERCONNECTTEST_MODULE, CPBTEST_MODULE};

const EFI_GUID kShellFile = {0xC57AD6B7, 0x0515, 0x40A8, {0x9D, 0x21, 0x55, 0x16, 0x52, 0x85, 0x4E, 0x37}};
EFI_GUID kBootError = BOOT_ERROR_PROTOCOL_GUID;

int usage()
{
    fprintf(stderr,
            "usage: preboot-boot --root DIR [--install FILE] [--shell [SCRIPT]] [--panel none|asic|usb|touch]\n"
            "                    [--board-rev N] [--clock-rate R] [--usb-host FILE] [--nic ADDR] [--disk-state X]\n"
            "                    [--asic-board FILE] [--thumbdrive IMAGE]\n");
    return 2;
}

// A new flash holds the default firmware with the menus' images and the shell in its main volume.
bool makeFlash(const std::string &path)
{
    if (access(path.c_str(), F_OK) == 0)
        return true;
    UefiSimFirmware fw;
    fw.Files = UefiSimFirmwareFiles(MENU_FV_DIR);
    UefiSimFile shell;
    if (UefiSimFirmwareImage(kShellFile, EFISHELL_MODULE, &shell))
        fw.Files.push_back(shell);
    std::vector<UINT8> image = UefiSimBuildFirmware(fw);
    FILE *f = fopen(path.c_str(), "wb");
    bool ok = f && fwrite(image.data(), 1, image.size(), f) == image.size();
    if (f)
        ok = fclose(f) == 0 && ok;
    return ok;
}

bool readFile(const std::string &path, std::vector<UINT8> *data)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    UINT8 buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        data->insert(data->end(), buf, buf + n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// Every controller with the drivers loaded so far.
void connectAll()
{
    EFI_BOOT_SERVICES *bs = UefiSimSystemTable()->BootServices;
    UINTN n = 0;
    EFI_HANDLE *hs = nullptr;
    if (!EFI_ERROR(bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &n, &hs))) {
        for (UINTN i = 0; i < n; ++i)
            bs->ConnectController(hs[i], nullptr, nullptr, TRUE);
        bs->FreePool(hs);
    }
}

// The panel's drivers, the menus, and the platform's call of the menus.
bool fitPanel(const std::string &kind, const std::string &dir, UINT32 straps)
{
    UefiSimPanelOptions o;
    std::vector<const char *> modules;
    if (kind == "asic") {
        o.Kind = UefiSimPanelAsic;
        modules = {PANELCONSOLEIN_MODULE};
    } else if (kind == "usb") {
        o.Kind = UefiSimPanelUsb;
        o.UsbHeight = straps == 5 ? 600 : 300;
        modules = {PANELOUT_MODULE, PANELKEYIN_MODULE};
    } else if (kind == "touch") {
        o.Kind = UefiSimPanelTouchDisplay;
    } else {
        return kind == "none";
    }
    o.FrameBuffer = dir + "/panel.fb";
    o.KeyFile = dir + "/panel.keys";
    if (EFI_ERROR(UefiSimAttachPanel(o))) {
        fprintf(stderr, "preboot-boot: cannot fit the %s panel\n", kind.c_str());
        return false;
    }
    modules.push_back(PREBOOTMENU_MODULE);
    for (const char *m : modules) {
        EFI_STATUS entry = EFI_SUCCESS;
        EFI_STATUS s = UefiSimLoadModule(m, TRUE, nullptr, &entry);
        if (EFI_ERROR(s) || EFI_ERROR(entry)) {
            fprintf(stderr, "preboot-boot: %s does not start\n", m);
            return false;
        }
    }
    connectAll();
    // the product check posts its boot error through the menus; its entry's status is its own
    EFI_STATUS entry = EFI_SUCCESS;
    if (EFI_ERROR(UefiSimLoadModule(PRODUCTCHECK_MODULE, TRUE, nullptr, &entry)))
        fprintf(stderr, "preboot-boot: %s does not load\n", PRODUCTCHECK_MODULE);
    return true;
}

// The platform's boot flow calls the menus, then goes on at the application level.
void runMenus()
{
    EFI_BOOT_SERVICES *bs = UefiSimSystemTable()->BootServices;
    BOOT_ERROR_PROTOCOL *be = nullptr;
    if (EFI_ERROR(bs->LocateProtocol(&kBootError, nullptr, (VOID **)&be)))
        return;
    termios saved;
    bool raw = isatty(0) && tcgetattr(0, &saved) == 0;
    if (raw) {
        termios t = saved;
        t.c_lflag &= ~(ICANON | ECHO | ISIG);
        t.c_iflag &= ~(ICRNL | IXON);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        tcsetattr(0, TCSANOW, &t);
        UefiSimConsoleInput(0);
    }
    UefiSimShellStart(); // the shell the menus' Ctrl-F starts
    be->RunMenus(be);
    bs->RestoreTPL(TPL_APPLICATION);
    if (raw) {
        UefiSimConsoleInput(-1);
        tcsetattr(0, TCSANOW, &saved);
    }
}

std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool sparseFile(const std::string &path, unsigned long long bytes)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    bool ok = fd >= 0 && ftruncate(fd, (off_t)bytes) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

const char *statusName(EFI_STATUS s)
{
    static const char *names[] = {"Success",          "Load Error",           "Invalid Parameter",
                                  "Unsupported",      "Bad Buffer Size",      "Buffer Too Small",
                                  "Not Ready",        "Device Error",         "Write Protected",
                                  "Out of Resources", "Volume Corrupt",       "Volume Full",
                                  "No Media",         "Media changed",        "Not Found",
                                  "Access Denied",    "No Response",          "No mapping",
                                  "Time out",         "Not started",          "Already started",
                                  "Aborted",          "ICMP Error",           "TFTP Error",
                                  "Protocol Error",   "Incompatible Version", "Security Violation"};
    UINTN code = s & ~EFI_ERROR_BIT;
    return code < sizeof names / sizeof names[0] ? names[code] : "Error";
}

// The volume on a disk: the file-system handle whose device path begins with the disk's.
EFI_HANDLE volumeOf(EFI_HANDLE disk)
{
    EFI_BOOT_SERVICES *bs = UefiSimSystemTable()->BootServices;
    EFI_DEVICE_PATH_PROTOCOL *dp = nullptr;
    if (EFI_ERROR(bs->HandleProtocol(disk, &kDevicePath, (VOID **)&dp)))
        return nullptr;
    size_t len = 0;
    for (const UINT8 *p = reinterpret_cast<const UINT8 *>(dp); p[0] != END_DEVICE_PATH_TYPE; p += p[2] | p[3] << 8)
        len += p[2] | p[3] << 8;
    UINTN n = 0;
    EFI_HANDLE *hs = nullptr, found = nullptr;
    if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &kSfs, nullptr, &n, &hs)))
        return nullptr;
    for (UINTN i = 0; i < n && !found; ++i) {
        EFI_DEVICE_PATH_PROTOCOL *v = nullptr;
        if (!EFI_ERROR(bs->HandleProtocol(hs[i], &kDevicePath, (VOID **)&v)) && memcmp(v, dp, len) == 0)
            found = hs[i];
    }
    bs->FreePool(hs);
    return found;
}

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int install(EFI_HANDLE disk, const std::string &dir, const std::string &file)
{
    struct stat st;
    if (stat(file.c_str(), &st) != 0) {
        fprintf(stderr, "preboot-boot: cannot read %s\n", file.c_str());
        return 1;
    }
    std::string thumb = dir + "/thumbdrive.img";
    unsigned long long bytes = ((unsigned long long)st.st_size * 11 / 10 + (96ull << 20)) & ~((1ull << 20) - 1);
    std::string base = file.substr(file.find_last_of('/') + 1);
    std::string cmd = "mkfs.fat -F 32 -n THUMBDRIVE " + quote(thumb) + " >/dev/null && mcopy -i " + quote(thumb) + " " +
                      quote(file) + " ::/" + quote(base);
    if (!sparseFile(thumb, bytes) || system(cmd.c_str()) != 0) {
        fprintf(stderr, "preboot-boot: cannot make the thumbdrive %s\n", thumb.c_str());
        return 1;
    }
    EFI_HANDLE t = nullptr;
    if (EFI_ERROR(UefiSimAttachDisk(thumb, 512, &t)) || !volumeOf(t)) {
        fprintf(stderr, "preboot-boot: the thumbdrive has no volume\n");
        return 1;
    }
    EFI_BOOT_SERVICES *bs = UefiSimSystemTable()->BootServices;
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = nullptr;
    EFI_FILE_PROTOCOL *root = nullptr, *f = nullptr;
    std::u16string name(base.begin(), base.end());
    FIM_DOWNLOAD_PROTOCOL *fim = nullptr;
    if (EFI_ERROR(bs->HandleProtocol(volumeOf(t), &kSfs, (VOID **)&fs)) || EFI_ERROR(fs->OpenVolume(fs, &root)) ||
        EFI_ERROR(root->Open(root, &f, const_cast<CHAR16 *>(name.c_str()), EFI_FILE_MODE_READ, 0))) {
        fprintf(stderr, "preboot-boot: %s is not on the thumbdrive\n", base.c_str());
        return 1;
    }
    if (EFI_ERROR(bs->LocateProtocol(&kFim, nullptr, (VOID **)&fim))) {
        fprintf(stderr, "preboot-boot: no install manager\n");
        return 1;
    }
    double t0 = now();
    EFI_STATUS s = fim->Process(fim, disk, FIM_SOURCE_FILE, &f);
    double secs = now() - t0;
    f->Close(f);
    root->Close(root);
    printf("install: %s: %s (%lld bytes in %.3f s, %.1f MB/s)\n", base.c_str(), statusName(s), (long long)st.st_size,
           secs, secs > 0 ? (double)st.st_size / 1e6 / secs : 0.0);
    return EFI_ERROR(s) ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::string root, file, script, panel = "none", usbHost, nic, asicBoard, thumbdrive;
    bool shell = false;
    UINT32 straps = 0;
    int diskState = -1;
    double rate = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--root" && i + 1 < argc)
            root = argv[++i];
        else if (a == "--install" && i + 1 < argc)
            file = argv[++i];
        else if (a == "--shell") {
            shell = true;
            if (i + 1 < argc && argv[i + 1][0] != '-')
                script = argv[++i];
        } else if (a == "--panel" && i + 1 < argc) {
            panel = argv[++i];
        } else if (a == "--board-rev" && i + 1 < argc) {
            straps = (UINT32)strtoul(argv[++i], nullptr, 0) & 0x0F;
        } else if (a == "--clock-rate" && i + 1 < argc) {
            rate = strtod(argv[++i], nullptr);
        } else if (a == "--usb-host" && i + 1 < argc) {
            usbHost = argv[++i];
        } else if (a == "--nic" && i + 1 < argc) {
            nic = argv[++i];
        } else if (a == "--thumbdrive" && i + 1 < argc) {
            thumbdrive = argv[++i];
        } else if (a == "--asic-board" && i + 1 < argc) {
            asicBoard = argv[++i];
        } else if (a == "--disk-state" && i + 1 < argc) {
            char *end = nullptr;
            unsigned long x = strtoul(argv[++i], &end, 0);
            if (!*argv[i] || *end || x > 255)
                return usage();
            diskState = (int)x;
        } else
            return usage();
    }
    if (root.empty())
        return usage();
    std::string why;
    if (!asicBoard.empty() && !UefiSimAsicLoadBoard(asicBoard, &why)) {
        fprintf(stderr, "preboot-boot: %s\n", why.c_str());
        return 1;
    }
    std::string dir = root + "/preboot";
    if (system(("mkdir -p " + quote(dir)).c_str()) != 0)
        return 1;
    std::string disk = dir + "/disk.img";
    if (access(disk.c_str(), F_OK) != 0 && !sparseFile(disk, 4ull << 30)) {
        fprintf(stderr, "preboot-boot: cannot make %s\n", disk.c_str());
        return 1;
    }
    std::string flash = dir + "/spiflash.bin";
    if (!makeFlash(flash)) {
        fprintf(stderr, "preboot-boot: cannot make %s\n", flash.c_str());
        return 1;
    }
    UefiSimStart();
    UefiSimEchoConsole(true);
    UefiSimSetClockRate(rate);
    if (diskState >= 0)
        UefiSimDiskSecurityState((UINT8)diskState);
    EFI_HANDLE d = nullptr;
    // where the board of this revision has its boot disk
    if (EFI_ERROR(UefiSimAttachAtaDisk(disk, UefiSimAtaBootSlot(straps), UefiSimAtaSetup(), &d, nullptr))) {
        fprintf(stderr, "preboot-boot: cannot attach %s\n", disk.c_str());
        return 1;
    }
    if (!usbHost.empty()) {
        UefiSimUsbHost host;
        host.Pauses = {{0, 2000}}; // 2 s after the port's first receive, past the download's clean-up
        if (!readFile(usbHost, &host.Data)) {
            fprintf(stderr, "preboot-boot: cannot read %s\n", usbHost.c_str());
            return 1;
        }
        UefiSimUsbPlug(host);
    }
    if (!nic.empty()) {
        UefiSimNic n = {{0, 0, 0, 0}, {255, 255, 255, 0}, 0};
        unsigned a[4];
        char end;
        if (sscanf(nic.c_str(), "%u.%u.%u.%u%c", &a[0], &a[1], &a[2], &a[3], &end) != 4 || a[0] > 255 || a[1] > 255 ||
            a[2] > 255 || a[3] > 255)
            return usage();
        for (int k = 0; k < 4; ++k)
            n.Address[k] = (UINT8)a[k];
        const std::string nicConfig = dir + "/nicip4.bin";
        n.ConfigFile = nicConfig.c_str();
        if (EFI_ERROR(UefiSimAttachNic(n, nullptr))) {
            fprintf(stderr, "preboot-boot: cannot attach the interface %s\n", nic.c_str());
            return 1;
        }
    }
    // The board's RAM the memory test walks and its two processors.
    if (EFI_ERROR(UefiSimCreateArena(kRamBytes)) || EFI_ERROR(UefiSimInstallMp(kProcessors))) {
        fprintf(stderr, "preboot-boot: cannot fit the board's memory and processors\n");
        return 1;
    }
    EFI_STATUS b = UefiSimAttachBoard(flash);
    if (EFI_ERROR(b)) {
        fprintf(stderr, "preboot-boot: cannot fit the board with %s: %s\n", flash.c_str(), statusName(b));
        return 1;
    }
    for (const char *m : kModules) {
        EFI_STATUS entry = EFI_SUCCESS;
        EFI_STATUS s = UefiSimLoadModule(m, TRUE, nullptr, &entry);
        if (EFI_ERROR(s) || EFI_ERROR(entry)) {
            fprintf(stderr, "preboot-boot: %s does not start: %s\n", m, statusName(EFI_ERROR(s) ? s : entry));
            return 1;
        }
    }
    UefiSimBoardSetStraps(straps);
    connectAll();
    if (!thumbdrive.empty() && EFI_ERROR(UefiSimAttachUsbDisk(thumbdrive, 1, nullptr))) {
        fprintf(stderr, "preboot-boot: cannot attach the thumbdrive %s\n", thumbdrive.c_str());
        return 1;
    }
    for (const char *m : kDiagnostics) {
        EFI_STATUS entry = EFI_SUCCESS;
        EFI_STATUS s = UefiSimLoadModule(m, TRUE, nullptr, &entry);
        if (EFI_ERROR(s) || EFI_ERROR(entry))
            fprintf(stderr, "preboot-boot: %s does not start: %s\n", m, statusName(EFI_ERROR(s) ? s : entry));
    }
    if (!fitPanel(panel, dir, straps))
        return panel == "none" || panel == "asic" || panel == "usb" || panel == "touch" ? 1 : usage();
    int rc = 0;
    if (!file.empty()) {
        rc = install(d, dir, file);
    } else {
        runMenus();
        bool halted = false;
        for (const DispatchResult &r : DispatchInstallers(d, &halted))
            printf("dispatcher: %s: %s\n", r.installer.c_str(), statusName(r.status));
        if (halted) {
            for (const UefiSimBootError &e : UefiSimBootErrors())
                printf("boot halted: %s %s: %s\n", e.Code.c_str(), e.Title.c_str(), e.Text.c_str());
            UefiSimStop();
            return 3;
        }
        if (!shell) {
            bool found = false;
            EFI_STATUS s = BootOsLoader(d, &found);
            if (UefiSimHandedOver()) {
                printf("boot: handed over to the OS image (%s/handover.bin)\n", dir.c_str());
                UefiSimStop();
                return 0;
            }
            if (found)
                printf("boot: Kernstager.efi: %s\n", statusName(s));
        }
    }
    if (shell) {
        UefiSimShellStart();
        FILE *in = script.empty() ? stdin : fopen(script.c_str(), "r");
        if (!in) {
            fprintf(stderr, "preboot-boot: cannot read %s\n", script.c_str());
            rc = 1;
        } else {
            EFI_STATUS s = UefiSimShellRun(in, script.empty() && isatty(0));
            if (!script.empty())
                fclose(in);
            if (rc == 0 && EFI_ERROR(s))
                rc = 1;
        }
    }
    UefiSimStop();
    return rc;
}
