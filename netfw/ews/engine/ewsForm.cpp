// The form engine (ewsForm.h): value areas, defaults, rendering by field type, the submit
// converters, repeated groups, uploads, and the hand-over to the form's functions.
#include "ewsForm.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ewsArchive.h"
#include "ewsPage.h"

namespace {

char g_emptyText[1] = {0};
char g_token[33]; // the served form's token

bool suspended(const EwsContext_s *c) { return c->schedule == EWS_SCHED_SUSPENDED; }

const char *textOf(const uint8_t *value)
{
    const char *p;
    memcpy(&p, value, sizeof p);
    return p;
}
void setText(uint8_t *value, const char *text) { memcpy(value, &text, sizeof text); }
uint32_t wordOf(const uint8_t *value)
{
    uint32_t v;
    memcpy(&v, value, 4);
    return v;
}
void setWord(uint8_t *value, uint32_t v) { memcpy(value, &v, 4); }
void *pointerOf(const uint8_t *value)
{
    void *p;
    memcpy(&p, value, sizeof p);
    return p;
}
void setPointer(uint8_t *value, const void *p) { memcpy(value, &p, sizeof p); }

const EwsRepeatDescriptor *repeatOf(const EwsFormField *f) { return (const EwsRepeatDescriptor *)f->arg; }
uint32_t groupFields(const EwsRepeatDescriptor *r) { return r->fieldsAndValueSize & 0xFFFFu; }
uint32_t groupValueSize(const EwsRepeatDescriptor *r) { return r->fieldsAndValueSize >> 16; }
uint32_t groupStatusSize(const EwsRepeatDescriptor *r) { return r->statusSizeAndMaximum & 0xFFFFu; }
uint32_t groupMaximum(const EwsRepeatDescriptor *r)
{
    uint32_t m = r->statusSizeAndMaximum >> 16;
    return m != 0 ? m : 16;
}

// ---- submit converters

int fieldError(uint8_t *status, int result = 16)
{
    *status |= EWS_FIELD_ERROR;
    return result;
}

// A base-10 or base-16 number taking all of text; false for none, trailing text or overflow.
bool parseNumber(const char *text, int base, bool allowMinus, long long *out)
{
    if (text[0] == 0 || text[0] == ' ' || text[0] == '\t' || text[0] == '+' || (text[0] == '-' && !allowMinus))
        return false;
    char *end;
    errno = 0;
    long long v = strtoll(text, &end, base);
    if (errno != 0 || *end != 0 || end == text)
        return false;
    *out = v;
    return true;
}

int fromText(EwsContext_s *, const EwsFormField *, uint8_t *value, uint8_t *status, const char *text)
{
    if (*status & EWS_FIELD_RECEIVED)
        return fieldError(status, 3);
    if (text[0] == 0) {
        setText(value, g_emptyText);
        *status = EWS_FIELD_RECEIVED;
        return 0;
    }
    char *copy = strdup(text);
    if (copy == nullptr) {
        *status |= EWS_FIELD_ERROR;
        return 0;
    }
    setText(value, copy);
    *status = EWS_FIELD_RECEIVED | EWS_FIELD_OWNED;
    return 0;
}

int fromUDecimal(EwsContext_s *, const EwsFormField *, uint8_t *value, uint8_t *status, const char *text)
{
    long long v;
    if (!parseNumber(text, 10, false, &v) || v > 0xFFFFFFFFLL)
        return fieldError(status);
    setWord(value, (uint32_t)v);
    *status |= EWS_FIELD_RECEIVED;
    return 0;
}

int fromDecimal(EwsContext_s *, const EwsFormField *, uint8_t *value, uint8_t *status, const char *text)
{
    long long v;
    if (!parseNumber(text, 10, true, &v) || v > 0x7FFFFFFFLL || v < -0x80000000LL)
        return fieldError(status);
    setWord(value, (uint32_t)(int32_t)v);
    *status |= EWS_FIELD_RECEIVED;
    return 0;
}

int fromHexInt(EwsContext_s *, const EwsFormField *, uint8_t *value, uint8_t *status, const char *text)
{
    long long v;
    if (strlen(text) > 8 || text[0] == '-' || !parseNumber(text, 16, false, &v) || (text[0] == '0' && text[1] == 'x'))
        return fieldError(status);
    setWord(value, (uint32_t)v);
    *status |= EWS_FIELD_RECEIVED;
    return 0;
}

int fromDottedIp(EwsContext_s *, const EwsFormField *, uint8_t *value, uint8_t *status, const char *text)
{
    uint32_t a = 0;
    const char *p = text;
    for (int i = 0; i < 4; i++) {
        if (*p < '0' || *p > '9')
            return fieldError(status);
        uint32_t n = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            n = n * 10 + (uint32_t)(*p++ - '0');
            if (++digits > 3 || n > 255)
                return fieldError(status);
        }
        a = a << 8 | n;
        if (i < 3 && *p++ != '.')
            return fieldError(status);
    }
    if (*p != 0)
        return fieldError(status);
    setWord(value, a);
    *status |= EWS_FIELD_RECEIVED;
    return 0;
}

