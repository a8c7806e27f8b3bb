// A form's fields in its value block, by name: what the serve and submit handlers read and fill.
#include <stdlib.h>
#include <string.h>

#include "webuiForms.h"

extern "C" {

void *webuiFormField(const VorawebFormRow *form, void *values, const char *name, uint8_t **status)
{
    if (form == nullptr || form->fields == nullptr || values == nullptr || name == nullptr)
        return nullptr;
    for (uint32_t i = 0; i < form->fieldCount; i++) {
        const VorawebFieldRow &f = form->fields[i];
        if (f.name != nullptr && strcmp(f.name, name) == 0) {
            if (status != nullptr)
                *status = (uint8_t *)values + f.statusOffset;
            return (uint8_t *)values + f.valueOffset;
        }
    }
    return nullptr;
}

const char *webuiFormText(const VorawebFormRow *form, void *values, const char *name)
{
    const char *t = nullptr;
    void *slot = webuiFormField(form, values, name, nullptr);
    if (slot != nullptr)
        memcpy(&t, slot, sizeof t);
    return t != nullptr ? t : "";
}

int webuiFormReturned(const VorawebFormRow *form, void *values, const char *name)
{
    uint8_t *status = nullptr;
    return webuiFormField(form, values, name, &status) != nullptr && (*status & VORAWEB_STATUS_RETURNED) ? 1 : 0;
}

uint32_t webuiFormWord(const VorawebFormRow *form, void *values, const char *name)
{
    uint32_t v = 0;
    void *slot = webuiFormField(form, values, name, nullptr);
    if (slot != nullptr)
        memcpy(&v, slot, sizeof v);
    return v;
}

void webuiFormSetText(const VorawebFormRow *form, void *values, const char *name, const char *text)
{
    uint8_t *status = nullptr;
    void *slot = webuiFormField(form, values, name, &status);
    if (slot == nullptr)
        return;
    memcpy(slot, &text, sizeof text);
    *status = (uint8_t)((*status & ~VORAWEB_STATUS_OWNED) | VORAWEB_STATUS_SET);
}

void webuiFormSetWord(const VorawebFormRow *form, void *values, const char *name, uint32_t value)
{
    uint8_t *status = nullptr;
    void *slot = webuiFormField(form, values, name, &status);
    if (slot == nullptr)
        return;
    memcpy(slot, &value, sizeof value);
    *status |= VORAWEB_STATUS_SET;
}

// ---- fields of repeated groups

namespace {

// The start row of the repeated group that holds field index i; -1 when it is in none.
int groupOf(const VorawebFormRow *form, uint32_t i)
{
    for (uint32_t k = i; k-- > 0;) {
        uint32_t kind = form->fields[k].kind;
        if (kind == VORAWEB_FIELD_REPEAT_END)
            return -1;
        if (kind == VORAWEB_FIELD_REPEAT_START)
            return (int)k;
    }
    return -1;
}

// A name "NAME#N" is the N-th field of that name (from 1): two repeated groups of one form may
// hold fields of the same names.
int fieldIndex(const VorawebFormRow *form, const char *name)
{
    if (form == nullptr || form->fields == nullptr || name == nullptr)
        return -1;
    const char *mark = strchr(name, '#');
    size_t length = mark != nullptr ? (size_t)(mark - name) : strlen(name);
    int wanted = mark != nullptr ? atoi(mark + 1) : 1;
    for (uint32_t i = 0; i < form->fieldCount; i++) {
        const char *f = form->fields[i].name;
        if (f != nullptr && strncmp(f, name, length) == 0 && f[length] == 0 && --wanted == 0)
            return (int)i;
    }
    return -1;
}

} // namespace

uint32_t webuiFormRowCount(const VorawebFormRow *form, void *values, const char *name)
{
    int i = fieldIndex(form, name);
    int g = i < 0 || values == nullptr ? -1 : groupOf(form, (uint32_t)i);
    if (g < 0)
        return 0;
    const VorawebRepeat *r = (const VorawebRepeat *)form->fields[g].defaultValue;
    uint32_t count = 0;
    memcpy(&count, (uint8_t *)values + r->countOffset, sizeof count);
    return count;
}

void *webuiFormRowField(const VorawebFormRow *form, void *values, uint32_t row, const char *name, uint8_t **status)
{
    int i = fieldIndex(form, name);
    int g = i < 0 || values == nullptr ? -1 : groupOf(form, (uint32_t)i);
    if (g < 0 || row >= webuiFormRowCount(form, values, name))
        return nullptr;
    const VorawebFieldRow &start = form->fields[g];
    const VorawebRepeat *r = (const VorawebRepeat *)start.defaultValue;
    uint8_t *rowValues = nullptr, *rowStatus = nullptr;
    memcpy(&rowValues, (uint8_t *)values + start.valueOffset, sizeof rowValues);
    memcpy(&rowStatus, (uint8_t *)values + start.statusOffset, sizeof rowStatus);
    if (rowValues == nullptr || rowStatus == nullptr)
        return nullptr;
    const VorawebFieldRow &f = form->fields[i];
    if (status != nullptr)
        *status = rowStatus + (size_t)row * (r->statusBytesAndMaximum & 0xFFFFu) + f.statusOffset;
    return rowValues + (size_t)row * (r->rowsAndValueBytes >> 16) + f.valueOffset;
}

const char *webuiFormRowText(const VorawebFormRow *form, void *values, uint32_t row, const char *name)
{
    const char *t = nullptr;
    void *slot = webuiFormRowField(form, values, row, name, nullptr);
    if (slot != nullptr)
        memcpy(&t, slot, sizeof t);
    return t != nullptr ? t : "";
}

int webuiFormRowReturned(const VorawebFormRow *form, void *values, uint32_t row, const char *name)
{
    uint8_t *status = nullptr;
    return webuiFormRowField(form, values, row, name, &status) != nullptr && (*status & VORAWEB_STATUS_RETURNED) ? 1
                                                                                                                 : 0;
}

uint32_t webuiFormRowWord(const VorawebFormRow *form, void *values, uint32_t row, const char *name)
{
    uint32_t v = 0;
    void *slot = webuiFormRowField(form, values, row, name, nullptr);
    if (slot != nullptr)
        memcpy(&v, slot, sizeof v);
    return v;
}

void webuiFormRowSetText(const VorawebFormRow *form, void *values, uint32_t row, const char *name, const char *text)
{
    uint8_t *status = nullptr;
    void *slot = webuiFormRowField(form, values, row, name, &status);
    if (slot == nullptr)
        return;
    memcpy(slot, &text, sizeof text);
    *status = (uint8_t)((*status & ~VORAWEB_STATUS_OWNED) | VORAWEB_STATUS_SET);
}

void webuiFormRowSetWord(const VorawebFormRow *form, void *values, uint32_t row, const char *name, uint32_t value)
{
    uint8_t *status = nullptr;
    void *slot = webuiFormRowField(form, values, row, name, &status);
    if (slot == nullptr)
        return;
    memcpy(slot, &value, sizeof value);
    *status |= VORAWEB_STATUS_SET;
}

} // extern "C"
