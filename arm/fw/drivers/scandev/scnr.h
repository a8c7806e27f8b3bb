// The scanner driver's own record, buffers and routines (shared by its files and tests).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#include "armKernel.h"
#include "scandev.h"

struct shmiobd_dev;
struct shmiobuf;

constexpr uint32_t LINK_LOCAL = 0;
constexpr uint32_t LINK_SERIAL = 1;
constexpr uint32_t LINK_REMOTE = 2;

constexpr uint32_t ASIC_TAMBER = 0xB;
constexpr uint32_t ASIC_PLOMA = 0x2800;
constexpr uint32_t SYSGPIO_BASE = 0xF1172000;

// Message kinds.
enum : uint32_t {
  MSG_RSP_TIMEOUT = 0,
  MSG_VSYNC_ON = 1,
  MSG_PSAVE = 2,
  MSG_WAIT_TIMEOUT = 3,
  MSG_PACE_STOP = 4,
  MSG_PACE_RESTART = 5,
  MSG_PACE_FLUSH = 6,
  MSG_DCFIFO_ON = 7,
  MSG_TX_POLL = 10,
  MSG_CMD_GAP = 11,
};

// Command states and response checks.
enum : int32_t { CMD_QUEUED = 0,
                 ESENDING = 1,
                 ESENT = 2,
                 ERECEIVED = 3,
                 EDONE = 4,
                 EERROR = 5 };
enum : int32_t {
  RSP_OK = 0,
  RSP_NAK = 1,
  RSP_BAD = 2,
  RSP_CHECKSUM = 4,
  RSP_FRAMING = 5,
  RSP_RX_OVERRUN = 6,
  RSP_TX_OVERRUN = 7
};

constexpr int HIST_ENTRIES = 50;
constexpr int STAT_RECORDS = 10;
constexpr int CMD_BUFFERS = 5;
constexpr int TIMEQ_ENTRIES = 5;
constexpr int MSG_BUFFERS = 30;
constexpr uint32_t MAX_TICKS = 2000;
// Waits the board's engine would make without limit are bounded by this.
constexpr long WAIT_CAP_MS = 10000;

struct scnr_msg_t {
  void* next = nullptr;
  uint32_t kind = 0;
  semaphore sem;
};

struct scnr_cmd_t {
  void* next = nullptr;
  uint8_t frame[132] = {};
  uint8_t rsp[12] = {};
  int32_t attempts = 0;
  int32_t max_attempts = 0;
  int32_t state = 0;
  int32_t rsp_check = 0;
  semaphore* done_sem = nullptr;
  int32_t timeout_ms = 0;
  scnr_msg_t tmo_msg;
  int32_t tx_idx = 0, rx_idx = 0, tx_len = 0;
};

struct timeq_entry_t {
  void* next;
  uint32_t delta_ms;
  struct timeval ref_time;
  semaphore* sem;
  void** list;
  scnr_msg_t* msg;
};

struct scnr_stat_t {
  void* next = nullptr;
  uint32_t kind = 0;
  uint32_t word[16] = {};
};

struct hist_entry_t {
  uint32_t unread, used, kind, sec, usec;
  uint32_t p[17];
};
static_assert(sizeof(hist_entry_t) == 88);

struct scan_mode_t {
  int32_t m[20];
};

// Snapshot word numbers (scb_snap).
enum {
  SNAP_STATUS = 0,
  SNAP_ERROR = 1,
  SNAP_FB_LOADED = 3,
  SNAP_ADF_LOADED = 8,
  SNAP_ERR_J = 13,
  SNAP_ERR_C = 14,
  SNAP_ERR_D = 15,
  SNAP_PHASE = 16,
  SNAP_CAL_NEEDED = 20,
  SNAP_CAL_READY = 21,
  SNAP_CAL_VALUE = 22,
  SNAP_ERR_E = 23,
  SNAP_WORDS = 24
};

