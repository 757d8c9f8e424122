// The key's button: a command that needs the user's consent leaves the key waiting; the host
// polls; the person presses, refuses or lets the key time out; the host resets it to idle.
#pragma once
#include <cstdint>
#include <functional>

#include "Card.h"

namespace keysim {

class Consent {
public:
    enum class State { Idle, Waiting, Pressed, Refused, TimedOut };
    // Run when the button is pressed; its status word is what the polls answer afterwards.
    using Action = std::function<uint16_t()>;

    // A command asks for the button. The policy may decide at once.
    void ask(Action onPress, ButtonPolicy policy);
    void press();
    void refuse();
    void expire();
    // The poll FD 00 00 00 00: 9001 while waiting, the action's status word after a press, 900C
    // after a refusal, 900F after the time-out; 6985 when nothing was asked.
    uint16_t poll() const;
    // FD 09 1B 00 00, a reset of the key, or any command that ends a decided wait: back to idle.
    // A wait that is still open is dropped with its action.
    void reset();

    State state() const { return m_state; }
    bool waiting() const { return m_state == State::Waiting; }
    bool busy() const { return m_state != State::Idle; }

private:
    State m_state = State::Idle;
    Action m_action;
    uint16_t m_result = 0;
};

}  // namespace keysim
