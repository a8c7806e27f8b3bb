// The scan hardware of the ARM board on a PC: register files and the scanner control board.
//
// start() places the board's register files in the kernel layer's I/O mapping
// (sim/armdrv/kernel/, kreg_map) at the fixed addresses of the chosen ASIC, sets the
// processor id, and raises the kernel layer's interrupt lines when an enabled interrupt
// becomes pending. Behind the registers a model of the scanner control board (SCB) takes
// command frames on whichever link the driver uses and answers them on the kernel clock.
//
// Contract
// --------
// Register files (offsets in bytes; all 32-bit except the FPGA's byte registers)
//   FPGA (ASIC 2 0xF0078000, ASIC 6 0xF0068000): 0x02..0x0D response bytes; 0x0E bit 7 rising
//     takes the command byte in 0x0F; 0x18/0x19 interrupt enables, 0x1E/0x1F pending (bits
//     0-7 / 8-15), cleared by writing 1s to 0x1C/0x1D; 0x2F version; 0x30..0x3F the port:
//     0x3C..0x3F an address of the FPGA's own space (lowest byte first), 0x3B its data byte.
//   I/O (ASIC 2 0xF0071000, ASIC 6 0xF0061000): the LSB DMA. 0x1C bus address, 0x20 low half
//     the length, 0x28 bit 14 the direction (clear: memory to FPGA), bit 15 starts it: the
//     bytes are copied at once between the bus address (a pointer of this process) and the
//     FPGA space at the port address; then bit 16 of 0x28 is set and the "LSB DMA" line
//     raised. Writing 0x28 without bit 16 clears it.
//   SVI (ASIC 6 0xF0132000, 0xB 0xF1042000, 0x2800 0xF1C42000): 0x08 bit 7 rising takes the
//     command byte in the low byte of 0x1C; 0x04 low byte the response count, 0x20 pops the
//     next response byte; 0x24 enables, 0x30 pending, cleared by writing 1s to 0x2C; group 2:
//     0x98 enables, 0x9C pending (write 1 to clear).
//   Serial (ASIC 6 0xF0055000, 0xB 0xF1170800, 0x2800 0xF1C4C800): 0x04 status (bit 2 the
//     transmit FIFO of 16 bytes has room, bit 4 receiver empty), 0x0C pending (write 1 to
//     clear), 0x10 enables, 0x14 transmit, 0x18 receive, 0x1C bit 0 the line direction
//     (1 receive). Bytes leave the FIFO at each tick (then pending bit 0); the board's answer
//     waits until the line is turned to receive; a whole answer sets pending bits 1 and 7;
//     an attention with no answer sets bit 7 alone.
//   SYSGPIO 0xF1172000 (0x24 reads the setting), the strap word 0xF00500D0 (board id in the
//   low byte on ASICs 2 and 6), board id words 0xF1002408 and 0x10002408, chip id words
//   0xF0020000, 0xF1030000, 0xF1030100 and 0xBD030100. Every register keeps what was
//   written, except where said.
// Interrupt lines: ASIC 2 FPGA 50, DMA 51; ASIC 6 FPGA 43, DMA 44, SVI 41, serial 65; ASIC
//   0xB SVI 43, serial 36. A line is raised when a pending bit is set while enabled, or an
//   enable is written over a pending bit.
// The board
//   Frames: a byte with bit 7 set is a command of its own; otherwise code, length n, n bytes
//   and the checksum (0xFF XOR n XOR the bytes). A frame whose checksum is wrong is answered
//   0xFF (refused). Answers come latency_ms after the frame's last byte (in a program to the
//   millisecond on the board's own clock; on a held kernel clock at the step that passes it):
//   - single-byte commands and every multi-byte command: the single-byte answer 0xC0 | (code
//     & 0x3E) with bit 0 making the ones odd (0x80 gives 0xC1, 0x85 gives 0xC4);
//   - 0x91: 0x51, the status payload; 0x92: 0x52, the error payload; 0x94: 0x54, the scan
//     length payload (settings or setters);
//   - 0x98: 0x58, the name (six characters of the setting, blank-padded), 0x20, the major
//     and minor version as ASCII digits; 0x64 (read device value, payload the index): 0x64,
//     the index and the value; 0x62 (index, value) stores the value; 0x9E: 0x5E, the sensor
//     word low byte first; 0xA8: 0x68, the verify byte; 0x76 frames after a begin (0xA7,
//     or 0x67 with 0x01) are captured as the download image;
//   - after 0x80 the power state (bits 4 and 5 of status byte 0) goes to 2 with an
//     attention, and 50 ms after a status read (0x91) has seen it to 0 with another.
//   Faults, each for the next answers (fault(kind, count)): Nak (0xFF), BadChecksum (a
//   multi-byte answer with a wrong checksum), LeadingZero (first byte 0), NoAnswer,
//   Overrun/Framing/Parity/TxOverrun (serial pending bits 3, 4, 6, 5 with the answer).
//   stuck(block, offset, mask, value): reads of the register show those bits stuck.
// Scans: startScan(line_us, lines) sets page at CCD (bit 13) now and VSYNC A end (bit 3)
//   line_us x lines later, on the FPGA or SVI pending word in use. The image test pattern:
//   pixel x of line y is (x + 3 * y) & 0xFF (patternPixel).
// Scan video: what the scanner delivers to the image pipe, line by line from the window's
//   first line and pixel (x and y count from the window's corner): sample `plane` (0 for a
//   monochrome scan; 0, 1, 2 red, green, blue in colour) of pixel x of line y is
//   patternPixel(y, x + 85 * plane) (videoSample). A page's line y is there line_us x (y + 1)
//   after the page reached the CCD (lineUs()). With the setting "marker X Y" every page holds
//   the currency-detection marker (sim/armdrv/detect/) drawn at the size detection sees it
//   after the image pipe's CDS copy (a quarter each way) and the strip scaler (a further 1.5)
//   of a job at scale 1.0, so six times its own: four columns of kMarkerColumn pixels, dark
//   (kMarkerDark), light (kMarkerLight), dark, light, kMarkerLines lines high (16 reduced
//   lines and the filter's margin), its corner at pixel X of line Y, in every plane.
// The scan model. The board keeps the line count of the last 0x4A (count: payload bytes 2
//   and 3; 100 before any) and the option byte of the last 0x49 (bit 0: the feeder, bit 1:
//   duplex). A page takes line_us x lines. 0x8C begins a scan once answered: power state 1
//   (with an attention); from the flatbed (option bit 0 clear, or no sheet) one page: page
//   at CCD 10 ms on, VSYNC A end a page later; from the feeder a sheet is picked at once and
//   each page reaches the CCD 10 ms after its pick, the next sheet is picked pick_ms after
//   that (while sheets remain and no 0x8F came), and its VSYNC A end (duplex: then VSYNC B
//   end, FPGA bit 2) comes a page after the CCD. The scan ends (power state 0, attention)
//   when no page is in transport and either the feeder is empty or a 0x8F came: a 0x8F
//   before the next pick stops the feeder in time, one after it lets that page through.
//   With a cancel boundary B (ms) set, the driver's cancel window offset decides instead:
//   the first 0x8F of a feeder job stops it in time when the offset (cancelWindowSource) is
//   B or more; below B one more sheet is picked at once and goes through.
//   feeder_byte/feeder_mask of the status payload are set while sheets remain. 0xB0 and
//   0xB5 run a calibration scan: power state 1 for calibration_ms, no page. The scanning
//   state (power state 1) lasts until a status read (0x91) has reported it: a scan that would
//   end sooner (a page at zero line time) ends one answer time after that read. 0x62 (index,
//   value) writes a device register; 0x64 (index) answers 0x64, 2, index, value, checksum.
// A jam ("jam N"): sheet N of the feeder (counted from 1 since start) jams half a page after
//   it reached the CCD; no sheet is picked behind it. At the jam the error payload becomes jam-error
//   (default 0x02 0x00, the jam bit) and status byte 0 bit 7 (error) is set, with an attention;
//   the jammed sheet never ends its page (no VSYNC end) and leaves the transport, and the scan
//   ends (power state 0) once the pages ahead of it are through. jam-clear-ms (default 2000)
//   after the jam it clears (the sheet taken out): the error payload as before, bit 7 clear,
//   an attention. jammedSheet() tells the sheet. The feeder keeps the sheets not picked.
// Trace: every register write by the driver, in order: traceText() gives one line each,
//   "BLOCK+0xOFF = 0xVALUE" (FPGA bytes as 0xVV, words as 0xVVVVVVVV); writes into the FPGA
//   space through the port add "PORT 0xADDR = 0xVV" lines.
// Settings file "scanhw.conf" in the ARM run folder (loadSettings): one "key value..." a
//   line, '#' comments, numbers decimal or 0x: asic, board, strap, sysgpio, fpga-version,
//   latency-ms, status B..., error B..., scan-length B..., name TEXT, version MAJOR MINOR,
//   sensors WORD, verify BYTE, feeder SHEETS, line-us, pick-ms, feeder-bits BYTE MASK,
//   calibration-ms, devreg INDEX VALUE (one a line), capture FILE (a name in the run folder:
//   each 0xA8 end writes the download's image there), cover-open-ms MS, cancel-boundary-ms B
//   (may be negative), marker X Y, jam N, jam-clear-ms MS, jam-error B....
#pragma once

