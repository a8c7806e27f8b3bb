// Inside the TCP/IP configuration manager: the parameter model, the rules the transaction
// manager calls, and what the manager task and the rules share.
#ifndef TCP_MGR_INTERNAL_H
#define TCP_MGR_INTERNAL_H

#include <stdint.h>

#include "lmLib.h"
#include "netcfgLib.h"
#include "tmLib.h"

// ---------------------------------------------------------------- parameter model

enum eTcpDataTypes : uint32_t {
    eTcpUint32 = 1,
    eTcpInt32 = 2,
    eTcpUint16 = 3,
    eTcpInt16 = 4,
    eTcpString = 5,
    eTcpUint8 = 6,
    eTcpIpAddr = 7,
    eTcpPort = 8,
    eTcpFlag = 9,
    eTcpStruct = 10,
    eTcpByteText = 11
};

// The portability type a kind is registered with (qvDatatype_t).
uint32_t TcpMgrMirlMapDataType(eTcpDataTypes kind);

// One descriptor of the parameter table. Scalar kinds keep their initial value in the
// descriptor; texts and structures point at constant data.
class TcpMgrMetaParam {
public:
    // Scalar kinds (1 to 4, 6 to 9); the signed kinds take their values as 32-bit patterns.
    constexpr TcpMgrMetaParam(uint32_t k, eTcpDataTypes kind, uint32_t initial, uint32_t lo, uint32_t hi, uint32_t n)
        : key(k),
          initText(nullptr),
          scalar(initial),
          maxLength(scalarLength(kind)),
          min(lo),
          max(hi),
          numObjs(n),
          length(scalarLength(kind)),
          dataType(kind)
    {}
    // Text (kind 5): the initial text (null: empty) and the maximum length with the terminator.
    constexpr TcpMgrMetaParam(uint32_t k, const char *initial, uint32_t maximum, uint32_t n)
        : key(k),
          initText(initial == nullptr ? "" : initial),
          scalar(0),
          maxLength(maximum),
          min(0),
          max(0),
          numObjs(n),
          length(textLength(initial)),
          dataType(eTcpString)
    {}
    // Structure (kind 10) or byte text (kind 11).
    constexpr TcpMgrMetaParam(uint32_t k, const void *initial, eTcpDataTypes kind, uint32_t size, uint32_t maximum,
                              uint32_t n)
        : key(k),
          initText(initial),
          scalar(0),
          maxLength(maximum),
          min(0),
          max(0),
          numObjs(n),
          length(size),
          dataType(kind)
    {}
    virtual ~TcpMgrMetaParam() {}

    virtual uint32_t getKey() const { return key; }
    virtual eTcpDataTypes getDataType() const { return dataType; }
    virtual uint32_t getNumObjs() const { return numObjs; }
    virtual uint32_t getLength() const { return length; }
    virtual uint32_t getMaxLength() const { return maxLength; }
    // The value's kind and range, and for three texts the key's own rule; a text must be
    // terminated within its length.
    virtual bool validRange(const void *value, uint32_t valueLength) const;
    virtual bool validLength(uint32_t valueLength) const;
    virtual const void *getInitValue() const;
    virtual int isa() const { return 2; }

private:
    static constexpr uint32_t scalarLength(eTcpDataTypes kind)
    {
        return kind == eTcpUint16 || kind == eTcpInt16 ? 2 : (kind == eTcpUint8 ? 1 : 4);
    }
    static constexpr uint32_t textLength(const char *text)
    {
        uint32_t n = 0;
        if (text != nullptr)
            while (text[n] != '\0')
                n++;
        return n + 1;
    }

    uint32_t key;
    const void *initText;
    uint32_t scalar;
    uint32_t maxLength;
    uint32_t min;
    uint32_t max;
    uint32_t numObjs;
    uint32_t length;
    eTcpDataTypes dataType;
};

#define TCP_MGR_NO_INDEX 0xFFFFFFu

// The value of one instance of a parameter.
class TcpMgrParam {
public:
    TcpMgrParam(TcpMgrMetaParam *meta, uint32_t index);
    virtual ~TcpMgrParam();
    // 0, or 0x80000015 for a length the kind does not allow.
    virtual int tcpGet(void *buffer, uint32_t bufferLength);
    // 0, 0x80000015 (length) or 0x8000000b (range).
    virtual int tcpSet(const void *value, uint32_t valueLength);
    virtual const void *getValue() const { return value; }
    virtual uint32_t getIndex() const { return index; }
    virtual TcpMgrParam *operator[](uint32_t) { return this; }
    uint32_t getCurrentLength() const { return length; }
    TcpMgrMetaParam *getMeta() const { return meta; }
    bool ok() const { return value != nullptr; }
    // A composite for a count of 2 or more, else a plain parameter with index 0; null when
    // memory runs out.
    static TcpMgrParam *create(TcpMgrMetaParam *meta);

protected:
    uint32_t length;
    uint32_t index;
    TcpMgrMetaParam *meta;
    uint8_t *value;

private:
    TcpMgrParam(const TcpMgrParam &) = delete;
    TcpMgrParam &operator=(const TcpMgrParam &) = delete;
};

