/*
 * The IPP application: the attribute table through which the request parser and the response
 * encoder know every attribute by name, group, bit, syntax and largest value.
 */
#ifndef IPP_APP_H
#define IPP_APP_H

#include <stdint.h>

#include "eventDispatch.h"

class IppCtlHandler;
class IppNotHandler;
class IppPrinter;
struct clientAddress;

/* A set of printer attributes (description, defaults or supported values): four words, word 0
 * first; an attribute is in the set when the mask of its table row is set in the word its row
 * names. */
struct IppBitmap {
    uint32_t word[4];
};

/* Group bits of the attribute table. */
enum : uint32_t {
    IPP_GRP_OPERATION = 0x01,
    IPP_GRP_JOB_TEMPLATE = 0x02,
    IPP_GRP_PRINTER_DEFAULT = 0x04,
    IPP_GRP_PRINTER_SUPPORTED = 0x08,
    IPP_GRP_JOB_DESCRIPTION = 0x10,
    IPP_GRP_PRINTER_DESCRIPTION = 0x20,
    /* Both description bits: a group keyword of "requested-attributes". */
    IPP_GRP_KEYWORD = 0x30,
};

/* The attribute bit: the word number in bits 28 to 31, a one-bit mask in bits 0 to 27. */
static inline uint32_t ippAttribWord(uint32_t attribBit) { return attribBit >> 28; }
static inline uint32_t ippAttribMask(uint32_t attribBit) { return attribBit & 0x0FFFFFFFu; }

/* One row of the attribute table. */
struct IppAttribEntry {
    uint32_t nameLen;
    char name[64];
    uint32_t grpBitmap;
    uint32_t attribBitmap;
    uint32_t valueTag;
    int32_t valueLen;
};

// The IPP application: its state, its dispatcher and control handler, and the attribute table.
// Application states: 2 disabled, 5 enabled, 3 exit requested.
class IppFax;
class IppApp : public Application {
public:
    enum : int32_t { eIppAppDisabled = 2, eIppAppExit = 3, eIppAppEnabled = 5 };
    IppApp();
    ~IppApp() override;
    // Creates the print printer and runs the loop until exit.
    int run() override;
    // The print printer (index 0) in the printer list, its attributes from the source given
    // (0 PML, 1 the printer's web service; run gives 1 to a device that prints); 0, or -1 when
    // it could not be made.
    int createPrinters(uint32_t sourceSelector = 0);
    // Copies the backplane state of the port into the first printer of that port.
    void registerBpState(uint32_t port);
    // The fax-out service's description, linked to the print printer; 0, or -1 when it could
    // not be made. inTask: its reads run in a task of their own.
    int createFax(bool inTask = true);
    IppFax *getFax() { return fax_; }
    // The first printer, or null before createPrinters.
    IppPrinter *getPrinter();
    // The printer a request's URI addresses for the client's address record, or null.
    IppPrinter *getPrinter(const char *uri, const clientAddress *address);
    uint32_t getModuleId() override { return 0x800; }
    // Applies the IPP mode key: 0 after a change, -1 when nothing changed or it was unreadable.
    int enableDisable(void *notification);
    // Prints that IPP is up and runs dispatcher rounds until exit.
    int runLoop();
    void exit() { state_ = eIppAppExit; }
    int32_t state() const { return state_; }
    InitiationDispatcher &dispatcher() { return *dispatcher_; }
    IppCtlHandler *ctlHandler() { return ctl_; }
    /* The watch on the data manager (run makes it first, before the printers); -1 when
     * "/dev/nm" could not be opened (the application then exits). */
    int createNotHandler();
    IppNotHandler *notHandler() { return not_; }
    // False when a part could not be made (IPP cannot run).
    bool ready() const { return dispatcher_ != nullptr && ctl_ != nullptr && ready_; }

    static constexpr int cIppAttribTblSize = 244;
    /* Sorted by name length, shortest first; within one length the order means nothing. */
    static const IppAttribEntry ippAttribTbl[cIppAttribTblSize];

    /* The columns of a row (0 to 243; not checked). */
    static uint32_t getAttribLen(int row) { return ippAttribTbl[row].nameLen; }
    static const char *getAttribName(int row) { return ippAttribTbl[row].name; }
    static uint32_t getGrpBitmap(int row) { return ippAttribTbl[row].grpBitmap; }
    static uint32_t getAttribBitmap(int row) { return ippAttribTbl[row].attribBitmap; }
    static uint32_t getValueTag(int row) { return ippAttribTbl[row].valueTag; }
    static int32_t getValueLen(int row) { return ippAttribTbl[row].valueLen; }

private:
    int32_t state_;
    InitiationDispatcher *dispatcher_;
    IppCtlHandler *ctl_;
    bool ready_;
    Vector<IppPrinter *> *printers_ = nullptr;
    IppNotHandler *not_ = nullptr;
    IppFax *fax_ = nullptr;
};

#endif