#include <stdint.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace scanhw {

enum class Block { Fpga,
                   Io,
                   Svi,
                   Serial,
                   Sysgpio,
                   Other };

struct Settings {
  uint32_t asic = 6;
  uint32_t board = 12;
  uint32_t strap = 0;  // bits above the board id (ASICs 2 and 6)
  uint32_t sysgpio = 0;
  uint32_t fpgaVersion = 0x21;
  uint32_t latencyMs = 2;
  std::vector<uint8_t> status = {0x00, 0x00, 0x00};
  std::vector<uint8_t> error = {0x00, 0x00};
  std::vector<uint8_t> scanLength = {0x00, 0x00, 0x00};
  std::string name = "SCBSIM";    // the six name characters of the 0x98 answer
  uint32_t major = 2, minor = 7;  // its version digits
  uint32_t sensors = 0;           // the 16-bit sensor word of the 0x9E answer
  uint32_t verify = 0;            // the payload byte of the 0xA8 answer (0: image good)
  // The scan model.
  uint32_t feederSheets = 0;  // sheets in the feeder
  uint32_t lineUs = 100;      // time of one scan line
  uint32_t pickMs = 0;        // the next sheet is picked this long after a page reaches the CCD (0: half the page)
  uint32_t feederByte = 0;    // status payload byte and bits set while sheets remain
  uint32_t feederMask = 0x01;
  uint32_t calibrationMs = 100;                       // a calibration scan's time
  std::vector<std::pair<uint32_t, uint8_t>> devregs;  // device registers (0x62 writes, 0x64 reads)
  uint32_t coverOpenMs = 0;                           // the flatbed cover opens (status byte 0 bit 1, an attention) this long after start
  std::string captureFile;                            // a file of the ARM run folder that each download's end (0xA8) writes the image to
  std::optional<int32_t> cancelBoundaryMs;            // the offset at and above which a feeder job's stop is in time
  uint32_t jamSheet = 0;                              // the sheet (counted from 1 since start) that jams in the feeder (0: none)
  uint32_t jamClearMs = 2000;                         // the jam clears (the sheet taken out) this long after
  std::vector<uint8_t> jamError = {0x02, 0x00};       // the error payload while jammed (0x02: the jam bit)
  // The detection marker's corner in the scan video (none: no marker).
  std::optional<std::pair<uint32_t, uint32_t>> marker;
};