struct scnr_t {
  uint32_t fpga_regs = 0, svi_regs = 0, serp_regs = 0, io_regs = 0, aux_regs = 0;
  uint32_t has_fpga = 0, if_fpga = 0, if_svi = 0;
  uint32_t asic_id = 0, scanner_kind = 0;
  semaphore work_sem, blkbg_sem, status_sem, status_start_sem, first_status_sem;
  semaphore ioctl_sem, mode_lock, lsb_sem, lsb_done_sem, fpga_port_sem, cmd_free_sem;
  semaphore attr_valid_sem, deep_sleep_sem, spare_sem1, spare_sem0;
  void* power_waiters = nullptr;
  void* cmd_pending = nullptr;
  void* cmd_done = nullptr;
  void* cmd_free = nullptr;
  scnr_cmd_t* cmd_cur = nullptr;
  void* stat_posted = nullptr;
  void* stat_free = nullptr;
  uint32_t snap[SNAP_WORDS] = {};  // word 0 is scb_status
  uint32_t stat_ready = 0;
  uint32_t stat_dropped = 0;
  timeq_entry_t* timeq = nullptr;
  void* timeq_free = nullptr;
  void* msg_pool = nullptr;
  void* msg_all[MSG_BUFFERS] = {};  // every message buffer, wherever it is: freed at unload
  void* work_msgs = nullptr;
  void* blkbg_msgs = nullptr;
  uint32_t scb_mode = 0;
  uint32_t psave_on = 0;
  struct timeval last_cmd_time = {0, 0};
  uint32_t psave_delay_ms = 0, psave_armed = 0, psave_kick = 0;
  hist_entry_t hist[HIST_ENTRIES] = {};
  int32_t hist_idx = 0;
  uint32_t hist_state = 0;
  struct timeval vsync_last[2] = {{0, 0}, {0, 0}};
  uint32_t scnr_link = LINK_LOCAL;
  int (*remote_call)(uint32_t, void*) = nullptr;
  timer_list timeq_timer;

  // Pacing and scanning (set by the scan calls, not built yet).
  uint32_t pace_pages = 0, pace_restart_ms = 0, cancel_window_ms = 0, pace_count = 0, pace_mode = 0;
  uint32_t pages_expected = 0, continue_given = 0, pace_paused = 0, restart_pending = 0, page_out_seen = 0;
  uint32_t scans_seen = 0;  // status reports that moved the power state to 1 (a scan begun)
  int32_t continue_count = 0;
  uint32_t pace_time = 0, vsync_hold = 0;
  scan_req_t scan_req = {};

  // pacing
  uint32_t flush_pending = 0;  // a flush message is queued: the stop posts no scan complete
  uint32_t cur_mode = 0;       // scan mode of the running scan
  uint32_t flush_by_call = 0;  // the re-initialise's flushes: they run under its device lock

  // Attributes.
  int32_t kind_params[76] = {};
  scan_mode_t modes[32] = {};
  uint32_t attr_valid = 0;
  uint32_t fpga_halfres = 0, fpga_colour_ctl = 0, attr_h21 = 0;

  // Event flags of the interrupt handlers (changed under the interrupt lock only).
  uint32_t attn = 0, attn_seen = 0, vsync_a_end = 0, vsync_b_end = 0;
  uint32_t err_ssififo = 0, err_dcfifo = 0, err_corruptscan = 0, err_swath = 0, latch5 = 0, latch6 = 0;
  uint32_t aux_event = 0, svi_err14 = 0, svi_err15 = 0, page_at_ccd = 0, side_switch = 0;
  uint32_t wake_a_event = 0, wake_b_event = 0, pace_hold = 0, status_hold = 0;
  uint32_t deep_sleep_done = 0, deep_sleep_req = 0, init_busy = 0;
  uint32_t cmd_gap_active = 0, dup_side = 0;
  struct timeval vs_page_time = {0, 0}, vs_end_time = {0, 0}, vs_gap = {0, 0};
  uint32_t vs_gap_ms = 0, adf_len_ms = 0, adf_pace_ms = 0;

