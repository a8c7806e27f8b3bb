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

} // namespace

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
        "<wsdp:FirmwareVersion>%s</wsdp:FirmwareVersion><wsdp:SerialNumber>%s</wsdp:SerialNumber>"
        "</wsdp:ThisDevice></mex:MetadataSection>",
        kWsdp, host, model, firmware, serial);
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
