/* The card stop's wait for the tasks that acknowledge the shutdown notice. */
#ifndef ZV_STOP_H
#define ZV_STOP_H

#ifdef __cplusplus
extern "C" {
#endif

/* A task that acknowledges the shutdown notice (adds 1 to cKeySdShutdownAckCount) says so
 * once, before it watches; one that ends without acknowledging takes itself off again. */
void zvShutdownWatch(void);
void zvShutdownUnwatch(void);
int zvShutdownWatchers(void);
/* Sets the shutdown notice and waits, checking every tenth of a second, until as many
 * acknowledgements as there are watchers have come or limitTicks have passed; answers the
 * acknowledgements seen, -1 when the two keys are missing. */
int zvShutdownNotify(int limitTicks);

#ifdef __cplusplus
}
#endif
#endif
