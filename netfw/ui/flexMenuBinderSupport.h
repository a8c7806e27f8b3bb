/* What the flex menu's binder files share: the protocol mask bits, the checked store, reads of
 * the mask and the IPv6 state through the session, list elements and the manual IPv6 record. */
#ifndef FLEX_MENU_BINDER_SUPPORT_H
#define FLEX_MENU_BINDER_SUPPORT_H

#include <stdint.h>

#include "ipv6Info.h"

/* Bits of the protocol mask (cKeySuProtoStateExt). */
constexpr uint32_t kProtoIPX = 2, kProtoDLC = 4, kProtoIPv4 = 8, kProtoATalk = 16, kProtoIPv6 = 32;

/* The write's result into the widget; a refused write re-reads the widget. */
template <typename Binder, typename Widget> void checkedStore(Binder *binder, Widget *widget, int result)
{
    widget->result = result;
    if (result < 0)
        binder->init(widget);
}

/* The protocol mask through the session: the read's result (negative without a session). */
int flexMenuProtocolMask(void *session, uint32_t &mask);
/* True when the mask reads with the bit set. */
bool flexMenuMaskBit(void *session, uint32_t bit);
/* True when the IPv6 state reads 1 through the session. */
bool flexMenuIPv6Running(void *session);
/* The manual record (kind 4) among the seven IPv6 address records; false when none is. */
bool flexMenuManualRecord(qvIPv6AddrInfo_t &record);
/* The manual record recorded in the session (it is written at the commit). */
int flexMenuWriteManualRecord(void *session, const qvIPv6AddrInfo_t &record);

#endif
