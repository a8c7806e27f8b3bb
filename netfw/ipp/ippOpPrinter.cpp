// Get-Printer-Attributes and Identify-Printer, with their responses.
#include "ippOpPrinter.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "ippMediaCol.h"
#include "ippOpDebug.h"
#include "ippPrintService.h"
#include "lmLib.h"
#include "vslTaskLib.h"
#include "sockLib.h"

namespace {

const uint32_t cDebugIdentify = 0x10000000;
constexpr LmSource kLog = {LM_MODULE_IPP, LM_LOCATION_IPP, __FILE__, 0};

// The requested-attributes group keywords.
enum : uint8_t { cAskAll = 0x01, cAskJobTemplate = 0x02, cAskJobDescription = 0x04, cAskPrinterDescription = 0x08 };

// The table row of the name in the group, or -1.
int rowOf(const char *name, uint32_t group)
{
    // The group is a mask, so a row qualifies when it shares any bit with it. Rows whose attribute
    // word is 4 or higher are passed over, because an IppBitmap has words 0 to 3 and its users
    // index word[] with that number unchecked.
    for (int row = 0; row < IppApp::cIppAttribTblSize; row++)
        if ((IppApp::getGrpBitmap(row) & group) != 0 && strcmp(IppApp::getAttribName(row), name) == 0 &&
            ippAttribWord(IppApp::getAttribBitmap(row)) < 4)
            return row;
    return -1;
}

bool anyWord(const IppBitmap &s) { return (s.word[0] | s.word[1] | s.word[2] | s.word[3]) != 0; }

// Reads four words from the given pointer, so the caller chooses the slice of the 15-word request
// table: asked + 2 covers words 2 to 5, asked + 7 covers 7 to 10, and asked + 11 covers 11 to 14.
IppBitmap intersect(const uint32_t *requested, const IppBitmap &capability)
{
    IppBitmap r;
    for (int w = 0; w < 4; w++)
        r.word[w] = requested[w] & capability.word[w];
    return r;
}

} // namespace

// A name without a table row gives false, the same answer as a known name whose bit is clear.
bool ippSetHolds(const IppBitmap &set, const char *name, uint32_t group)
{
    int row = rowOf(name, group);
    if (row < 0)
        return false;
    uint32_t bit = IppApp::getAttribBitmap(row);
    return (set.word[ippAttribWord(bit)] & ippAttribMask(bit)) != 0;
}

// The result tells whether the name has a row in the group, not whether the bit changed. On false
// the set is untouched.
bool ippSetMark(IppBitmap &set, const char *name, uint32_t group, bool on)
{
    int row = rowOf(name, group);
    if (row < 0)
        return false;
    uint32_t bit = IppApp::getAttribBitmap(row);
    if (on)
        set.word[ippAttribWord(bit)] |= ippAttribMask(bit);
    else
        set.word[ippAttribWord(bit)] &= ~ippAttribMask(bit);
    return true;
}

/* ---- Get-Printer-Attributes */

IppOpGetPrinterAttrib::IppOpGetPrinterAttrib(IppApp &app, IppConnection &conn, IppPrinter &p)
    : IppOperation(app, conn, p)
{}

// Success here does not set validated: processOperation does that once the printer has delivered
// the attributes, and build writes the printer group on that flag.
int IppOpGetPrinterAttrib::validateRequest()
{
    validated = 0;
    int r = IppOperation::validateRequest();
    if (r != cIppSuccess)
        return r;
    if (ipp_Doc_Format_Check() != cIppSuccess)
        return cIppErrorValidation;
    // The loop does not stop at the first hit. The recorded status is turned into a failure by the
    // test at the end of the method.
    for (const char *name : {"compression", "document-name", "document-natural-language", "document-uri",
                             "ipp-attribute-fidelity", "last-document", "limit", "message", "my-jobs", "which-jobs"})
        if (request->supplies(name))
            recordStatus(cIppStatusBadRequest);
    // No job or printer attribute belongs in the request itself.
    for (int w = 1; w < 15; w++)
        if (request->supplied[w] != 0)
            recordStatus(cIppStatusBadRequest);
    if (request->supplies("requested-attributes")) {
        const uint32_t *asked = request->requested;
        // Word 0 holds operation attributes, word 1 job attributes and word 6 job-template
        // attributes, none of which can be asked of a printer by name. The keyword job-template is
        // still accepted, and select answers it with the default and supported sets.
        if (asked[0] != 0 || asked[1] != 0 || asked[6] != 0 || (request->requestedGroups & cAskJobDescription) != 0) {
            recordStatus(cIppStatusBadRequest);
            return cIppErrorValidation;
        }
    }
    // Status codes 0 to 2 are the successful ones in IPP, so a warning passes and a bad request
    // recorded above fails.
    return rsp.status < 3 ? cIppSuccess : cIppErrorValidation;
}

