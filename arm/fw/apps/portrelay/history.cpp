#include <errno.h>
#include <string.h>
#include <sys/time.h>

#include "portrelay.h"

histentry hist[HISTSIZE];
int histcur = 0;

void make_hist(uint32_t kind, int fd, uint32_t value, int32_t length, int32_t result) {
  histentry* h = &hist[histcur];
  h->error = (uint32_t)errno;
  timeval tv;
  gettimeofday(&tv, nullptr);
  h->valid = 1;
  h->kind = kind;
  h->sec = (uint32_t)tv.tv_sec;
  h->usec = (uint32_t)tv.tv_usec;
  h->fd = fd;
  h->value = value;
  h->length = length;
  h->result = result;
  histcur = (histcur + 1) % HISTSIZE;
  hist[histcur].valid = 0;
}

void dump_history(void) {
  FILE* f = relay_out;
  for (int i = (histcur + 1) % HISTSIZE; i != histcur; i = (i + 1) % HISTSIZE) {
    const histentry* h = &hist[i];
    if (!h->valid) continue;
    fprintf(f, "%d:%06d : ", (int)h->sec, (int)h->usec);
    switch (h->kind) {
      case HIST_READ:
        fprintf(f, "read(0x%X 0x%X %d)=0x%X err:0x%X\n", h->fd, h->value, h->length, h->result, h->error);
        break;
      case HIST_WRITE:
        fprintf(f, "write(0x%X 0x%X %d)=0x%X err:0x%X\n", h->fd, h->value, h->length, h->result, h->error);
        break;
      case HIST_CLOSE:
        fprintf(f, "close(0x%X) err:0x%X\n", h->fd, h->error);
        break;
      case HIST_LISTEN:
        fprintf(f, "listen(p=%d)=0x%X err:0x%X\n", (int)h->value, h->fd, h->error);
        break;
      case HIST_ACCEPT:
        fprintf(f, "listen(0x%X)=0x%X err:0x%X\n", h->fd, h->value, h->error);
        break;
      case HIST_CONNECT:
        fprintf(f, "connect(0x%X)=0x%X err:0x%X\n", h->fd, h->value, h->error);
        break;
      default:
        fprintf(f, "unknown!\n");
        break;
    }
  }
  fflush(f);
}

void clear_history(void) {
  memset(hist, 0, sizeof hist);
  histcur = 0;
}