constexpr uint32_t kMarkerColumn = 96;
constexpr uint32_t kMarkerLines = 120;
constexpr uint8_t kMarkerDark = 16;
constexpr uint8_t kMarkerLight = 240;

enum class Fault { Nak,
                   BadChecksum,
                   LeadingZero,
                   NoAnswer,
                   Overrun,
                   Framing,
                   Parity,
                   TxOverrun };

// The lines of the chosen ASIC (0: none).
struct Lines {
  unsigned fpga = 0, dma = 0, svi = 0, serial = 0;
};

void start(const Settings& s);
void stop();
Lines lines();
int loadSettings(const std::string& path, Settings* s, std::string* error);

void setStatus(const std::vector<uint8_t>& payload);
std::vector<uint8_t> status();
void setError(const std::vector<uint8_t>& payload);
void setScanLength(const std::vector<uint8_t>& payload);
void setPowerState(int ps);  // with an attention
void attention();
void fault(Fault f, int count = 1);
void stuck(Block b, uint32_t offset, uint32_t mask, uint32_t value);
void setPending(Block b, uint32_t offset, uint32_t bits);  // raises the line when enabled

uint32_t peek(Block b, uint32_t offset);
uint8_t fpgaSpace(uint32_t addr);
std::vector<std::vector<uint8_t>> frames();  // every frame the board took, in order
void clearFrames();
std::string traceText();
void clearTrace();

// The board's device registers, as the settings preset them and the driver last wrote them (0x62).
uint8_t deviceValue(uint32_t index);
void setDeviceValue(uint32_t index, uint8_t value);
void setSensors(uint32_t word);
void setVerify(uint8_t byte);
// The image of the last download: the payload bytes of every 0x76 frame since its begin
// (0xA7, or 0x67 with 0x01), and the number of 0xA8 ends since that begin.
std::vector<uint8_t> downloadImage();
int downloadEnds();

void startScan(uint32_t lineUs, uint32_t lines);
uint8_t patternPixel(uint32_t line, uint32_t x);
uint8_t videoSample(uint32_t line, uint32_t x, uint32_t plane);
uint32_t lineUs();  // the settings' line-us

// The scan model: the feeder's sheets, pages picked so far, whether a scan runs, the device
// registers.
void setFeeder(uint32_t sheets);
uint32_t feederSheets();
uint32_t pagesPicked();
// The cancel window offset (ms) that the driver holds, for the cancel boundary; set by the
// driver's load in a program (none: the offset counts as 0). Called on the kernel clock's
// thread with the board's lock held: it must take no lock of the driver.
void setCancelWindowSource(std::function<int32_t()> source);
bool scanning();
uint32_t jammedSheet();  // the sheet that jammed (counted from 1 since start; 0: none)
uint8_t scanOption();    // the option byte of the last 0x49 (bit 0 the feeder, bit 1 duplex)
uint8_t devreg(uint32_t index);

}  // namespace scanhw
