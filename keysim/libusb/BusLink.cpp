#include "BusLink.h"

#include <libusb.h>
#include <unistd.h>

namespace standin {

int connectBus() { return keysim::bus::connectUnix(keysim::bus::socketPath()); }

int exchange(int fd, const keysim::bus::WireWriter& request, Bytes& reply) {
    if (fd < 0 || !keysim::bus::sendFrame(fd, request.data()) || !keysim::bus::recvFrame(fd, reply) || reply.size() < 4)
        return LIBUSB_ERROR_NO_DEVICE;
    return keysim::bus::WireReader(reply).i32();
}

int request(const keysim::bus::WireWriter& w, Bytes& reply) {
    int fd = connectBus();
    if (fd < 0) return LIBUSB_ERROR_NO_DEVICE;
    int rc = exchange(fd, w, reply);
    ::close(fd);
    return rc;
}

}  // namespace standin
