/* The telnet protocol layer between the socket and the console's input. Its byte source,
 * its sends and the input it produces are the server's (a fuzz target brings its own). */
#ifndef TELNET_WIRE_H
#define TELNET_WIRE_H

/* One receive of at most size bytes: the count, or less than 1 at the end of input. */
int tsWireReceive(int s, unsigned char *buffer, int size);
/* Sends the bytes to the peer. */
void tsWireSend(int s, const void *data, int n);
/* One byte of console input. */
void tsWireInput(unsigned char c);

/* A new connection: the receive buffer emptied, the option table from its template and the
 * server's offers (WILL ECHO, WILL SUPPRESS-GO-AHEAD) sent. */
void tsWireStart(int s);

#endif
