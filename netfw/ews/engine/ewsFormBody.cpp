// Form requests: the set-up (the form of the document, the form data of a GET query or a POST
// body, URL-encoded or multipart), the body states 4 and 7 over the form-data reader with the
// token check of every "CSRFToken" field, and the submission (state 5).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <new>

#include "ewsArchive.h"
#include "ewsForm.h"
#include "ewsFormData.h"
#include "ewsPage.h"
#include "ewsSession.h"
#include "vslBytes.h"

namespace {

bool aborted(const EwsContext_s *c) { return (c->flags & EWS_FLAG_ABORT_REQUESTED) != 0; }

void answer(EwsContext_s *c, const char *status, const char *body) { ewsSendHeaderAndEnd(c, status, body); }

void answerStatus(EwsContext_s *c, int status)
{
    if (status == 413)
        answer(c, ews_http_status_413, ews_http_string_413);
    else
        answer(c, ews_http_status_400, ews_http_string_400);
}

// The status byte of the first field named name (top level).
uint8_t *statusOf(EwsFormState *st, const char *name)
{
    for (uint32_t i = 0; st->form != nullptr && st->values != nullptr && i < st->form->fieldCount; i++) {
        const EwsFormField *f = &st->form->fields[i];
        if (f->name != nullptr && strcmp(f->name, name) == 0)
            return st->values + f->statusOffset;
    }
    return nullptr;
}

// The reader's sink: fields into the form, uploads into their file system.
class FormSink : public ews::FormDataSink {
public:
    explicit FormSink(EwsContext_s *c) : c_(c) {}

    int field(const char *name, const char *value) override
    {
        EwsFormState *st = ewsFormState(c_);
        if (strcmp(name, EWS_TOKEN_FIELD) == 0) {
            if (ewaCompareFormHiddenValue(c_, value))
                st->csrfAccepted = 1;
            else if (c_->sessionResult == EWS_SESSION_NO_COOKIE &&
                     allowURLThroughBasicAuthentication(c_, c_->sessionResult))
                st->csrfAccepted = 1;
            else
                return 400;
        }
        int r = ewsFormSubmitSet(c_, name, value);
        if (aborted(c_))
            return -1;
        return r == EWS_STATUS_NOT_FOUND ? 400 : 0;
    }

    int uploadBegin(const ews::FormPart &part) override
    {
        EwsFormState *st = ewsFormState(c_);
        snprintf(st->partFileName, sizeof st->partFileName, "%s", part.fileName);
        snprintf(st->partType, sizeof st->partType, "%s", part.type);
        snprintf(st->partDisposition, sizeof st->partDisposition, "%s", part.disposition);
        snprintf(st->partEncoding, sizeof st->partEncoding, "%s", part.encoding);
        st->partLength = part.length;
        st->partHandle = nullptr;
        st->partFileSystem = nullptr;
        st->partFailed = 0;
        snprintf(name_, sizeof name_, "%s", part.name);
        int r = ewsFormSubmitSet(c_, part.name, nullptr);
        if (aborted(c_))
            return -1;
        if (r == EWS_STATUS_NOT_FOUND)
            return 400;
        if (st->partHandle == nullptr || st->partFileSystem == nullptr ||
            st->partFileSystem->callbacks.fileWrite == nullptr)
            st->partFailed = 1;
        return 0;
    }

    void uploadData(const uint8_t *bytes, size_t n) override
    {
        EwsFormState *st = ewsFormState(c_);
        if (st->partFailed)
            return;
        while (n > 0) {
            int w = st->partFileSystem->callbacks.fileWrite(c_, st->partHandle, bytes, (uint32_t)n);
            if (w <= 0) {
                st->partFailed = 1;
                uint8_t *s = statusOf(st, name_);
                if (s != nullptr)
                    *s |= EWS_FIELD_ERROR;
                return;
            }
            bytes += w;
            n -= (size_t)w > n ? n : (size_t)w;
        }
    }

