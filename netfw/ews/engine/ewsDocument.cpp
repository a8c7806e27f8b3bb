// The page interpreter: a stack of document contexts per request, body text sent straight
// from the archive (or through the decompressor), the nodes run in body order; file-system
// documents read through their file system; the archive documents' header lines and
// attribute nodes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ewaNet.h"
#include "ewsForm.h"
#include "ewsPage.h"
#include "vslBytes.h"

// Each call of ewsServeDocument does one step for the document on top of the request's stack: a
// piece of body up to the next node's position, one node, or one read of a file. ewsServeInclude
// pushes a document, and a finished one is popped so that the one below goes on where it stopped.
// Node handlers call functions of the archive that may suspend or abort the request; a suspended
// handler leaves its node current, so the next step makes the same call again. Loops save the body
// position and decompressor state and set them back. The header, length and etag functions read
// the descriptor and need no document context.
struct EwsIteration {
    EwsIteration *next;
    // The string function's last result. It is replaced after the call returns, so during a call
    // it still holds the previous round's value, null in the first round.
    void *value;
    const uint8_t *startNode; // the iteration's own node
    const uint8_t *node; // where a round starts again
    uint32_t nodesLeft;
    uint32_t position;
    uint32_t dataLeft;
    const uint8_t *data;
    // Filled in for a compressed body alone. There the data pointer does not move, so going back
    // to the start of a round needs the decoder's state instead.
    EwDecompressSave save;
};

// One document being sent, with its place in both the node table and the body. It holds a use
// count on its archive or file system until freeDocContext gives it back.
struct EwsDocContext {
    EwsDocContext *below;
    EwsContext_s *request;
    EwsDocument *document;
    const uint8_t *od;
    const uint8_t *archiveData;
    EwsArchive *archive;
    const uint8_t *node;
    uint32_t nodesLeft;
    const uint8_t *data;
    // Counts bytes as they are sent, so for a compressed body it is the length after
    // decompression. For a file-system document it is a mere flag: 1 until the end of the file,
    // then 0.
    uint32_t dataLeft;
    // Body bytes sent or skipped so far, in the same measure as the node positions. A node is due
    // once its position is no longer greater than this.
    uint32_t position;
    // How often the current node has given a value. nextNode sets it to 0, so a handler can tell a
    // first arrival from a repeat or a resumed call.
    uint32_t rounds;
    EwDecompressState *dec; // &decoder of a compressed body, else null
    EwDecompressState decoder;
    void *file;
    EwsFileSystem *fs;
    uint32_t fileOpen;
    // An own heap copy, replaced or released by keepValue and released with the context.
    char *value;
    EwsIteration *iterations;
    // a repeated form block: where it starts, its field, element index and count
    EwsIteration repeat;
    uint32_t repeatField;
    uint32_t repeatIndex;
    uint32_t repeatCount;
    // Counts the empty blocks as well, so that the first number in a field prefix stays the same
    // for a block whatever the counts of the blocks before it.
    uint32_t repeatBlocks;
    // Set when a block has no elements; its end node then clears the flag instead of starting
    // another round.
    uint32_t repeatSkip;
    uint32_t depth;
    uint32_t taken; // bit n: a branch of the block at depth n was taken
    void *application; // a dynamic select's handle between its options
};

