// A key link for tests: records every command and answers from a queue of status words.
#pragma once
#include <deque>
#include <vector>

#include "KeyLink.h"

class FakeKeyLink : public CKeyLink {
public:
    struct Answer {
        long sw;
        std::vector<unsigned char> data;
    };
    std::deque<Answer> answers;  // an empty queue answers 6F00
    std::vector<std::vector<unsigned char>> commands;

    void Push(long sw, std::vector<unsigned char> data = {}) { answers.push_back({sw, std::move(data)}); }

    long Exchange(const unsigned char* command, unsigned int length, std::vector<unsigned char>& reply) override {
        commands.emplace_back(command, command + length);
        Answer a{0x6F00, {}};
        if (!answers.empty()) {
            a = answers.front();
            answers.pop_front();
        }
        reply = a.data;
        m_last = a.sw < 0 ? 0xFFFFFFFFu : 0xE0E00000u | static_cast<unsigned int>(a.sw);
        return a.sw;
    }
    unsigned int LastStatus() const override { return m_last; }

private:
    unsigned int m_last = 0;
};
