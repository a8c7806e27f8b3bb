/* The RTOS support libraries under the card firmware, as far as this host supplies them. */
#ifndef RTOS_LIB_H
#define RTOS_LIB_H

#ifdef __cplusplus
extern "C" {
#endif

/* Prepares formatted printing of floating-point values; on this host it always works. */
void floatInit(void);

#ifdef __cplusplus
}
#endif
#endif
