// Start and stop of the whole network service.
#pragma once

#include "service_context.h"

// The process-wide context, created on first use.
ServiceContext& service_context();

// Opens the listener and the datagram channel on ephemeral ports, announces
// them and starts the accept, datagram and discovery threads. Returns false,
// with a log line and no thread started, when either socket cannot be opened.
bool start_network_service(ServiceContext& context);

// Closes the connection, the listener and the datagram socket; the threads
// end by themselves. Does not wait.
void stop_network_service(ServiceContext& context);
