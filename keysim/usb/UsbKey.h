// One simulated key as a USB device: descriptors, interface claims, the two endpoints with the
// transport's framing in front of the card, and the fault hooks. Thread-safe; owners are the
// host-side handles (any non-zero number the caller chooses).
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "usb/ApduHandler.h"
#include "usb/Descriptors.h"
#include "usb/Faults.h"
#include "usb/Framing.h"

namespace keysim {

class UsbKey {
public:
    UsbKey(KeyIdentity identity, std::shared_ptr<ApduHandler> handler);
    UsbKey(const UsbKey&) = delete;
    UsbKey& operator=(const UsbKey&) = delete;

    const KeyIdentity& identity() const { return m_identity; }
    Bytes deviceDescriptor() const { return keysim::deviceDescriptor(m_identity); }
    Bytes configDescriptor() const { return keysim::configDescriptor(m_identity); }

    // Interface 0 only. Busy while another owner holds it or a kernel driver is bound.
    int claim(uint64_t owner, int interface);
    // Ends the card's session and drops any partial exchange.
    int release(uint64_t owner, int interface);
    // The owner's handle closes: releases its claim (ending the session). Works after unplug.
    void close(uint64_t owner);

    // HID and bulk-only keys start with a kernel driver bound; detaching is recorded.
    int kernelDriverActive(int interface) const;
    int detachKernelDriver(int interface);
    unsigned detachCount() const;

    // One out transfer to the out endpoint.
    int write(uint64_t owner, uint8_t endpoint, const Bytes& data);
    // One in transfer of at most maxLength bytes (the rest of a message stays for the next read).
    // Waits until data is there, the time-out passes (0: no limit), the key is unplugged, or
    // abandoned() answers true (checked every few milliseconds; the result is then kUsbIo).
    int read(uint64_t owner, uint8_t endpoint, size_t maxLength, unsigned timeoutMs, Bytes& out,
             const std::function<bool()>& abandoned = {});

    // Pulls the key out: waiting and later transfers fail with kUsbNoDevice.
    void unplug();
    bool plugged() const;

    bool armFault(FaultKind kind, int value);
    // Called, outside the key's lock, when the key pulls itself out (UnplugOnCommand).
    void setSelfUnplugListener(std::function<void()> listener);

private:
    std::optional<Bytes> answer(const Bytes& apdu);  // m_mutex held
    void endSessionLocked();

    const KeyIdentity m_identity;
    const std::shared_ptr<ApduHandler> m_handler;
    std::unique_ptr<Framing> m_framing;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Bytes> m_in;
    Faults m_faults;
    uint64_t m_claimedBy = 0;
    bool m_plugged = true;
    bool m_kernelDriver;
    bool m_selfUnplug = false;
    unsigned m_detaches = 0;
    std::function<void()> m_selfUnplugListener;
};

}  // namespace keysim
