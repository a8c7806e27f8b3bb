// The flags the console shares with the line-command language: they live beside the language,
// which sets them; the consoles (netfw/ui) read them. The console's output ring is
// qvUtilIoBuf.cpp's, beside its class.
#include "qvUtilLine.h"

extern "C" {
int tsActive;
int telnetinMenu;
int telSyslogSec;
int telMDNSNameConfigured;
int telMDNSHPSConfigured;
int bTelnetNovellConfigured;
}
