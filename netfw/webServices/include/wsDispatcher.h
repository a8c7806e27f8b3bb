/* The card's SOAP server on TCP port 3910: it reads each request's head and SOAP header and
 * hands the request by its action to the service that registered the action. */
#ifndef WS_DISPATCHER_H
#define WS_DISPATCHER_H

struct soap;

#define WS_DISPATCH_PORT 3910
#define WS_DISPATCH_POOL_SIZE 5
#define WS_DISPATCH_SLOTS 25
#define WS_DISPATCH_ACTION_MAX 127

#ifdef __cplusplus
extern "C" {
#endif

/* A service's handler: called on the dispatcher's task with a context whose head and SOAP
 * header are read; from then on the service answers and gives the context back once. The
 * handler must not block. Its result is ignored. */
typedef int (*ws_dispatch_handler_t)(struct soap *context);

int ws_dispatch_RegisterDispatchInterface(ws_dispatch_handler_t handler, const char *action);
int ws_dispatch_UnregisterDispatchInterface(const char *action);
/* Gives a request's context back to the pool: 0, or -1 when it is not one of the pool's. */
int ws_dispatch_ReleaseSoapObject(struct soap *context);
/* Non-zero when the address is a context of the pool that a request holds. */
int ws_dispatch_IsContextInUse(const void *context);
/* The number of free contexts of the pool. */
int ws_dispatch_FreeContexts(void);
/* Sends the fault the context holds (the reply header as it stands) and closes the connection. */
int ws_dispatch_SendFault(struct soap *context);
/* The namespace table of the dispatcher's requests. */
const struct Namespace *ws_dispatch_Namespaces(void);
/* The serve step of a service task: reads the body, runs the service's request dispatcher,
 * answers a failure with the fault the context holds and gives the context back. */
void ws_dispatch_ServeRequest(struct soap *context, int (*serveRequest)(struct soap *));

int dispatcherInit(void);
int dispatcherActv(void);

#ifdef __cplusplus
}
#endif
#endif
