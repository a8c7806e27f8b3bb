// The framing check of received EAPOL frames: the EAPOL body within the bytes received, an EAP
// packet's length equal to the body's, a request or response long enough for its type.
#include "dot1xSupp.h"
#include "vslBytes.h"

extern "C" int doxParseFrame(const uint8_t *data, int n, DoxFrame *frame)
{
    *frame = DoxFrame();
    if (data == nullptr || n < 4)
        return DOX_FRAME_LENGTH_ERROR;
    if (n > DOX_MAX_FRAME)
        n = DOX_MAX_FRAME;
    int length = getBe16(data + 2) + 4;
    frame->data = data;
    frame->version = data[0];
    frame->packetType = data[1];
    if (n < length)
        return DOX_FRAME_LENGTH_ERROR;
    frame->length = length;
    switch (data[1]) {
    case DOX_EAPOL_EAP: {
        if (length < 8 || getBe16(data + 6) != length - 4)
            return DOX_FRAME_LENGTH_ERROR;
        frame->code = data[4];
        frame->identifier = data[5];
        if (frame->code == DOX_EAP_REQUEST || frame->code == DOX_EAP_RESPONSE) {
            if (length < 9)
                return DOX_FRAME_LENGTH_ERROR;
            frame->eapType = data[8];
        }
        return DOX_FRAME_OK;
    }
    case DOX_EAPOL_KEY: return length < 5 ? DOX_FRAME_LENGTH_ERROR : DOX_FRAME_OK;
    default: return DOX_FRAME_INVALID;
    }
}
