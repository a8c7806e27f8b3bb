// The form-data reader: URL-encoded fields (a POST body or a GET form's query) and multipart
// bodies with their part headers and uploads, fed in pieces of any size. It knows nothing of
// the request: each field, upload part and upload byte goes to its sink as it is complete.
// Names and values are bounded (kMaxField bytes, as a header value); what is longer is refused.
#ifndef EWS_FORM_DATA_H
#define EWS_FORM_DATA_H

#include <stddef.h>
#include <stdint.h>

namespace ews {

// The part header table of multipart bodies (index 1 to 4; 0 unknown).
extern const char *const ews_form_data_header_table[5];

struct FormPart {
    char name[256];
    char fileName[128];
    char type[64]; // Content-type
    char disposition[256];
    char encoding[64]; // Content-transfer-encoding
    int32_t length; // Content-length, -1 when absent
    bool upload; // the name began with "."
};

class FormDataSink {
public:
    virtual ~FormDataSink() = default;
    // A complete field; 0 goes on, anything else ends the body with that answer (400, 413).
    virtual int field(const char *name, const char *value) = 0;
    // An upload part begins; 0 goes on.
    virtual int uploadBegin(const FormPart &part) = 0;
    // Bytes of the upload (in order); a refusal is remembered by the sink, the rest is dropped.
    virtual void uploadData(const uint8_t *bytes, size_t n) = 0;
    virtual void uploadEnd() = 0;
};

class FormDataReader {
public:
    static const size_t kMaxField = 4096;
    enum Result { kMore = 0, kDone = 1 };

    FormDataReader() = default;
    // boundary null: URL-encoded; else the multipart boundary (without "--"); false when the
    // boundary is empty or longer than 70 bytes.
    bool start(FormDataSink *sink, const char *boundary);
    // Feeds bytes: kMore, kDone (the body is complete: the final boundary came; URL-encoded
    // bodies end only with finish), or an HTTP status (400, 413) or the sink's refusal.
    int feed(const uint8_t *bytes, size_t n);
    // The body has ended: kDone, or 400.
    int finish();

private:
    int feedUrl(uint8_t b);
    int endUrlField();
    int feedMultipart(uint8_t b);
    int dataByte(uint8_t b);
    int flushData();
    int headerLine();
    int endPart();

    FormDataSink *sink_ = nullptr;
    bool multipart_ = false;
    int state_ = 0;
    int result_ = kMore;
    // URL-encoded
    char name_[kMaxField + 1];
    char value_[kMaxField + 1];
    size_t nameLen_ = 0, valueLen_ = 0;
    bool inValue_ = false;
    // multipart
    char pattern_[80]; // "\r\n--" boundary
    size_t patternLen_ = 0;
    uint8_t fail_[80];
    size_t matched_ = 0;
    char line_[1025];
    size_t lineLen_ = 0;
    bool lineOverflow_ = false;
    bool lineDone_ = false; // the line ended; a blank next continues it
    bool dashes_ = false;
    FormPart part_;
    uint8_t chunk_[1024];
    size_t chunkLen_ = 0;
};

// Decodes "%XX" and "+" in place; the new length.
size_t formUnescape(char *text, size_t n);

} // namespace ews

#endif
