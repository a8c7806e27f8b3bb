// The command strings of the configuration page generators.
#ifndef CFG_PRINT_STRINGS_H
#define CFG_PRINT_STRINGS_H

#define cExPclPrinterReset \
    "\x1b"                 \
    "E"
#define cExPclLineSpacing "\x1b&l"
#define cExPclPrimaryPitch "\x1b(s"
#define cExPclNonBold "\x1b(s0B"
#define cExPclBold "\x1b(s3B"
#define cExPclLeftMargin "\x1b&a"
#define cExPclISO9 "\x1b(5N"
#define cExPclISO2 "\x1b(2N"
#define cExPclISO5 "\x1b(10N"
#define cExPclRoman8 "\x1b(8U"
#define cExPclEndRaster "\x1b*rB"
#define cExPclCfgOrientationPortrait "\x1b&l0O"
#define cExPjlJobReset "\x1b%-12345X@PJL JOB\n@PJL RESET\n"
#define cExPjlSetPcl cExPjlJobReset "@PJL SET IPCHIJAPKOR=TRUE\n@PJL ENTER LANGUAGE=PCL\n"
#define cExPjlSetASCII cExPjlJobReset "@PJL ENTER LANGUAGE=ASCII\n"
#define cExPjlSetPS cExPjlJobReset "@PJL ENTER LANGUAGE=POSTSCRIPT\n"
#define cExPjlSetQVGL2 cExPjlJobReset "@PJL ENTER LANGUAGE=QVGL2\n"
#define cExPjlEoj "\x1b%-12345X@PJL EOJ\n\x1b%-12345X"
#define cExAsciiFormFeed "\f"
#define cAsciiMargin "      "

#define cExPScriptYCoord "60 792 "
#define cExPScriptMoveTo " sub moveto "
#define cExPScriptShow "show\n "
#define cExPScriptCourier "/B /Courier findfont "
#define cExPScriptScale " scalefont setfont \n"
#define cExPScriptCourierBold "/B /Courier-Bold findfont "

#define cExQvgl2_Scale \
    "\x1b"             \
    "E\x1b%-1BINBP;SP1;SC0,612,0,"
#define cExQvgl2_LocateMargin ";PA"
#define cExQvgl2_LocateTop ","
#define cExQvgl2_EndInit ";DT@,1;"
#define cExQvgl2_CharSize "SI.14 ."
#define cExQvgl2_NotBold ";SD6,0;SS;"
#define cExQvgl2_Bold ";SD6,3;SS;"
#define cExQvgl2End  \
    "PG;\x1b%0A\x1b" \
    "E"
#define cExQvgl2EndEoj cExQvgl2End "\x1b%-12345X@PJL EOJ\n"
#define cExUel "\x1b%-12345X"

#endif
