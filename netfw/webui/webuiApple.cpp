// The AppleTalk page "apple_param.htm": AppleTalk on or off, the printer's AppleTalk name and its
// zone among those the network reports. The printer link keeps the AppleTalk keys current; the
// page writes its requests directly into them, one at a time with a pause of 5 ticks of the
// card's clock after each so that the link sees them in order.
#include <stdio.h>
#include <string.h>

#include "dmKeys02.h"
#include "dmKeys09.h"
#include "nls.h"
#include "vslTaskLib.h"
#include "webuiNetPages.h"
#include "webuiProtoPages.h"
#include "webuiPageKit.h"
#include "webuiPredicates.h"

using namespace webuikit;

namespace {

constexpr uint32_t kResultApple = 53, kBitAppleTalk = 0x10;
constexpr int kNlsBadName = 4298, kNlsBadZone = 4299, kNlsBadMask = 6301, kNlsInProgress = 6303, kNlsZoneButton = 4335;
constexpr int kMacRoman = 6, kPause = 5;
// Room for 32 characters and the terminator, the longest zone name AppleTalk allows.
constexpr int kZoneSize = 33;

const VorawebFormRow *const appleForm = &vorawebForm_AppleForm;

void append(EwsContext_s *context, int id) { concatStrings(context, id, "", "<br />"); }

// The stored length counts the terminator, so an empty text still writes one byte. Any result of 0
// or more from the data manager counts as success.
bool setText(uint32_t key, const char *text)
{
    return qvNgDataSet(key, QV_DATA_STRING, text, (int)strlen(text) + 1) >= 0;
}

} // namespace