// Turns the request into three masks, each limited to what the printer has. Without a list, or
// with "all", the full sets are taken; "printer-description" alone fills description and leaves
// the other two empty; "job-template" alone does the reverse; otherwise the named attributes are
// picked one by one.
void IppOpGetPrinterAttrib::select()
{
    const bool listed = request->supplies("requested-attributes");
    const uint8_t groups = request->requestedGroups;
    const uint32_t *asked = request->requested;
    const bool all = (groups & cAskAll) != 0;
    const bool templates = (groups & cAskJobTemplate) != 0;
    // Cleared first, because the branches below assign just the sets they choose.
    description = defaults = supported = IppBitmap{};
    if (!listed || all || (groups & cAskPrinterDescription) != 0) {
        description = printer.descriptionSet;
        // The database is large: only when it is asked for by name.
        IppBitmap byName = intersect(asked + 2, printer.descriptionSet);
        // "all" by itself therefore loses media-col-database, while "all" together with
        // "media-col-database" keeps it, provided the printer has it in its description set.
        if (!ippSetHolds(byName, "media-col-database", IPP_GRP_PRINTER_DESCRIPTION))
            ippSetMark(description, "media-col-database", IPP_GRP_PRINTER_DESCRIPTION, false);
        if (!listed || all || templates) {
            defaults = printer.defaultsSet;
            supported = printer.supportedSet;
        }
    } else if (templates) {
        defaults = printer.defaultsSet;
        supported = printer.supportedSet;
    } else {
        description = intersect(asked + 2, printer.descriptionSet);
        defaults = intersect(asked + 7, printer.defaultsSet);
        supported = intersect(asked + 11, printer.supportedSet);
    }
}

// A refused request skips the fetch but still gets its response, so the return value says nothing
// about success; that is in rsp.status and validated.
int IppOpGetPrinterAttrib::processOperation()
{
    if (validateRequest() == cIppSuccess) {
        select();
        // The default media collection is built from the default size and type.
        const IppBitmap keep = defaults;
        if (ippSetHolds(defaults, "media-col-default", IPP_GRP_PRINTER_DEFAULT) &&
            !ippSetHolds(defaults, "media-default", IPP_GRP_PRINTER_DEFAULT)) {
            // Widened for the fetch alone. A request for just media-col-default makes the printer
            // deliver the default size and type too, and the saved mask is put back afterwards so
            // these two helpers are not marked for the answer.
            ippSetMark(defaults, "media-default", IPP_GRP_PRINTER_DEFAULT, true);
            ippSetMark(defaults, "media-type-default", IPP_GRP_PRINTER_DEFAULT, true);
        }
        // Zero is success; another value is itself the IPP status to record. With validated left
        // at 0, build writes no printer attributes.
        int r = printer.getAttributes(description, defaults, supported, record);
        if (r == 0)
            validated = 1;
        else
            recordStatus((uint32_t)r);
        defaults = keep;
        // The masks are stored after the fetch because build works from a copy of record, not from
        // the operation's own three sets.
        record.description = description;
        record.defaults = defaults;
        record.supported = supported;
        // The database goes out in as many pieces as it needs: a larger send buffer.
        if (ippSetHolds(description, "media-col-database", IPP_GRP_PRINTER_DESCRIPTION))
            connection.increaseTcpWindow(RTOS_SO_SNDBUF);
    }
    response->build(*this);
    return 0;
}

