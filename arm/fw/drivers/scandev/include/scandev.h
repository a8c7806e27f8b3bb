// The scanner driver's device: control codes and their records.
//
// "/tmp/scanner" (the scan daemon) and "/dev/scanner" (memprobe) are nodes of the one scanner
// device, opened read-write. Every operation is an ioctl with one of the codes below and
// the address of the caller's record; 0 is success, -1 with errno a failure (EINVAL unless
// a code says otherwise, EFAULT when a record cannot be copied, EAGAIN for a firmware piece
// the board asks to have again). read and write are refused; poll (select) shows the
// descriptor readable while a status record waits. The driver copies records in before it
// uses them and copies what it fills back out. All words are 32-bit, little-endian.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Control codes.
constexpr unsigned long SCNRIOCTL_SETDEBUGLEVELS = 0x11D8;     // scnr_debuglevels_t in
constexpr unsigned long SCNRIOCTL_GETATTRIBUTES = 0x11D9;      // scnr_attributes_t out; waits until known
constexpr unsigned long SCNRIOCTL_REQUESTSTATUS = 0x11DA;      // none
constexpr unsigned long SCNRIOCTL_INITIALIZE = 0x11DB;         // none
constexpr unsigned long SCNRIOCTL_GETVERSIONS = 0x11DC;        // scnr_versions_t out
constexpr unsigned long SCNRIOCTL_ENTERSLEEPMODE = 0x11DD;     // scnr_sleep_t in
constexpr unsigned long SCNRIOCTL_EXITSLEEPMODE = 0x11DE;      // none
constexpr unsigned long SCNRIOCTL_STARTSCAN = 0x11DF;          // scan_req_t in
constexpr unsigned long SCNRIOCTL_CANCELSCAN = 0x11E0;         // none
constexpr unsigned long SCNRIOCTL_GETSTATUS = 0x11E1;          // scnr_status_t out
constexpr unsigned long SCNRIOCTL_GETDEVICEVALUE = 0x11E2;     // scnr_devval_t in/out
constexpr unsigned long SCNRIOCTL_SETDEVICEVALUE = 0x11E3;     // scnr_devval_t in/out
constexpr unsigned long SCNRIOCTL_PARKHEAD = 0x11E4;           // none
constexpr unsigned long SCNRIOCTL_DEVICECONTROL = 0x11E5;      // scnr_devctl_t in
constexpr unsigned long SCNRIOCTL_GETSENSORS = 0x11E6;         // one u32 in/out
constexpr unsigned long SCNRIOCTL_CALIBRATEADFWIDTH = 0x11E7;  // scnr_adfcal_t in
constexpr unsigned long SCNRIOCTL_REINITIALIZE = 0x11E8;       // none
constexpr unsigned long SCNRIOCTL_SETPACEMODE = 0x11E9;        // scnr_pace_t in
constexpr unsigned long SCNRIOCTL_CONTINUESCAN = 0x11EA;       // none
constexpr unsigned long SCNRIOCTL_SETCANCELWINDOW = 0x11EB;    // one u32 in
constexpr unsigned long SCNRIOCTL_FLASHANALOGBOARD = 0x11EC;   // none
constexpr unsigned long SCNRIOCTL_LSBSETUP = 0x11ED;           // scnr_lsbsetup_t in
constexpr unsigned long SCNRIOCTL_LOADFPGATABLES = 0x11EE;     // scnr_fpgatables_t in
constexpr unsigned long SCNRIOCTL_PROGRAMSCB = 0x11EF;         // scnr_xfer_t in
constexpr unsigned long SCNRIOCTL_REMOTEPROGRAMSCB = 0x11F0;   // scnr_xfer_t in
constexpr unsigned long SCNRIOCTL_WRITESCBBLOCK = 0x11F1;      // scnr_xfer_t in
constexpr unsigned long SCNRIOCTL_EMERGENCYSTOP = 0x11F2;      // none
constexpr unsigned long SCNRIOCTL_GETHISTORY = 0x11F3;         // hist_text_t out
constexpr unsigned long SCNRIOCTL_REMOTECONTROL = 0x11F4;      // scnr_remotectl_t in
constexpr unsigned long SCNRIOCTL_MEMACCESS = 0x11F5;          // scnr_regaccess_t in/out
constexpr unsigned long SCNRIOCTL_FIRST = SCNRIOCTL_SETDEBUGLEVELS;
constexpr unsigned long SCNRIOCTL_LAST = SCNRIOCTL_MEMACCESS;
static_assert(SCNRIOCTL_LAST - SCNRIOCTL_FIRST + 1 == 30, "thirty control codes");

