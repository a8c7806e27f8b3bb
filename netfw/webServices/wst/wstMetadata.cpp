// The Devices Profile metadata of the card: ThisDevice, ThisModel and the hosted print service.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "wsTransfer.h"
#include "wsText.h"
#include "wsUtil.h"

namespace {

const char kWsdp[] = "http://schemas.xmlsoap.org/ws/2006/02/devprof";
const char kWprt[] = "http://schemas.microsoft.com/windows/2006/08/wdp/print";

// The text XML-escaped into out (room for 6 characters a byte).
const char *escaped(const char *text, char *out, int limit)
{
    wsUtilStringOut(text, out, limit);
    return out;
}

bool containsEither(const char *text)
{
    return strcasestr(text, "MFP") != nullptr || strcasestr(text, "Scan") != nullptr;
}

// The text after the last ':' of one field (up to the ';' at end), cut to 4 characters.
void fieldValue(const char *field, const char *end, char *out)
{
    const char *from = field;
    for (const char *p = field; p < end; p++)
        if (*p == ':')
            from = p + 1;
    size_t n = (size_t)(end - from);
    if (n > 4)
        n = 4;
    memcpy(out, from, n);
    out[n] = '\0';
}

} // namespace

const char *wstDeviceClass(uint32_t kind, const char *deviceId)
{
    const char *id = deviceId != nullptr ? deviceId : "";
    switch (kind) {
    case 1: return containsEither(id) ? "ZRB_Mfp" : "ZRB_Sfp";
    case 5: return containsEither(id) ? "ZRB_Scanner" : "";
    case 6: return "ZRB_Mfp";
    default: return "";
    }
}

bool wstContractTexts(const char *deviceId, char *type, char *manageability, char *contract)
{
    char *out[3] = {type, manageability, contract};
    for (char *o : out)
        o[0] = '\0';
    const char *field = deviceId != nullptr ? strstr(deviceId, "MCT:") : nullptr;
    if (field == nullptr)
        return false;
    for (int i = 0; i < 3 && field != nullptr; i++) {
        const char *end = strchr(field, ';');
        fieldValue(field, end != nullptr ? end : field + strlen(field), out[i]);
        field = end != nullptr ? end + 1 : nullptr;
    }
    return true;
}

int wstFormatMetadata(const WstFacts *f, char *out, size_t size)
{
    if (f == nullptr || out == nullptr || size == 0)
        return -1;
    WsTextOut o(out, size);
    char host[33 * 6 + 7], model[128 * 6 + 7], firmware[64 * 6 + 7], serial[11 * 6 + 7], number[7 * 6 + 7],
        service[64 * 6 + 7];
    escaped(f->hostName, host, sizeof host - 7);
    escaped(f->modelName, model, sizeof model - 7);
    escaped(f->firmwareVersion, firmware, sizeof firmware - 7);
    escaped(f->serialNumber, serial, sizeof serial - 7);
    escaped(f->modelNumber, number, sizeof number - 7);
    escaped(f->serviceId, service, sizeof service - 7);
    struct in_addr in;
    in.s_addr = f->ipv4;
    char address[INET_ADDRSTRLEN] = "0.0.0.0";
    inet_ntop(AF_INET, &in, address, sizeof address);
    o.add(
        "<mex:Metadata><mex:MetadataSection Dialect=\"%s/ThisDevice\"><wsdp:ThisDevice>"
        "<wsdp:FriendlyName xml:lang=\"en\">%s (%s)</wsdp:FriendlyName>"
        "<wsdp:FirmwareVersion>%s</wsdp:FirmwareVersion><wsdp:SerialNumber>%s</wsdp:SerialNumber>",
        kWsdp, host, model, firmware, serial);
    if (f->bridged) {
        char type[5 * 6 + 7], manageability[5 * 6 + 7], contract[5 * 6 + 7];
        escaped(f->deviceType, type, sizeof type - 7);
        escaped(f->manageabilityLevel, manageability, sizeof manageability - 7);
        escaped(f->contractLevel, contract, sizeof contract - 7);
        o.add(
            "<wsdp:DeviceClass>%s</wsdp:DeviceClass><wsdp:IsColor>%d</wsdp:IsColor>"
            "<wsdp:DeviceType>%s</wsdp:DeviceType><wsdp:ManageabilityLevel>%s</wsdp:ManageabilityLevel>"
            "<wsdp:ContractLevel>%s</wsdp:ContractLevel>",
            f->deviceClass, f->isColor ? 1 : 0, type, manageability, contract);
    }
    o.add("</wsdp:ThisDevice></mex:MetadataSection>");
    o.add(
        "<mex:MetadataSection Dialect=\"%s/ThisModel\"><wsdp:ThisModel>"
        "<wsdp:Manufacturer xml:lang=\"en\">QV</wsdp:Manufacturer>"
        "<wsdp:ManufacturerUrl>%s</wsdp:ManufacturerUrl>"
        "<wsdp:ModelName xml:lang=\"en\">%s</wsdp:ModelName><wsdp:ModelNumber>%s</wsdp:ModelNumber>"
        "<wsdp:PresentationUrl>http://%s</wsdp:PresentationUrl>"
        "<PNPX:DeviceCategory>Printers MobilePrinter</PNPX:DeviceCategory></wsdp:ThisModel></mex:MetadataSection>",
        kWsdp, WS_MANUFACTURER_URL, model, number, address);
    o.add(
        "<mex:MetadataSection Dialect=\"%s/Relationship\"><wsdp:Relationship Type=\"%s/host\"><wsdp:Hosted>"
        "<wsa:EndpointReference><wsa:Address>http://%s:3910/</wsa:Address><wsa:ReferenceProperties>"
        "<UNS1:ServiceIdentifier>uri:prn</UNS1:ServiceIdentifier></wsa:ReferenceProperties>"
        "</wsa:EndpointReference><wsdp:Types>wprt:PrinterServiceType</wsdp:Types>"
        "<wsdp:ServiceId>uri:%s</wsdp:ServiceId>"
        "<PNPX:HardwareId>VEN_%04X&amp;DEV_%04X</PNPX:HardwareId>"
        "<PNPX:CompatibleId>%s/PrinterServiceType</PNPX:CompatibleId></wsdp:Hosted></wsdp:Relationship>"
        "</mex:MetadataSection></mex:Metadata>",
        kWsdp, kWsdp, address, service, (unsigned)f->vendorId, (unsigned)f->productId, kWprt);
    return o.fits ? (int)o.length : -1;
}
