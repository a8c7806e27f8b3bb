// What the certificate wizard's pages share (private to the library).
#ifndef WEBUI_CERT_KIT_H
#define WEBUI_CERT_KIT_H

#include <stdint.h>

#include "ewsContext.h"
#include "webuiForms.h"

namespace certkit {

void *reply(EwsContext_s *context, const char *page);
// The id check of a step: the record's time and the connection's wizardId refreshed when the
// form's "Hide" names the running wizard.
bool step(EwsContext_s *context, const VorawebFormRow *form, void *values);
// Cancel of a wizard page: after the id check (mismatch: the mismatch page), back to the page
// the wizard was started from; a wizard of its own ends (its buffers wiped).
void *leaveToOrigin(EwsContext_s *context, const VorawebFormRow *form, void *values,
                    const char *mismatch = "/wizard_error.html");
// The page the certificate wizard returns to after its end, by the record's kind and origin.
const char *endPage();
void clearResult(EwsContext_s *context);
// resultText := the text of id and "<br />" appended.
void message(EwsContext_s *context, int id);
void setRestore(EwsContext_s *context, uint32_t value);
// A list of values written at once, ending with the action command {code, 0}; false when
// refused.
struct ListValue {
    uint32_t key;
    const void *value;
    uint32_t length;
    int kind; // 0 structure, 1 string, 2 binary text
};
bool writeList(const ListValue *values, int count, uint32_t command);
uint32_t word(uint32_t key);
void setWord(uint32_t key, uint32_t value);
// The 802.11 wizard's page of the certificate kind.
const char *dot11Page();

} // namespace certkit

#endif
