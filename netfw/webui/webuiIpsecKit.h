// What the IPsec/firewall pages share (private to the library).
#ifndef WEBUI_IPSEC_KIT_H
#define WEBUI_IPSEC_KIT_H

#include <stddef.h>
#include <stdint.h>

#include "ewsContext.h"
#include "pmPolicy.h"
#include "webuiForms.h"

namespace ipsec {

constexpr uint32_t kOptionAllow = 89, kOptionDrop = 90, kOptionProtect = 91, kOptionYes = 99, kOptionNo = 100;
constexpr uint32_t kWebConfigurator = 0x402;

void *reply(EwsContext_s *context, const char *page);
// The handler's answer as a redirect to page.
void *redirect(const char *page);
// The stored rule a query string "1" to "10" names (rule slots 2 to 11), 0 for any other; present
// tells whether the request has a query string.
uint32_t ruleOfQuery(EwsContext_s *context, bool *present);
// A rule slot of the committed table (the free rule when unreadable: false).
bool readRule(uint32_t slot, PmRule *rule);
// pmIsFull of the rule list: 12 when full, 0 on failure.
uint32_t firstFreeRule();
// A read-write session of the web pages (null when none is granted).
void *openSession();
bool setWord(void *session, uint32_t key, uint32_t value);
bool commit(void *session);
void clearMessages();
// The form's "Hide" names the running wizard.
bool hideMatches(const VorawebFormRow *form, void *values);
// The id check of a step: the record's time and the connection's wizardId refreshed when the
// form's "Hide" names the running wizard.
bool refresh(EwsContext_s *context, const VorawebFormRow *form, void *values);
// The id check of a view: opened by a rule's link (its "bkpge") the view is no wizard step and
// takes its buttons from any browser; else the form's "Hide" must name the running wizard. False
// when refused; the wizard refreshed when the id matches. fromRule tells which.
bool viewTaken(EwsContext_s *context, const VorawebFormRow *form, void *values, bool *fromRule);
// Cancel or Finish: the record idle, the connection's wizardId 0.
void endWizard(EwsContext_s *context);
void copyName(char *out, const char *text);
char *splitName(char *out, size_t size, const char *name);
// The cell text of a stored address template (its display name) or service template; null when
// the index names none.
char *addressCell(char *out, size_t size, int32_t index);
char *serviceCell(char *out, size_t size, int32_t index);

// Message texts appended to ipsec_result_buf, cut at its end: a text, an NLS text and a text
// after it; errorBack one message and the error-back reply.
void append(const char *text);
void appendNls(EwsContext_s *context, int id, const char *after);
void *errorBack(EwsContext_s *context, int id, uint32_t backPage);

// The address template's remote and local addresses as the working template's tunnel end points.
void tunnelEndsFromAddresses(EwsContext_s *context);
// Stores the working template: in place in modify mode (4: at the first free entry). 0, the
// message id of the failure, or -1 outside both modes.
int storeTemplate();
// After a store or a Cancel: the main page when modifying (the wizard ended), else the template list.
void *afterStore(EwsContext_s *context);

} // namespace ipsec

#endif
