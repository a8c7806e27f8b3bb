// The media collections of a Get-Printer-Attributes response and the media-col-database walk.
#include "ippMediaCol.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ippFax.h"
#include "ippPrinter.h"

namespace {

enum : uint32_t { tInteger = 0x21, tEnum = 0x23, tRange = 0x33, tCollection = 0x34, tName = 0x42, tKeyword = 0x44 };

// One collection value on the heap; its nested collections are separate values that the
// caller keeps alive while the value is encoded.
class Col {
public:
    Col() : c_((ipp_col_struct *)calloc(1, sizeof(ipp_col_struct))) {}
    ~Col() { free(c_); }
    bool ok() const { return c_ != nullptr; }
    void clear()
    {
        if (c_ != nullptr)
            c_->count = 0;
    }
    void integer(const char *name, uint32_t tag, int32_t value)
    {
        if (ipp_col_member_struct *m = add(name, tag))
            m->value.integer = value;
    }
    void text(const char *name, uint32_t tag, const char *value)
    {
        if (ipp_col_member_struct *m = add(name, tag))
            snprintf(m->value.text, sizeof m->value.text, "%s", value != nullptr ? value : "");
    }
    void range(const char *name, int32_t lower, int32_t upper)
    {
        if (ipp_col_member_struct *m = add(name, tRange)) {
            memset(m->value.range, 0, sizeof m->value.range);
            m->value.range[0][0] = lower;
            m->value.range[0][1] = upper;
        }
    }
    void nested(const char *name, Col &value)
    {
        if (ipp_col_member_struct *m = add(name, tCollection))
            m->value.collection = value.c_;
    }
    const ipp_col_struct &get() const { return *c_; }

private:
    ipp_col_member_struct *add(const char *name, uint32_t tag)
    {
        if (c_ == nullptr || c_->count >= (uint32_t)cIppColMembers)
            return nullptr;
        ipp_col_member_struct *m = &c_->member[c_->count++];
        snprintf(m->name, sizeof m->name, "%s", name);
        m->valueTag = tag;
        return m;
    }
    Col(const Col &) = delete;
    Col &operator=(const Col &) = delete;
    ipp_col_struct *c_;
};

void margins(Col &c, int32_t top, int32_t bottom, int32_t left, int32_t right)
{
    c.integer("media-top-margin", tInteger, top);
    c.integer("media-bottom-margin", tInteger, bottom);
    c.integer("media-left-margin", tInteger, left);
    c.integer("media-right-margin", tInteger, right);
}

void sizeOf(Col &size, uint32_t width, uint32_t height, const char *name)
{
    size.clear();
    size.integer("x-dimension", tInteger, (int32_t)width);
    size.integer("y-dimension", tInteger, (int32_t)height);
    if (name != nullptr)
        size.text("media-size-name", tName, name);
}

bool validRow(uint32_t row) { return row < (uint32_t)IppMedia::cMediaSizeRows; }

} // namespace

void ipp_Bld_Media_Col_Def(IppRspEncoder &e, IppPrinter &p, bool loopback)
{
    // Rows 0 and 1 are the custom limits, not a size: no default is known.
    if (p.pMedia == nullptr || !validRow((uint32_t)p.mediaDefault) || p.mediaDefault <= 1)
        return;
    Col value, size;
    if (!value.ok() || !size.ok())
        return;
    const int row = p.mediaDefault;
    sizeOf(size, p.pMedia->getMediaWidth(row), p.pMedia->getMediaHight(row),
           loopback ? p.pMedia->getIppMediaSizeName(row) : nullptr);
    value.nested("media-size", size);
    margins(value, cIppMediaColMargin, cIppMediaColMargin, cIppMediaColMargin, cIppMediaColMargin);
    value.text("media-source", tKeyword, "auto");
    value.text("media-type", tName, p.mediaTypeDefault);
    value.integer("duplex-supported", tInteger, 1);
    e.ipp_Bld_Col_Attrib("media-col-default", value.get(), true);
}