// Writes the response in one go, or starts one that buildNextPiece continues. In the second case
// walk_ stays set and finish is not called here.
int IppResponse::build(IppOpGetPrinterAttrib &op)
{
    ipp_rsp rsp;
    if (!open(op, rsp))
        return -1;
    // A walk left from an earlier response must go first, or buildNextPiece would continue the old
    // one.
    delete walk_;
    walk_ = nullptr;
    prnt_attrib_rsp r = op.record;
    if (op.validated == 1 && (anyWord(r.description) || anyWord(r.defaults) || anyWord(r.supported))) {
        encoder_.ipp_Bld_Delim_Tag(0x04);
        if (op.connection.getServiceType() == cIppServiceFaxOut && op.printer.fax != nullptr)
            ipp_Bld_Supp_Fax_Desc(encoder_, op.connection, *op.printer.fax, r);
        ipp_Bld_Supp_Prnt_Desc(encoder_, op.connection, op.printer, r);
        // The walk comes after the other attributes, and is not started when those have already
        // overflowed the buffer.
        if (ippSetHolds(r.description, "media-col-database", IPP_GRP_PRINTER_DESCRIPTION) && !encoder_.overflowed()) {
            walk_ = new IppMediaColWalk(op.printer, op.connection.clientKind == IppClientKind::Loopback);
            // step returns true once the whole database is written. Then the walk is dropped and
            // the response ends normally below.
            if (walk_ != nullptr && !walk_->step(encoder_))
                return built(0); // continued in further pieces
            delete walk_;
            walk_ = nullptr;
        }
    }
    return built(encoder_.finish(rsp));
}

// Frees a walk whose pieces were not all fetched.
IppResponse::~IppResponse() { delete walk_; }

// Returns 0 when a piece has been built and -1 when none is left. The last piece also returns 0,
// and since it clears walk_, the call after it gives -1.
int IppResponse::buildNextPiece()
{
    if (walk_ == nullptr)
        return -1;
    if (!encoder_.renew()) {
        // No buffer for the next piece: the response ends where it is.
        delete walk_;
        walk_ = nullptr;
        return -1;
    }
    if (walk_->step(encoder_)) {
        // Closes the attributes by hand, since the first piece left build without calling finish.
        encoder_.ipp_Bld_Delim_Tag(0x03);
        delete walk_;
        walk_ = nullptr;
    }
    return 0;
}

/* ---- Identify-Printer */

namespace {

// Heap copy of the two strings, handed to the task as a single argument.
struct IdentifyRequest {
    char actions[PrintServiceIppIdentifyPrinter::cActionSize];
    char message[PrintServiceIppIdentifyPrinter::cMessageSize];
};

// The put runs in a task of its own: the IPP task never waits for the printer's service.
int identifyTask(int request, int, int, int, int, int, int, int, int, int)
{
    // Task arguments are ints, so the pointer travels as one; this needs a platform where a
    // pointer fits in an int.
    IdentifyRequest *r = reinterpret_cast<IdentifyRequest *>(request);
    {
        // The inner block destroys the client before r is freed, as the client was given pointers
        // into r.
        PrintServiceIppIdentifyPrinter client;
        client.logErrors = 1;
        client.putIdentifyAction(r->actions, r->message);
    }
    free(r);
    return 0;
}

} // namespace

// Copies both strings before returning, so the task does not depend on the operation's buffers
// outliving the request. The caller gets no result.
void ippIdentifyInTask(const char *actions, const char *message)
{
    IdentifyRequest *r = (IdentifyRequest *)calloc(1, sizeof(IdentifyRequest));
    if (r == nullptr)
        return;
    snprintf(r->actions, sizeof r->actions, "%s", actions);
    if (snprintf(r->message, sizeof r->message, "%s", message) < 0)
        r->message[0] = 0;
    // Once the spawn succeeds the task owns r and frees it; on -1 it is still owned here.
    if (taskSpawn("tIppIdentify", 100, 0, 16384, identifyTask, reinterpret_cast<int>(r), 0, 0, 0, 0, 0, 0, 0, 0, 0) ==
        -1) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Identify-Printer: no task for the request");
        free(r);
    }
}

