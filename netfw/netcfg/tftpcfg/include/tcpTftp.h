/* The TFTP configuration file: after a stored lease that names one, the card fetches the file
 * from the lease's TFTP server and applies its lines with the line-command language in one
 * configuration session. One transfer object, goTftp. */
#ifndef TCP_TFTP_H
#define TCP_TFTP_H

#include <stdint.h>

#include <atomic>

#include "tftpCfgLines.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The whole run, once per lease: 0, 5 while another run holds the transfer object or the stack is not
 * ready, or the session's code. */
int tcpTftpConfig(void);
/* Connects tcpTftpConfig as the run the address clients start after a stored lease. */
void tcpTftpConnect(void);
/* Registers the TFTP client's service (UDP 69) with the IPsec and firewall table. */
int tRegisterIPsecTftpService(void);

/* Results of the session. */
#define TCP_TFTP_BUSY 5
/* The lease (server, file name, address) is the one whose file was applied last: nothing
 * fetched, the warnings it left posted again. tcpTftpConfig gives 0. */
#define TCP_TFTP_APPLIED 1
#define TCP_TFTP_NO_SESSION ((int)0x901B0000u)
#define TCP_TFTP_NO_FILE (-9)
#define TCP_TFTP_NO_SERVER (-10)
#define TCP_TFTP_NO_TRANSFER (-11)
#define TCP_TFTP_COMMIT_FAILED (-12)
#define TCP_TFTP_FILE_FAILED (-13)
#define TCP_TFTP_BAD_UPGRADE ((int)0x8000000Bu)
/* A printer firmware image refused: its signature, or larger than the card takes. */
#define TCP_TFTP_IMAGE_REFUSED (-14)

#ifdef __cplusplus
}

struct TcpTrapWork;

class tcpTftp {
public:
    int tcpTftpInit();
    int tcpTftpStop();
    int tcpTftpStartSession();
    /* A file of the TFTP server to the printer's print channel: 0, -1 or -11. */
    int tcpTftpTransferFile(const char *file, const char *mode);
    /* The card firmware upgrade named by "upgrade": "<server> <file> ...". */
    int tcpTftpUpgrade(const char *request);
    /* Starts the task "tPeripheralUpgrade" for "peripheral-upgrade" (0, also while it runs;
     * -1 without a file or a signature check). */
    int tcpTftpStartPeripheralUpgrade();
    /* One try of the printer firmware upgrade: the printer's model and version asked, the
     * image fetched whole, its signature checked, then written to the print channel. 0 (also
     * when nothing is to be done), -1 for a try worth repeating, TCP_TFTP_IMAGE_REFUSED. */
    int tcpTftpPeripheralUpgrade();
    /* 1 when the stack is ready for a transfer. */
    static int tcpTftpCheckTcpStack();

    /* A line of the file applied in the session (the reader's callback). */
    void applyLine(const TftpCfgLine *line);

    char fileName[128];
    uint32_t server; /* network order */
    char serverText[18];
    char receive[512];
    int dataFd = -1, errorFd = -1;
    std::atomic<int> inProgress{0}; /* taken by one run at a time */

private:
    int transferError(const char *text);
    /* A file of the TFTP server in octet mode, whole, into a buffer of malloc (the caller frees). */
    int fetchImage(const char *file, uint8_t **image, size_t *length);
    void *session = nullptr;
    TcpTrapWork *trapWork = nullptr;
};

extern tcpTftp goTftp;
#endif
#endif
