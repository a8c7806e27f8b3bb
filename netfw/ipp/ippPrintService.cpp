// The clients of the printer's own IPP web service (ippPrintService.h).
#include "ippPrintService.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lmLib.h"

const char cIppWsEndPoint[] = "http://127.0.0.1:7628/internetprintingprotocol";

uint32_t ippWsAnswerStallSeconds = 10;

void ippWsForAnswer(PrinterWebServicesClient &client)
{
    client.stallSeconds = ippWsAnswerStallSeconds;
    client.waitForStart = false;
}

namespace {

constexpr LmSource kLog = {LM_MODULE_IPP, LM_LOCATION_IPP, __FILE__, 0};
constexpr int cTicketSize = 2048;

const char cServiceUri[] = "urn:qv:imaging:con:service:internetprintingprotocol:InternetPrintingProtocolService";
const char cCollectionsUri[] =
    "urn:qv:imaging:con:service:internetprintingprotocol:InternetPrintingProtocolService:MediaCollections";
const char cJobUuidUri[] = "urn:qv:imaging:con:service:internetprintingprotocol:JobUUID";
const char cIdentifyUri[] =
    "urn:qv:imaging:con:service:internetprintingprotocol:InternetPrintingProtocolService:PrinterIdentifier";
const char cSchemaPath[] = "/schemas/qvimaging/con/service/internetprintingprotocol/2011/05/16";

const char cEnvelope[] =
    "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\">";
const char cWsman[] = "http://schemas.dmtf.org/wbem/wsman/1/wsman.xsd";
const char cSchemaNs[] =
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"";
const char cAnonymous[] = "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous";
// The JobUUID request names this destination in its header; the post goes to the loopback.
const char cJobUuidTo[] = "http://192.168.1.1:57627/internetprintingprotocol";

// The whole service's elements, in registration order; single names have no '^'.
const char *const cServiceElements[] = {
    "ipp:MakeAndModel",
    "ipp:DeviceId",
    "ipp:DeviceLocation",
    "ipp:UUID",
    "ipp:MediaSizesSupported^ipp:MediaSizeSettings^ipp:MediaSize",
    "ipp:MediaSizesSupported^ipp:MediaSizeSettings^ipp:NormalMarginTop",
    "ipp:MediaSizesSupported^ipp:MediaSizeSettings^ipp:NormalMarginBottom",
    "ipp:MediaSizesSupported^ipp:MediaSizeSettings^ipp:NormalMarginLeft",
    "ipp:MediaSizesSupported^ipp:MediaSizeSettings^ipp:NormalMarginRight",
    "ipp:MediaSizesSupported^ipp:MediaSizeSettings^ipp:MediaFeedOrientation",
    "ipp:MediaSizesSupported^ipp:MediaSizeSettings^ipp:MediaFeedDirection",
    "ipp:MediaSizesSupported^ipp:MediaSizeSettings^ipp:XDimension",
    "ipp:MediaSizesSupported^ipp:MediaSizeSettings^ipp:YDimension",
    "ipp:IsColorSupported",
    "ipp:ServiceDefaultsInternal^ipp:ResolutionsSupportedData^ipp:ResolutionType",
    "ipp:ServiceDefaultsInternal^ipp:PrintQualitySupportedData^dd:PrintQuality",
    "ipp:PagesPerMinute",
    "ipp:PagesPerMinuteDuplex",
    "ipp:ServiceDefaultsInternal^ipp:FinishingsSupported^ipp:FinishingAttribute",
    "ipp:ServiceDefaultsInternal^ipp:FinishingsSupported^ipp:HolePunchingModel",
    "ipp:ServiceDefaultsInternal^ipp:MediaSourceSupported^dd:MediaInputID",
    "ipp:ServiceDefaultsInternal^ipp:OutputBinSupported^ipp:OutputBinName",
    "ipp:ServiceDefaultsInternal^ipp:DocumentFormatSupported^dd:DocumentFormat",
    "ipp:ServiceDefaultsInternal^ipp:MediaTypeSupported^dd:MediaTypeID",
    "ipp:ServiceDefaultsInternal^ipp:OutputModesSupportedByProduct^ipp:OutputModeSupported",
    "ipp:ServiceDefaultsInternal^ipp:TraysWithSettings^ipp:TraySettings^dd:InputBin",
    "ipp:ServiceDefaultsInternal^ipp:TraysWithSettings^ipp:TraySettings^dd:MediaType",
    "ipp:ServiceDefaultsInternal^ipp:TraysWithSettings^ipp:TraySettings^dd:MediaSizeName",
    "ipp:ServiceDefaultsInternal^ipp:TraysWithSettings^ipp:TraySettings^MediaLevel",
    "ipp:ServiceDefaultsInternal^ipp:TraysWithSettings^ipp:TraySettings^InputTrayNumber",
    "ipp:URFSupported",
    "ipp:PrinterState",
    "ipp:PrinterStatesSupported^ipp:PrinterStateName",
    "ipp:ServiceDefaultsInternal^ipp:PrintScalingSupported^ipp:PrintScale",
    "ipp:ServiceDefaultsInternal^ipp:PDFVersionSupported^ipp:PDFVersion",
    "ipp:ServiceDefaultsInternal^ipp:PrinterFirmwareData^ipp:PrinterFirmwareName",
    "ipp:ServiceDefaultsInternal^ipp:PrinterFirmwareData^ipp:PrinterFirmwareVersion",
    "ipp:ServiceDefaultsInternal^ipp:PrinterFirmwareData^ipp:PrinterFirmwareStringVersion",
    "ipp:Supplies^ipp:Supply^ipp:MarkerColor",
    "ipp:Supplies^ipp:Supply^ipp:MarkerHighLevel",
    "ipp:Supplies^ipp:Supply^ipp:MarkerLevel",
    "ipp:Supplies^ipp:Supply^ipp:MarkerLowLevel",
    "ipp:Supplies^ipp:Supply^ipp:MarkerType",
    "ipp:Supplies^ipp:Supply^ipp:MarkerName",
    "ipp:ServiceDefaultsInternal^ipp:PrinterInputTrays^ipp:PrinterInputTray^ipp:TrayType",
    "ipp:ServiceDefaultsInternal^ipp:PrinterInputTrays^ipp:PrinterInputTray^ipp:TrayDimUnit",
    "ipp:ServiceDefaultsInternal^ipp:PrinterInputTrays^ipp:PrinterInputTray^ipp:"
    "TrayMediaDimensionFeedDirectionDeclared",
    "ipp:ServiceDefaultsInternal^ipp:PrinterInputTrays^ipp:PrinterInputTray^ipp:"
    "TrayMediaDimensionXFeedDirectionDeclared",
    "ipp:ServiceDefaultsInternal^ipp:PrinterInputTrays^ipp:PrinterInputTray^ipp:TrayCapacity",
    "ipp:ServiceDefaultsInternal^ipp:PrinterInputTrays^ipp:PrinterInputTray^ipp:TrayLevel",
    "ipp:ServiceDefaultsInternal^ipp:PrinterInputTrays^ipp:PrinterInputTray^ipp:TrayStatus",
    "ipp:ServiceDefaultsInternal^ipp:PrinterInputTrays^ipp:PrinterInputTray^ipp:TrayName",
    "ipp:ServiceDefaultsInternal^ipp:PrinterInputTrays^ipp:PrinterInputTray^ipp:TrayCapacityUnit",
    "ipp:ServiceDefaultsInternal^ipp:PrinterOutputTrays^ipp:PrinterOutputTray^ipp:OutputTrayType",
    "ipp:ServiceDefaultsInternal^ipp:PrinterOutputTrays^ipp:PrinterOutputTray^ipp:OutputTrayMaxCapacity",
    "ipp:ServiceDefaultsInternal^ipp:PrinterOutputTrays^ipp:PrinterOutputTray^ipp:OutputTrayRemainingCapacity",
    "ipp:ServiceDefaultsInternal^ipp:PrinterOutputTrays^ipp:PrinterOutputTray^ipp:SubunitStates",
    "ipp:ServiceDefaultsInternal^ipp:PrinterOutputTrays^ipp:PrinterOutputTray^ipp:OutputTrayName",
    "ipp:ServiceDefaultsInternal^ipp:PrinterOutputTrays^ipp:PrinterOutputTray^ipp:OutputTrayStackingOrder",
    "ipp:ServiceDefaultsInternal^ipp:PrinterOutputTrays^ipp:PrinterOutputTray^ipp:OutputTrayPageDeliveryOrientation",
    "ipp:MediaSourceProperties^ipp:MediaSources^ipp:MediaInputID",
    "ipp:MediaSourceProperties^ipp:MediaSources^ipp:MediaSize",
    "ipp:MediaSourceProperties^ipp:MediaSources^ipp:MediaSourceFeedOrientation",
    "ipp:MediaSourceProperties^ipp:MediaSources^ipp:MediaSourceFeedDirection",
    "ipp:MediaSourceProperties^ipp:MediaSources^ipp:MediaXFeedDim",
    "ipp:MediaSourceProperties^ipp:MediaSources^ipp:MediaYFeedDim",
    "ipp:MediaSourceProperties^ipp:MediaSources^ipp:MediaUnits",
    "ipp:MediaSourceProperties^ipp:MediaSources^dd:MediaType",
    "ipp:MediaSourceProperties^ipp:MediaSources^ipp:MediaType",
    "ipp:MediaSourceProperties^ipp:MediaSources^ipp:MediaLevel",
    "ipp:OrientationRequestedDefault",
    "ipp:FinishingsDefault^ipp:FinishingAttribute",
    "ipp:PrintQualityDefault",
    "ipp:PrintResolutionDefault",
    "ipp:DocumentFormatDefault",
    "ipp:OutputBinDefault",
    "ipp:DefaultJobInternal^ipp:MediaType",
    "ipp:SidesDefault",
    "ipp:ImageEdgeBinding",
    "dd:DefaultPrintCopies",
    "ipp:DefaultJobInternal^ipp:MediaSize",
    "ipp:PrintScaling",
    "ipp:IPPVersion",
};

const char *suffixOf(unsigned int selector)
{
    static const char *const cSuffixes[] = {":SystemConfigurationInternal",
                                            ":ServiceDefaultsInternal",
                                            ":DefaultJobInternal",
                                            ":MediaSizes",
                                            ":MediaSources",
                                            ":MediaTypes",
                                            ":Supplies",
                                            ":PrinterState",
                                            ":IPPVersion",
                                            ":PrinterStatesSupported",
                                            ":GetAttributes"};
    for (int k = 0; k < 11; k++)
        if (selector == (2u << k))
            return cSuffixes[k];
    return "";
}

void copyBounded(char *to, size_t size, const char *text)
{
    size_t n = text != nullptr ? strnlen(text, size - 1) : 0;
    if (n > 0)
        memcpy(to, text, n);
    to[n] = 0;
}

} // namespace

