// A fake connection layer under the HTTP engine (the network interface of ewaNet.h and the
// task's lock and wake-up): each connection collects what the engine sends as bytes, can
// refuse to take more (a full socket), and records its end. Tests drive the engine through it
// the way the task loop does: received data in network buffers, then ewsRun.
#ifndef FAKE_NET_H
#define FAKE_NET_H

#include <stdint.h>

#include <functional>
#include <string>

#include "ewsContext.h"

struct FakeConnection {
    EwaNetHandle_s handle{};
    std::string sent; // every byte the engine sent, in order
    bool ended = false; // ewaNetHTTPEnd came
    bool full = false; // the socket takes nothing: output stays queued
    bool upgradeRefused = false;
    int loginWaits = 0, loginFailures = 0; // ewaNetLoginWait and ewaNetLoginFailed calls
    bool holdWaits = false, holdFailures = false; // those calls hold the request (the test resumes it)
    std::function<void()> onSend; // runs inside each send (before the bytes are taken)
    // A connection from peer 10.0.0.2 (or 127.0.0.1) with a request context.
    explicit FakeConnection(bool loopbackPeer = false, bool tls = false);
    ~FakeConnection();
    EwsContext_s *context() const { return handle.context; }
    // Hands bytes to the context as the task does (at most one buffer per piece) and runs the
    // engine; false when the receive refused them.
    bool receive(const std::string &bytes);
    // Takes what the socket held back (the socket drained).
    void drain();
};

// The pool the engine's buffers come from (set up once); descriptors free now.
void fakeNetSetUp();
uint32_t fakeNetFreeDescriptors();
// ewaResumeWakeup calls so far.
int fakeNetWakeups();

#endif
