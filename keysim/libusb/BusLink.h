// The stand-in's requests to the bus daemon.
#pragma once
#include "bus/Protocol.h"

namespace standin {

using keysim::bus::Bytes;

// A new connection to the bus daemon, or -1 when none answers.
int connectBus();

// One request on fd; the reply's status (a libusb code), or LIBUSB_ERROR_NO_DEVICE when the
// connection failed. The reply, status included, is left in reply.
int exchange(int fd, const keysim::bus::WireWriter& request, Bytes& reply);

// One request on a connection of its own.
int request(const keysim::bus::WireWriter& request, Bytes& reply);

}  // namespace standin
