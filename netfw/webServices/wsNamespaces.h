// The namespace tables of the services on port 3910 (the runtime binds them on the wire).
#ifndef WS_NAMESPACES_H
#define WS_NAMESPACES_H

struct Namespace;

// The dispatcher's table (SOAP 1.2 only) and the table of the event messages.
struct Namespace *wsDispatcherNamespaces(void);
struct Namespace *wsEventNamespaces(void);

#endif
