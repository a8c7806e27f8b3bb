/*
 * The test archive's form table and option names, and the page compiler's row names as the
 * form engine's (the same layouts).
 */
#ifndef FORMS_PAGES_H
#define FORMS_PAGES_H

#include "ewsArchive.h"
#include "ewsForm.h"

typedef EwsFormField VorawebFieldRow;
typedef EwsFormDescriptor VorawebFormRow;
typedef EwsRepeatDescriptor VorawebRepeat;
typedef EwsDynamicSelect VorawebDynamicSelect;
typedef EwsSelectOption VorawebOption;

#include <string.h>

extern "C" {
extern const VorawebFormRow forms_form_table[3];
extern const char *const forms_enum_table[5];
extern EwsArchive forms_archive;
extern const uint8_t forms_archive_data[];
extern const VorawebFormRow vorawebForm_Settings, vorawebForm_Upload, vorawebForm_CertInfo;
}

// A field's value and status in a form's value area, by the field's name (null when none).
struct FormSlot {
    uint8_t *value;
    uint8_t *status;
};
inline FormSlot formSlot(const VorawebFormRow &form, void *values, const char *name)
{
    for (uint32_t i = 0; i < form.fieldCount; i++)
        if (form.fields[i].name != nullptr && strcmp(form.fields[i].name, name) == 0)
            return {(uint8_t *)values + form.fields[i].valueOffset, (uint8_t *)values + form.fields[i].statusOffset};
    return {nullptr, nullptr};
}
inline uint32_t formWord(const FormSlot &s)
{
    uint32_t v = 0;
    if (s.value != nullptr)
        memcpy(&v, s.value, 4);
    return v;
}
inline void formSetWord(const FormSlot &s, uint32_t v)
{
    memcpy(s.value, &v, 4);
    *s.status |= EWS_FIELD_PRESENT;
}
inline const char *formText(const FormSlot &s)
{
    const char *t = nullptr;
    if (s.value != nullptr)
        memcpy(&t, s.value, sizeof t);
    return t != nullptr ? t : "";
}
inline void formSetText(const FormSlot &s, const char *t)
{
    memcpy(s.value, &t, sizeof t);
    *s.status |= EWS_FIELD_PRESENT;
}

#endif