void ipp_Bld_Media_Col_Ready(IppRspEncoder &e, IppPrinter &p, bool loopback)
{
    if (p.pMediaReady == nullptr)
        return;
    Col value, size, properties;
    if (!value.ok() || !size.ok() || !properties.ok())
        return;
    bool first = true;
    for (ipp_media_ready **q = p.pMediaReady->begin(); q != p.pMediaReady->end(); q++) {
        const ipp_media_ready &r = **q;
        value.clear();
        char name[sizeof r.sizeName + 1];
        snprintf(name, sizeof name, "%.*s", (int)sizeof r.sizeName, r.sizeName);
        sizeOf(size, r.width, r.height, loopback ? name : nullptr);
        value.nested("media-size", size);
        margins(value, cIppMediaColMargin, cIppMediaColMargin, cIppMediaColMargin, cIppMediaColMargin);
        char text[sizeof r.source + 1];
        snprintf(text, sizeof text, "%.*s", (int)sizeof r.source, r.source);
        value.text("media-source", tKeyword, text);
        snprintf(text, sizeof text, "%.*s", (int)sizeof r.type, r.type);
        value.text("media-type", tName, text);
        if (r.feedOrientation != 0 && r.feedDirection[0] != 0) {
            properties.clear();
            snprintf(text, sizeof text, "%.*s", (int)sizeof r.feedDirection, r.feedDirection);
            properties.text("media-source-feed-direction", tKeyword, text);
            properties.integer("media-source-feed-orientation", tEnum, r.feedOrientation);
            value.nested("media-source-properties", properties);
        }
        e.ipp_Bld_Col_Attrib("media-col-ready", value.get(), first);
        first = false;
    }
}

void ipp_Bld_Media_Size_Supp(IppRspEncoder &e, IppPrinter &p)
{
    if (p.pMedia == nullptr || p.pMediaSupp == nullptr)
        return;
    Col value;
    if (!value.ok())
        return;
    IppMedia &m = *p.pMedia;
    bool first = true;
    for (uint32_t *row = p.pMediaSupp->begin(); row != p.pMediaSupp->end(); row++) {
        if (*row == 1 || !validRow(*row))
            continue;
        value.clear();
        if (*row == 0) {
            // The custom range, from the minimum (row 0) to the maximum (row 1).
            value.range("x-dimension", (int32_t)m.getMediaWidth(0), (int32_t)m.getMediaWidth(1));
            value.range("y-dimension", (int32_t)m.getMediaHight(0), (int32_t)m.getMediaHight(1));
        } else {
            value.integer("x-dimension", tInteger, (int32_t)m.getMediaWidth((int)*row));
            value.integer("y-dimension", tInteger, (int32_t)m.getMediaHight((int)*row));
        }
        e.ipp_Bld_Col_Attrib("media-size-supported", value.get(), first);
        first = false;
    }
}

/* ---- the fax-out service's media */

void ipp_Bld_Fax_Media_Size_Supp(IppRspEncoder &e, IppFax &fax)
{
    IppPrinter &p = fax.printer;
    if (p.pMedia == nullptr || fax.pMediaSupp == nullptr)
        return;
    Col value;
    if (!value.ok())
        return;
    bool first = true;
    for (uint32_t *row = fax.pMediaSupp->begin(); row != fax.pMediaSupp->end(); row++) {
        if (!validRow(*row))
            continue;
        value.clear();
        value.integer("x-dimension", tInteger, (int32_t)p.pMedia->getMediaWidth((int)*row));
        value.integer("y-dimension", tInteger, (int32_t)p.pMedia->getMediaHight((int)*row));
        e.ipp_Bld_Col_Attrib("media-size-supported", value.get(), first);
        first = false;
    }
}

void ipp_Bld_Fax_Media_Col_Def(IppRspEncoder &e, IppFax &fax, bool loopback)
{
    IppPrinter &p = fax.printer;
    if (p.pMedia == nullptr || !validRow((uint32_t)fax.mediaDefault) || fax.mediaDefault <= 1)
        return;
    Col value, size;
    if (!value.ok() || !size.ok())
        return;
    const int row = fax.mediaDefault;
    sizeOf(size, p.pMedia->getMediaWidth(row), p.pMedia->getMediaHight(row),
           loopback ? p.pMedia->getIppMediaSizeName(row) : nullptr);
    value.nested("media-size", size);
    margins(value, 1270, 1270, 635, 635);
    e.ipp_Bld_Col_Attrib("media-col-default", value.get(), true);
}

void ipp_Bld_Media_Col_Database_fax(IppRspEncoder &e, IppFax &fax)
{
    IppPrinter &p = fax.printer;
    if (p.pMedia == nullptr || fax.pMediaSupp == nullptr)
        return;
    Col value, size;
    if (!value.ok() || !size.ok())
        return;
    bool first = true;
    for (uint32_t *row = fax.pMediaSupp->begin(); row != fax.pMediaSupp->end(); row++) {
        if (!validRow(*row))
            continue;
        value.clear();
        sizeOf(size, p.pMedia->getMediaWidth((int)*row), p.pMedia->getMediaHight((int)*row), nullptr);
        value.nested("media-size", size);
        margins(value, 1270, 635, 1270, 635);
        e.ipp_Bld_Col_Attrib("media-col-database", value.get(), first);
        first = false;
    }
}