/* ---- PrintServiceIpp */

PrintServiceIpp::PrintServiceIpp() : PrintServiceIpp(2) {}

PrintServiceIpp::PrintServiceIpp(unsigned int parserMode)
    : PrinterWebServicesClient(cIppWsEndPoint, cServiceUri, parserMode, cTicketSize)
{}

PrintServiceIpp::~PrintServiceIpp() = default;

void PrintServiceIpp::wsStartElement(const char *name, const char **attributes)
{
    PrinterWebServicesClient::wsStartElement(name, attributes);
}
void PrintServiceIpp::wsEndElement(const char *name) { PrinterWebServicesClient::wsEndElement(name); }
void PrintServiceIpp::wsCharData(const char *text, int length) { PrinterWebServicesClient::wsCharData(text, length); }

void PrintServiceIpp::setWsResource(unsigned int part)
{
    if (resource_ == 1)
        return;
    if (resource_ == 0)
        resource_ = part;
    else if (resource_ != part)
        resource_ = 1;
}

void PrintServiceIpp::updateResourceUri() { snprintf(pResUri, 256, "%s%s", cServiceUri, suffixOf(resource_)); }

void PrintServiceIpp::registerElements()
{
    if (elementsRegistered_)
        return;
    for (const char *path : cServiceElements)
        parseElement(path, strchr(path, '^') != nullptr ? 1 : 0, '^');
    elementsRegistered_ = true;
}