int fromCheckbox(EwsContext_s *, const EwsFormField *, uint8_t *value, uint8_t *status, const char *)
{
    setWord(value, 1);
    *status = EWS_FIELD_RECEIVED;
    return 0;
}

int fromSelectMulti(EwsContext_s *, const EwsFormField *f, uint8_t *value, uint8_t *status, const char *text)
{
    if (f->optionText != nullptr && strcmp(text, f->optionText) == 0) {
        setWord(value, 1);
        *status = EWS_FIELD_RECEIVED;
    }
    return 0;
}

int fromRadio(EwsContext_s *c, const EwsFormField *f, uint8_t *value, uint8_t *status, const char *text)
{
    for (const uint32_t *id = f->options; id != nullptr && *id != 0; id++) {
        const char *option = ewsFormEnumToString(c, *id);
        if (option != nullptr && strcmp(option, text) == 0) {
            setWord(value, *id);
            *status = EWS_FIELD_RECEIVED;
            break;
        }
    }
    return 0;
}

int fromFile(EwsContext_s *c, const EwsFormField *, uint8_t *value, uint8_t *status, const char *)
{
    if (*status & EWS_FIELD_RECEIVED)
        return fieldError(status, 3);
    EwsFormState *st = ewsFormState(c);
    if (st == nullptr)
        return fieldError(status, 4);
    EwsFileParams_s params;
    memset(&params, 0, sizeof params);
    snprintf(params.fileName, sizeof params.fileName, "%s", st->partFileName);
    snprintf(params.mimeType, sizeof params.mimeType, "%s", st->partType);
    params.contentLength = st->partLength;
    params.attachmentName = st->partDisposition;
    params.contentEncoding = st->partEncoding;
    EwsFileSystem *fs = nullptr;
    void *handle = ewaFilePost(c, &params, &fs);
    if (suspended(c))
        return 0;
    if (handle == nullptr) {
        *status = EWS_FIELD_ERROR;
        return 0;
    }
    setPointer(value, handle);
    st->partHandle = handle;
    st->partFileSystem = fs;
    if (fs != nullptr) {
        EwsUploadFile *u = (EwsUploadFile *)calloc(1, sizeof *u);
        if (u != nullptr) {
            u->handle = handle;
            u->fileSystem = fs;
            u->next = st->files;
            st->files = u;
            fs->useCount++;
        }
    }
    *status = EWS_FIELD_RECEIVED | EWS_FIELD_OWNED;
    return 0;
}

int fromDynamicSingle(EwsContext_s *c, const EwsFormField *f, uint8_t *value, uint8_t *status, const char *text)
{
    const EwsDynamicSelect *d = (const EwsDynamicSelect *)f->arg;
    EwsSubmitFn conv = d != nullptr ? ewsFieldSubmitter(d->elementType) : nullptr;
    if (conv == nullptr)
        return fieldError(status, 12);
    return conv(c, f, value, status, text);
}