namespace {

// Raised in ewsServeInclude and lowered in freeDocContext. The kept spare context is not counted.
uint32_t g_docContexts;

const uint32_t kSendStep = 4096; // body bytes sent per step

// A node is big-endian and read by bytes: position at 0, type at 4, flags at 5, argument at 8.
// Attribute nodes use the same layout but put an offset or a row number in the position word.
uint32_t nodePos(const uint8_t *n) { return getBe32(n); }
uint32_t nodeType(const uint8_t *n) { return n[4]; }
uint32_t nodeFlags(const uint8_t *n) { return n[5]; }
uint32_t nodeArg(const uint8_t *n) { return getBe32(n + 8); }

uint32_t nodeCount(const uint8_t *od) { return getBe16(od + EWS_OD_NODE_COUNT); }

// Offset 0 stands for no text, so callers get null rather than a pointer to the start of the
// archive.
const char *archiveText(const EwsDocContext *dc, uint32_t offset)
{
    return offset != 0 ? (const char *)dc->archiveData + offset : nullptr;
}

bool aborted(const EwsContext_s *c) { return (c->flags & EWS_FLAG_ABORT_REQUESTED) != 0; }
bool suspended(const EwsContext_s *c) { return c->schedule == EWS_SCHED_SUSPENDED; }

void nextNode(EwsDocContext *dc)
{
    dc->node += EWS_NODE_SIZE;
    dc->nodesLeft--;
    dc->rounds = 0;
}

// Passes over body bytes up to position (the data pointer moved, or read into nothing).
void passTo(EwsDocContext *dc, uint32_t position)
{
    if (position <= dc->position)
        return;
    uint32_t n = position - dc->position;
    if (n > dc->dataLeft)
        n = dc->dataLeft;
    if (dc->dec != nullptr)
        ewDecompressRead(dc->dec, nullptr, n);
    else
        dc->data += n;
    dc->dataLeft -= n;
    dc->position += n;
}

// Skips nodes to the end of the block of endType (nested blocks of the same kind counted).
// stopAtBranch: a condition node of the same block stops the skip too. The node found is
// left current (stopAfter: passed as well).
void skipBlock(EwsDocContext *dc, uint32_t endType, bool stopAtBranch, bool stopAfter)
{
    // Apart from conditions, the type number of a block's start is one below that of its end,
    // which a new block type has to keep to.
    uint32_t openType = endType == (uint32_t)EWS_NODE_IF_END ? (uint32_t)EWS_NODE_IF : endType - 1;
    int nesting = 0;
    nextNode(dc);
    while (dc->nodesLeft > 0) {
        uint32_t t = nodeType(dc->node);
        // A condition node opens a block when it carries the schema flag. Without the flag it is a
        // further branch of the block it stands in and must not add to the nesting.
        bool opens = t == openType && (t != EWS_NODE_IF || (nodeFlags(dc->node) & EWS_NODE_FLAG_SCHEMA));
        if (opens) {
            nesting++;
        } else if (t == endType) {
            if (nesting == 0)
                break;
            nesting--;
        } else if (stopAtBranch && nesting == 0 && t == EWS_NODE_IF) {
            break;
        }
        nextNode(dc);
    }
    if (dc->nodesLeft == 0) {
        passTo(dc, dc->position + dc->dataLeft);
        return;
    }
    passTo(dc, nodePos(dc->node));
    if (stopAfter)
        nextNode(dc);
}

void freeIterations(EwsDocContext *dc)
{
    while (dc->iterations != nullptr) {
        EwsIteration *i = dc->iterations;
        dc->iterations = i->next;
        free(i);
    }
}

// Gives back what the context holds: the archive's use count, iterations, saved value, open file
// and file-system use count. The caller must have unlinked it from the stack first, since the
// memory may be freed or reused at once.
void freeDocContext(EwsDocContext *dc)
{
    if (dc->archive != nullptr) {
        ewaTaskLock();
        if (dc->archive->useCount > 0)
            dc->archive->useCount--;
        ewaTaskUnlock();
    }
    freeIterations(dc);
    free(dc->value);
    // Still open here means the file did not reach its end, so it is closed with the aborted
    // status. serveLocalFile clears fileOpen after a normal end.
    if (dc->fileOpen && dc->fs != nullptr) {
        if (dc->fs->callbacks.fileClose == nullptr)
            ewsRuntimeLog("ewsFreeDocContext: NULL fs fileClose function\n");
        else
            dc->fs->callbacks.fileClose(dc->file, EWS_STATUS_ABORTED);
    }
    if (dc->fs != nullptr && dc->fs->useCount > 0)
        dc->fs->useCount--;
    g_docContexts--;
    // Kept for the next request when there is none kept yet.
    void *none = nullptr;
    // The exchange succeeds only if the slot is empty, so a context kept by another task is not
    // overwritten; if it fails, this one is freed.
    if (ews_state == nullptr ||
        !__atomic_compare_exchange_n(&ews_state->spareDocContext, &none, dc, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        free(dc);
}

// A zeroed document context, the kept one when there is one; null without memory.
EwsDocContext *newDocContext()
{
    void *kept =
        ews_state != nullptr ? __atomic_exchange_n(&ews_state->spareDocContext, nullptr, __ATOMIC_ACQ_REL) : nullptr;
    if (kept == nullptr)
        return (EwsDocContext *)calloc(1, sizeof(EwsDocContext));
    // The kept block still has the contents of its last use, with pointers already freed, and must
    // be cleared to match a fresh calloc.
    memset(kept, 0, sizeof(EwsDocContext));
    return (EwsDocContext *)kept;
}

// Replaces the saved value with a copy, so the archive function's own buffer need not outlive the
// call. Type 0 is copied as text, type 9 as decimal digits, and other types abort. A null value
// just clears it and counts as success.
int keepValue(EwsDocContext *dc, const void *value, uint32_t type)
{
    free(dc->value);
    dc->value = nullptr;
    if (value == nullptr)
        return 0;
    char number[16];
    const char *text;
    if (type == 0) {
        text = (const char *)value;
    } else if (type == 9) {
        snprintf(number, sizeof number, "%u", *(const uint32_t *)value);
        text = number;
    } else {
        return EWS_STATUS_ABORT;
    }
    dc->value = strdup(text);
    return dc->value != nullptr ? 0 : EWS_STATUS_ABORT;
}

// A value into the reply: text, or through the type's render converter.
int sendValue(EwsContext_s *c, const void *value, uint32_t type)
{
    if (type == 0)
        return ewsBodySend(c, (const char *)value) == 0 ? 0 : EWS_STATUS_ABORT;
    EwsRenderFn render = ewsFieldRenderer(type);
    if (render == nullptr)
        return 0;
    return render(c, value) == 0 ? 0 : EWS_STATUS_ABORT;
}

// After an archive function: 2 aborted, 0 suspended (output flushed), -1 go on.
int afterCallback(EwsContext_s *c)
{
    if (aborted(c))
        return EWS_STATUS_ABORT;
    if (suspended(c)) {
        int r = ewsFlushAll(c);
        return r == EWS_STATUS_ABORT ? r : 0;
    }
    c->state = EWS_STATE_DOCUMENT_BODY;
    return -1;
}

// Schema entries have the size of a node. Null means the archive has no such table, and n is not
// checked against a length.
const uint8_t *schemaEntry(const EwsDocContext *dc, uint32_t n)
{
    const uint8_t *table = (const uint8_t *)dc->document->schemaTable;
    return table != nullptr ? table + EWS_NODE_SIZE * n : nullptr;
}

int serveString(EwsContext_s *c, EwsDocContext *dc)
{
    const uint8_t *n = dc->node;
    uint32_t flags = nodeFlags(n);
    uint32_t arg = nodeArg(n);
    if (flags & EWS_NODE_FLAG_SCHEMA) {
        const uint8_t *e = schemaEntry(dc, arg);
        if (e == nullptr)
            return EWS_STATUS_ABORT;
        // With the schema flag the node's argument is just an entry number; the entry's first word
        // is the real argument.
        arg = getBe32(e);
    }
    // Cleared in the first round only, so that later rounds of a repeating node do not drop what
    // an earlier one saved.
    if ((flags & EWS_NODE_FLAG_CLEAR) && dc->rounds == 0)
        keepValue(dc, nullptr, 0);
    if (dc->archive->string == nullptr)
        return EWS_STATUS_ABORT;
    c->state = EWS_STATE_STRING_CALLBACK;
    // The argument's low 24 bits choose the item and the top 8 its type: 0x09000012 asks for item
    // 0x12 and shows it as type 9, a decimal number.
    void *value = dc->archive->string(c, arg & 0xFFFFFFu);
    int r = afterCallback(c);
    if (r >= 0)
        return r;
    uint32_t type = arg >> 24;
    if (value != nullptr) {
        r = (flags & EWS_NODE_FLAG_SAVE) ? keepValue(dc, value, type) : sendValue(c, value, type);
        if (r != 0)
            return r;
        dc->rounds++;
        // The node stays current and rounds has gone up; the string function can read it through
        // ewsContextIterations. A null value ends the repetition.
        if (flags & EWS_NODE_FLAG_REPEAT)
            return 0; // asked again in the next step
    }
    nextNode(dc);
    return 0;
}

// The URL of an include relative to the including document's directory; null without memory.
char *resolveInclude(const char *base, const char *url)
{
    if (url[0] == '/')
        return strdup(url);
    size_t nb = strlen(base), nu = strlen(url);
    // Room for both strings, the slash put between them and the end mark.
    char *out = (char *)malloc(nb + nu + 2);
    if (out == nullptr)
        return nullptr;
    memcpy(out, base, nb + 1);
    char *slash = strrchr(out, '/');
    size_t len = slash != nullptr ? (size_t)(slash - out) : 0; // the directory without its "/"
    const char *p = url;
    for (;;) {
        if (strncmp(p, "../", 3) == 0 || strcmp(p, "..") == 0) {
            // Two steps drop one directory: back to just after its slash, then over the slash
            // itself.
            while (len > 0 && out[len - 1] != '/')
                len--;
            if (len > 0)
                len--;
            // A bare ".." at the end has no slash to pass, so it takes two characters instead of
            // three.
            p += p[2] == '/' ? 3 : 2;
        } else if (strncmp(p, "./", 2) == 0) {
            p += 2;
        } else {
            break;
        }
    }
    out[len] = '/';
    strcpy(out + len + 1, p);
    return out;
}

int serveInclude(EwsContext_s *c, EwsDocContext *dc)
{
    const uint8_t *n = dc->node;
    uint32_t flags = nodeFlags(n);
    if ((flags & EWS_NODE_FLAG_CLEAR) && dc->rounds == 0)
        keepValue(dc, nullptr, 0);
    if (dc->archive->include == nullptr)
        return EWS_STATUS_ABORT;
    c->state = EWS_STATE_INCLUDE_CALLBACK;
    const char *url = dc->archive->include(c, nodeArg(n));
    int r = afterCallback(c);
    if (r >= 0)
        return r;
    bool repeat = (flags & EWS_NODE_FLAG_REPEAT) && url != nullptr;
    // Raised before nextNode, which sets it to 0 again, so the count lasts only for a repeating
    // node.
    dc->rounds++;
    if (!repeat)
        nextNode(dc);
    // With bound file parameters the include goes to a file-system document. Without a URL from
    // the archive, the including document's own URL is used.
    if (c->boundFileParams != nullptr) {
        EwsDocument *t = ewsFileSetupFilesystemDoc(c, url != nullptr ? url : dc->document->url);
        if (t == nullptr || ewsServeInclude(c, t) != 0)
            return EWS_STATUS_ABORT;
        return 0;
    }
    if (url == nullptr)
        return 0;
    // The URL is kept as the saved value, as given and unresolved, and nothing is included.
    if (flags & EWS_NODE_FLAG_SAVE)
        return keepValue(dc, url, 0);
    char *full = resolveInclude(dc->document->url, url);
    if (full == nullptr) {
        ewsRuntimeLog("ewsServeVoraWebInclude: no memory for new url");
        return EWS_STATUS_ABORT;
    }
    EwsDocument *d = ewsFileHashLookup(ewsFileHash(full), full);
    free(full);
    if (d == nullptr || !(d->flags & EWS_DOC_LOADED))
        return 0; // names no loaded document: nothing
    // an include of a document that is being sent already would never end
    for (EwsDocContext *o = dc; o != nullptr; o = o->below)
        if (o->document == d) {
            ewsRuntimeLog("ewsServeVoraWebInclude: %s includes itself\n", d->url);
            return 0;
        }
    return ewsServeInclude(c, d) == 0 ? 0 : EWS_STATUS_ABORT;
}

// Runs at the start of every round. The first arrival pushes an entry; later rounds and resumed
// calls find it on top by its start node and only ask for the next value. A null value pops the
// entry and goes on after the block.
int serveIterate(EwsContext_s *c, EwsDocContext *dc)
{
    const uint8_t *n = dc->node;
    EwsIteration *top = dc->iterations;
    if (top == nullptr || top->startNode != n) {
        EwsIteration *i = (EwsIteration *)calloc(1, sizeof(EwsIteration));
        if (i == nullptr) {
            // Without memory for the entry the block is left out and the page goes on.
            skipBlock(dc, EWS_NODE_ITERATE_END, false, true);
            return 0;
        }
        // the saved-value nodes directly before it, at its position, run with every round
        const uint8_t *back = n;
        uint32_t left = dc->nodesLeft;
        const uint8_t *first = dc->archiveData + getBe32(dc->od + EWS_OD_NODES);
        while (back > first && (nodeFlags(back - EWS_NODE_SIZE) & EWS_NODE_FLAG_SAVE) &&
               nodePos(back - EWS_NODE_SIZE) == nodePos(n)) {
            back -= EWS_NODE_SIZE;
            // Going back a node means one more is left, which keeps node and nodesLeft in step.
            left++;
        }
        i->startNode = n;
        i->node = back;
        i->nodesLeft = left;
        i->position = dc->position;
        i->dataLeft = dc->dataLeft;
        i->data = dc->data;
        if (dc->dec != nullptr)
            ewDecompressSaveContext(dc->dec, &i->save);
        i->next = dc->iterations;
        dc->iterations = i;
        top = i;
    }
    c->state = EWS_STATE_STRING_CALLBACK;
    void *value = dc->archive->string != nullptr ? dc->archive->string(c, nodeArg(n)) : nullptr;
    int r = afterCallback(c);
    if (r >= 0)
        return r;
    // Stored after the suspend check, so a suspended call leaves the previous round's value in
    // place for the call made again.
    top->value = value;
    if (value == nullptr) {
        // Unlinked before the skip, so that a later arrival at this node, as within an outer
        // iteration, starts from the beginning.
        dc->iterations = top->next;
        free(top);
        skipBlock(dc, EWS_NODE_ITERATE_END, false, true);
        return 0;
    }
    nextNode(dc);
    return 0;
}

// Goes back to the start of the round without testing for the end; serveIterate does that when it
// asks for the next value. The entry stays on the list, since serveIterate knows the running loop
// by it.
void serveIterateEnd(EwsDocContext *dc)
{
    EwsIteration *top = dc->iterations;
    if (top == nullptr) {
        nextNode(dc);
        return;
    }
    dc->node = top->node;
    dc->nodesLeft = top->nodesLeft;
    dc->position = top->position;
    dc->dataLeft = top->dataLeft;
    dc->data = top->data;
    dc->rounds = 0;
    if (dc->dec != nullptr)
        ewDecompressRestoreContext(dc->dec, &top->save);
}

// Backs up over the saved-value nodes directly before the current node at its position.
void backOverSaved(EwsDocContext *dc, const uint8_t *floor)
{
    while (dc->node - EWS_NODE_SIZE > floor && (nodeFlags(dc->node - EWS_NODE_SIZE) & EWS_NODE_FLAG_SAVE) &&
           nodePos(dc->node - EWS_NODE_SIZE) == nodePos(dc->node)) {
        dc->node -= EWS_NODE_SIZE;
        dc->nodesLeft++;
    }
}

// Handles the first condition of a block and its further branches. A non-null result takes the
// branch; null skips to the next branch or the end. The end node is left current, because running
// it is what lowers depth.
int serveCondition(EwsContext_s *c, EwsDocContext *dc)
{
    const uint8_t *n = dc->node;
    uint32_t flags = nodeFlags(n);
    if (flags & EWS_NODE_FLAG_SCHEMA) { // a new block, once per arrival
        if (dc->rounds == 0) {
            // The taken bits are 32 wide and the first block uses bit 1, so 31 nested blocks fit.
            // A deeper one aborts the request.
            if (dc->depth >= 31)
                return EWS_STATUS_ABORT;
            dc->depth++;
            // The bit may still be set from an earlier block at the same depth, which would make
            // the further branches of this one be skipped.
            dc->taken &= ~(1u << dc->depth);
            // Marks the block as entered, so a suspended condition that is called again does not
            // raise depth twice.
            dc->rounds = 1;
        }
    } else if (dc->taken & (1u << dc->depth)) {
        // An earlier branch was taken and its text has been sent, so this one and those after it
        // are passed over.
        skipBlock(dc, EWS_NODE_IF_END, false, false);
        return 0;
    }
    uint32_t arg = nodeArg(n);
    // Argument 0 means no condition: the branch is taken whenever it is reached, as an else.
    if (arg != 0) {
        c->state = EWS_STATE_STRING_CALLBACK;
        void *value = dc->archive->string != nullptr ? dc->archive->string(c, arg) : nullptr;
        int r = afterCallback(c);
        if (r >= 0)
            return r;
        if (value == nullptr) {
            skipBlock(dc, EWS_NODE_IF_END, true, false);
            // An else has no condition that would need a saved value, so there is no backing up
            // for it.
            if (dc->nodesLeft > 0 && nodeType(dc->node) == EWS_NODE_IF && nodeArg(dc->node) != 0)
                backOverSaved(dc, n);
            return 0;
        }
    }
    dc->taken |= 1u << dc->depth;
    nextNode(dc);
    return 0;
}

// A dynamic select: one option per step from the field's option function.
int serveSelect(EwsContext_s *c, EwsDocContext *dc)
{
    const EwsFormField *f = ewsFormField(c, nodeArg(dc->node) & 0xFFFFu);
    if (f == nullptr || (f->type != EWS_FIELD_DYNAMIC_SELECT && f->type != EWS_FIELD_DYNAMIC_MULTI) ||
        f->arg == nullptr)
        return EWS_STATUS_ABORT;
    // The field's arg is read as this structure, which holds for the two dynamic types tested
    // above alone.
    const EwsDynamicSelect *d = (const EwsDynamicSelect *)f->arg;
    EwsSelectOption option = {nullptr, nullptr, 0};
    c->state = EWS_STATE_SELECT_CALLBACK;
    void *more = d->select != nullptr ? d->select(c, &option, dc->application) : nullptr;
    int r = afterCallback(c);
    if (r >= 0)
        return r;
    if (more == nullptr) {
        dc->application = nullptr;
        nextNode(dc);
        return ewsFlush(c) == EWS_STATUS_ABORT ? EWS_STATUS_ABORT : 0;
    }
    dc->application = more;
    EwsRenderFn render = ewsFieldRenderer(d->elementType);
    bool text = d->elementType == EWS_FIELD_TEXT || d->elementType == EWS_FIELD_TEXT2;
    const void *value = text ? option.value : (const void *)option.value;
    // For a text value "a", selected and labelled "Alpha", the output is <OPTION value="a"
    // SELECTED>Alpha. Once a send fails, ok stays false and the remaining sends are skipped.
    bool ok = ewsBodySend(c, "\n<OPTION value=") == 0;
    if (ok && render != nullptr && value != nullptr)
        ok = ewsBodySend(c, "\"") == 0 && render(c, value) == 0 && ewsBodySend(c, "\"") == 0;
    ok = ok && ewsBodySend(c, option.selected ? " SELECTED>" : ">") == 0;
    if (ok && option.text != nullptr)
        ok = ewsBodySend(c, option.text) == 0;
    else if (ok && render != nullptr && value != nullptr)
        ok = render(c, value) == 0;
    return ok ? 0 : EWS_STATUS_ABORT;
}

// Runs the current node and returns 0 when the step is done, also when suspended, or the abort
// status. Each case has to move the place in the node table itself, or the same node runs again in
// the next step.
int runNode(EwsContext_s *c, EwsDocContext *dc)
{
    const uint8_t *n = dc->node;
    switch (nodeType(n)) {
    case EWS_NODE_STRING: return serveString(c, dc);
    case EWS_NODE_INCLUDE: return serveInclude(c, dc);
    case EWS_NODE_ITERATE: return serveIterate(c, dc);
    case EWS_NODE_ITERATE_END: serveIterateEnd(dc); return 0;
    case EWS_NODE_IF: return serveCondition(c, dc);
    case EWS_NODE_IF_END:
        if (dc->depth > 0)
            dc->depth--;
        nextNode(dc);
        return 0;
    case EWS_NODE_LITERAL: {
        // The text is fetched before nextNode, and n keeps pointing at the old node. Offset 0
        // sends nothing.
        const char *t = archiveText(dc, nodeArg(n));
        nextNode(dc);
        return t != nullptr && ewsBodySend(c, t) != 0 ? EWS_STATUS_ABORT : 0;
    }
    case EWS_NODE_STRING_VALUE: {
        // With offset 0 the text is null, which clears the saved value.
        int r = keepValue(dc, archiveText(dc, nodeArg(n)), 0);
        nextNode(dc);
        return r;
    }
    case EWS_NODE_NAMESPACE: {
        uint32_t flags = nodeFlags(n), arg = nodeArg(n);
        // Happens before the call, so with this flag the get function receives null as its last
        // argument instead of the saved value.
        if (flags & EWS_NODE_FLAG_CLEAR)
            keepValue(dc, nullptr, 0);
        const uint8_t *e = schemaEntry(dc, arg & 0xFFFFFFu);
        typedef void *(*GetFn)(EwsContext_s *, const char *, const char *);
        const uint8_t *row = (const uint8_t *)dc->archive->namespaceTable;
        if (e == nullptr || row == nullptr)
            return EWS_STATUS_ABORT;
        // The top byte of the argument picks a row of 20 bytes that starts with the get function;
        // the low 24 bits pick the schema entry with the name. 0x02000005 means the row at byte 40
        // and entry 5.
        GetFn get = *(GetFn const *)(row + 20 * (arg >> 24));
        c->state = EWS_STATE_STRING_CALLBACK;
        void *value = get != nullptr ? get(c, archiveText(dc, getBe32(e + 8)), dc->value) : nullptr;
        int r = afterCallback(c);
        if (r >= 0)
            return r;
        nextNode(dc);
        if (value == nullptr)
            return 0;
        return (flags & EWS_NODE_FLAG_SAVE) ? keepValue(dc, value, 0) : sendValue(c, value, 0);
    }
    case EWS_NODE_FORM: {
        c->state = EWS_STATE_FORM_CALLBACK;
        // The result is looked at after afterCallback, so an abort or a suspension comes first; a
        // suspended form is served again from the same node.
        int f = ewsFormServe(c, dc->archive, nodeArg(n));
        int r = afterCallback(c);
        if (r >= 0)
            return r;
        nextNode(dc);
        return f != 0 ? EWS_STATUS_ABORT : ewsFlush(c) == EWS_STATUS_ABORT ? EWS_STATUS_ABORT : 0;
    }
    case EWS_NODE_SELECT: return serveSelect(c, dc);
    case EWS_NODE_REPEAT_START: {
        uint32_t field = nodeArg(n) & 0xFFFFu;
        // True on a fresh arrival. Further rounds start at the node after this one and do not come
        // through here.
        if (dc->repeatField != field || dc->repeat.startNode != n) {
            dc->repeatBlocks++;
            dc->repeatField = field;
            dc->repeatIndex = 0;
            dc->repeatCount = ewsFormRepeatCount(c, field);
            if (dc->repeatCount == 0) {
                dc->repeatSkip = 1;
                dc->repeat.startNode = nullptr;
                // Leaves the end node current, so that it runs and clears repeatSkip.
                skipBlock(dc, EWS_NODE_REPEAT_END, false, false);
                return 0;
            }
            dc->repeat.startNode = n;
            dc->repeat.node = n + EWS_NODE_SIZE;
            dc->repeat.nodesLeft = dc->nodesLeft - 1;
            dc->repeat.position = dc->position;
            dc->repeat.dataLeft = dc->dataLeft;
            dc->repeat.data = dc->data;
            if (dc->dec != nullptr)
                ewDecompressSaveContext(dc->dec, &dc->repeat.save);
        }
        ewsFormRepeatSelect(c, field, dc->repeatIndex);
        nextNode(dc);
        return 0;
    }
    case EWS_NODE_REPEAT_END:
        if (dc->repeatSkip) {
            dc->repeatSkip = 0;
        } else if (dc->repeat.startNode != nullptr && ++dc->repeatIndex < dc->repeatCount) {
            ewsFormRepeatSelect(c, dc->repeatField, dc->repeatIndex);
            dc->node = dc->repeat.node;
            dc->nodesLeft = dc->repeat.nodesLeft;
            dc->position = dc->repeat.position;
            dc->dataLeft = dc->repeat.dataLeft;
            dc->data = dc->repeat.data;
            dc->rounds = 0;
            if (dc->dec != nullptr)
                ewDecompressRestoreContext(dc->dec, &dc->repeat.save);
            return 0;
        } else {
            // Tells the form code that no element is selected any more. Clearing the start node
            // then makes a later arrival at the same block begin anew.
            ewsFormRepeatSelect(c, dc->repeatField, ~0u);
            dc->repeat.startNode = nullptr;
            dc->repeatField = 0;
        }
        nextNode(dc);
        return 0;
    case EWS_NODE_PREFIX:
    case EWS_NODE_PREFIX2: {
        char t[40];
        // The second field block at element 0 of 3 gives "2.0.3.". Three numbers of up to 10
        // digits with their dots take 33 characters, so the buffer has room.
        snprintf(t, sizeof t, "%u.%u.%u.", (unsigned)dc->repeatBlocks, (unsigned)dc->repeatIndex,
                 (unsigned)dc->repeatCount);
        nextNode(dc);
        return ewsBodySend(c, t) != 0 || ewsFlush(c) == EWS_STATUS_ABORT ? EWS_STATUS_ABORT : 0;
    }
    default:
        ewsRuntimeLog("ewsServeDocument: Unknown node type %d seen in %s at node_count %d, data offset %d.\n",
                      (int)nodeType(n), dc->document->url, (int)dc->nodesLeft, (int)dc->position);
        ewsRuntimeLog("ewsServeDocument: Do you have the right options turned on?\n");
        // An unknown node is logged and passed over, so the page goes on.
        nextNode(dc);
        return 0;
    }
}

// Does one open or read per step. It returns -1 at the end of the file, which makes
// ewsServeDocument pop the context; after an error the file stays open for freeDocContext to
// close.
int serveLocalFile(EwsContext_s *c, EwsDocContext *dc)
{
    EwsFileSystem *fs = dc->fs;
    if (!dc->fileOpen) {
        void *h = nullptr;
        if (fs == nullptr || fs->callbacks.fileGet == nullptr)
            ewsRuntimeLog("ewsServeLocalFile: NULL fs fileGet function\n");
        else
            h = fs->callbacks.fileGet(c, dc->document->fileParams, fs);
        // The suspend test comes before the null test, since a waiting fileGet may have no handle
        // yet. fileOpen stays 0, so the next step calls fileGet again.
        if (suspended(c))
            return ewsFlushAll(c) == EWS_STATUS_ABORT ? EWS_STATUS_ABORT : 0;
        if (h == nullptr)
            return EWS_STATUS_ABORT;
        dc->file = h;
        dc->fileOpen = 1;
    }
    if (fs->callbacks.fileRead == nullptr) {
        ewsRuntimeLog("ewsServeLocalFile: NULL fs fileRead function\n");
        return EWS_STATUS_ABORT;
    }
    uint8_t bytes[kSendStep];
    int n = fs->callbacks.fileRead(c, dc->file, bytes, sizeof bytes);
    // Waiting for the file's next bytes: only full buffers leave, so the last piece goes out
    // with the end of the reply in one write, not as a small write of its own.
    if (suspended(c))
        return ewsFlush(c) == EWS_STATUS_ABORT ? EWS_STATUS_ABORT : 0;
    if (n < 0)
        return EWS_STATUS_ABORT;
    if (n > 0) {
        // The header waits for the first bytes, because an open or read that fails before then can
        // still be answered differently.
        if (!c->headerSent && ewsSendHeader(c, dc->document, ews_http_status_200, ews_no_body) != 0)
            return EWS_STATUS_ABORT;
        if (ewsBodyNSend(c, bytes, (uint32_t)n) != 0)
            return EWS_STATUS_ABORT;
        return ewsFlush(c);
    }
    if (!c->headerSent) {
        // a file that waited for its first bytes ended without any
        c->chunkMode = EWS_CHUNK_OFF;
        if (ewsSendHeader(c, nullptr, ews_http_status_202, "Content-Length: 0\r\n\r\n") != 0)
            return EWS_STATUS_ABORT;
    }
    dc->dataLeft = 0;
    // Cleared along with fs below, so that freeDocContext neither closes the file again nor lowers
    // the use count a second time.
    dc->fileOpen = 0;
    if (fs->callbacks.fileClose == nullptr)
        ewsRuntimeLog("ewsServeLocalFile: NULL fs fileClose function\n");
    else
        fs->callbacks.fileClose(dc->file, 0);
    if (fs->useCount > 0)
        fs->useCount--;
    dc->fs = nullptr;
    return -1; // popped by the caller
}

} // namespace

extern "C" {

uint32_t ewsDocContextCount(void) { return g_docContexts; }

// Decides the caching lines of the header. File-system documents follow their noCache flag;
// archive documents are dynamic if they have body nodes or set cookies, unless marked static.
int ewsDocumentIsDynamic(const EwsDocument *d)
{
    if (d->flags & EWS_DOC_FILE_SYSTEM)
        return d->fileParams != nullptr && d->fileParams->noCache ? 1 : 0;
    const uint8_t *od = (const uint8_t *)d->descriptor;
    if (od == nullptr || (od[EWS_OD_KIND] & EWS_KIND_STATIC))
        return 0;
    // A page that sets a cookie is answered anew for every request, as one with body nodes.
    return nodeCount(od) > 0 || (od[EWS_OD_ATTRIBUTE_FLAGS] & EWS_ATTR_COOKIES) ? 1 : 0;
}

int32_t ewsGetDocLength(EwsContext_s *, EwsDocument *d)
{
    if (d->flags & EWS_DOC_FILE_SYSTEM)
        return d->fileParams != nullptr ? d->fileParams->contentLength : -1;
    const uint8_t *od = (const uint8_t *)d->descriptor;
    // Nodes can add or repeat output, so the length is not known beforehand and -1 is returned.
    // ewsServeInclude takes that as the sign for chunking or for closing the connection.
    if (od == nullptr || nodeCount(od) > 0)
        return -1;
    return (int32_t)getBe32(od + EWS_OD_LENGTH);
}

// The first attribute node of a type, or null.
static const uint8_t *attributeNode(const EwsDocument *d, uint32_t type)
{
    const uint8_t *od = (const uint8_t *)d->descriptor;
    if (od == nullptr || (d->flags & EWS_DOC_FILE_SYSTEM))
        return nullptr;
    // The attribute nodes follow the body nodes in the same table, so the search starts right
    // after the last body node.
    const uint8_t *n = (const uint8_t *)d->archiveData + getBe32(od + EWS_OD_NODES) + EWS_NODE_SIZE * nodeCount(od);
    for (uint32_t i = 0; i < od[EWS_OD_ATTRIBUTES]; i++, n += EWS_NODE_SIZE)
        if (nodeType(n) == type)
            return n;
    return nullptr;
}

const char *ewsRetrieveEtag(EwsContext_s *, EwsDocument *d)
{
    if (d->flags & EWS_DOC_FILE_SYSTEM)
        return d->fileParams != nullptr ? d->fileParams->etag : nullptr;
    const uint8_t *od = (const uint8_t *)d->descriptor;
    if (od == nullptr || !(od[EWS_OD_ATTRIBUTE_FLAGS] & EWS_ATTR_ETAG))
        return nullptr;
    const uint8_t *n = attributeNode(d, EWS_NODE_ATTR_ETAG);
    // In an attribute node the position word is the archive offset of its text, with 0 for none.
    return n != nullptr && nodePos(n) != 0 ? (const char *)d->archiveData + nodePos(n) : nullptr;
}

// Returns 0 without a block, which ewsGetAttr takes as no attributes, so the result can be passed
// on unchecked.
uint32_t ewsGetAttrBlkOffset(const EwsDocument *d)
{
    const uint8_t *n = attributeNode(d, EWS_NODE_ATTR_BLOCK);
    return n != nullptr ? nodePos(n) : 0;
}

const char *ewsGetAttr(const EwsDocument *d, uint32_t arrayOffset, uint32_t index, uint32_t *flags)
{
    if (arrayOffset == 0)
        return nullptr;
    if (flags != nullptr)
        *flags |= index;
    // The block is an array of 32-bit offsets into the archive, 0 meaning not set. The header code
    // reads index 2 as charset, 3 as content encoding and 4 as language; index 2 lies at byte 8.
    uint32_t w = getBe32((const uint8_t *)d->archiveData + arrayOffset + 4 * index);
    if (w == 0)
        return nullptr;
    // This entry is not an offset: the word itself is returned in the pointer and must not be read
    // as text.
    if (index == 5)
        return (const char *)(uintptr_t)w;
    return (const char *)d->archiveData + w;
}

// Adds the header lines that depend on the document. Each begins with CRLF and none ends with one,
// so they go directly after a line that is still open, and the caller has to end the last one.
int ewsServeArchiveHeader(EwsContext_s *c, EwsDocument *d, int chunked)
{
    const uint8_t *od = (const uint8_t *)d->descriptor;
    const uint8_t *data = (const uint8_t *)d->archiveData;
    if (od == nullptr || data == nullptr)
        return 0;
    char line[512];
    auto put = [&](const char *s) { return ewsOutputAppend(c, s, (uint32_t)strlen(s)) == 0; };
    bool dynamic = ewsDocumentIsDynamic(d) != 0;
    int32_t length = ewsGetDocLength(c, d);
    // HTTP does not allow a Content-Length together with chunked transfer.
    if (length >= 0 && !chunked) {
        snprintf(line, sizeof line, "\r\nContent-Length: %ld", (long)length);
        if (!put(line))
            return EWS_STATUS_NO_RESOURCES;
    }
    uint32_t attrs = ewsGetAttrBlkOffset(d);
    uint32_t mime = getBe32(od + EWS_OD_MIME);
    if (mime != 0) {
        const char *charset = ewsGetAttr(d, attrs, 2, nullptr);
        snprintf(line, sizeof line, "\r\nContent-Type: %s%s%s", (const char *)data + mime,
                 charset != nullptr ? "; charset=" : "", charset != nullptr ? charset : "");
        if (!put(line))
            return EWS_STATUS_NO_RESOURCES;
    }
    const char *language = ewsGetAttr(d, attrs, 4, nullptr);
    if (language != nullptr && (!put("\r\nContent-Language: ") || !put(language)))
        return EWS_STATUS_NO_RESOURCES;
    // An encoding set for this request goes before the one stored with the document.
    const char *encoding = c->contentEncoding != nullptr ? c->contentEncoding : ewsGetAttr(d, attrs, 3, nullptr);
    if (encoding != nullptr && (!put("\r\nContent-Encoding: ") || !put(encoding)))
        return EWS_STATUS_NO_RESOURCES;
    if (dynamic && !put("\r\nExpires: Thu, 01 Jan 1970 00:00:00 GMT"))
        return EWS_STATUS_NO_RESOURCES;
    const char *etag = ewsRetrieveEtag(c, d);
    if (etag != nullptr && etag[0] != 0) {
        snprintf(line, sizeof line, "\r\nETag: \"%s\"", etag);
        if (!put(line))
            return EWS_STATUS_NO_RESOURCES;
    }
    const char *date = ewsDocumentArchiveDate(data);
    if (!dynamic && date != nullptr && (!put("\r\nLast-Modified: ") || !put(date)))
        return EWS_STATUS_NO_RESOURCES;
    if (dynamic) {
        if (!put("\r\nCache-Control: no-cache"))
            return EWS_STATUS_NO_RESOURCES;
        if (!(c->major > 1 || (c->major == 1 && c->minor >= 1)) && !put("\r\nPragma: no-cache"))
            return EWS_STATUS_NO_RESOURCES;
    } else if (!put(d->realm != nullptr ? "\r\nCache-Control: max-age=3600, private"
                                        : "\r\nCache-Control: max-age=3600, public")) {
        return EWS_STATUS_NO_RESOURCES;
    }
    const EwsArchive *a = (const EwsArchive *)d->archive;
    if ((od[EWS_OD_ATTRIBUTE_FLAGS] & EWS_ATTR_COOKIES) && a != nullptr && a->string != nullptr &&
        a->cookieTable != nullptr) {
        const uint8_t *n = data + getBe32(od + EWS_OD_NODES) + EWS_NODE_SIZE * nodeCount(od);
        for (uint32_t i = 0; i < od[EWS_OD_ATTRIBUTES]; i++, n += EWS_NODE_SIZE) {
            if (nodeType(n) != EWS_NODE_ATTR_COOKIE)
                continue;
            const char *value = (const char *)a->string(c, nodeArg(n));
            if (value == nullptr)
                continue;
            // For a cookie node the position word is the row in the cookie table, giving name and
            // path, while the argument names the string item with the value. A null value sends no
            // cookie.
            const EwsCookieRow *row = &a->cookieTable[nodePos(n)];
            snprintf(line, sizeof line, "\r\nSet-Cookie: %s=%s%s%s%s", row->name, value,
                     row->path != nullptr ? ";PATH=" : "", row->path != nullptr ? row->path : "",
                     (nodeFlags(n) & EWS_NODE_FLAG_SECURE) ? ";SECURE;HTTPOnly" : "");
            if (!put(line))
                return EWS_STATUS_NO_RESOURCES;
        }
    }
    return 0;
}

// Pushes a document on the request's stack, the first one as well as an included one; nothing is
// sent until ewsServeDocument runs. On failure the stack is unchanged.
int ewsServeInclude(EwsContext_s *c, EwsDocument *d)
{
    EwsDocContext *dc = newDocContext();
    if (dc == nullptr)
        return EWS_STATUS_NO_RESOURCES;
    // Raised before anything can fail, since freeDocContext on the error path lowers it again.
    g_docContexts++;
    dc->request = c;
    dc->document = d;
    if (d->flags & EWS_DOC_FILE_SYSTEM) {
        dc->dataLeft = 1; // until the file system reports its end
        if (c->boundFileSystem != nullptr) { // its use count goes with the document context
            dc->fs = c->boundFileSystem;
            // The count was taken when the file system was bound. Clearing the pointer passes it
            // to this context, so it is given back once.
            c->boundFileSystem = nullptr;
        } else {
            dc->fs = d->fileSystem;
            if (dc->fs != nullptr)
                dc->fs->useCount++;
        }
    } else {
        EwsArchive *a = (EwsArchive *)d->archive;
        const uint8_t *data = (const uint8_t *)d->archiveData;
        const uint8_t *od = (const uint8_t *)d->descriptor;
        dc->archive = a;
        dc->archiveData = data;
        dc->od = od;
        ewaTaskLock();
        a->useCount++;
        ewaTaskUnlock();
        dc->node = data + getBe32(od + EWS_OD_NODES);
        dc->nodesLeft = nodeCount(od);
        dc->data = data + getBe32(od + EWS_OD_BODY);
        dc->dataLeft = getBe32(od + EWS_OD_LENGTH);
        // Taken from the first document only; an include does not change the request's enum
        // tables.
        if (c->docStack == nullptr) {
            c->enumTable = a->enumTable;
            c->enums = a->enums;
        }
        if (od[EWS_OD_FLAGS] & EWS_OD_COMPRESSED) {
            dc->dec = &dc->decoder;
            if (ewDecompressInit(dc->dec, data + getBe32(data + EWS_DA_DICTIONARY), dc->data) != 0) {
                // The decoder was not set up, so it must not look usable while the context is
                // freed.
                dc->dec = nullptr;
                freeDocContext(dc);
                return EWS_STATUS_NO_RESOURCES;
            }
        }
    }
    // Framing is settled once, by the first document, and includes are sent within it. With an
    // unknown length HTTP/1.1 uses chunks; for older versions closing the connection marks the end
    // of the body. A HEAD reply has no body, so its connection may stay open.
    if (c->docStack == nullptr) {
        bool unknown = ewsGetDocLength(c, d) < 0;
        if (unknown && (c->major > 1 || (c->major == 1 && c->minor >= 1)))
            c->chunkMode = EWS_CHUNK_ON;
        else if (unknown && c->method != EWS_METHOD_HEAD)
            c->keepAlive = 0;
    }
    dc->below = c->docStack;
    c->docStack = dc;
    return 0;
}

void ewsFreeDocContexts(EwsContext_s *c)
{
    while (c->docStack != nullptr) {
        EwsDocContext *dc = c->docStack;
        // Unlinked first, because the context may be freed or handed to another request by the
        // next call.
        c->docStack = dc->below;
        freeDocContext(dc);
    }
}

// Called again and again until the stack is empty and ewsInternalFinish ends the reply. An abort
// leaves the contents of the stack for ewsFreeDocContexts.
int ewsServeDocument(EwsContext_s *c)
{
    // Appends nothing; it only finds out whether there is an output buffer before a step changes
    // any state.
    if (ewsOutputAppend(c, "", 0) != 0) {
        ewsRuntimeLog("ewsServeDocument: no buffers\n");
        return EWS_STATUS_ABORT;
    }
    EwsDocContext *dc = c->docStack;
    if (dc == nullptr)
        return ewsInternalFinish(c) == EWS_STATUS_ABORT ? EWS_STATUS_ABORT : 0;
    c->state = EWS_STATE_DOCUMENT_BODY;
    int r = -1;
    if (dc->document->flags & EWS_DOC_FILE_SYSTEM) {
        if (dc->dataLeft > 0) {
            r = serveLocalFile(c, dc);
            if (r >= 0)
                return r;
        }
    } else if (dc->nodesLeft > 0 && nodePos(dc->node) <= dc->position) {
        return runNode(c, dc);
    } else if (dc->dataLeft > 0) {
        uint32_t n = dc->dataLeft;
        if (dc->nodesLeft > 0 && nodePos(dc->node) - dc->position < n)
            n = nodePos(dc->node) - dc->position;
        if (n > kSendStep)
            n = kSendStep;
        if (dc->dec != nullptr) {
            uint8_t piece[64];
            for (uint32_t done = 0; done < n;) {
                uint32_t want = n - done < sizeof piece ? n - done : (uint32_t)sizeof piece;
                uint32_t got = ewDecompressRead(dc->dec, piece, want);
                // No bytes although the descriptor's length promises more means the data is
                // broken; going on would loop forever.
                if (got == 0 || ewsBodyNSend(c, piece, got) != 0)
                    return EWS_STATUS_ABORT;
                done += got;
            }
        } else if (ewsBodyNSend(c, dc->data, n) != 0) {
            return EWS_STATUS_ABORT;
        } else {
            dc->data += n;
        }
        dc->dataLeft -= n;
        dc->position += n;
        // Otherwise this was the last piece, and the context is popped in the same step.
        if (dc->dataLeft > 0 || dc->nodesLeft > 0)
            return ewsFlush(c);
    } else if (dc->nodesLeft > 0) {
        return runNode(c, dc); // nodes past the end of the body
    }
    if ((dc->document->flags & EWS_DOC_FILE_SYSTEM) ? dc->dataLeft > 0 : (dc->nodesLeft > 0 || dc->dataLeft > 0))
        return 0;
    // The including document goes on in the next step. It had already moved past its include node,
    // unless that node repeats.
    c->docStack = dc->below;
    freeDocContext(dc);
    if (c->docStack == nullptr)
        return ewsInternalFinish(c) == EWS_STATUS_ABORT ? EWS_STATUS_ABORT : 0;
    return ewsFlush(c);
}

uint32_t ewsContextIterations(EwsContext_s *c) { return c->docStack != nullptr ? c->docStack->rounds : 0; }
uint32_t ewsContextRepetition(EwsContext_s *c) { return c->docStack != nullptr ? c->docStack->repeatIndex : 0; }

// Counts from the innermost iteration, which is 0, outwards, within the current document alone. An
// n beyond the outermost gives null.
void *ewsContextIteratorN(EwsContext_s *c, uint32_t n)
{
    if (c->docStack == nullptr)
        return nullptr;
    EwsIteration *i = c->docStack->iterations;
    while (i != nullptr && n-- > 0)
        i = i->next;
    return i != nullptr ? i->value : nullptr;
}

// The text belongs to the document context and is valid until the next value is saved or cleared.
const char *ewsContextGetValue(EwsContext_s *c) { return c->docStack != nullptr ? c->docStack->value : nullptr; }

// ---- render converters of the form field table

static int renderText(EwsContext_s *c, const char *s) { return ewsBodySend(c, s) == 0 ? 0 : EWS_STATUS_ABORT; }
static int toDecimalUint(EwsContext_s *c, const void *v)
{
    char t[16];
    snprintf(t, sizeof t, "%u", *(const uint32_t *)v);
    return renderText(c, t);
}
static int toDecimalInt(EwsContext_s *c, const void *v)
{
    char t[16];
    snprintf(t, sizeof t, "%d", *(const int32_t *)v);
    return renderText(c, t);
}
static int toHexInt(EwsContext_s *c, const void *v)
{
    char t[16];
    snprintf(t, sizeof t, "%x", *(const uint32_t *)v);
    return renderText(c, t);
}
static int toDottedIp(EwsContext_s *c, const void *v)
{
    uint32_t a = *(const uint32_t *)v;
    char t[16];
    // The highest byte comes first: 0xC0A80001 gives 192.168.0.1. The longest address has 15
    // characters and fills the buffer with its end mark.
    snprintf(t, sizeof t, "%u.%u.%u.%u", a >> 24, a >> 16 & 255, a >> 8 & 255, a & 255);
    return renderText(c, t);
}
// Escapes the five HTML special characters, so that the value can stand in text and in a quoted
// attribute: a<b is sent as a&lt;b. It collects the output in pieces to avoid a send per
// character.
static int toText(EwsContext_s *c, const void *v)
{
    const char *s = (const char *)v;
    if (s == nullptr)
        return 0;
    char out[256];
    size_t n = 0;
    for (; *s != 0; s++) {
        const char *e = nullptr;
        switch (*s) {
        case '&': e = "&amp;"; break;
        case '<': e = "&lt;"; break;
        case '>': e = "&gt;"; break;
        case '"': e = "&quot;"; break;
        case '\'': e = "&#39;"; break;
        default: break;
        }
        size_t len = e != nullptr ? strlen(e) : 1;
        // Sends what is there if the next character or entity would leave no room for the end
        // mark. An entity is therefore not split between two pieces.
        if (n + len >= sizeof out) {
            out[n] = 0;
            if (renderText(c, out) != 0)
                return EWS_STATUS_ABORT;
            n = 0;
        }
        if (e != nullptr) {
            memcpy(out + n, e, len);
            n += len;
        } else {
            out[n++] = *s;
        }
    }
    out[n] = 0;
    return n > 0 ? renderText(c, out) : 0;
}
// Sends the bare attribute word for a value other than 0, and nothing for 0.
static int toCheckbox(EwsContext_s *c, const void *v) { return *(const uint32_t *)v ? renderText(c, "CHECKED") : 0; }
static int toSelectMulti(EwsContext_s *c, const void *v)
{
    return *(const uint32_t *)v ? renderText(c, "SELECTED") : 0;
}
// The value is a pair: a type number, turned into a field type by the table, and the address of
// the real value as a 32-bit word. Type 2 becomes field type 9 and is shown in decimal; types 1 to
// 5 have a converter, and the rest send the unsupported text.
static int toDynamic(EwsContext_s *c, const void *v)
{
    static const int kFieldOf[12] = {12, 7, 9, 10, 11, 13, 14, 17, 20, 27, 28, 29};
    const uint32_t *pair = (const uint32_t *)v;
    if (pair[0] >= 12)
        return renderText(c, "VORAWEB_BAD_TYPE");
    uint32_t type = (uint32_t)kFieldOf[pair[0]];
    EwsRenderFn render = ewsFieldRenderer(type);
    if (render == nullptr || type == 30)
        return renderText(c, "VORAWEB_UNSUPPORTED");
    return render(c, (const void *)(uintptr_t)pair[1]);
}

// Null means the type has no converter, and callers must test for it. sendValue then sends
// nothing, while toDynamic sends a marker text.
EwsRenderFn ewsFieldRenderer(uint32_t type)
{
    switch (type) {
    case 0:
    case 9: return toDecimalUint;
    case 10: return toDecimalInt;
    case 11: return toHexInt;
    case 13: return toDottedIp;
    case 7:
    case 19: return toText;
    case 6: return toCheckbox;
    case 5: return toSelectMulti;
    case 30: return toDynamic;
    default: return nullptr; // radio and select options render with their form field
    }
}

} // extern "C"
