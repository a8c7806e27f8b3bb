// A fixture page with every field kind compiled by the page compiler: its field rows, offsets,
// defaults, option lists, the dynamic-select and repeat descriptors named after the form and
// the place in the page, and the "CSRFToken" row last.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "webuiForms.h"

extern "C" {
extern const VorawebFormRow vorawebForm_FixtureForm;
extern const VorawebDynamicSelect voraweb_dynamic_select_FixtureForm_16_1;
extern const VorawebRepeat voraweb_repeat_FixtureForm_17_1;
extern EwsArchive fixture_archive;

void *ewaFormServe_FixtureForm(EwsContext_s *, void *) { return nullptr; }
void *ewaFormSubmit_FixtureForm(EwsContext_s *, void *) { return nullptr; }
void *ewaFormSelect_Queues(EwsContext_s *, VorawebOption *, void *) { return nullptr; }
void *fixtureString(EwsContext_s *, uint32_t) { return nullptr; }
const char *fixtureInclude(EwsContext_s *, uint32_t) { return nullptr; }
}

namespace {

uint32_t number(const void *p) { return p != nullptr ? *(const uint32_t *)p : 0xDEADu; }
std::string text(const char *p) { return p != nullptr ? p : "(none)"; }

TEST(FormCompiler, EveryFieldKind)
{
    struct Row {
        uint32_t kind, value, status;
        const char *name;
        const char *defaultText; // kinds 7 and 19
        uint32_t defaultNumber; // other kinds with a default; 0xDEAD none
        uint32_t option;
    } rows[] = {
        {VORAWEB_FIELD_ATTRIBUTE, 0, 0, nullptr, nullptr, 20, 0},
        {VORAWEB_FIELD_ATTRIBUTE, 4, 0, nullptr, nullptr, 64, 0},
        {VORAWEB_FIELD_TEXT, 8, 60, "Host", "printer", 0, 0},
        {VORAWEB_FIELD_CHECKBOX, 12, 61, "Enable", nullptr, 1, 0},
        {VORAWEB_FIELD_RADIO_GROUP, 16, 62, "Method", nullptr, 76, 0},
        {VORAWEB_FIELD_RADIO_OPTION, 16, 62, nullptr, nullptr, 0xDEAD, 74},
        {VORAWEB_FIELD_RADIO_OPTION, 16, 62, nullptr, nullptr, 0xDEAD, 76},
        {VORAWEB_FIELD_SELECT, 20, 63, "Speed", nullptr, 0xDEAD, 0},
        {VORAWEB_FIELD_SELECT_OPTION, 20, 63, nullptr, nullptr, 0xDEAD, 7},
        {VORAWEB_FIELD_SELECT_OPTION, 20, 63, nullptr, nullptr, 0xDEAD, 8},
        {VORAWEB_FIELD_DECIMAL, 24, 64, "Offset", nullptr, (uint32_t)-5, 0},
        {VORAWEB_FIELD_FILE_NAME, 28, 65, "Upload", nullptr, 0, 0},
        {VORAWEB_FIELD_FILE_HANDLE, 32, 66, nullptr, nullptr, 0xDEAD, 0},
        {VORAWEB_FIELD_DYNAMIC_SELECT, 36, 67, "Queue", nullptr, 0, 0},
        {VORAWEB_FIELD_REPEAT_START, 40, 44, nullptr, nullptr, 0, 0},
        {VORAWEB_FIELD_TEXT, 0, 0, "Row", nullptr, 0, 0}, // inside the repeated row
        {VORAWEB_FIELD_CHECKBOX, 4, 1, "RowOn", nullptr, 0xDEAD, 0},
        {VORAWEB_FIELD_REPEAT_END, 0, 0, nullptr, nullptr, 0xDEAD, 0},
        {VORAWEB_FIELD_TEXT, 52, 68, "Apply", "Apply", 0, 0},
        {VORAWEB_FIELD_TEXT, 56, 69, "CSRFToken", nullptr, 0, 0},
    };
    const VorawebFormRow &form = vorawebForm_FixtureForm;
    EXPECT_EQ(form.serve, ewaFormServe_FixtureForm);
    EXPECT_EQ(form.submit, ewaFormSubmit_FixtureForm);
    EXPECT_EQ(form.valueBlockSize, 72u); // 15 value words, 10 status bytes, rounded to words
    ASSERT_EQ(form.fieldCount, sizeof rows / sizeof rows[0]);
    for (size_t k = 0; k < form.fieldCount; k++) {
        SCOPED_TRACE(k);
        const VorawebFieldRow &f = form.fields[k];
        const Row &r = rows[k];
        EXPECT_EQ(f.kind, r.kind);
        EXPECT_EQ(f.valueOffset, r.value);
        EXPECT_EQ(f.statusOffset, r.status);
        EXPECT_EQ(text(f.name), text(r.name));
        EXPECT_EQ(f.optionId, r.option);
        EXPECT_EQ(f.last, 0u);
        if (r.kind == VORAWEB_FIELD_TEXT || r.kind == VORAWEB_FIELD_FILE_NAME) {
            EXPECT_EQ(text((const char *)f.defaultValue), text(r.defaultText));
        } else if (r.kind != VORAWEB_FIELD_DYNAMIC_SELECT && r.kind != VORAWEB_FIELD_REPEAT_START) {
            EXPECT_EQ(number(f.defaultValue), r.defaultNumber);
        }
    }
    // Option lists of the group rows, 0-terminated.
    const uint32_t method[] = {74, 75, 76, 0}, speed[] = {7, 8, 0};
    ASSERT_NE(form.fields[4].optionList, nullptr);
    EXPECT_EQ(memcmp(form.fields[4].optionList, method, sizeof method), 0);
    ASSERT_NE(form.fields[7].optionList, nullptr);
    EXPECT_EQ(memcmp(form.fields[7].optionList, speed, sizeof speed), 0);
    // The descriptors: by name, and as the rows' defaults.
    EXPECT_EQ(form.fields[13].defaultValue, &voraweb_dynamic_select_FixtureForm_16_1);
    EXPECT_EQ(voraweb_dynamic_select_FixtureForm_16_1.elementKind, 10u);
    EXPECT_EQ(voraweb_dynamic_select_FixtureForm_16_1.select, ewaFormSelect_Queues);
    EXPECT_EQ(form.fields[14].defaultValue, &voraweb_repeat_FixtureForm_17_1);
    const VorawebRepeat &repeat = voraweb_repeat_FixtureForm_17_1;
    EXPECT_EQ(repeat.countStringId, 40u);
    EXPECT_EQ(repeat.countOffset, 48u);
    EXPECT_EQ(repeat.rowsAndValueBytes, 8u << 16 | 4u); // 4 rows start to end, 8 bytes of values
    EXPECT_EQ(repeat.statusBytesAndMaximum, 4u << 16 | 2u); // 2 status bytes, at most 4 rows
    EXPECT_EQ(fixture_archive.string, fixtureString);
}

} // namespace
