// The IPP application: the mode switch and the event loop.
#include "ippApp.h"

#include <stdio.h>

#include "dmKeys01.h"
#include "dmLib.h"
#include "ippCtl.h"
#include "ippPipes.h"

IppApp::IppApp() : state_(eIppAppDisabled), dispatcher_(new InitiationDispatcher(this)), ctl_(nullptr), ready_(false)
{
    if (dispatcher_ == nullptr) {
        ipp::ippLog(16, __LINE__, "Memory failure in IppApp::IppApp pDispatcher");
        return;
    }
    ctl_ = new IppCtlHandler(this, *dispatcher_);
    if (ctl_ == nullptr) {
        ipp::ippLog(16, __LINE__, "Memory failure in IppApp::IppApp pCtlHandler");
        return;
    }
    ready_ = !ctl_->failed();
}

IppApp::~IppApp()
{
    delete ctl_;
    delete dispatcher_;
    IPPStateForEWS = 0;
}

int IppApp::enableDisable(void *)
{
    if (state_ == eIppAppExit || ctl_ == nullptr)
        return -1;
    uint32_t mode = 0;
    if (dmGetUint32(cKeyTcpAppIPPCtrl, &mode, 0) == -1)
        return -1;
    if (mode == 0) {
        if (state_ == eIppAppDisabled)
            return -1;
        ctl_->reset();
        state_ = eIppAppDisabled;
        IPPStateForEWS = 0;
        return 0;
    }
    if (state_ == eIppAppEnabled)
        return -1;
    ctl_->listen();
    state_ = eIppAppEnabled;
    IPPStateForEWS = 1;
    return 0;
}

int IppApp::runLoop()
{
    if (!ready())
        return -1;
    enableDisable(nullptr);
    printf("IPP is UP and Running\n");
    while (state_ != eIppAppExit)
        dispatcher_->handleEvents();
    return 0;
}
