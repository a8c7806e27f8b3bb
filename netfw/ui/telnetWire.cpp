// The telnet protocol layer: the option table and its answers, "Are You There", erase
// character, sub-negotiations and line ends; received bytes become console input.
#include <string.h>

#include <initializer_list>

#include "tcpTelnet.h"
#include "telnetWire.h"

namespace {

constexpr unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, EC = 247, AYT = 246;
constexpr unsigned char OPT_ECHO = 1, OPT_SGA = 3;

// The option table: code, local-side flag, peer-side flag, spare.
unsigned char currentOptions[30][4];
int optionLen;
const unsigned char telnetProtocol[8] = {OPT_ECHO, 0, 0, 0, OPT_SGA, 0, 0, 0};

// Receive state of the connection.
unsigned char rbuf[255];
int rpos, blen;

// One received byte, -1 at the end of input.
int peek(int s)
{
    if (rpos >= blen) {
        int n = tsWireReceive(s, rbuf, sizeof rbuf);
        if (n < 1)
            return -1;
        blen = n;
        rpos = 0;
    }
    return rbuf[rpos++];
}

int findOption(int option)
{
    for (int i = 0; i < optionLen; i++)
        if (currentOptions[i][0] == option)
            return i;
    return -1;
}

void answer(int s, unsigned char verb, unsigned char option)
{
    const unsigned char reply[3] = {IAC, verb, option};
    tsWireSend(s, reply, 3);
}

void tsHandleRequest(int s, unsigned char verb, unsigned char option)
{
    int i = findOption(option);
    if (i < 0) {
        answer(s, verb == WILL || verb == WONT ? DONT : WONT, option);
        return;
    }
    unsigned char &local = currentOptions[i][1], &peer = currentOptions[i][2];
    switch (verb) {
    case WILL:
        if (!peer) {
            peer = 1;
            answer(s, DO, option);
        }
        break;
    case WONT:
        if (peer) {
            peer = 0;
            answer(s, DONT, option);
        }
        break;
    case DO:
        if (!local) {
            local = 1;
            answer(s, WILL, option);
        }
        break;
    default: // DONT
        if (local) {
            local = 0;
            answer(s, WONT, option);
        }
        break;
    }
}

// A command after IAC: 0, or -1 when the input ended inside it.
int tsCommand(int s)
{
    int c = peek(s);
    if (c < 0)
        return -1;
    switch (c) {
    case AYT: tsWireSend(s, "\r\n[yes]\r\n", 9); return 0;
    case EC: tsWireInput(EC); return 0;
    case SB: do { c = peek(s);
        } while (c >= 0 && c != IAC);
        return c < 0 || peek(s) < 0 ? -1 : 0;
    case WILL:
    case WONT:
    case DO:
    case DONT: {
        int option = peek(s);
        if (option < 0)
            return -1;
        tsHandleRequest(s, (unsigned char)c, (unsigned char)option);
        return 0;
    }
    default: return 0;
    }
}

void tsSendOptions(int s)
{
    for (unsigned char option : {OPT_ECHO, OPT_SGA}) {
        int i = findOption(option);
        if (i >= 0)
            currentOptions[i][1] = 1;
        answer(s, WILL, option);
    }
}

} // namespace

void tsWireStart(int s)
{
    rpos = blen = 0;
    memcpy(currentOptions, telnetProtocol, sizeof telnetProtocol);
    optionLen = 2;
    tsSendOptions(s);
}

extern "C" int tsParseCL(int s)
{
    int c = peek(s);
    if (c < 0)
        return -1;
    do {
        if (c == IAC) {
            if (tsCommand(s) != 0)
                return -1;
        } else if (c == '\r') {
            tsWireInput('\r');
            int next = peek(s);
            if (next < 0)
                return -1;
            if (next != '\n' && next != 0) {
                c = next;
                continue;
            }
        } else {
            tsWireInput((unsigned char)c);
        }
        if (rpos >= blen)
            break;
        c = peek(s);
    } while (c >= 0);
    return 0;
}

extern "C" int telnetOptionFlags(int option, int *local, int *peer)
{
    int i = findOption(option);
    if (i < 0)
        return -1;
    *local = currentOptions[i][1];
    *peer = currentOptions[i][2];
    return 0;
}

extern "C" int remoteEcho(void)
{
    int i = findOption(OPT_ECHO);
    return i >= 0 && currentOptions[i][1] ? 1 : 0;
}