void PrintServiceIpp::processRequest()
{
    if (processed)
        return;
    registerElements();
    PrinterWebServicesClient::processRequest();
}

wsNode *PrintServiceIpp::getElement(const char *path, char separator)
{
    if (!processed) {
        if (narrow_)
            updateResourceUri();
        processRequest();
    }
    return PrinterWebServicesClient::getElement(path, separator);
}

void PrintServiceIpp::reset()
{
    resource_ = 0;
    PrinterWebServicesClient::reset();
}

/* ---- MediaColDatabase */

MediaColDatabase::MediaColDatabase() : PrinterWebServicesClient(cIppWsEndPoint, cCollectionsUri, 2, cTicketSize)
{
    collections_ = (ippMediaCollection *)calloc(6, sizeof(ippMediaCollection));
    capacity_ = collections_ != nullptr ? 6 : 0;
}

MediaColDatabase::~MediaColDatabase()
{
    for (int k = count_ - 1; k >= 0; k--) {
        deleteElemValue(collections_[k].inputIds);
        deleteElemValue(collections_[k].sizeIds);
        deleteElemValue(collections_[k].typeIds);
    }
    free(collections_);
}

void MediaColDatabase::wsStartElement(const char *name, const char **attributes)
{
    PrinterWebServicesClient::wsStartElement(name, attributes);
}
void MediaColDatabase::wsCharData(const char *text, int length) { PrinterWebServicesClient::wsCharData(text, length); }