int fromDynamicMulti(EwsContext_s *c, const EwsFormField *f, uint8_t *value, uint8_t *status, const char *text)
{
    if (*status & EWS_FIELD_ERROR)
        return 16;
    const EwsDynamicSelect *d = (const EwsDynamicSelect *)f->arg;
    EwsSubmitFn conv = d != nullptr ? ewsFieldSubmitter(d->elementType) : nullptr;
    if (conv == nullptr)
        return fieldError(status, 12);
    EwsFormState *st = ewsFormState(c);
    uint32_t maximum = d->countOffsetAndMaximum[1] != 0 ? d->countOffsetAndMaximum[1] : 16;
    uint8_t *count = st->valueBase + d->countOffsetAndMaximum[0];
    if (!(*status & EWS_FIELD_OWNED)) {
        void *elements = calloc(maximum, 4);
        if (elements == nullptr) {
            *status = EWS_FIELD_ERROR;
            return 4;
        }
        setPointer(value, elements);
        setWord(count, 0);
        *status = EWS_FIELD_OWNED;
    }
    uint32_t n = wordOf(count);
    if (n >= maximum)
        return fieldError(status, 4);
    uint8_t elementStatus = 0;
    uint8_t *element = (uint8_t *)pointerOf(value) + 4 * n;
    int r = conv(c, f, element, &elementStatus, text);
    if (elementStatus & EWS_FIELD_ERROR) {
        if (elementStatus & EWS_FIELD_OWNED)
            free((void *)textOf(element));
        *status |= EWS_FIELD_ERROR;
        return r != 0 ? r : 16;
    }
    setWord(count, n + 1);
    *status |= EWS_FIELD_RECEIVED;
    return 0;
}

// ---- free functions

void freeText(EwsContext_s *, const EwsFormField *, uint8_t *value)
{
    char *t = (char *)textOf(value);
    if (t != g_emptyText)
        free(t);
    setText(value, g_emptyText);
}

void freeDynamicMulti(EwsContext_s *c, const EwsFormField *f, uint8_t *value)
{
    const EwsDynamicSelect *d = (const EwsDynamicSelect *)f->arg;
    uint8_t *elements = (uint8_t *)pointerOf(value);
    if (elements != nullptr && d != nullptr &&
        (d->elementType == EWS_FIELD_TEXT || d->elementType == EWS_FIELD_TEXT2)) {
        EwsFormState *st = ewsFormState(c);
        uint32_t n = st != nullptr ? wordOf(st->valueBase + d->countOffsetAndMaximum[0]) : 0;
        for (uint32_t i = 0; i < n; i++)
            free((void *)textOf(elements + 4 * i));
    }
    free(elements);
    setPointer(value, nullptr);
}

void freeFile(EwsContext_s *c, const EwsFormField *, uint8_t *value)
{
    void *handle = pointerOf(value);
    if (handle != nullptr)
        fs_fileClose(c, handle, 1);
    setPointer(value, nullptr);
}

typedef void (*FreeFn)(EwsContext_s *, const EwsFormField *, uint8_t *);
} // namespace

extern "C" {
void ewFieldFreeText(EwsContext_s *c, const EwsFormField *f, void *value) { freeText(c, f, (uint8_t *)value); }
void ewFieldFreeDynamicMultiSel(EwsContext_s *c, const EwsFormField *f, void *value)
{
    freeDynamicMulti(c, f, (uint8_t *)value);
}
}

