// The part of the pipeline control job state that the pipe-tag actions decide while a
// SCAN_TICKET is parsed. Pipeline control thread only.
#pragma once

#include <cstdint>

enum class DataLinesHandler { ignore,
                              plain,
                              autoScale };
enum class OutputSizeCalculator { unity,
                                  scaleToFit };
enum class SideStep { constant,
                      alternate };

struct PlcTicketState {
  int colorScan = 0;                       // eColorSpace asks for colour (or automatic colour)
  bool endImageWaitsForDetection = false;  // eCurrencyDetection 2
  bool badCurrencyDetection = false;       // eCurrencyDetection outside 0 to 2
  DataLinesHandler dataLines = DataLinesHandler::ignore;
  OutputSizeCalculator outputSize = OutputSizeCalculator::unity;
  SideStep sideStep = SideStep::constant;
};
extern PlcTicketState plcTicket;

// After pitParse: null when the pipeline can run the ticket, else why it cannot (a line for
// the console; the client gets the ticket's rejection). Checks what would otherwise stop the
// daemon or divide by a ticket value of zero or below.
const char* plcTicketRefusal();

struct ThreadMessage;
// A SCAN_TICKET job tag from job control: parsed into the pipe tags, then checked. True when
// the pipeline can run it (the message is the caller's still); otherwise its line is printed,
// the ticket freed and the message sent back to job control as JCQ_TICKET_REFUSED.
bool plcTicketTaken(ThreadMessage* msg, int jcQueue);
