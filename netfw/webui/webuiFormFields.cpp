// A form's fields in its value block, by name: what the serve and submit handlers read and fill.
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

} // extern "C"