namespace {

struct Row {
    uint32_t size;
    EwsSubmitFn submit;
    FreeFn release;
};

Row rowOf(uint32_t type)
{
    switch (type) {
    case 0: return {4, nullptr, nullptr};
    case 1:
    case 3: return {4, fromRadio, nullptr};
    case 5: return {4, fromSelectMulti, nullptr};
    case 6: return {4, fromCheckbox, nullptr};
    case 7:
    case 19: return {4, fromText, freeText};
    case 9: return {4, fromUDecimal, nullptr};
    case 10: return {4, fromDecimal, nullptr};
    case 11: return {4, fromHexInt, nullptr};
    case 13: return {4, fromDottedIp, nullptr};
    case 18: return {4, fromFile, freeFile};
    case 21: return {0, fromDynamicSingle, nullptr};
    case 22: return {0, fromDynamicMulti, freeDynamicMulti};
    case 25: return {4, fromRadio, nullptr};
    case 30: return {8, nullptr, nullptr};
    default: return {0, nullptr, nullptr};
    }
}

// ---- the value area

struct Base {
    uint8_t *values;
    uint8_t *status;
};

// The element arrays of the group at start (values, then statuses).
Base groupArrays(const EwsFormState *st, const EwsFormField *start)
{
    return {(uint8_t *)pointerOf(st->values + start->valueOffset),
            (uint8_t *)pointerOf(st->values + start->statusOffset)};
}

uint32_t groupCount(const EwsFormState *st, const EwsFormField *start)
{
    return wordOf(st->values + repeatOf(start)->countOffset);
}

// Allocates count elements of a group (statuses zeroed); false without memory.
bool allocGroup(EwsFormState *st, const EwsFormField *start, uint32_t count)
{
    const EwsRepeatDescriptor *r = repeatOf(start);
    setWord(st->values + r->countOffset, count);
    if (count == 0) {
        setPointer(st->values + start->valueOffset, nullptr);
        setPointer(st->values + start->statusOffset, nullptr);
        return true;
    }
    size_t values = (size_t)groupValueSize(r) * count;
    uint8_t *block = (uint8_t *)calloc(1, values + (size_t)groupStatusSize(r) * count + 1);
    if (block == nullptr) {
        setWord(st->values + r->countOffset, 0);
        return false;
    }
    setPointer(st->values + start->valueOffset, block);
    setPointer(st->values + start->statusOffset, block + values);
    return true;
}

void setDefault(const EwsFormField *f, uint8_t *value, uint8_t *status)
{
    switch (f->type) {
    case 2:
    case 4:
    case 23:
    case 24:
    case 26: return;
    case 7:
    case 19:
        setText(value, (const char *)f->arg);
        *status = f->arg != nullptr ? EWS_FIELD_PRESENT : 0;
        return;
    case 21:
    case 22:
    case 25: *status = 0; return;
    default: {
        uint32_t size = rowOf(f->type).size;
        if (f->arg != nullptr && size > 0) {
            memcpy(value, f->arg, size);
            if (f->type != 0)
                *status = EWS_FIELD_PRESENT;
        } else if (f->type != 0) {
            *status = 0;
        }
        return;
    }
    }
}

// Calls fn(field, its value, its status) for every field with a value, element by element
// inside groups that have elements.
template <class F> void eachField(EwsFormState *st, F fn)
{
    const EwsFormDescriptor *form = st->form;
    for (uint32_t i = 0; i < form->fieldCount; i++) {
        const EwsFormField *f = &form->fields[i];
        if (f->type == EWS_FIELD_REPEAT_START && f->arg != nullptr) {
            const EwsRepeatDescriptor *r = repeatOf(f);
            uint32_t n = groupFields(r);
            Base b = groupArrays(st, f);
            uint32_t count = groupCount(st, f);
            for (uint32_t e = 0; e < count && b.values != nullptr; e++) {
                uint8_t *v = b.values + e * groupValueSize(r);
                uint8_t *s = b.status + e * groupStatusSize(r);
                for (uint32_t k = 1; k + 1 < n && i + k < form->fieldCount; k++) {
                    const EwsFormField *g = &form->fields[i + k];
                    bool top = g->type == EWS_FIELD_FORM_RADIO || g->type == EWS_FIELD_FORM_RADIO_BUTTON;
                    st->valueBase = v;
                    st->statusBase = s;
                    fn(g, top ? st->values + g->valueOffset : v + g->valueOffset,
                       top ? st->values + g->statusOffset : s + g->statusOffset);
                }
            }
            st->valueBase = st->values;
            st->statusBase = st->values;
            i += n > 0 ? n - 1 : 0;
            continue;
        }
        fn(f, st->values + f->valueOffset, st->values + f->statusOffset);
    }
}

bool hasGroups(const EwsFormDescriptor *form)
{
    for (uint32_t i = 0; i < form->fieldCount; i++)
        if (form->fields[i].type == EWS_FIELD_REPEAT_START)
            return true;
    return false;
}

// Builds the element arrays of every group for serving; false without memory.
bool buildRepeatForm(EwsContext_s *c, EwsFormState *st, const EwsArchive *archive)
{
    for (uint32_t i = 0; i < st->form->fieldCount; i++) {
        const EwsFormField *f = &st->form->fields[i];
        if (f->type != EWS_FIELD_REPEAT_START || f->arg == nullptr)
            continue;
        const EwsRepeatDescriptor *r = repeatOf(f);
        uint32_t count = 0;
        const void *n = archive != nullptr && archive->string != nullptr ? archive->string(c, r->iterator) : nullptr;
        if (n != nullptr)
            memcpy(&count, n, 4);
        if (count > groupMaximum(r))
            count = groupMaximum(r);
        if (!allocGroup(st, f, count))
            return false;
    }
    return true;
}

// Chooses the element of group (from 1) for a prefix {group, index, count}; the group's start
// field, or null (8: no such group; the request aborted for impossible prefixes).
const EwsFormField *pointerMagic(EwsContext_s *c, EwsFormState *st, const uint32_t prefix[3], int *result)
{
    const EwsFormDescriptor *form = st->form;
    uint32_t seen = 0;
    for (uint32_t i = 0; i < form->fieldCount; i++) {
        const EwsFormField *f = &form->fields[i];
        if (f->type != EWS_FIELD_REPEAT_START || ++seen != prefix[0])
            continue;
        const EwsRepeatDescriptor *r = repeatOf(f);
        uint32_t count = prefix[2] > groupMaximum(r) ? groupMaximum(r) : prefix[2];
        if (count == 0 || prefix[1] >= count) {
            ewsNetHTTPAbort(c);
            *result = EWS_STATUS_ABORTED;
            return nullptr;
        }
        Base b = groupArrays(st, f);
        if (b.values == nullptr) {
            if (!allocGroup(st, f, count)) {
                *result = EWS_STATUS_NO_RESOURCES;
                return nullptr;
            }
            b = groupArrays(st, f);
        } else if (groupCount(st, f) != count) {
            ewsNetHTTPAbort(c);
            *result = EWS_STATUS_ABORTED;
            return nullptr;
        }
        st->valueBase = b.values + prefix[1] * groupValueSize(r);
        st->statusBase = b.status + prefix[1] * groupStatusSize(r);
        return f;
    }
    *result = EWS_STATUS_NOT_FOUND;
    return nullptr;
}

// Three decimal numbers each followed by "." at the start of name: the rest, or null.
const char *splitPrefix(const char *name, uint32_t out[3])
{
    const char *p = name;
    for (int i = 0; i < 3; i++) {
        if (*p < '0' || *p > '9')
            return nullptr;
        unsigned long v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + (unsigned long)(*p++ - '0');
            if (v > 0xFFFF)
                return nullptr;
        }
        if (*p++ != '.')
            return nullptr;
        out[i] = (uint32_t)v;
    }
    return p;
}

} // namespace