class TcpMgrCompositeParam : public TcpMgrParam {
public:
    explicit TcpMgrCompositeParam(TcpMgrMetaParam *meta);
    ~TcpMgrCompositeParam() override;
    int tcpGet(void *buffer, uint32_t bufferLength) override;
    int tcpSet(const void *value, uint32_t valueLength) override;
    TcpMgrParam *operator[](uint32_t i) override { return elements[i]; }
    bool complete() const { return elements.size() == meta->getNumObjs(); }

private:
    tmPtrVector<TcpMgrParam> elements;
};

typedef tmPtrVector<TcpMgrParam> TcpMgrParamVector;

class TcpMgrParams {
public:
    TcpMgrParams();
    explicit TcpMgrParams(eSessionConfigurator configurator);
    virtual ~TcpMgrParams();
    uint32_t size() const { return params.size(); }
    TcpMgrParam *operator[](uint32_t i) const { return params[i]; }
    TcpMgrParam *find(uint32_t key) const;
    eSessionConfigurator getConfigurator() const { return configurator; }

    static constexpr uint32_t numOfParams = 84;
    static uint32_t cNumPorts;
    static TcpMgrMetaParam tcpMetaParams[numOfParams];
    static const uint32_t tcpSysMgrEventInit[4];
    static const uint8_t tcpMgrPeripheralUpgradeInit[156];
    static const uint8_t clientIdInit[136];

private:
    eSessionConfigurator configurator;
    TcpMgrParamVector params;
    uint32_t numObjects;
};

extern TcpMgrParams *pTcpMgrParams;

// The descriptor of a key, or null.
TcpMgrMetaParam *tcpMgrFindMeta(uint32_t key);

extern "C" {
int TcpMgrParamInit(void);
int tcpTransMgrRegDataObjects(void);
int tcpMgrTmGetMethod(void *session, tmSessionObject_t *object);
int tcpMgrTmSetMethod(void *session, tmSessionObject_t *object);
int tcpMgrParamGet(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int tcpMgrParamSet(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index);
int tcpMgrParamsSelfTest(void);
int tcpMgrUpdateConfiguratorObject(void);
}

// ---------------------------------------------------------------- rules (inside sessions)

extern "C" {
int tcpTransMgrReg(void);
int tcpMgrTmSetBusinessRules(void *session, tmSessionObject_t *object);
int tcpMgrCommitValidate(void *session, int *error);
int tcpMgrValidateIpInterdependencies(void *session, int strict, int *error);
int tcpMgrSessionEventHandle(void *session, unsigned event, int *result);
int tcpMgrProcessPostCommitRules(void *session);
int autoConfigChangeNecessary(void *session);
int tcpMgrNeedSessionReconfig(void *session);
int changeToAuto(void *session);
int doReconfig(void *session);
int tcpMgrResetTcpParms(void *session, int keepAttributes);
int IstcpMgrHandleManualMethod(void *session, tmSessionObject_t *scratch);
int tcpMgrIpAddrChangeBusinessRules(void *session, uint32_t newAddress, uint32_t oldAddress, uint32_t *mask,
                                    uint32_t *gateway);
int testAndSetGateWay(void *session);
int testAndSetHostName(void *session);
}

// The flags a session carries through the rules (each session its own, so that a session
// admitted beside another, with bit 30, keeps apart from it).
struct TcpMgrSessionFlags {
    bool coldResetting;
    bool postCommit;
    bool addressSet;
    bool dnsListSet;
    bool dnsStoreSet;
};
// The session's flags (all clear for a session the rules have not seen).
TcpMgrSessionFlags tcpMgrSessionFlags(void *session);

// The applied address and mask (host order), written by ifConfigSetIpAddr.
extern uint32_t storedIPv4Addr;
extern uint32_t storedSM;

// Session helpers: 0 or more on success (the length read), negative on failure.
int tcpMgrSessionGetU32(void *session, uint32_t key, uint32_t *value, uint32_t index = 0);
int tcpMgrSessionGetAddr(void *session, uint32_t key, uint32_t *value);
int tcpMgrSessionGetText(void *session, uint32_t key, char *buffer, uint32_t size);
int tcpMgrSessionSetU32(void *session, uint32_t key, uint32_t value, uint32_t index = 0);
int tcpMgrSessionSetAddr(void *session, uint32_t key, uint32_t value);

// Where the manager's files report (lmcReport): the module id it registers, location
// LM_LOCATION_TCP_MGR, file tcpMgrParams.cpp.
extern LmSource tcpMgrLog;
uint32_t tcpMgrClassMask(uint32_t address);

#endif
