/*
 * Holds one button request at a time and moves it from waiting to a single outcome, which poll()
 * reports until reset() or the next ask().
 */
#include "Consent.h"

#include "StatusWords.h"

namespace keysim {

void Consent::ask(Action onPress, ButtonPolicy policy) {
    m_action = std::move(onPress);
    m_result = 0;
    // The state must be Waiting before the policy is applied, because press(), refuse() and
    // expire() ignore a call in another state.
    m_state = State::Waiting;
    switch (policy) {
    case ButtonPolicy::Manual: break;
    case ButtonPolicy::AutoPress: press(); break;
    case ButtonPolicy::AutoRefuse: refuse(); break;
    case ButtonPolicy::AutoTimeout: expire(); break;
    }
}

void Consent::press() {
    if (m_state != State::Waiting) return;
    // The action runs once, here, and not in poll(); a press without an action counts as success.
    m_result = m_action ? m_action() : sw::kOk;
    m_action = nullptr;
    m_state = State::Pressed;
}

void Consent::refuse() {
    if (m_state != State::Waiting) return;
    m_action = nullptr;
    m_state = State::Refused;
}

void Consent::expire() {
    if (m_state != State::Waiting) return;
    m_action = nullptr;
    m_state = State::TimedOut;
}

uint16_t Consent::poll() const {
    switch (m_state) {
    case State::Waiting: return sw::kWaitingForButton;
    case State::Pressed: return m_result;
    case State::Refused: return sw::kRefusedOnKey;
    case State::TimedOut: return sw::kKeyTimeout;
    case State::Idle: break;
    }
    return sw::kConditionsNotSatisfied;
}

void Consent::reset() {
    m_action = nullptr;
    m_result = 0;
    m_state = State::Idle;
}

}  // namespace keysim
