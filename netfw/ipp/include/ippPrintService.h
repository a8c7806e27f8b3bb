// The IPP server's clients of the printer's own IPP web service ("/internetprintingprotocol" on
// 127.0.0.1:7628): the printer's attributes, its media-collection database, a job's UUID and
// the identify request. Each object makes one request until it is reset; all run on one task.
#ifndef IPP_PRINT_SERVICE_H
#define IPP_PRINT_SERVICE_H

#include <stdint.h>

#include "printerWebServicesClient.h"

extern const char cIppWsEndPoint[];

// A request that an IPP answer waits on, made on the IPP task once it serves, holds the task
// at most this long: it ends when the service has sent nothing for these seconds (10).
extern uint32_t ippWsAnswerStallSeconds;
// Bounds such a request: that stall, and no start wait for the service.
void ippWsForAnswer(PrinterWebServicesClient &client);

// The attributes: the whole service, or one part of it (setWsResource).
class PrintServiceIpp : public PrinterWebServicesClient {
public:
    PrintServiceIpp();
    explicit PrintServiceIpp(unsigned int parserMode);
    ~PrintServiceIpp() override;
    void wsStartElement(const char *name, const char **attributes) override;
    void wsEndElement(const char *name) override;
    void wsCharData(const char *text, int length) override;
    void wsComment(const char *) override {}
    void wsProcessInstr(const char *, const char *) override {}
    void processRequest() override;
    // The wanted elements, registered once (the first request does it).
    void registerElements();
    wsNode *getElement(const char *path, char separator) override;
    void reset() override;

    // 0 takes the part; a different part asks for the whole service (1); 1 stays.
    void setWsResource(unsigned int part);
    unsigned int wsResource() const { return resource_; }
    // The resource URI: the service's followed by the selector's suffix.
    void updateResourceUri();
    const char *resourceUri() const { return pResUri; }
    // The caller registered its own elements: the next request keeps them.
    void setElementsRegistered(bool on) { elementsRegistered_ = on; }
    // Requests go to the selected part, not the whole service.
    void setNarrowResource(bool on) { narrow_ = on; }
    bool requestMade() const { return processed != 0; }

private:
    bool elementsRegistered_ = false;
    unsigned int resource_ = 0;
    bool narrow_ = false;
};

// One media collection of the database: its input ids, media size ids and media type ids.
struct ippMediaCollection {
    wsNode *inputIds;
    wsNode *sizeIds;
    wsNode *typeIds;
};

class MediaColDatabase : public PrinterWebServicesClient {
public:
    static constexpr int cMaxCollections = 500;
    MediaColDatabase();
    ~MediaColDatabase() override;
    void wsStartElement(const char *name, const char **attributes) override;
    void wsEndElement(const char *name) override;
    void wsCharData(const char *text, int length) override;
    void wsComment(const char *) override {}
    void wsProcessInstr(const char *, const char *) override {}
    void processRequest() override;
    // The wanted elements, registered once (the first request does it).
    void registerElements();
    void getDataBase();
    int collectionCount() const { return count_; }
    const ippMediaCollection &collection(int k) const { return collections_[k]; }

private:
    bool elementsRegistered_ = false;
    ippMediaCollection *collections_ = nullptr;
    int count_ = 0, capacity_ = 0;
};

class PrintServiceIppJobUuid : public PrinterWebServicesClient {
public:
    PrintServiceIppJobUuid();
    ~PrintServiceIppJobUuid() override;
    void wsStartElement(const char *name, const char **attributes) override;
    void wsEndElement(const char *name) override;
    void wsCharData(const char *text, int length) override;
    void wsComment(const char *) override {}
    void wsProcessInstr(const char *, const char *) override {}
    int getWsTicket() override;
    void processRequest() override;
    // The wanted elements, registered once (the first request does it).
    void registerElements();
    wsNode *getElement(const char *path, char separator) override;
    uint32_t ordinal = 0; // the job's number at the printer

private:
    bool elementsRegistered_ = false;
};

class PrintServiceIppIdentifyPrinter : public PrinterWebServicesClient {
public:
    static constexpr int cActionSize = 256, cMessageSize = 1024;
    PrintServiceIppIdentifyPrinter();
    ~PrintServiceIppIdentifyPrinter() override;
    void wsStartElement(const char *name, const char **attributes) override;
    void wsEndElement(const char *name) override;
    void wsCharData(const char *text, int length) override;
    void wsComment(const char *) override {}
    void wsProcessInstr(const char *, const char *) override {}
    int getWsTicket() override;
    void processRequest() override;
    // The wanted elements, registered once (the first request does it).
    void registerElements();
    wsNode *getElement(const char *path, char separator) override;
    // Puts the actions and the message to the printer (texts cut to 255 and 1023 characters).
    void putIdentifyAction(const char *actions, const char *message);

private:
    bool elementsRegistered_ = false;
    char action_[cActionSize] = {};
    char message_[cMessageSize] = {};
    int mode_ = 0; // 1 put, 2 get
};

// The printer's UI context id, the proof a priority client gives (its cookie).
class PrintServiceIppContextId : public PrinterWebServicesClient {
public:
    PrintServiceIppContextId();
    ~PrintServiceIppContextId() override;
    void wsStartElement(const char *name, const char **attributes) override;
    void wsEndElement(const char *name) override;
    void wsCharData(const char *text, int length) override;
    void wsComment(const char *) override {}
    void wsProcessInstr(const char *, const char *) override {}
    void processRequest() override;
    wsNode *getElement(const char *path, char separator) override;

private:
    bool elementsRegistered_ = false;
};

// The printer's priority mode: asked (get) or set (put "true" or "false").
class PrintServiceIppPriorityMode : public PrinterWebServicesClient {
public:
    PrintServiceIppPriorityMode();
    ~PrintServiceIppPriorityMode() override;
    void wsStartElement(const char *name, const char **attributes) override;
    void wsEndElement(const char *name) override;
    void wsCharData(const char *text, int length) override;
    void wsComment(const char *) override {}
    void wsProcessInstr(const char *, const char *) override {}
    int getWsTicket() override;
    void processRequest() override;
    wsNode *getElement(const char *path, char separator) override;
    // 0 with *status 1 ("true") or 0 (anything else); -1 when no value came (status unchanged).
    int getPriorityModeStatus(int *status);
    // Puts the value ("true" or "false", cut to 15 characters).
    void putPriorityMode(const char *value);

private:
    bool elementsRegistered_ = false;
    char value_[16] = {};
    int mode_ = 2; // 1 put, 2 get
};

// The printer's fax-out web service ("/IPPFaxOut"): one Get of its resource.
class FaxServiceIpp : public PrinterWebServicesClient {
public:
    FaxServiceIpp();
    ~FaxServiceIpp() override;
    void wsStartElement(const char *name, const char **attributes) override;
    void wsEndElement(const char *name) override;
    void wsCharData(const char *text, int length) override;
    void wsComment(const char *) override {}
    void wsProcessInstr(const char *, const char *) override {}
    void processRequest() override;
    wsNode *getElement(const char *path, char separator) override;

private:
    bool elementsRegistered_ = false;
};

#endif