void MediaColDatabase::wsEndElement(const char *name)
{
    PrinterWebServicesClient::wsEndElement(name);
    if (strcmp(name, "ipp:MediaCollection") != 0)
        return;
    ippMediaCollection c;
    c.inputIds = getElementAndReset("ipp:MediaInputID", '^');
    c.sizeIds = getElementAndReset("ipp:MediaCollection^ipp:MediaCollectionSizes^dd:MediaSizeID", '^');
    c.typeIds = getElementAndReset("ipp:MediaCollection^ipp:MediaTypeSupported^dd:MediaTypeID", '^');
    if (count_ >= cMaxCollections) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Reached max vector limit size = %d", count_);
        deleteElemValue(c.inputIds);
        deleteElemValue(c.sizeIds);
        deleteElemValue(c.typeIds);
        return;
    }
    if (count_ == capacity_) {
        void *grown = realloc(collections_, sizeof(ippMediaCollection) * (size_t)(capacity_ + 5));
        if (grown == nullptr) {
            deleteElemValue(c.inputIds);
            deleteElemValue(c.sizeIds);
            deleteElemValue(c.typeIds);
            return;
        }
        collections_ = (ippMediaCollection *)grown;
        capacity_ += 5;
    }
    collections_[count_++] = c;
}

void MediaColDatabase::registerElements()
{
    if (elementsRegistered_)
        return;
    parseElement("ipp:MediaInputID", 0, '^');
    parseElement("ipp:MediaCollection^ipp:MediaCollectionSizes^dd:MediaSizeID", 1, '^');
    parseElement("ipp:MediaCollection^ipp:MediaTypeSupported^dd:MediaTypeID", 1, '^');
    elementsRegistered_ = true;
}

void MediaColDatabase::processRequest()
{
    registerElements();
    PrinterWebServicesClient::processRequest();
}

void MediaColDatabase::getDataBase()
{
    if (!processed)
        processRequest();
}

/* ---- PrintServiceIppJobUuid */

PrintServiceIppJobUuid::PrintServiceIppJobUuid() : PrinterWebServicesClient(cIppWsEndPoint, cJobUuidUri, 1, cTicketSize)
{
    ippWsForAnswer(*this);
}
PrintServiceIppJobUuid::~PrintServiceIppJobUuid() = default;

void PrintServiceIppJobUuid::wsStartElement(const char *name, const char **attributes)
{
    PrinterWebServicesClient::wsStartElement(name, attributes);
}
void PrintServiceIppJobUuid::wsEndElement(const char *name) { PrinterWebServicesClient::wsEndElement(name); }
void PrintServiceIppJobUuid::wsCharData(const char *text, int length)
{
    PrinterWebServicesClient::wsCharData(text, length);
}

