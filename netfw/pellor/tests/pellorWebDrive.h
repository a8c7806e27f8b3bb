// Requests through the web server's engine on the fake connection layer, driven as the web
// server's task loop drives them (its select over the connection's hooks), until answered.
#ifndef PELLOR_WEB_DRIVE_H
#define PELLOR_WEB_DRIVE_H

#include <functional>
#include <string>

#include "fakeNet.h"

// True once the engine has answered the connection (ended, or a whole reply sent).
bool webAnswered(const FakeConnection &c);
// Runs the engine for the connection until it is answered; false when it stalls.
bool webDrive(FakeConnection &c);
// Sends the bytes (in pieces of piece bytes) from a network peer, or from 127.0.0.1, and
// drives the engine: what the engine sent.
std::string webRequest(const std::string &bytes, bool loopback = false, size_t piece = 4096);
// The status line of what the engine sent.
std::string webStatus(const std::string &sent);
// The body of a reply (a chunked one joined).
std::string webBody(const std::string &sent);

// Waits (yielding, at most 60 s) until the condition holds for another task's work: whether it
// does.
bool webWaitFor(const std::function<bool()> &condition);

#endif