extern "C" {

// The caller gets the address of the one shared number, not a copy, because the archive's value
// rows hand out pointers.
uint32_t *getAppleTalkPhase(void)
{
    static uint32_t phase = 2;
    return &phase;
}

int isAppleTalkZoneCount(void) { return (int)word(cKeyAppleTalkZoneCount); }

// Tells what was asked for, not what runs: it reads the mask that the form below writes, while the
// stack's own state is in cKeySuATKState.
int isAppleTalkBeingEnabled(void) { return (word(cKeySuProtoStateExt) & kBitAppleTalk) != 0 ? 1 : 0; }

// The busy flag decides first, then the stack's state. With the flag at 0, a running stack without
// a name is still in progress and one with a name is done; a stopped stack is in progress only
// while its bit in the mask is set. If either key cannot be read the answer is 0.
int isAppletalkConfigInProgress(void)
{
    char name[33] = "";
    uint32_t busy = 0;
    if (qvNgDataGet(cKeyNetAtalkName, QV_DATA_STRING, name, sizeof name) < 0 ||
        qvNgDataGet(cKeyAppleTalkConfigBusy, QV_DATA_UINT32, &busy, sizeof busy) < 0)
        return 0;
    if (busy == 1)
        return 1;
    if (isProtocolEnabled(cKeySuATKState))
        return name[0] == 0 ? 1 : 0;
    return isAppleTalkBeingEnabled();
}

char *appletalkConfigResultMsg(EwsContext_s *context)
{
    // Static because the pointer outlives the call. The 8 extra bytes take the six characters of
    // the line break and the terminator.
    static char text[ZVWEB_NLS_TEXT + 8];
    if (isAppletalkConfigInProgress())
        return zvwebGetNlsStr(context, kNlsInProgress);
    char done[ZVWEB_NLS_TEXT];
    snprintf(text, sizeof text, "%s<br />", zvwebGetNlsStrBuf(context, kNlsDone, done));
    return text;
}

char *refreshSelectedAppleZone(EwsContext_s *context)
{
    static char label[ZVWEB_NLS_TEXT];
    return zvwebGetNlsStrBuf(context, kNlsZoneButton, label);
}

// One step of a walk over the zones. A null handle starts it, the returned address of position
// asks for the next call, and null ends it. With a count of 2, the calls give zones 0 and 1 and
// the third gives null. The walk lives in statics and the option points into zone, so each option
// must be used before the next call and two walks must not overlap.
void *ewaFormSelect_atalkZoneList(EwsContext_s *context, VorawebOption *option, void *handle)
{
    static char current[kZoneSize], zone[kZoneSize];
    static uint32_t position, count;
    (void)context;
    if (handle == nullptr) {
        if (qvNgDataGet(cKeyAppleTalkZone, QV_DATA_STRING, current, sizeof current) < 0)
            current[0] = 0;
        current[kZoneSize - 1] = 0;
        position = 0;
        // The count is taken once for the whole walk; if the list shrinks meanwhile, the failed
        // read below ends the walk early.
        count = word(cKeyAppleTalkZoneCount);
    }
    if (position >= count) {
        position = 0;
        return nullptr;
    }
    if (qvNgDataMGet(cKeyAppleTalkZoneList, QV_DATA_STRUCT, zone, sizeof zone, (int)position) < 0) {
        position = 0;
        return nullptr;
    }
    zone[kZoneSize - 1] = 0;
    option->value = zone;
    option->text = nullptr;
    option->selected = strcmp(zone, current) == 0 ? 1 : 0;
    position++;
    return &position;
}

// The tick box shows the requested bit, while the name comes from the key in use and not from the
// requested name that the submit function writes.
void *ewaFormServe_AppleForm(EwsContext_s *context, void *values)
{
    webuiFormSetText(appleForm, values, "Apply", applybutton(context));
    webuiFormSetText(appleForm, values, "cancel", cancelbutton(context));
    webuiFormSetText(appleForm, values, "getAtalkZoneList", refreshSelectedAppleZone(context));
    webuiFormSetText(appleForm, values, "getAtalkZoneList2", refreshSelectedAppleZone(context));
    webuiFormSetWord(appleForm, values, "Apple_enable", (uint32_t)isAppleTalkBeingEnabled());
    webuiFormSetText(appleForm, values, "Apple_name", zvwebDmGetStringAppleMacRoman(cKeyNetAtalkName));
    return nullptr;
}

void *ewaFormSubmit_AppleForm(EwsContext_s *context, void *values)
{
    setResultPage(context, kResultApple);
    clearResult(context);
    // The zone buttons are looked at before Apply and cancel, so a zone refresh leaves the other
    // fields of the form unwritten.
    if (webuiFormReturned(appleForm, values, "getAtalkZoneList") ||
        webuiFormReturned(appleForm, values, "getAtalkZoneList2")) {
        setWordDirect(cKeyAppleTalkZoneRefresh, 1);
        setWordDirect(cKeyAppleTalkZoneRefreshGo, 1);
        setWordDirect(cKeyAppleTalkZoneRefreshAck, 0);
        setLastConfigIP(context);
        return reply(context, "apple_param.htm");
    }
    if (!webuiFormReturned(appleForm, values, "Apply"))
        return webuiFormReturned(appleForm, values, "cancel") ? reply(context, "apple_param.htm") : nullptr;
    void *session = webuiOpenWebSession(context);
    if (session == nullptr)
        return reply(context, kSuccessPage); // 6001
    // The session only shows that one can be opened. The writes below go straight to the keys, so
    // there is nothing to commit, and a later failure does not undo an earlier write.
    tmAbort(session);
    uint32_t mask = word(cKeySuProtoStateExt);
    bool failed = false;
    if (!ticked(appleForm, values, "Apple_enable")) {
        // Only this bit changes, the other protocols in the mask stay as read: 0x13 becomes 0x03
        // here, and 0x03 becomes 0x13 in the other branch.
        mask &= ~kBitAppleTalk;
        if (qvNgDataSet(cKeySuProtoStateExt, QV_DATA_UINT32, &mask, sizeof mask) < 0) {
            append(context, kNlsBadMask);
            failed = true;
        }
        taskDelay(kPause);
    } else {
        // Changed here but written after the name, so the requested name is already in place when
        // the link sees AppleTalk switched on.
        mask |= kBitAppleTalk;
        if (webuiFormReturned(appleForm, values, "Apple_name")) {
            char name[256] = "";
            int complete = 0, more = 0;
            nlsConvertStringUnicodeUTF8ToLegacySized(webuiFormText(appleForm, values, "Apple_name"), name, sizeof name,
                                                     kMacRoman, &complete, &more);
            // The buffer starts empty, so a conversion that yields nothing is refused just like an
            // empty field.
            if (name[0] == 0 || !setText(cKeyAppleTalkNameRequested, name)) {
                append(context, kNlsBadName);
                failed = true;
            }
            taskDelay(kPause);
        }
        if (qvNgDataSet(cKeySuProtoStateExt, QV_DATA_UINT32, &mask, sizeof mask) < 0) {
            append(context, kNlsBadMask);
            failed = true;
        }
        if (webuiFormReturned(appleForm, values, "atalkZoneList")) {
            char zone[257];
            cut(zone, sizeof zone, webuiFormText(appleForm, values, "atalkZoneList"), 256);
            if (!setText(cKeyAppleTalkZoneRequested, zone)) {
                append(context, kNlsBadZone);
                failed = true;
            }
            taskDelay(kPause);
        }
    }
    // A failed step adds its own message and the later steps still run; the closing message
    // appears only when none failed.
    if (!failed) {
        setLastConfigIP(context);
        append(context, kNlsDone);
    }
    return reply(context, kSuccessPage);
}

} // extern "C"