/* ---- the media-col-database walk */

IppMediaColWalk::IppMediaColWalk(IppPrinter &p, bool loopback) : printer_(p), loopback_(loopback)
{
    if (!loopback && p.pMedia != nullptr && p.pMediaSource != nullptr)
        for (char **s = p.pMediaSource->begin(); s != p.pMediaSource->end(); s++)
            allTrays_ |= p.pMedia->getMediaSourceBitByName(*s);
}

IppMediaColWalk::~IppMediaColWalk() {}

bool IppMediaColWalk::encodeCurrent()
{
    IppPrinter &p = printer_;
    if (p.pMedia == nullptr || p.pMediaSupp == nullptr)
        return false;
    IppMedia &m = *p.pMedia;
    const Vector<char *> *sources = loopback_ ? p.pMediaSourcePellor : p.pMediaSource;
    const int sizes = p.pMediaSupp->size();
    const int nSources = sources != nullptr ? sources->size() : 0;
    const int types = p.pMediaTypeSupp != nullptr ? p.pMediaTypeSupp->size() : 0;
    const uint32_t autoBit = m.getMediaSourceBitByName("auto");
    Col value, size, properties;
    if (!value.ok() || !size.ok() || !properties.ok())
        return false;
    while (size_ < sizes) {
        const uint32_t row = (*p.pMediaSupp)[size_];
        if (row <= 1 || !validRow(row)) {
            size_++, source_ = 0, type_ = 0;
            continue;
        }
        const uint32_t feeds = m.getMedaiSourceSupportedForMedaiSize((int)row);
        const char *tray = nullptr;
        if (loopback_) {
            while (source_ < nSources) {
                const uint32_t bit = m.getMediaSourceBitByName((*sources)[source_]);
                if ((bit & (feeds | autoBit)) != 0 && type_ < types)
                    break;
                source_++, type_ = 0;
            }
            if (source_ >= nSources) {
                size_++, source_ = 0, type_ = 0;
                continue;
            }
            tray = (*sources)[source_];
        } else if ((feeds & allTrays_) != allTrays_) {
            while (source_ < nSources && (m.getMediaSourceBitByName((*sources)[source_]) & feeds) == 0)
                source_++;
            if (source_ >= nSources) {
                size_++, source_ = 0;
                continue;
            }
            tray = (*sources)[source_];
        } else if (source_ != 0) {
            // The one value of a size every tray feeds is written.
            size_++, source_ = 0;
            continue;
        }
        sizeOf(size, m.getMediaWidth((int)row), m.getMediaHight((int)row),
               loopback_ ? m.getIppMediaSizeName((int)row) : nullptr);
        value.nested("media-size", size);
        if (!loopback_ && m.getFeedDirectionEnum((int)row) != 0 && m.getFeedOrientation((int)row) != 0) {
            properties.text("media-source-feed-direction", tKeyword, m.getFeedDirection((int)row));
            properties.integer("media-source-feed-orientation", tEnum, m.getFeedOrientation((int)row));
            value.nested("media-source-properties", properties);
        }
        margins(value, cIppMediaColMargin, cIppMediaColMargin, cIppMediaColMargin, cIppMediaColMargin);
        if (tray != nullptr)
            value.text("media-source", tKeyword, tray);
        if (loopback_) {
            const uint32_t type = (*p.pMediaTypeSupp)[type_];
            value.text("media-type", tName,
                       type < (uint32_t)IppMedia::cMediaTypeRows ? m.getIppMediaTypeName((int)type) : "");
            value.integer("duplex-supported", tInteger, 1);
        }
        scratch_.reset();
        scratch_.ipp_Bld_Col_Attrib("media-col-database", value.get(), first_);
        return true;
    }
    return false;
}

void IppMediaColWalk::advance()
{
    if (loopback_)
        type_++;
    else
        source_++;
}

bool IppMediaColWalk::step(IppRspEncoder &out)
{
    while (encodeCurrent()) {
        if (scratch_.overflowed()) {
            advance(); // cannot be encoded at all
            continue;
        }
        if (!out.append(scratch_, 1)) {
            if (out.length() > 0)
                return false; // the next piece starts with this value
            advance();
            continue;
        }
        first_ = false;
        written_++;
        advance();
    }
    return true;
}
