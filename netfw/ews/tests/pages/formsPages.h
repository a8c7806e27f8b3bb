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

extern "C" {
extern const VorawebFormRow forms_form_table[3];
extern const char *const forms_enum_table[5];
}

#endif
