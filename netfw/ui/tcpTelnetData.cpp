// The flags the console shares with the line-command language.
#include "qvUtilLine.h"

extern "C" {
int tsActive;
int telnetinMenu;
int telSyslogSec;
int telMDNSNameConfigured;
int telMDNSHPSConfigured;
int bTelnetNovellConfigured;
}