constexpr int SCNR_MODES = 32;  // entries of the mode list

struct scnr_debuglevels_t {
  uint32_t general;
  uint32_t isr;
  uint32_t entry_exit;
  uint32_t queue;
};
static_assert(sizeof(scnr_debuglevels_t) == 16);

struct scnr_versions_t {
  char scanner_name[32];  // NUL-terminated
  uint32_t scanner_major;
  uint32_t scanner_minor;
  uint32_t adf_present;  // the one word written when the versions cannot be read
  char adf_name[32];
  uint32_t adf_major;
  uint32_t adf_minor;
  uint8_t fpga_major;
  uint8_t fpga_minor;
  uint8_t unused[2];
  uint32_t driver_major;
  uint32_t driver_minor;
};
static_assert(sizeof(scnr_versions_t) == 96);
static_assert(offsetof(scnr_versions_t, adf_present) == 40 && offsetof(scnr_versions_t, driver_major) == 88);

// One scan mode of the attribute record.
struct scnr_mode_attr_t {
  uint32_t valid;  // the modes in use are those before the first entry with valid 0
  uint32_t flatbed;
  uint32_t adf;
  uint32_t color;  // 1 colour, 0 mono
  uint32_t xdpi;
  uint32_t ydpi;
  uint32_t line_us;
  uint32_t page_param;
  uint32_t ipm;  // images per minute
  uint32_t fpga_param;
  uint32_t no_rmode;  // 1 when the mode has no reduced-resolution variant
};
static_assert(sizeof(scnr_mode_attr_t) == 44);

struct scnr_attributes_t {
  uint32_t header[73];
  scnr_mode_attr_t modes[SCNR_MODES];
};
static_assert(sizeof(scnr_attributes_t) == 1700 && offsetof(scnr_attributes_t, modes) == 292);

// Status kinds (word 0 of a status record).
enum : uint32_t {
  SCNR_STAT_PAGE_INSERTED = 0,  // word 1 source (1 ADF, 0 flatbed); words 2-5 four flags
  SCNR_STAT_PAGE_REMOVED = 1,   // word 1 source
  SCNR_STAT_PAGE_COMPLETE = 2,  // word 1 side (0 front), word 2 length, word 3 width
  SCNR_STAT_COVER_OPEN = 3,     // word 1 source
  SCNR_STAT_COVER_CLOSED = 4,   // word 1 source
  SCNR_STAT_SIZE_ADJUSTMENT = 5,
  SCNR_STAT_SCAN_COMPLETE = 6,
  SCNR_STAT_ERROR_UPDATE = 7,   // word 1 error bits, word 2 fatal
  SCNR_STAT_NO_NEW_STATUS = 8,  // the queue was empty: words 1-3 the current status words
  SCNR_STAT_VALS_ADJUSTED = 9,
  SCNR_STAT_CAL_DATA = 10,
  SCNR_STAT_CAL_NEEDED = 11,
  SCNR_STAT_SCB_ASSERTED = 12,
};

// The status record that SCNRIOCTL_GETSTATUS hands out, oldest first.
struct scnr_status_t {
  uint32_t word[17];  // word[0] the status kind, words 1 to 16 its details
};
static_assert(sizeof(scnr_status_t) == 68);