// The hook through which Identify-Printer acts. It may be set to null, and then the request is
// answered without any action.
void (*ippIdentifySender)(const char *actions, const char *message) = ippIdentifyInTask;

IppOpIdentifyPrinter::IppOpIdentifyPrinter(IppApp &app, IppConnection &conn, IppPrinter &p) : IppOperation(app, conn, p)
{}

// Succeeds when each asked action is one the printer supports, and leaves them in actions_ as a
// list with a trailing comma: "flash" and "sound" give "flash,sound,".
int IppOpIdentifyPrinter::SetAction(Vector<char *> &asked)
{
    const Vector<char *> *supportedActions = printer.pIdentifyActionsSupp;
    const int supportedCount = supportedActions != nullptr ? supportedActions->size() : 0;
    actions_[0] = 0;
    // Also covers a printer without a list: the count is then 0, so any asked action returns here
    // before the null pointer is used below.
    if (asked.size() > supportedCount)
        return -1;
    int found = 0;
    size_t used = 0;
    for (char **a = asked.begin(); a != asked.end(); a++) {
        for (char **s = supportedActions->begin(); s != supportedActions->end(); s++) {
            if (*a == nullptr || *s == nullptr || strcmp(*a, *s) != 0)
                continue;
            size_t n = strlen(*a);
            // Keeps room for the comma and the terminator. With 6 bytes used and a 5-letter
            // action, 12 must be less than the size: the comma goes to index 11 and the zero to
            // 12.
            if (used + n + 1 < sizeof actions_) {
                memcpy(actions_ + used, *a, n);
                actions_[used + n] = ',';
                used += n + 1;
                actions_[used] = 0;
            }
            found++;
            // One match per asked entry, so found cannot exceed the number asked, and a null entry
            // leaves it short.
            break;
        }
    }
    return found == asked.size() ? 0 : -1;
}

int IppOpIdentifyPrinter::validateRequest()
{
    validated = 0;
    int r = IppOperation::validateRequest();
    if (r != cIppSuccess)
        return r;
    // Set before the actions are checked, so a response to refused actions can still list
    // unsupported attributes.
    validated = 1;
    // identify-actions shares its presence bit with limit.
    int word;
    uint32_t mask;
    if (IppRequest::suppliedBit("limit", &word, &mask) && (request->supplied[word] & mask) != 0) {
        IPP_OP_DEBUG(cDebugIdentify, " IDENTIFY_ACTION_BIT bit is set");
        if (SetAction(request->identifyActions) != 0) {
            IPP_OP_DEBUG(cDebugIdentify, " Bad identify_actions Value = %s",
                         request->identifyActions.size() > 0 ? request->identifyActions[0] : "");
            recordStatus(cIppStatusBadRequest);
            return cIppErrorValidation;
        }
    }
    if (request->supplies("message")) {
        snprintf(message_, sizeof message_, "%s", request->rec.message);
        IPP_OP_DEBUG(cDebugIdentify, " Message Bit is set = %s", message_);
    }
    return cIppSuccess;
}

// The sender reports nothing back, so the response reflects the validation and not the outcome of
// the action.
int IppOpIdentifyPrinter::processOperation()
{
    IPP_OP_DEBUG(cDebugIdentify, "Called");
    if (validateRequest() == cIppSuccess && ippIdentifySender != nullptr)
        ippIdentifySender(actions_, message_);
    response->build(*this);
    return 0;
}

int IppResponse::build(IppOpIdentifyPrinter &op)
{
    ipp_rsp rsp;
    if (!open(op, rsp))
        return -1;
    if (op.validated == 1 && op.unsuppOpAttribs != 0) {
        name_t none{};
        encoder_.ipp_Bld_Delim_Tag(0x05);
        encoder_.ipp_Bld_Unsupp_Attribs(IPP_GRP_OPERATION, op.unsuppOpAttribs, "", none);
    }
    return built(encoder_.finish(rsp));
}
