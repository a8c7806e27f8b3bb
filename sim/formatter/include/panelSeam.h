/*
 * The printer's control panel for tests that run the zvkhost program (its option
 * --panel-control opens "panel.sock" in the run folder, mode 0600; the card firmware never sees
 * it). Through it a test, or anyone with a Unix-socket client, presses the panel's keys and asks
 * for configuration-page lines. The seam sends the formatter's own requests over the backplane:
 * menu-data requests (request code 7, the key's operation in header byte 6, a text command in
 * the data) that the card serves on "menu.0", and configuration-page requests (code 5, the line
 * at header word 24, the page selector at word 28) served on "config.0"; it answers what the
 * panel would show.
 *
 * Lines both ways, each ended by "\n" (a request of more than 1024 bytes is answered "error" and
 * skipped to its end); one answer line per request line, in order. Each connection is served by
 * a thread of its own (4 at most: a fifth is told "error busy" and closed), and the panel takes
 * one request at a time: a key waits until the key before it, of any connection, has its answer.
 *
 * Keys. The menu generation is the one the printer settled at the backplane's bring-up
 * (zvkhost --menu-generation: 1 or 2 the standard menus, 3 or 5 the flex menus).
 *   menu     standard: the title (operation 0) while the menu is closed, then the menu is open;
 *            while open, the commit (9), which ends the card's menu session: "done", or
 *            "refused" when the card could not write the settings.
 *            flex: the title (0), the open (12) and the first page (15); while open, the
 *            commit (13).
 *   down up  standard: the next (2) and previous (3) entry. flex: the next (19) and previous
 *            (20) element; the first (18) after a page was opened or left.
 *   plus minus            standard: increment (4), decrement (5); not in the flex menus.
 *   select   standard: select (8), which stores the shown value. flex: opens the page of the
 *            element shown (16 with "id=0x..."), answered with its title (24).
 *   back     standard: back to the root's first entry (1). flex: leaves the page (17),
 *            answered with the title of the page it is back on (24).
 *   report   standard: the current entry's description (10). flex: the page's title (24).
 *   text T   standard: the text command T (11), "value=10.1.2.3" or "index=1". flex: sets the
 *            element shown (21) with "id=0x..., T" (T as it is when it starts with "id=").
 * Pages.
 *   line N [SELECTOR]     the configuration-page line N (selector 1 when not given).
 *   page [SELECTOR]       every line from 0 until the first the card has none for (400 at most),
 *                         written into the spool folder as "config-page-NNNNN.txt", a line each
 *                         (a page whose first line is refused leaves no file).
 * Any packet.
 *   packet CODE OP WORD24 WORD28 [HEX]   a request with these header fields (numbers in C
 *                         notation: 0x... hexadecimal) and the data bytes in hexadecimal.
 * Answers:
 *   screen FLAGS TEXT     the reply's text and its flags (8 error, 4 first, 2 last, 1 current;
 *                         a page line: 1 a heading, 7 the title); control bytes shown as "?".
 *   none FLAGS            a reply without text (a page line past the end).
 *   done                  a reply without data (a commit).
 *   refused               the card refused the request (status 1).
 *   unchanged             the packet came back as it went (a menu generation the card does not
 *                         serve).
 *   timeout               no answer within 20 s (the card's backplane down or busy).
 *   page COUNT PATH       the lines of the page and the file they were written to.
 *   reply STATUS LENGTH HEX                the answer to "packet": the status byte, the data
 *                         length and the data bytes the reply holds.
 *   error WHY             the seam did not send anything (an unknown key, a bad number, ...).
 */
#ifndef SIM_PANEL_SEAM_H
#define SIM_PANEL_SEAM_H

#include <stdint.h>

#include <string>
#include <vector>

namespace formatter {

// The printer's answers to the card's menu registrations that make the card settle on the
// generation (5, 3, 2 or 1, tried in that order); refusing all four leaves it without menus.
// The answers are Formatter::Options::menuAnswers; empty for a generation of no such number.
std::vector<uint8_t> panelMenuAnswers(uint32_t generation);

// Serves the listening Unix socket (the host makes it: zvkhostControlSocket) from a thread of
// its own, with the host's formatter once it runs (the backplane's first open starts it), for a
// printer whose menus are of the generation given. 0, or -1 with errno.
int panelSeamServe(int listener, uint32_t generation);

// One request line (without its "\n") as the seam carries it out, and its answer line (without
// the "\n"); the socket's threads call it, one at a time.
std::string panelSeamAsk(const std::string &line);

} // namespace formatter

#endif
