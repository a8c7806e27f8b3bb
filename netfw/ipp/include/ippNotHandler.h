/*
 * The IPP task's watch on the data manager: a reactor descriptor on "/dev/nm" that follows the
 * IPP mode and the web server's switch, the backplane's state and peripheral type, job
 * accounting, the printer's state reasons and configuration stamps, and routes the printer's
 * job-state changes to the jobs whose backplane ids it keeps. It also registers the commit
 * validator of the IPP keys with the transaction manager.
 *
 * handleEvent runs on the IPP task; ippTmCommitValidate runs in the committing configurator's
 * task and only reads the session and the data manager.
 */
#ifndef IPP_NOT_HANDLER_H
#define IPP_NOT_HANDLER_H

#include <stdint.h>

#include "eventDispatch.h"

class IppApp;

// The commit validator's refusal, and the errno that names the credentials rule.
const int cIppCommitRefused = (int)0xA0000015u;
const int cIppCommitCredentials = (int)0xA0000022u;

class IppNotHandler : public FileDescriptor {
public:
    explicit IppNotHandler(IppApp &application);
    ~IppNotHandler() override;
    int handleEvent(eEventType et) override;
    void dump(int) override {}
    // False when "/dev/nm" could not be opened (the application then exits).
    bool opened() const { return opened_; }

    // The backplane job ids of the IPP jobs (appended when a job first writes to its channel).
    void addVudeJobId(uint32_t id);
    void removeVudeJobId(uint32_t id);
    bool hasVudeJobId(uint32_t id) const;
    int vudeJobIdCount() const { return ids_ != nullptr ? ids_->size() : 0; }

    // The keys the handler follows.
    static const uint32_t cFilteredKeys[];
    static const int cFilteredKeyCount;

    // The transaction manager's commit validator of the IPP keys: 0, -1 (a read failed) or
    // 0xA0000015 (refused; errno 0xA0000022 for the credentials rules).
    static int ippTmCommitValidate(void *session, int *error);

private:
    void reactTo(uint32_t key, uint32_t argument, uint32_t value);
    // The fax-out values the printer reports: into the fax object.
    void reactToFax(uint32_t key, uint32_t value);
    void configurationStamp();
    IppApp &app_;
    Vector<uint32_t> *ids_;
    bool opened_ = false;
};

#endif
