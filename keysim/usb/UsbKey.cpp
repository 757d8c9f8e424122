#include "usb/UsbKey.h"

#include <algorithm>
#include <chrono>

#include "usb/BotFraming.h"
#include "usb/CcidFraming.h"
#include "usb/HidFraming.h"

namespace keysim {

std::unique_ptr<Framing> Framing::create(TransportClass transport) {
    switch (transport) {
    case TransportClass::Hid: return std::make_unique<HidFraming>();
    case TransportClass::BulkOnly: return std::make_unique<BotFraming>();
    case TransportClass::Ccid: return std::make_unique<CcidFraming>();
    }
    return nullptr;
}

UsbKey::UsbKey(KeyIdentity identity, std::shared_ptr<ApduHandler> handler)
    : m_identity(std::move(identity)),
      m_handler(std::move(handler)),
      m_framing(Framing::create(m_identity.transport)),
      m_kernelDriver(m_identity.transport != TransportClass::Ccid) {}

int UsbKey::claim(uint64_t owner, int interface) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_plugged) return kUsbNoDevice;
    if (interface != 0) return kUsbNotFound;
    if (m_faults.claimFailures > 0) {
        --m_faults.claimFailures;
        return kUsbBusy;
    }
    if (m_kernelDriver || (m_claimedBy != 0 && m_claimedBy != owner)) return kUsbBusy;
    m_claimedBy = owner;
    return kUsbOk;
}

void UsbKey::endSessionLocked() {
    m_claimedBy = 0;
    m_framing->reset();
    m_in.clear();
    m_handler->endSession();
}

int UsbKey::release(uint64_t owner, int interface) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_plugged) return kUsbNoDevice;
    if (interface != 0 || m_claimedBy != owner) return kUsbNotFound;
    endSessionLocked();
    return kUsbOk;
}

void UsbKey::close(uint64_t owner) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_claimedBy == owner) endSessionLocked();
    m_changed.notify_all();
}

int UsbKey::kernelDriverActive(int interface) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_plugged) return kUsbNoDevice;
    if (interface != 0) return kUsbNotFound;
    return m_kernelDriver ? 1 : 0;
}

int UsbKey::detachKernelDriver(int interface) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_plugged) return kUsbNoDevice;
    ++m_detaches;
    if (interface != 0 || !m_kernelDriver) return kUsbNotFound;
    m_kernelDriver = false;
    return kUsbOk;
}

unsigned UsbKey::detachCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_detaches;
}

std::optional<Bytes> UsbKey::answer(const Bytes& apdu) {
    if (m_faults.unplugOnCommand) {
        m_faults.unplugOnCommand = false;
        m_selfUnplug = true;
        return std::nullopt;
    }
    Bytes response = m_handler->transmit(apdu);
    // The counted faults count commands the card carried out; the n-th one's answer is lost.
    if (m_faults.unplugAfter > 0 && --m_faults.unplugAfter == 0) {
        m_selfUnplug = true;
        return std::nullopt;
    }
    if (m_faults.holdAfter > 0 && --m_faults.holdAfter == 0) return std::nullopt;
    if (m_faults.holdResponse) {
        m_faults.holdResponse = false;
        return std::nullopt;
    }
    return response;
}

int UsbKey::write(uint64_t owner, uint8_t endpoint, const Bytes& data) {
    std::function<void()> listener;
    int rc;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_plugged) return kUsbNoDevice;
        if (endpoint != kEndpointOut) return kUsbInvalidParam;
        if (m_claimedBy != owner) return kUsbIo;
        rc = m_framing->hostWrote(data, [this](const Bytes& apdu) { return answer(apdu); }, m_faults, m_in);
        if (m_selfUnplug) {
            m_selfUnplug = false;
            m_plugged = false;
            listener = m_selfUnplugListener;
        }
        m_changed.notify_all();
    }
    if (listener) listener();
    return rc;
}

int UsbKey::read(uint64_t owner, uint8_t endpoint, size_t maxLength, unsigned timeoutMs, Bytes& out,
                 const std::function<bool()>& abandoned) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    out.clear();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_plugged) return kUsbNoDevice;
    if (endpoint != kEndpointIn) return kUsbInvalidParam;
    if (m_claimedBy != owner) return kUsbIo;
    const bool silent = timeoutMs > 0 && m_faults.silentReads > 0;
    if (silent) --m_faults.silentReads;
    for (;;) {
        if (!m_plugged) return kUsbNoDevice;
        if (m_claimedBy != owner) return kUsbIo;
        if (!silent && !m_in.empty()) break;
        auto slice = std::chrono::milliseconds(20);
        if (timeoutMs > 0) {
            const auto now = Clock::now();
            if (now >= deadline) return kUsbTimeout;
            slice = std::min<std::chrono::milliseconds>(
                slice, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1));
        }
        m_changed.wait_for(lock, slice);
        if (abandoned) {
            lock.unlock();
            const bool gone = abandoned();
            lock.lock();
            if (gone) return kUsbIo;
        }
    }
    Bytes& front = m_in.front();
    const size_t n = std::min(maxLength, front.size());
    out.assign(front.begin(), front.begin() + n);
    if (n == front.size()) m_in.pop_front();
    else front.erase(front.begin(), front.begin() + n);
    return kUsbOk;
}

void UsbKey::unplug() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_plugged = false;
    m_changed.notify_all();
}

bool UsbKey::plugged() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_plugged;
}

bool UsbKey::armFault(FaultKind kind, int value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_faults.arm(kind, value);
}

void UsbKey::setSelfUnplugListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_selfUnplugListener = std::move(listener);
}

}  // namespace keysim
