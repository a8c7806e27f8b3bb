// Stand-in of what the SNMP agent still lacks. Every entry the card calls is built: this
// library keeps only the agent's header set (snmpLib.h) for its callers.