    void uploadEnd() override
    {
        EwsFormState *st = ewsFormState(c_);
        st->partHandle = nullptr;
        st->partFileSystem = nullptr;
    }

private:
    EwsContext_s *c_;
    char name_[256] = "";
};

struct Reader {
    FormSink sink;
    ews::FormDataReader reader;
    explicit Reader(EwsContext_s *c) : sink(c) {}
};

Reader *readerOf(EwsContext_s *c)
{
    EwsFormState *st = (EwsFormState *)c->later;
    return st != nullptr ? (Reader *)st->reader : nullptr;
}

// The boundary attribute of a multipart Content-Type into out; false without one.
bool boundaryOf(const char *type, char *out, size_t size)
{
    for (const char *p = type; (p = strchr(p, ';')) != nullptr;) {
        p++;
        while (*p == ' ' || *p == '\t')
            p++;
        if (strncasecmp(p, "boundary=", 9) != 0)
            continue;
        p += 9;
        size_t n;
        if (*p == '"') {
            p++;
            n = strcspn(p, "\"");
        } else {
            n = strcspn(p, "; \t");
        }
        if (n == 0 || n >= size)
            return false;
        memcpy(out, p, n);
        out[n] = 0;
        return true;
    }
    return false;
}

// The form index of the document's first form node, or -1.
int32_t formOfDocument(const EwsDocument *d)
{
    const uint8_t *od = (const uint8_t *)d->descriptor;
    if (od == nullptr || d->archiveData == nullptr)
        return -1;
    const uint8_t *node = (const uint8_t *)d->archiveData + getBe32(od + EWS_OD_NODES);
    for (uint32_t i = 0, n = getBe16(od + EWS_OD_NODE_COUNT); i < n; i++, node += EWS_NODE_SIZE)
        if (node[4] == EWS_NODE_FORM)
            return (int32_t)(getBe32(node + 8) >> 16);
    return -1;
}

// Feeds a run of form data; the reader's result.
int feed(Reader *r, const EwsString *span)
{
    uint8_t bytes[4096 + 1];
    uint32_t n = ewsStringCopyOut((char *)bytes, span, sizeof bytes - 1);
    return r->reader.feed(bytes, n);
}

} // namespace

