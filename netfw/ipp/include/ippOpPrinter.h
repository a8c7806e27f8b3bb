/*
 * The printer operations: Get-Printer-Attributes chooses which of the printer's attributes a
 * request asks for, has the printer gather them and answers with the printer group;
 * Identify-Printer checks the requested actions against the printer's identify-actions-supported
 * list and answers.
 *
 * Everything runs on the IPP task.
 */
#ifndef IPP_OP_PRINTER_H
#define IPP_OP_PRINTER_H

#include <stdint.h>

#include "ippOperation.h"

class IppOpGetPrinterAttrib : public IppOperation {
public:
    IppOpGetPrinterAttrib(IppApp &application, IppConnection &connection, IppPrinter &printer);
    int validateRequest() override;
    int processOperation() override;

    // The record the printer fills; its twelve words are the attributes the response writes.
    prnt_attrib_rsp record{};
    // The sets asked of the printer: description, defaults, supported.
    IppBitmap description{}, defaults{}, supported{};

private:
    void select();
};

// How an accepted Identify-Printer reaches the printer: ippIdentifyInTask puts the actions and
// the message to the printer's web service from a task of its own (the IPP task does not wait);
// a test may put its own sender in its place.
void ippIdentifyInTask(const char *actions, const char *message);
extern void (*ippIdentifySender)(const char *actions, const char *message);

class IppOpIdentifyPrinter : public IppOperation {
public:
    IppOpIdentifyPrinter(IppApp &application, IppConnection &connection, IppPrinter &printer);
    int validateRequest() override;
    int processOperation() override;
    // The requested actions against the supported ones: 0 when every one is supported (each
    // appended to the actions text with a ","), else -1.
    int SetAction(Vector<char *> &actions);

    const char *actions() const { return actions_; }
    const char *message() const { return message_; }
    uint32_t unsuppOpAttribs = 0; // always 0

private:
    char actions_[256] = {};
    char message_[1024] = {};
};

// Whether the set holds the attribute of that group (IPP_GRP_PRINTER_*), and setting or
// clearing it; false for a name the attribute table does not have in that group.
bool ippSetHolds(const IppBitmap &set, const char *name, uint32_t group);
bool ippSetMark(IppBitmap &set, const char *name, uint32_t group, bool on);

#endif