int PrintServiceIppJobUuid::getWsTicket()
{
    char number[16];
    snprintf(number, sizeof number, "%u", ordinal);
    ticketClear();
    ticketAppend(cEnvelope);
    ticketAppend(
        "\t<s:Header>\t<a:Action s:mustUnderstand=\"1\">http://schemas.xmlsoap.org/ws/2004/09/transfer/Get"
        "</a:Action>\t<h:Locale xml:lang=\"en-US\" a:mustUnderstand=\"false\" xmlns:h=\"");
    ticketAppend(cWsman);
    ticketAppend("\" xmlns=\"");
    ticketAppend(cWsman);
    ticketAppend("\" xmlns:a=\"http://www.w3.org/2003/05/soap-envelope\" ");
    ticketAppend(cSchemaNs);
    ticketAppend("/>\t<h:ResourceURI xmlns:h=\"");
    ticketAppend(cWsman);
    ticketAppend("\" xmlns=\"");
    ticketAppend(cWsman);
    ticketAppend("\">");
    ticketAppend(cJobUuidUri);
    ticketAppend("</h:ResourceURI>\t<h:SelectorSet xmlns:h=\"");
    ticketAppend(cWsman);
    ticketAppend("\"><h:Selector Name=\"ORDINAL\">");
    ticketAppend(number);
    ticketAppend(
        "</h:Selector></h:SelectorSet>\t<a:MessageID>urn:uuid:434d535b-1dfe-4b93-a706-ddb0c25d0a52"
        "</a:MessageID>\t<a:ReplyTo><a:Address>");
    ticketAppend(cAnonymous);
    ticketAppend("</a:Address></a:ReplyTo>\t<a:To s:mustUnderstand=\"1\">");
    ticketAppend(cJobUuidTo);
    ticketAppend("</a:To>\t</s:Header>\t<s:Body ");
    ticketAppend(cSchemaNs);
    ticketAppend("></s:Body>\t</s:Envelope>");
    return ticketFits ? 0 : -1;
}

void PrintServiceIppJobUuid::registerElements()
{
    if (!elementsRegistered_)
        parseElement("ipp:JobUUID", 0, '^');
    elementsRegistered_ = true;
}

void PrintServiceIppJobUuid::processRequest()
{
    registerElements();
    PrinterWebServicesClient::processRequest();
}

wsNode *PrintServiceIppJobUuid::getElement(const char *path, char separator)
{
    if (!processed)
        processRequest();
    return PrinterWebServicesClient::getElement(path, separator);
}

/* ---- PrintServiceIppIdentifyPrinter */

PrintServiceIppIdentifyPrinter::PrintServiceIppIdentifyPrinter()
    : PrinterWebServicesClient(cIppWsEndPoint, cIdentifyUri, 1, cTicketSize + cActionSize + cMessageSize * 5)
{}
PrintServiceIppIdentifyPrinter::~PrintServiceIppIdentifyPrinter() = default;

void PrintServiceIppIdentifyPrinter::wsStartElement(const char *name, const char **attributes)
{
    PrinterWebServicesClient::wsStartElement(name, attributes);
}
void PrintServiceIppIdentifyPrinter::wsEndElement(const char *name) { PrinterWebServicesClient::wsEndElement(name); }
void PrintServiceIppIdentifyPrinter::wsCharData(const char *text, int length)
{
    PrinterWebServicesClient::wsCharData(text, length);
}

int PrintServiceIppIdentifyPrinter::getWsTicket()
{
    if (mode_ == 2)
        return PrinterWebServicesClient::getWsTicket();
    char ns[160];
    snprintf(ns, sizeof ns, " xmlns:ipp=\"%s%s\"", WS_VENDOR_NS_BASE, cSchemaPath);
    ticketClear();
    ticketAppend(cEnvelope);
    ticketAppend(
        "<s:Header><a:Action s:mustUnderstand=\"1\">http://schemas.xmlsoap.org/ws/2004/09/transfer/Put"
        "</a:Action><h:ResourceURI xmlns:h=\"");
    ticketAppend(cWsman);
    ticketAppend("\">");
    ticketAppendEscaped(pResUri);
    ticketAppend(
        "</h:ResourceURI><a:MessageID>urn:uuid:063ba004-bc15-49ac-a8f2-314909671564</a:MessageID>"
        "<a:ReplyTo><a:Address>");
    ticketAppend(cAnonymous);
    ticketAppend("</a:Address></a:ReplyTo><a:To s:mustUnderstand=\"1\">");
    ticketAppendEscaped(pSvcEndPoint);
    ticketAppend("</a:To></s:Header><s:Body><ipp:PrinterIdentifier");
    ticketAppend(ns);
    ticketAppend("><ipp:PrinterIdentifyCurrentAction");
    ticketAppend(ns);
    ticketAppend(">");
    ticketAppendEscaped(action_);
    ticketAppend("</ipp:PrinterIdentifyCurrentAction><ipp:PrinterIdentifyMessage");
    ticketAppend(ns);
    ticketAppend(">");
    ticketAppendEscaped(message_);
    ticketAppend("</ipp:PrinterIdentifyMessage></ipp:PrinterIdentifier></s:Body></s:Envelope>");
    return ticketFits ? 0 : -1;
}