struct scnr_devval_t {
  uint32_t id;
  int32_t value;
};
static_assert(sizeof(scnr_devval_t) == 8);

struct scnr_devctl_t {
  uint32_t id;
  uint32_t value;
};
static_assert(sizeof(scnr_devctl_t) == 8);

struct scnr_adfcal_t {
  uint32_t position;  // 0 sliders at A3, 1 at A6R
};
static_assert(sizeof(scnr_adfcal_t) == 4);

struct scnr_pace_t {
  uint32_t mode;  // 0 cancel, 1 continue, 2 pause
  uint32_t pages;
  uint32_t restart_ms;
};
static_assert(sizeof(scnr_pace_t) == 12);

struct scnr_sleep_t {
  uint32_t deepsleep;
};
static_assert(sizeof(scnr_sleep_t) == 4);

struct scnr_xfer_t {
  uint32_t first;
  uint32_t last;
  int32_t length;
  uint32_t data;  // address of the bytes in the caller's memory
};
static_assert(sizeof(scnr_xfer_t) == 16);

struct scnr_lsbsetup_t {
  uint32_t blk_addr;
  uint32_t lsb_b;
  uint32_t blk_len;
  uint32_t lsb_a;
  uint32_t lsb_c;
  uint32_t lsb_flag5;
  uint32_t lsb_mode;
  uint32_t lsb_flag7;
  uint32_t lsb_d;
  uint32_t lsb_e;
};
static_assert(sizeof(scnr_lsbsetup_t) == 40);

// Six tables of 1024 entries; only the first three are read for most scanner kinds.
struct scnr_fpgatables_t {
  uint16_t table[6][1024];
};
static_assert(sizeof(scnr_fpgatables_t) == 12288);

struct scnr_regaccess_t {
  uint32_t aperture;  // 0 the FPGA register window, other the second window
  uint32_t op;        // 0-2 write word, half-word, byte; 3-5 read them
  int32_t offset;
  uint32_t value32;
  uint16_t value16;
  uint8_t value8;
  uint8_t unused;
};
static_assert(sizeof(scnr_regaccess_t) == 20);

struct scnr_remotectl_t {
  uint32_t op;
};
static_assert(sizeof(scnr_remotectl_t) == 4);

// The history log, one piece per call: more 1 with a NUL-terminated piece, 0 after the last.
struct hist_text_t {
  uint32_t more;
  char text[1024];
};
static_assert(sizeof(hist_text_t) == 1028);

// The scan request (the driver's names; memprobe fills source, side, scanmode, modevalid and
// the front window, the rest 0).
struct scan_req_t {
  int32_t source;     // 0 flatbed, 1 ADF
  int32_t side;       // 0 simplex, 2 duplex
  int32_t scanmode;   // index into the mode list
  int32_t modevalid;  // 1: the new form with scanmode valid
  int32_t oldkey;
  int32_t unused5;
  int32_t oldcolor;
  int32_t start_x, start_y;
  int32_t stop_x, stop_y;
  int32_t bsstart_x, bsstart_y;
  int32_t bsstop_x, bsstop_y;
  int32_t media;
  int32_t prnudsnu;
  int32_t fpgaoutmode;
  int32_t lowres;
  int32_t gapvalms;
  int32_t unused20, unused21;
  int32_t lineskip;
  int32_t boundpad;
  int32_t validpixcnt;
  int32_t unused25;
  int32_t minscanlen;
  int32_t setupflag;
  int32_t setupvalue;
  int32_t minimumoff;
};
static_assert(sizeof(scan_req_t) == 120);
static_assert(offsetof(scan_req_t, start_x) == 0x1C && offsetof(scan_req_t, media) == 0x3C && offsetof(scan_req_t, gapvalms) == 0x4C);
static_assert(offsetof(scan_req_t, minimumoff) == 0x74);
