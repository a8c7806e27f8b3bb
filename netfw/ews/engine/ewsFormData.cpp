// The form-data reader (ewsFormData.h): URL-encoded fields and multipart bodies, a byte at a
// time, every buffer bounded.
#include "ewsFormData.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace ews {

const char *const ews_form_data_header_table[5] = {nullptr, "Content-type", "Content-length", "Content-disposition",
                                                   "Content-transfer-encoding"};

namespace {

enum { kBad = 400, kTooLarge = 413 };

// URL-encoded states
enum { kUrlField = 0, kUrlStopped = 1 };
// multipart states
enum { kPreamble = 0, kBoundaryLine = 1, kPartHeaders = 2, kPartData = 3, kEpilogue = 4 };

int hexDigit(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = tolower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

void copyCut(char *dst, size_t size, const char *src, size_t n)
{
    if (n >= size)
        n = size - 1;
    memcpy(dst, src, n);
    dst[n] = 0;
}

// The value of attribute name in a header value (quoted or bare), into out; false when absent.
bool attribute(const char *value, const char *name, char *out, size_t size)
{
    size_t n = strlen(name);
    for (const char *p = value; (p = strchr(p, ';')) != nullptr;) {
        p++;
        while (*p == ' ' || *p == '\t')
            p++;
        if (strncasecmp(p, name, n) != 0 || p[n] != '=')
            continue;
        p += n + 1;
        const char *end;
        if (*p == '"') {
            p++;
            end = strchr(p, '"');
            if (end == nullptr)
                end = p + strlen(p);
        } else {
            end = p + strcspn(p, "; \t");
        }
        copyCut(out, size, p, (size_t)(end - p));
        return true;
    }
    return false;
}

} // namespace

size_t formUnescape(char *text, size_t n)
{
    size_t o = 0;
    for (size_t i = 0; i < n; i++) {
        char c = text[i];
        if (c == '+') {
            c = ' ';
        } else if (c == '%' && i + 2 < n) {
            int h = hexDigit((unsigned char)text[i + 1]);
            int l = hexDigit((unsigned char)text[i + 2]);
            if (h >= 0 && l >= 0) {
                c = (char)(h << 4 | l);
                i += 2;
            }
        }
        text[o++] = c;
    }
    text[o] = 0;
    return o;
}

bool FormDataReader::start(FormDataSink *sink, const char *boundary)
{
    sink_ = sink;
    state_ = 0;
    result_ = kMore;
    nameLen_ = valueLen_ = 0;
    inValue_ = false;
    multipart_ = boundary != nullptr;
    lineLen_ = 0;
    lineOverflow_ = false;
    chunkLen_ = 0;
    memset(&part_, 0, sizeof part_);
    if (!multipart_)
        return true;
    size_t n = strlen(boundary);
    if (n == 0 || n > 70)
        return false;
    memcpy(pattern_, "\r\n--", 4);
    memcpy(pattern_ + 4, boundary, n);
    patternLen_ = n + 4;
    // failure table of the pattern
    fail_[0] = 0;
    for (size_t i = 1, k = 0; i < patternLen_; i++) {
        while (k > 0 && pattern_[i] != pattern_[k])
            k = fail_[k - 1];
        if (pattern_[i] == pattern_[k])
            k++;
        fail_[i] = (uint8_t)k;
    }
    matched_ = 2; // the first boundary comes without its line break
    return true;
}

int FormDataReader::feed(const uint8_t *bytes, size_t n)
{
    for (size_t i = 0; i < n && result_ == kMore; i++)
        result_ = multipart_ ? feedMultipart(bytes[i]) : feedUrl(bytes[i]);
    if (result_ == kMore && multipart_ && state_ == kPartData)
        result_ = flushData();
    return result_;
}

int FormDataReader::finish()
{
    if (result_ != kMore)
        return result_;
    if (multipart_)
        return result_ = kBad; // no final boundary
    if (inValue_)
        return result_ = endUrlField() == 0 ? kDone : result_;
    return result_ = nameLen_ == 0 ? (int)kDone : (int)kBad; // a name without "="
}

int FormDataReader::endUrlField()
{
    nameLen_ = formUnescape(name_, nameLen_);
    valueLen_ = formUnescape(value_, valueLen_);
    int r = sink_->field(name_, value_);
    nameLen_ = valueLen_ = 0;
    inValue_ = false;
    return r;
}

int FormDataReader::feedUrl(uint8_t b)
{
    if (state_ == kUrlStopped)
        return kBad; // a blank or line break inside the data
    if (!inValue_) {
        if (b == '=') {
            inValue_ = true;
            name_[nameLen_] = 0;
            return kMore;
        }
        if (b == '&' && nameLen_ == 0)
            return kMore;
        if (b == '&' || b == ' ' || b == '\t' || b == '\r' || b == '\n')
            return kBad;
        if (nameLen_ >= kMaxField)
            return kTooLarge;
        name_[nameLen_++] = (char)b;
        return kMore;
    }
    if (b == '&') {
        value_[valueLen_] = 0;
        return endUrlField();
    }
    if (b == ' ' || b == '\t' || b == '\r' || b == '\n') {
        value_[valueLen_] = 0;
        int r = endUrlField();
        state_ = kUrlStopped;
        return r;
    }
    if (valueLen_ >= kMaxField)
        return kTooLarge;
    value_[valueLen_++] = (char)b;
    return kMore;
}

int FormDataReader::flushData()
{
    if (chunkLen_ > 0 && part_.upload)
        sink_->uploadData(chunk_, chunkLen_);
    if (part_.upload)
        chunkLen_ = 0;
    return kMore;
}

int FormDataReader::dataByte(uint8_t b)
{
    if (state_ != kPartData)
        return kMore; // before the first boundary: ignored
    if (part_.upload) {
        chunk_[chunkLen_++] = b;
        if (chunkLen_ == sizeof chunk_)
            return flushData();
        return kMore;
    }
    if (valueLen_ >= kMaxField)
        return kTooLarge;
    value_[valueLen_++] = (char)b;
    return kMore;
}

int FormDataReader::endPart()
{
    if (part_.upload) {
        flushData();
        sink_->uploadEnd();
        return kMore;
    }
    value_[valueLen_] = 0;
    int r = part_.name[0] != 0 ? sink_->field(part_.name, value_) : 0;
    valueLen_ = 0;
    return r;
}

int FormDataReader::headerLine()
{
    if (lineOverflow_)
        return kBad;
    line_[lineLen_] = 0;
    char *colon = strchr(line_, ':');
    if (colon == nullptr)
        return kBad;
    *colon = 0;
    const char *value = colon + 1;
    while (*value == ' ' || *value == '\t')
        value++;
    int index = 0;
    for (int i = 1; i < 5; i++)
        if (strcasecmp(line_, ews_form_data_header_table[i]) == 0)
            index = i;
    switch (index) {
    case 1: copyCut(part_.type, sizeof part_.type, value, strlen(value)); break;
    case 2: {
        char *end;
        long v = strtol(value, &end, 10);
        part_.length = end != value && v >= 0 && v <= 0x7FFFFFFF ? (int32_t)v : -1;
        break;
    }
    case 3: {
        copyCut(part_.disposition, sizeof part_.disposition, value, strlen(value));
        char name[256];
        if (attribute(value, "name", name, sizeof name)) {
            part_.upload = name[0] == '.';
            copyCut(part_.name, sizeof part_.name, name + (part_.upload ? 1 : 0), strlen(name));
        }
        if (!attribute(value, "filename", part_.fileName, sizeof part_.fileName))
            part_.fileName[0] = 0;
        break;
    }
    case 4: copyCut(part_.encoding, sizeof part_.encoding, value, strlen(value)); break;
    default: break;
    }
    return kMore;
}

int FormDataReader::feedMultipart(uint8_t b)
{
    switch (state_) {
    case kPreamble:
    case kPartData:
        for (;;) {
            if ((char)b == pattern_[matched_]) {
                if (++matched_ < patternLen_)
                    return kMore;
                matched_ = 0;
                int r = state_ == kPartData ? endPart() : kMore;
                state_ = kBoundaryLine;
                dashes_ = false;
                return r;
            }
            if (matched_ == 0)
                return dataByte(b);
            // the matched prefix, less what may still begin the boundary, was data
            size_t keep = fail_[matched_ - 1];
            for (size_t i = 0; i < matched_ - keep; i++) {
                int r = dataByte((uint8_t)pattern_[i]);
                if (r != kMore)
                    return r;
            }
            matched_ = keep;
        }
    case kBoundaryLine:
        if (b == '-')
            dashes_ = true;
        if (b != '\n')
            return kMore;
        if (dashes_) {
            state_ = kEpilogue;
            return kDone;
        }
        state_ = kPartHeaders;
        memset(&part_, 0, sizeof part_);
        part_.length = -1;
        lineLen_ = 0;
        lineOverflow_ = false;
        lineDone_ = false;
        return kMore;
    case kPartHeaders:
        if (lineDone_) {
            lineDone_ = false;
            if (b == ' ' || b == '\t')
                return kMore; // a continuation of the line before
            if (lineLen_ > 0) {
                int r = headerLine();
                lineLen_ = 0;
                lineOverflow_ = false;
                if (r != kMore)
                    return r;
            }
        }
        if (b == '\n') {
            if (lineLen_ > 0 && line_[lineLen_ - 1] == '\r')
                lineLen_--;
            if (lineLen_ > 0 || lineOverflow_) {
                lineDone_ = true;
                return kMore;
            }
            state_ = kPartData;
            valueLen_ = 0;
            chunkLen_ = 0;
            matched_ = 0;
            return part_.upload ? sink_->uploadBegin(part_) : kMore;
        }
        if (lineLen_ >= sizeof line_ - 1)
            lineOverflow_ = true;
        else
            line_[lineLen_++] = (char)b;
        return kMore;
    default: return kDone;
    }
}

} // namespace ews