  // Start-up.
  uint32_t irq_lsb = 0, irq_lsbdma = 0, irq_svi = 0, irq_serp = 0;
  int work_pid = -1, status_pid = -1, blkbg_pid = -1, proxy_pid = -1;
  int chr_major = 0;
  uint32_t irqs_held = 0;  // bit per requested line: 0 FPGA, 1 SVI, 2 LSB DMA, 3 serial

  // LSB transfer.
  uint32_t lsb_addr = 0;
  int32_t lsb_len = 0;
  uint32_t lsb_chunk = 0;
  uint32_t lsb_fpga_addr = 0;

  wait_queue_head_t poll_wq;

  char scanner_name[32] = {};
  uint32_t scanner_major = 0, scanner_minor = 0;
  char adf_name[32] = {};
  uint32_t adf_major = 0, adf_minor = 0;
  uint32_t adf_present = 1;

  // Device calls.
  uint32_t mem2_base = 0;  // base of the second register window: none is mapped

  // Remote proxy (scnrProxy.cpp): lists of shmiobuf descriptors and of status buffers.
  uint32_t attached = 0;      // an attach was accepted; never cleared
  uint32_t remote_entry = 0;  // word 0 of that attach: the peer's own value, never called
  uint32_t remote_active = 0;
  shmiobd_dev* proxy_handle = nullptr;
  semaphore proxy_sem;
  void* proxy_rd_free = nullptr;
  void* proxy_wr_free = nullptr;
  void* proxy_out = nullptr;
  void* proxy_pending = nullptr;
  void* proxy_replies = nullptr;
  void* proxy_stat_free = nullptr;
  void* proxy_stat_q = nullptr;
  void* proxy_waiters = nullptr;  // requesters waiting for a reply (proxy_waiter_t)
  uint32_t proxy_ticket = 0;      // the last ticket handed to a requester
  uint32_t proxy_in_flight = 0;   // requests with the channel, not yet back as sent
};

extern scnr_t* scnr_global;
extern uint32_t minoff_active;
extern uint32_t ext_lvds;
extern struct timeval vs_err_gap;
extern uint32_t vs_err_seen;

// Initialisation and device values (scnrInitialize.cpp, scnrDevval.cpp).
extern uint32_t power_check;
extern uint32_t scanner_fault;
extern uint32_t edge_saved[6];
extern uint32_t edge_cur[6];
extern uint32_t edge_changed;

// Buffers and lists (scnrCmd.cpp).
void bufq_put(void** head, void* buf);
void bufq_put_clear(void** head, void* buf);
void* bufq_get(void** head);
bool bufq_remove(void** head, void* buf);
void* scnr_zalloc(size_t size);
scnr_msg_t* msg_alloc(scnr_t* s);
void msg_free(scnr_t* s, scnr_msg_t* m);
void cmd_clear(scnr_cmd_t* c);
scnr_t* scnr_alloc();
void scnr_free(scnr_t* s);

// Time queue.
int timeq_add(scnr_t* s, uint32_t delay_ms, semaphore* sem, void** list, scnr_msg_t* msg);
scnr_msg_t* timeq_cancel(scnr_t* s, semaphore* sem, uint32_t kind);
void timeq_cancel_free(scnr_t* s, semaphore* sem, uint32_t kind);  // every entry, messages freed
void timeq_arm(scnr_t* s);
void timeq_expire(unsigned long data);
void timeq_sleep(scnr_t* s, uint32_t ms);

// Commands.
int scnr_send_cmd(scnr_t* s, const uint8_t* frame, uint8_t* rsp_out, int timeout_ms, int max_attempts, int wait,
                  int urgent);
int scnr_send1(scnr_t* s, uint8_t code, uint8_t* rsp_out, int timeout_ms, int max_attempts);
bool cmd_admitted(uint32_t code, uint32_t scb_status, long* wait_ms);
int scnr_wait_power(scnr_t* s, uint32_t ps);
int scnr_wake(scnr_t* s);
int scnr_psave_leave(scnr_t* s);
int scnr_mode_select(scnr_t* s, uint32_t mode);
int scnr_mode_release(scnr_t* s);
int scnr_remote_call(scnr_t* s, uint32_t request, void* arg);
void cmd_response_done(scnr_t* s);
void cmd_transmit(scnr_t* s);
void cmd_tx_complete(scnr_t* s);
void cmd_timeout(scnr_t* s);
void cmd_start_next(scnr_t* s);
void poll_rearm(scnr_t* s);
int rsp_check_frame(const uint8_t* cmd, const uint8_t* rsp);
int frame_len(const uint8_t* frame);
int rsp_len(const uint8_t* rsp);