void PrintServiceIppIdentifyPrinter::registerElements()
{
    if (elementsRegistered_)
        return;
    parseElement("ipp:PrinterIdentifyActionsDefault", 0, '^');
    parseElement("ipp:PrinterIdentifyActionsSupported^ipp:PrinterIdentifyAction", 1, '^');
    elementsRegistered_ = true;
}

void PrintServiceIppIdentifyPrinter::processRequest()
{
    registerElements();
    PrinterWebServicesClient::processRequest();
}

wsNode *PrintServiceIppIdentifyPrinter::getElement(const char *path, char separator)
{
    mode_ = 2;
    if (!processed)
        processRequest();
    return PrinterWebServicesClient::getElement(path, separator);
}

void PrintServiceIppIdentifyPrinter::putIdentifyAction(const char *actions, const char *message)
{
    copyBounded(action_, sizeof action_, actions);
    copyBounded(message_, sizeof message_, message);
    mode_ = 1;
    processRequest();
}

/* ---- PrintServiceIppContextId */

namespace {
const char cContextIdUri[] = "urn:qv:imaging:con:service:internetprintingprotocol:UIContextId";
const char cPriorityModeUri[] = "urn:qv:imaging:con:service:internetprintingprotocol:PriorityMode";
} // namespace

PrintServiceIppContextId::PrintServiceIppContextId()
    : PrinterWebServicesClient(cIppWsEndPoint, cContextIdUri, 1, cTicketSize)
{
    ippWsForAnswer(*this);
}
PrintServiceIppContextId::~PrintServiceIppContextId() = default;

void PrintServiceIppContextId::wsStartElement(const char *name, const char **attributes)
{
    PrinterWebServicesClient::wsStartElement(name, attributes);
}
void PrintServiceIppContextId::wsEndElement(const char *name) { PrinterWebServicesClient::wsEndElement(name); }
void PrintServiceIppContextId::wsCharData(const char *text, int length)
{
    PrinterWebServicesClient::wsCharData(text, length);
}

void PrintServiceIppContextId::processRequest()
{
    if (processed)
        return;
    if (!elementsRegistered_)
        parseElement("ipp:UIContextId", 0, '^');
    elementsRegistered_ = true;
    PrinterWebServicesClient::processRequest();
}

wsNode *PrintServiceIppContextId::getElement(const char *path, char separator)
{
    if (!processed)
        processRequest();
    return PrinterWebServicesClient::getElement(path, separator);
}

/* ---- PrintServiceIppPriorityMode */

PrintServiceIppPriorityMode::PrintServiceIppPriorityMode()
    : PrinterWebServicesClient(cIppWsEndPoint, cPriorityModeUri, 1, cTicketSize)
{
    ippWsForAnswer(*this);
}
PrintServiceIppPriorityMode::~PrintServiceIppPriorityMode() = default;

void PrintServiceIppPriorityMode::wsStartElement(const char *name, const char **attributes)
{
    PrinterWebServicesClient::wsStartElement(name, attributes);
}
void PrintServiceIppPriorityMode::wsEndElement(const char *name) { PrinterWebServicesClient::wsEndElement(name); }
void PrintServiceIppPriorityMode::wsCharData(const char *text, int length)
{
    PrinterWebServicesClient::wsCharData(text, length);
}

int PrintServiceIppPriorityMode::getWsTicket()
{
    if (mode_ == 2)
        return PrinterWebServicesClient::getWsTicket();
    char ns[160];
    snprintf(ns, sizeof ns, " xmlns:ipp=\"%s%s\"", WS_VENDOR_NS_BASE, cSchemaPath);
    ticketOpenEnvelope();
    ticketAppend("http://schemas.xmlsoap.org/ws/2004/09/transfer/Put</a:Action><h:ResourceURI xmlns:h=\"");
    ticketAppend(cWsman);
    ticketAppend("\" xmlns=\"");
    ticketAppend(cWsman);
    ticketAppend("\" ");
    ticketAppend(cSchemaNs);
    ticketAppend(">");
    ticketAppendEscaped(pResUri);
    ticketAppend("</h:ResourceURI>");
    ticketCloseHeader("urn:uuid:063ba004-bc15-49ac-a8f2-314909671564", pSvcEndPoint);
    ticketAppend("<s:Body><ipp:PriorityMode");
    ticketAppend(ns);
    ticketAppend(">");
    ticketAppendEscaped(value_);
    ticketAppend("</ipp:PriorityMode></s:Body></s:Envelope>");
    return ticketFits ? 0 : -1;
}

