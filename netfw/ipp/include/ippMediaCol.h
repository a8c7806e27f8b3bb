/*
 * The media attributes of a Get-Printer-Attributes response that are collections:
 * media-col-default, media-col-ready, media-size-supported and media-col-database. Sizes and
 * margins are in hundredths of a millimetre, from the printer's media tables.
 *
 * media-col-database may not fit one response buffer: IppMediaColWalk keeps its place between
 * the pieces, and each piece takes whole values only.
 *
 * Everything runs on the IPP task.
 */
#ifndef IPP_MEDIA_COL_H
#define IPP_MEDIA_COL_H

#include <stdint.h>

#include "ippEncode.h"

class IppPrinter;

// One entry of the printer's ready-media list.
struct ipp_media_ready {
    char source[64];
    char type[64];
    char sizeName[64];
    char feedDirection[64];
    int32_t feedOrientation; // 0 unknown
    uint32_t width, height;
};

// The margins of every print-service media collection.
const int32_t cIppMediaColMargin = 423;

// Each writes its attribute (name on the first value) into the encoder; nothing when the list
// it comes from is empty. loopback: the client is the card's own loopback client.
void ipp_Bld_Media_Col_Def(IppRspEncoder &e, IppPrinter &printer, bool loopback);
void ipp_Bld_Media_Col_Ready(IppRspEncoder &e, IppPrinter &printer, bool loopback);
void ipp_Bld_Media_Size_Supp(IppRspEncoder &e, IppPrinter &printer);
// The fax-out service's: its sizes (both dimensions), its default (margins 1270, 1270, 635, 635
// for top, bottom, left, right) and its database (one value a size, margins 1270, 635, 1270, 635).
class IppFax;
void ipp_Bld_Fax_Media_Size_Supp(IppRspEncoder &e, IppFax &fax);
void ipp_Bld_Fax_Media_Col_Def(IppRspEncoder &e, IppFax &fax, bool loopback);
void ipp_Bld_Media_Col_Database_fax(IppRspEncoder &e, IppFax &fax);

// The continuation record of a media-col-database walk.
class IppMediaColWalk {
public:
    // The loopback client's form (every size, cloud-print source and media type, with names)
    // or every other print client's (sizes by the trays that feed them).
    IppMediaColWalk(IppPrinter &printer, bool loopback);
    ~IppMediaColWalk();
    // Appends whole values while they fit, keeping one octet for the end tag: true when the
    // walk is over. A value that cannot fit an empty buffer is skipped.
    bool step(IppRspEncoder &out);
    int written() const { return written_; }

private:
    // Encodes the value at the current place into the scratch encoder; false at the end.
    bool encodeCurrent();
    void advance();
    IppMediaColWalk(const IppMediaColWalk &) = delete;
    IppMediaColWalk &operator=(const IppMediaColWalk &) = delete;

    IppPrinter &printer_;
    bool loopback_;
    IppRspEncoder scratch_;
    uint32_t allTrays_ = 0;
    int size_ = 0, source_ = 0, type_ = 0;
    bool first_ = true;
    int written_ = 0;
};

#endif