// Registers (scnrLsb.cpp, scnrInit.cpp).
void svi_write(scnr_t* s, uint32_t off, uint32_t v);
uint32_t svi_read(scnr_t* s, uint32_t off);
void svi_set(scnr_t* s, uint32_t off, uint32_t bits);
void svi_clear(scnr_t* s, uint32_t off, uint32_t bits);
void serp_write(scnr_t* s, uint32_t off, uint32_t v);
uint32_t serp_read(scnr_t* s, uint32_t off);
void io_write(scnr_t* s, uint32_t off, uint32_t v);
void fpga_port_write(scnr_t* s, uint32_t addr, uint8_t byte);
void fpga_port_setbit(scnr_t* s, uint32_t addr, uint8_t mask, uint8_t value);
int lsbblockxfer(scnr_t* s, uint32_t fpga_addr, uint32_t bus_addr, int32_t len, int dir);
int lsb_setup(scnr_t* s, const scnr_lsbsetup_t* req);
void lsb_dma_done(scnr_t* s);

// History (scnrHist.cpp).
void hist_add(scnr_t* s, uint32_t kind, uint32_t v1 = 0, uint32_t v2 = 0, uint32_t v3 = 0);
void hist_add_words(scnr_t* s, uint32_t kind, const uint32_t* words, int n);
void hist_add_cmd(scnr_t* s, const scnr_cmd_t* c);
int get_hist(scnr_t* s, hist_text_t* out);
const char* kind_label(uint32_t kind);

// Status records (scnrStat.cpp).
scnr_stat_t* stat_alloc(scnr_t* s);
scnr_stat_t* stat_take(scnr_t* s);
void stat_release(scnr_t* s, scnr_stat_t* r);
void stat_post(scnr_t* s, scnr_stat_t* r);
void stat_post_page_in(scnr_t* s, uint32_t source, const uint32_t* area);
void stat_post_size(scnr_t* s, uint32_t source, const uint32_t* area);
void stat_post_page_out(scnr_t* s, uint32_t source, const uint32_t* area);
void stat_post_page_done(scnr_t* s, uint32_t side, uint32_t length, uint32_t width);
void stat_post_cover(scnr_t* s, uint32_t source, uint32_t open);
void stat_post_cal_needed(scnr_t* s);
void stat_post_kind(scnr_t* s, uint32_t kind, const uint32_t* words, int n);
void err_decode(scnr_t* s, const uint32_t* area, const scnr_cmd_t* failed);
unsigned int scnr_poll_ready(scnr_t* s);

// Threads and handlers (scnrThreads.cpp, scnrIsr.cpp).
int scnr_work(void* arg);
int scnr_status(void* arg);
int scnr_blkbg(void* arg);
int scnr_isr_scan(int irq, void* dev, void* regs);
int scnr_isr_serial(int irq, void* dev, void* regs);
void status_decode(uint32_t kind, uint32_t asic, uint32_t sysgpio, const uint8_t* rsp, uint32_t* snap);
uint32_t error_decode(uint32_t kind, const uint8_t* rsp);

// Start-up (scnrInit.cpp).
uint32_t getasicid();
uint32_t getboardid();
int init_module();
void cleanup_module();
void board_kind(uint32_t board, uint32_t* kind, uint32_t* link);
const char* board_name(uint32_t asic, uint32_t board);
void fill_kind_params(scnr_t* s);
void fpga_bringup(scnr_t* s);
void idle_state(scnr_t* s);
void serial_setup(scnr_t* s);
void irq_mask_clear(scnr_t* s);

