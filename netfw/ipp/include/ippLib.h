/* The IPP server: what the rest of the card calls of it. */
#ifndef IPP_LIB_H
#define IPP_LIB_H

#ifdef __cplusplus
extern "C" {
#endif

/* Creates the IPP package key and starts the server task "ipp"; 0, or -1. */
int AppIppStart(void);

#ifdef __cplusplus
}
#endif
#endif
