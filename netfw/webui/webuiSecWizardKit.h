// What the security wizard's pages share (private to the library).
#ifndef WEBUI_SEC_WIZARD_KIT_H
#define WEBUI_SEC_WIZARD_KIT_H

#include <stdint.h>

#include "ewsContext.h"
#include "qvUtilLib.h"
#include "webuiForms.h"
#include "webuiPredicates.h"
#include "webuiSecWizard.h"

namespace secwzd {

struct Protocol {
    uint32_t choice; // index into policywizard.protocols
    const char *field; // its box on the protocols page
    uint32_t key; // enabled(key) is its state and Finish writes it as text; 0: handled apart
    uint32_t start; // its value at Start Wizard
    int (*feature)(void); // null: always there
};
extern const Protocol kProtocols[WZD_PROTOCOLS];

uint32_t word(uint32_t key);
bool enabled(uint32_t key);
void *reply(EwsContext_s *context, const char *page);
// The page's "Hide" value.
uint32_t hide(const VorawebFormRow *form, void *values);
// What a wizard page's post asks: Cancel (the wizard ended when "Hide" named it), nothing (the
// page again), a stale page (its "Hide" is not the running wizard), Back or Next.
enum class Step { Cancelled, Stay, Stale, Back, Next };
Step step(EwsContext_s *context, const VorawebFormRow *form, void *values, const char *cancel);
// A checkbox posted ticked.
uint32_t ticked(const VorawebFormRow *form, void *values, const char *name);
// "Back", "Next", the cancel button (named cancel) and "Hide" of a wizard page.
// The connection's resultText (a scratch text without a connection).
char *resultText(EwsContext_s *context);
void serveButtons(EwsContext_s *context, const VorawebFormRow *form, void *values, const char *cancel);
// A refused commit explained into resultText, one line per bit of the security services' reason
// mask (the protocols' reason ends its first text with afterFirst); the general text without a bit.
void explainRefusal(EwsContext_s *context, const char *afterFirst);

} // namespace secwzd

#endif