void PrintServiceIppPriorityMode::processRequest()
{
    if (processed)
        return;
    if (!elementsRegistered_)
        parseElement("ipp:PriorityMode", 0, '^');
    elementsRegistered_ = true;
    PrinterWebServicesClient::processRequest();
}

wsNode *PrintServiceIppPriorityMode::getElement(const char *path, char separator)
{
    if (!processed)
        processRequest();
    return PrinterWebServicesClient::getElement(path, separator);
}

int PrintServiceIppPriorityMode::getPriorityModeStatus(int *status)
{
    mode_ = 2;
    const wsNode *n = getElement("ipp:PriorityMode", '^');
    if (n == nullptr || n->value == nullptr)
        return -1;
    *status = strcmp(n->value, "true") == 0 ? 1 : 0;
    return 0;
}

void PrintServiceIppPriorityMode::putPriorityMode(const char *value)
{
    copyBounded(value_, sizeof value_, value);
    mode_ = 1;
    processRequest();
}

/* ---- FaxServiceIpp */

namespace {
const char cFaxEndPoint[] = "http://127.0.0.1:7628/IPPFaxOut";
const char cFaxServiceUri[] = "urn:qv:imaging:con:service:ippfaxout:IPPFaxOutService";
const char *const cFaxSingles[] = {
    "ippfaxout:IPPFaxSupported",
    "ippfaxout:URFSupported",
    "ippfaxout:PrinterFaxModemInfo",
    "ippfaxout:PrinterFaxModemName",
    "ippfaxout:ColorSupported",
    "ippfaxout:OrientationRequestedSupported",
    "ippfaxout:MultipleDestinationUrisSupported",
};
const char *const cFaxMediaPaths[] = {
    "ippfaxout:MediaSizesSupported^ippfaxout:MediaSizeSettings^ippfaxout:MediaSize",
    "ippfaxout:MediaSizesSupported^ippfaxout:MediaSizeSettings^ippfaxout:NormalMarginTop",
    "ippfaxout:MediaSizesSupported^ippfaxout:MediaSizeSettings^ippfaxout:NormalMarginBottom",
    "ippfaxout:MediaSizesSupported^ippfaxout:MediaSizeSettings^ippfaxout:NormalMarginLeft",
    "ippfaxout:MediaSizesSupported^ippfaxout:MediaSizeSettings^ippfaxout:NormalMarginRight",
    "ippfaxout:MediaSizesSupported^ippfaxout:MediaSizeSettings^ippfaxout:MediaFeedOrientation",
    "ippfaxout:MediaSizesSupported^ippfaxout:MediaSizeSettings^ippfaxout:MediaFeedDirection",
    "ippfaxout:MediaSizesSupported^ippfaxout:MediaSizeSettings^ippfaxout:XDimension",
    "ippfaxout:MediaSizesSupported^ippfaxout:MediaSizeSettings^ippfaxout:YDimension",
};
} // namespace

FaxServiceIpp::FaxServiceIpp() : PrinterWebServicesClient(cFaxEndPoint, cFaxServiceUri, 2, cTicketSize) {}
FaxServiceIpp::~FaxServiceIpp() = default;

void FaxServiceIpp::wsStartElement(const char *name, const char **attributes)
{
    PrinterWebServicesClient::wsStartElement(name, attributes);
}
void FaxServiceIpp::wsEndElement(const char *name) { PrinterWebServicesClient::wsEndElement(name); }
void FaxServiceIpp::wsCharData(const char *text, int length) { PrinterWebServicesClient::wsCharData(text, length); }

void FaxServiceIpp::processRequest()
{
    if (processed)
        return;
    if (!elementsRegistered_) {
        for (const char *e : cFaxSingles)
            parseElement(e, 0, '^');
        for (const char *e : cFaxMediaPaths)
            parseElement(e, 1, '^');
    }
    elementsRegistered_ = true;
    PrinterWebServicesClient::processRequest();
}

wsNode *FaxServiceIpp::getElement(const char *path, char separator)
{
    if (!processed)
        processRequest();
    return PrinterWebServicesClient::getElement(path, separator);
}