extern "C" {

EwsFormState *ewsFormState(EwsContext_s *c)
{
    if (c->later == nullptr)
        c->later = calloc(1, sizeof(EwsFormState));
    return (EwsFormState *)c->later;
}

EwsSubmitFn ewsFieldSubmitter(uint32_t type) { return type < EWS_FIELD_TYPES ? rowOf(type).submit : nullptr; }
uint32_t ewsFieldValueSize(uint32_t type) { return type < EWS_FIELD_TYPES ? rowOf(type).size : 0; }

void ewFieldInitializeToNullString(void *value) { setText((uint8_t *)value, g_emptyText); }

const char *ewsFormEnumToString(EwsContext_s *c, uint32_t value)
{
    EwsFormState *st = (EwsFormState *)c->later;
    const char *const *table =
        st != nullptr && st->enumTable != nullptr ? st->enumTable : (const char *const *)c->enumTable;
    uint32_t n = st != nullptr && st->enumTable != nullptr ? st->enums : c->enums;
    if (value == 0 || value > n || table == nullptr)
        return nullptr;
    return table[value - 1];
}

const EwsFormField *ewsFormField(EwsContext_s *c, uint32_t n)
{
    EwsFormState *st = (EwsFormState *)c->later;
    if (st == nullptr || st->form == nullptr || n == 0 || n > st->form->fieldCount)
        return nullptr;
    return &st->form->fields[n - 1];
}

int ewsFormServe(EwsContext_s *c, const EwsArchive *archive, uint32_t code)
{
    uint32_t index = code >> 16, element = code & 0xFFFFu;
    if (index == EWS_FORM_NAMESPACE)
        return 0; // namespace forms have nothing to serve
    EwsFormState *st = ewsFormState(c);
    if (st == nullptr) {
        ewsNetHTTPAbort(c);
        return EWS_STATUS_ABORT;
    }
    if (element == EWS_FORM_END) {
        ewsFormFree(c);
        return 0;
    }
    if (element == 0) {
        if (st->values == nullptr) {
            if (archive == nullptr || archive->formTable == nullptr || index >= archive->forms) {
                ewsRuntimeLog("ewsFormServe: no form %u\n", (unsigned)index);
                ewsNetHTTPAbort(c);
                return EWS_STATUS_ABORT;
            }
            st->formIndex = index;
            st->form = &((const EwsFormDescriptor *)archive->formTable)[index];
            st->enumTable = (const char *const *)archive->enumTable;
            st->enums = archive->enums;
            st->values = (uint8_t *)calloc(1, st->form->size + 8);
            if (st->values == nullptr) {
                ewsNetHTTPAbort(c);
                return EWS_STATUS_ABORT;
            }
            st->valueBase = st->statusBase = st->values;
            if (hasGroups(st->form) && !buildRepeatForm(c, st, archive)) {
                ewsNetHTTPAbort(c);
                return EWS_STATUS_ABORT;
            }
            eachField(st, [](const EwsFormField *f, uint8_t *v, uint8_t *s) { setDefault(f, v, s); });
        }
        st->valueBase = st->statusBase = st->values;
        if (st->form->serve != nullptr)
            st->form->serve(c, st->values);
        return 0;
    }
    return ewsFormRenderField(c, element);
}

int ewsFormRenderField(EwsContext_s *c, uint32_t n)
{
    EwsFormState *st = (EwsFormState *)c->later;
    const EwsFormField *f = ewsFormField(c, n);
    if (f == nullptr || st->values == nullptr)
        return 0;
    bool top = f->type == EWS_FIELD_FORM_RADIO || f->type == EWS_FIELD_FORM_RADIO_BUTTON;
    uint8_t *value = (top ? st->values : st->valueBase) + f->valueOffset;
    uint8_t *status = (top ? st->values : st->statusBase) + f->statusOffset;
    if (f->type == EWS_FIELD_TEXT && f->name != nullptr && strcmp(f->name, EWS_TOKEN_FIELD) == 0) {
        ewaGetHiddenFormValue(c, g_token, sizeof g_token);
        setText(value, g_token);
        *status = EWS_FIELD_PRESENT;
    }
    if (f->type != EWS_FIELD_ATTRIBUTE && !(*status & EWS_FIELD_PRESENT))
        return 0;
    const char *out = nullptr;
    switch (f->type) {
    case EWS_FIELD_RADIO_BUTTON: out = wordOf(value) == f->optionValue ? "CHECKED" : nullptr; break;
    case EWS_FIELD_SELECT_OPTION: out = wordOf(value) == f->optionValue ? "SELECTED" : nullptr; break;
    case EWS_FIELD_FORM_RADIO_BUTTON:
        out = wordOf(value) == f->optionValue && st->repetition == ewsContextRepetition(c) ? "CHECKED" : nullptr;
        break;
    default: {
        EwsRenderFn render = ewsFieldRenderer(f->type);
        if (render == nullptr)
            return 0;
        bool byPointer = f->type == EWS_FIELD_TEXT || f->type == EWS_FIELD_TEXT2;
        return render(c, byPointer ? (const void *)textOf(value) : (const void *)value) == 0 ? 0 : EWS_STATUS_ABORT;
    }
    }
    return out != nullptr && ewsBodySend(c, out) != 0 ? EWS_STATUS_ABORT : 0;
}

void ewsFormRepeatSelect(EwsContext_s *c, uint32_t n, uint32_t index)
{
    EwsFormState *st = (EwsFormState *)c->later;
    const EwsFormField *f = ewsFormField(c, n);
    if (st == nullptr || st->values == nullptr)
        return;
    st->valueBase = st->statusBase = st->values;
    st->repetition = 0;
    if (f == nullptr || f->type != EWS_FIELD_REPEAT_START || index == ~0u)
        return;
    Base b = groupArrays(st, f);
    if (b.values == nullptr || index >= groupCount(st, f))
        return;
    st->valueBase = b.values + index * groupValueSize(repeatOf(f));
    st->statusBase = b.status + index * groupStatusSize(repeatOf(f));
    st->repetition = index;
}

uint32_t ewsFormRepeatCount(EwsContext_s *c, uint32_t n)
{
    EwsFormState *st = (EwsFormState *)c->later;
    const EwsFormField *f = ewsFormField(c, n);
    if (st == nullptr || st->values == nullptr || f == nullptr || f->type != EWS_FIELD_REPEAT_START)
        return 0;
    return groupCount(st, f);
}

int ewsFormSubmitStart(EwsContext_s *c, void *)
{
    EwsFormState *st = ewsFormState(c);
    if (st == nullptr || st->form == nullptr)
        return EWS_STATUS_NO_RESOURCES;
    if (st->values == nullptr)
        st->values = (uint8_t *)calloc(1, st->form->size + 8);
    if (st->values == nullptr)
        return EWS_STATUS_NO_RESOURCES;
    memset(st->values, 0, st->form->size);
    st->valueBase = st->statusBase = st->values;
    st->submitting = 1;
    return 0;
}

int ewsFormSubmitSet(EwsContext_s *c, const char *name, const char *value)
{
    EwsFormState *st = (EwsFormState *)c->later;
    if (st == nullptr || st->form == nullptr || st->values == nullptr)
        return EWS_STATUS_NULL_CONTEXT;
    const EwsFormDescriptor *form = st->form;
    st->valueBase = st->statusBase = st->values;
    uint32_t first = 0, last = form->fieldCount;
    uint32_t prefix[3];
    const char *rest = splitPrefix(name, prefix);
    if (rest != nullptr) {
        int result = 0;
        const EwsFormField *start = pointerMagic(c, st, prefix, &result);
        if (start == nullptr)
            return result;
        first = (uint32_t)(start - form->fields) + 1;
        uint32_t n = groupFields(repeatOf(start));
        last = first + (n > 1 ? n - 2 : 0);
        if (last > form->fieldCount)
            last = form->fieldCount;
        name = rest;
    }
    int result = EWS_STATUS_NOT_FOUND;
    for (uint32_t i = first; i < last; i++) {
        const EwsFormField *f = &form->fields[i];
        if (rest == nullptr && f->type == EWS_FIELD_REPEAT_START && f->arg != nullptr) {
            uint32_t n = groupFields(repeatOf(f));
            i += n > 0 ? n - 1 : 0; // fields of a group are named with their prefix
            continue;
        }
        if (f->name == nullptr || strcmp(f->name, name) != 0)
            continue;
        if (f->type == EWS_FIELD_MULTI_OPTION &&
            (value == nullptr || f->optionText == nullptr || strcmp(value, f->optionText) != 0))
            continue;
        if (value == nullptr && f->type == EWS_FIELD_TEXT2 && i + 1 < last &&
            form->fields[i + 1].type == EWS_FIELD_FILE && form->fields[i + 1].name == nullptr) {
            // a file field: its name row takes the file's name, the row behind it the upload
            EwsFormState *fs = ewsFormState(c);
            fromText(c, f, st->valueBase + f->valueOffset, st->statusBase + f->statusOffset, fs->partFileName);
            f = &form->fields[i + 1];
        }
        bool top = f->type == EWS_FIELD_FORM_RADIO;
        uint8_t *v = (top ? st->values : st->valueBase) + f->valueOffset;
        uint8_t *s = (top ? st->values : st->statusBase) + f->statusOffset;
        EwsSubmitFn conv = ewsFieldSubmitter(f->type);
        if (conv == nullptr) {
            *s |= EWS_FIELD_ERROR;
            result = EWS_STATUS_NULL_CONTEXT;
        } else if (value == nullptr && f->type != EWS_FIELD_FILE) {
            *s |= EWS_FIELD_ERROR; // an upload part for a field that takes none
            result = 16;
        } else {
            result = conv(c, f, v, s, value != nullptr ? value : "");
        }
        break;
    }
    st->valueBase = st->statusBase = st->values;
    return result;
}

void *ewsFormSubmitAction(EwsContext_s *c)
{
    EwsFormState *st = (EwsFormState *)c->later;
    if (st == nullptr || st->form == nullptr || st->values == nullptr)
        return nullptr;
    eachField(st, [c](const EwsFormField *f, uint8_t *v, uint8_t *s) {
        if (f->type == EWS_FIELD_FILE && (*s & EWS_FIELD_OWNED)) {
            fs_fileClose(c, pointerOf(v), 0); // the file stays open for the submit function
            *s &= (uint8_t)~EWS_FIELD_OWNED;
        } else if (f->type == EWS_FIELD_TEXT && !(*s & EWS_FIELD_RECEIVED)) {
            setText(v, g_emptyText);
        }
    });
    return st->form->submit != nullptr ? st->form->submit(c, st->values) : nullptr;
}

void ewsFormFree(EwsContext_s *c)
{
    EwsFormState *st = (EwsFormState *)c->later;
    if (st == nullptr || st->form == nullptr || st->values == nullptr)
        return;
    eachField(st, [c](const EwsFormField *f, uint8_t *v, uint8_t *s) {
        if (!(*s & EWS_FIELD_OWNED))
            return;
        if (f->type == EWS_FIELD_DYNAMIC_SELECT) {
            const EwsDynamicSelect *d = (const EwsDynamicSelect *)f->arg;
            FreeFn release = d != nullptr && d->elementType < EWS_FIELD_TYPES ? rowOf(d->elementType).release : nullptr;
            if (release != nullptr)
                release(c, f, v);
        } else if (rowOf(f->type).release != nullptr) {
            rowOf(f->type).release(c, f, v);
        }
        *s &= (uint8_t)~EWS_FIELD_OWNED;
    });
    for (uint32_t i = 0; i < st->form->fieldCount; i++) {
        const EwsFormField *f = &st->form->fields[i];
        if (f->type == EWS_FIELD_REPEAT_START && f->arg != nullptr) {
            free(pointerOf(st->values + f->valueOffset));
            setPointer(st->values + f->valueOffset, nullptr);
        }
    }
    // uploads still open (a submission that never reached its action)
    while (st->files != nullptr)
        fs_fileClose(c, st->files->handle, 1);
    free(st->values);
    st->values = st->valueBase = st->statusBase = nullptr;
    st->submitting = 0;
}

void fs_fileClose(EwsContext_s *c, void *handle, int close)
{
    EwsFormState *st = (EwsFormState *)c->later;
    if (st == nullptr)
        return;
    for (EwsUploadFile **p = &st->files; *p != nullptr; p = &(*p)->next) {
        EwsUploadFile *u = *p;
        if (u->handle != handle)
            continue;
        if (close) {
            if (u->fileSystem->callbacks.fileClose == nullptr) {
                ewsRuntimeLog("fs_fileClose: NULL fileClose function\n");
                return;
            }
            u->fileSystem->callbacks.fileClose(handle, EWS_STATUS_ABORTED);
        }
        if (u->fileSystem->useCount > 0)
            u->fileSystem->useCount--;
        *p = u->next;
        free(u);
        return;
    }
}

} // extern "C"
