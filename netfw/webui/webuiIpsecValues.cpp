// The management archive's values of the IPsec pages: the rule rows' cursors and cells of the
// main, delete and summary pages, and the message page's IPsec messages.
#include <stddef.h>

#include "webuiIpsec.h"
#include "webuiPredicates.h"

namespace {

// Id 2857 sets it to the first user slot and id 2873 steps it, so the ids asked for in between
// answer for one rule.
uint32_t indexCounter; // the summary's row slot
// Moves in step with Counter through ids 2648 and 2660, but counts from 1 because it is the number
// shown.
uint32_t ruleIndex; // the main page's row position
// The caller gets its address, so it needs static storage.
uint32_t rows = WEBUI_IPSEC_USER_RULES;

// True yields the context pointer merely as a non-null answer; false yields null.
void *cond(EwsContext_s *context, bool on) { return on ? (void *)context : nullptr; }

void *ruleCell(EwsContext_s *context, int column, uint32_t slot) { return getIPsecRuleList(context, column, slot); }

// Reached from the default of webuiIpsecValue, so an id unknown to both switches ends here with
// null.
void *summaryRow(EwsContext_s *context, uint32_t id)
{
    uint32_t s = indexCounter;
    switch (id) {
    case 2857: indexCounter = WEBUI_IPSEC_FIRST_USER_SLOT; return nullptr;
    case 2858: return &rows;
    // Column 2 prints the number it is given: slot 2 shows as 1, the number ruleOfQuery turns back
    // into rule 2.
    case 2859: return ruleCell(context, 2, s - 1);
    // Makes the same look-up as the cell after it, so it is non-null exactly when that cell has a
    // value.
    case 2860: return cond(context, getIPsecRuleList(context, 4, s) != nullptr);
    case 2861: return ruleCell(context, 4, s);
    case 2862: return getIPsecSummaryList(context, 4, s);
    case 2863: return cond(context, getIPsecRuleList(context, 5, s) != nullptr);
    case 2864: return ruleCell(context, 5, s);
    case 2865: return getIPsecSummaryList(context, 5, s);
    case 2866: return cond(context, getIPsecSummaryList(context, 3, s) != nullptr);
    case 2867: return getIPsecSummaryList(context, 3, s);
    case 2868: return cond(context, getIPsecRuleList(context, 3, s) != nullptr);
    case 2869: return ruleCell(context, 3, s);
    case 2870: return cond(context, getIPsecRuleList(context, 7, s) != nullptr);
    case 2871: return ruleCell(context, 7, s);
    case 2872: return getIPsecSummaryList(context, 7, s);
    case 2873: indexCounter++; return nullptr;
    default: return nullptr;
    }
}

} // namespace

extern "C" void *webuiIpsecValue(EwsContext_s *context, uint32_t id)
{
    // Read before the switch, so a change made by ids 2049 or 2057 counts from the next call on.
    uint32_t s = (uint32_t)Counter;
    switch (id) {
    case 1479: return cond(context, ipsec_result_flag == 1);
    case 1480: return ipsec_result_buf;
    case 1923: return webui_Std_DPDRange(context);
    // the delete page
    case 2049: Counter = WEBUI_IPSEC_FIRST_USER_SLOT; return nullptr;
    case 2050: return &rows;
    case 2051: return ruleCell(context, 2, s - 1);
    case 2052: return ruleCell(context, 4, s);
    case 2053: return ruleCell(context, 5, s);
    case 2054: return cond(context, isFirewallEnabled() != 0);
    case 2055: return ruleCell(context, 7, s);
    case 2056: return ruleCell(context, 3, s);
    case 2057: Counter++; return nullptr;
    // the main page
    case 2648: Counter = WEBUI_IPSEC_FIRST_USER_SLOT, ruleIndex = 1; return nullptr;
    case 2649: return &rows;
    case 2650:
    case 2652:
    // The pointer leads to the live counter, so the number behind it changes at id 2660.
    case 2658: return &ruleIndex;
    case 2651: return ruleCell(context, 4, s);
    case 2653: return ruleCell(context, 5, s);
    case 2654: return cond(context, isFirewallEnabled() != 0);
    case 2655:
    case 2657: return ruleCell(context, 7, s);
    case 2656: return cond(context, getIPsecRuleList(context, 7, s) != nullptr);
    case 2659: return ruleCell(context, 3, s);
    // Both cursors must move together, or a position would stand beside another rule's cells.
    case 2660: Counter++, ruleIndex++; return nullptr;
    default: return summaryRow(context, id);
    }
}