// Remote proxy (scnrProxy.cpp).
extern uint32_t remote_vsync;
constexpr int PROXY_DATA_BYTES = 576;
constexpr int PROXY_STAT_BYTES = 160;  // a link word, then the 156-byte status record
constexpr int PROXY_ATTACH_WORDS = 137;
constexpr long PROXY_REPLY_MS = 5000;  // a request without its reply fails after this
int scnrproxyif(uint32_t code, void* record);
int scnr_proxy(void* arg);
int proxy_alloc(scnr_t* s);
void proxy_free(scnr_t* s);  // every proxy buffer, wherever it is (the thread has ended)
// The record checks of what arrives on the channel: whether a request from the remote side
// with `code` and `len` bytes may be executed, and whether a reply to `code` may complete it.
bool proxy_request_ok(uint32_t code, uint32_t len);
bool proxy_reply_ok(uint32_t code, uint32_t len);
// One buffer the channel filled: a reply waits to be matched, a request of the remote side is
// executed and answered (on proxy_out). False when no output buffer could be made (the
// thread ends). proxy_settle matches the replies to the pending requests and gives back the
// requests whose requesters gave up. Both run on the proxy thread only.
bool proxy_take(scnr_t* s, shmiobuf* d);
void proxy_settle(scnr_t* s);
// Bytes of the record of a request of this side (-1: no such request).
int proxy_record_bytes(uint32_t code);
// Waits (bounded) until the attributes are known; passes the raise on to the next waiter.
bool attr_wait(scnr_t* s);
// A pushed status record as the status thread's new snapshot (scnrThreads.cpp): false when
// none waits.
bool remote_snapshot(scnr_t* s, uint32_t* snap);

// Device calls (scnrIoctl.cpp): the file operations and the control-code entry.
extern const file_operations scandev_fops;
int scnr_ioctl(scnr_t* s, unsigned int cmd, unsigned long arg);
constexpr uint32_t FPGA_WINDOW_BYTES = 0x100;
constexpr int32_t XFER_MAX_BYTES = 0x10000;  // the longest piece one transfer call takes
constexpr long PARK_WAIT_MS = 30000;

// Scanner initialisation (scnrInitialize.cpp).
void scnr_init_globals();
int scnr_initialize(scnr_t* s);
void scan_irqs_enable(scnr_t* s);
void scan_irqs_off(scnr_t* s);
void scan_irqs_ack(scnr_t* s);  // pending scan interrupts cleared

// Device values, controls, versions and wake (scnrDevval.cpp).
int devval_index(uint32_t kind, uint32_t id, int32_t* value, bool set);
int scb_devval_set(scnr_t* s, scnr_devval_t* req);
int scb_devval_get(scnr_t* s, scnr_devval_t* req);
int minoff_restore(scnr_t* s);
int edge_vals_check(scnr_t* s);
int scb_devctl(scnr_t* s, const scnr_devctl_t* req);
int scnr_get_versions(scnr_t* s, scnr_versions_t* out);
int scnr_exit_sleep(scnr_t* s);

// Firmware download and sensors (scnrScb.cpp); data: a kernel copy of the piece's bytes.
int scb_download(scnr_t* s, const scnr_xfer_t* x, const uint8_t* data);
int scb_write_block(scnr_t* s, const scnr_xfer_t* x, const uint8_t* data);
int scnr_get_sensors(scnr_t* s, uint32_t* word);

// scan start, stop and pacing (scnrScan.cpp)
int scan_start(scnr_t* s, scan_req_t* req, int from_daemon);  // req: a kernel copy; adjustments written into it
int scan_cancel(scnr_t* s);
int scan_emergency_stop(scnr_t* s);
void scan_stop(scnr_t* s, const uint32_t* snap);  // snap: the status area as the caller saw it
uint32_t snap_status(scnr_t* s);                  // scb_status, read with interrupts off
uint32_t power_state(scnr_t* s);                  // bits 4 and 5 of scb_status
void snap_copy(scnr_t* s, uint32_t* out);         // the status area, SNAP_WORDS words
extern uint32_t prnu_started, prnu_scan;
constexpr int ESTOP_STEPS = 100;  // the emergency stop waits at most 10 s for the feeder
