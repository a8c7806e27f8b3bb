// The printer's job factories: each hands the operation and its job out-parameter to
// isJobAllowed.
#include "ippJob.h"
#include "ippOpSubmit.h"
#include "ippPrinter.h"

namespace {

template <class T> int admitAs(IppPrinter &printer, IppOperation &op, T **job)
{
    IppJob *j = nullptr;
    int r = printer.isJobAllowed(op, &j);
    *job = static_cast<T *>(j);
    return r;
}

} // namespace

int IppPrinter::printJob(IppOpPrintJob &op, IppJob **job) { return isJobAllowed(op, job); }
int IppPrinter::printUri(IppOpPrintUri &op, IppPrintUri **job) { return admitAs(*this, op, job); }
int IppPrinter::createJob(IppOpCreateJob &op, IppCreateJob **job) { return admitAs(*this, op, job); }
int IppPrinter::sendDocument(IppOpSendDocument &op, IppCreateJob **job) { return admitAs(*this, op, job); }
int IppPrinter::sendUri(IppOpSendUri &op, IppCreateJob **job) { return admitAs(*this, op, job); }
int IppPrinter::holdNewJob(IppOperation &op, IppJob **job) { return isJobAllowed(op, job); }
int IppPrinter::releaseNewJob(IppOperation &op, IppJob **job) { return isJobAllowed(op, job); }
int IppPrinter::zlvPrintJob(IppOperation &op, IppZlvJob **job) { return admitAs(*this, op, job); }
int IppPrinter::zlvPrintUri(IppOperation &op, IppZlvJob **job) { return admitAs(*this, op, job); }