extern "C" {

int ewsServeSetupForm(EwsContext_s *c, EwsDocument *d)
{
    bool get = c->method == EWS_METHOD_GET;
    if ((get && c->query.length == 0) || (!get && c->method != EWS_METHOD_POST)) {
        answer(c, ews_http_status_405, ews_http_string_405);
        return 0;
    }
    if ((c->headerSeen & (1u << EWS_HDR_IF_MATCH)) && !ewsHandleMatchHdr(c, d, 0))
        return 0;
    if ((c->headerSeen & (1u << EWS_HDR_IF_NONE_MATCH)) && !ewsHandleMatchHdr(c, d, 1))
        return 0;
    int32_t index = formOfDocument(d);
    const EwsArchive *archive = (const EwsArchive *)d->archive;
    if (index < 0 || (uint32_t)index == EWS_FORM_NAMESPACE || archive == nullptr || archive->formTable == nullptr ||
        (uint32_t)index >= archive->forms) {
        // no form of this archive's table (namespace forms are not taken)
        ewsRuntimeLog("ewsServeSetupForm: %s has no form\n", d->url);
        answer(c, ews_http_status_500, ews_http_string_500);
        return 0;
    }
    EwsFormState *st = ewsFormState(c);
    Reader *r = st != nullptr ? new (std::nothrow) Reader(c) : nullptr;
    if (r == nullptr) {
        answer(c, ews_http_status_500, ews_http_string_500);
        return 0;
    }
    st->reader = r;
    st->formIndex = (uint32_t)index;
    st->form = &((const EwsFormDescriptor *)archive->formTable)[index];
    st->enumTable = (const char *const *)archive->enumTable;
    st->enums = archive->enums;
    char type[EWS_MAX_HEADER_VALUE + 1] = "";
    if (!get && (c->headerSeen & (1u << EWS_HDR_CONTENT_TYPE)))
        ewsStringCopyOut(type, &c->headers[EWS_HDR_CONTENT_TYPE], EWS_MAX_HEADER_VALUE);
    if (strncasecmp(type, "multipart/form-data", 19) == 0) {
        char boundary[80];
        if (!boundaryOf(type, boundary, sizeof boundary) || !r->reader.start(&r->sink, boundary)) {
            answer(c, ews_http_status_400, ews_http_string_400);
            return 0;
        }
        c->state = EWS_STATE_MULTIPART;
    } else {
        r->reader.start(&r->sink, nullptr);
        c->state = EWS_STATE_FORM_URLENCODED;
    }
    if (ewsFormSubmitStart(c, nullptr) != 0) {
        ewsNetHTTPAbort(c);
        return 0;
    }
    if (get) {
        int res = feed(r, &c->query);
        if (res == ews::FormDataReader::kMore || res == ews::FormDataReader::kDone)
            res = r->reader.finish();
        if (aborted(c))
            return 0;
        if (res != ews::FormDataReader::kDone) {
            answerStatus(c, res);
            return 0;
        }
        c->state = EWS_STATE_SUBMIT_FORM;
        return 1;
    }
    ewsSendContinue(c);
    if (!c->chunked && c->remaining == 0) {
        c->state = EWS_STATE_SUBMIT_FORM; // no form data at all
        return 1;
    }
    return 1;
}

int ewsParseFormData(EwsContext_s *c)
{
    Reader *r = readerOf(c);
    if (r == nullptr) {
        ewsNetHTTPAbort(c);
        return 0;
    }
    for (;;) {
        EwsString span;
        int p = ewsParseBodyPeek(c, &span, 4096);
        if (p <= 0)
            return 0;
        int res;
        if (p == 2) {
            res = r->reader.finish();
            if (aborted(c))
                return 0;
            if (res != ews::FormDataReader::kDone) {
                answerStatus(c, res);
                return 0;
            }
            c->state = EWS_STATE_SUBMIT_FORM;
            return 1;
        }
        res = feed(r, &span);
        if (aborted(c) || c->schedule == EWS_SCHED_SUSPENDED)
            return 0;
        if (res != ews::FormDataReader::kMore && res != ews::FormDataReader::kDone) {
            answerStatus(c, res);
            return 0;
        }
        ewsParseBodyConsume(c, span.length > 4096 ? 4096 : span.length);
    }
}

int ewsServeSubmitForm(EwsContext_s *c)
{
    EwsFormState *st = (EwsFormState *)c->later;
    if (st == nullptr || st->form == nullptr) {
        ewsNetHTTPAbort(c);
        return 0;
    }
    if (!st->csrfAccepted && !allowURLThroughBasicAuthentication(c, c->sessionResult)) {
        answer(c, ews_http_status_400, ews_http_string_400);
        return 0;
    }
    const char *url = (const char *)ewsFormSubmitAction(c);
    if (aborted(c) || c->schedule == EWS_SCHED_SUSPENDED)
        return 0;
    if (c->state == EWS_STATE_DOCUMENT_BODY) {
        ewsFormFree(c);
        return 1;
    }
    if (c->headerSent)
        return 0;
    if (url == nullptr) {
        ewsFormFree(c);
        answer(c, ews_http_status_204, ews_no_body);
        return 0;
    }
    ewsSendRedirect(c, url, 2);
    ewsFormFree(c);
    return 0;
}

void ewsFormCleanup(EwsContext_s *c)
{
    EwsFormState *st = (EwsFormState *)c->later;
    if (st == nullptr)
        return;
    ewsFormFree(c);
    delete (Reader *)st->reader;
    free(st);
    c->later = nullptr;
}

} // extern "C"
