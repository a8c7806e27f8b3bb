// The log server on TCP 9444: the application log, the kernel log and the driver-log slot.
#include "detectApp.h"

#include "diagReports.h"

#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uint32_t kSysLogBytes = 10000;
constexpr uint32_t kDriverLogBytes = 20000;
char sys_log_buf[kSysLogBytes];
// Prepared for the accelerator's driver log; nothing fills it.
char driver_log_buf[kDriverLogBytes];

void serve(int client) {
  fd_set r;
  if (waitForActivity(client, &r) == 0) return;
  int32_t request[4];
  if (tcpRead(client, request, sizeof request) == 0) return;
  LogReply reply{request[0], 0, 0, 0};
  const std::string app = log_take();
  memset(sys_log_buf, 0, sizeof sys_log_buf);
  int kernel = sysUtilsGetKernelLog(sys_log_buf, sizeof sys_log_buf);
  if (kernel < 0) {
    printf("failed to get log from sys utils\n");
    kernel = 0;
  }
  reply.appLength = static_cast<int32_t>(app.size());
  reply.kernelLength = kernel;
  reply.driverLength = 0;
  if (tcpWrite(client, &reply, sizeof reply) == 0) return;
  if (!app.empty() && tcpWrite(client, app.data(), static_cast<uint32_t>(app.size())) == 0) return;
  if (kernel > 0) tcpWrite(client, sys_log_buf, static_cast<uint32_t>(kernel));
  memset(sys_log_buf, 0, sizeof sys_log_buf);
  (void)driver_log_buf;
}

// The reply is out: the client gets a second (and at most 16 reads of what it still sends) to
// read it and go before the close.
void waitClientGone(int client) {
  shutdown(client, SHUT_WR);
  char sink[4096];
  for (int i = 0; i < 16; i++) {
    fd_set r;
    FD_ZERO(&r);
    FD_SET(client, &r);
    timeval limit{1, 0};
    if (select(client + 1, &r, nullptr, nullptr, &limit) <= 0 || read(client, sink, sizeof sink) <= 0) return;
  }
}

}  // namespace

void* acp_log_server(void*) {
  log_init();
  int server = -1;
  openTcpServer(kLogPort, &server);
  for (;;) {
    const int client = accept(server, nullptr, nullptr);
    if (client < 0) {
      closeTcpServer(server);
      openTcpServer(kLogPort, &server);
      continue;
    }
    const int on = 1;
    if (setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
      close(client);
      return nullptr;
    }
    serve(client);
    waitClientGone(client);
    closeSocketConnect(client);
  }
}
