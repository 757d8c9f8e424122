// CKeyLink over a monitor connection.
#pragma once
#include "KeyLink.h"
#include "UlvexSocketIns.h"

class CSocketKeyLink : public CKeyLink {
public:
    explicit CSocketKeyLink(CUlvexSocketIns& conn) : m_conn(conn) {}
    long Exchange(const unsigned char* command, unsigned int length, std::vector<unsigned char>& reply) override {
        const long sw = m_conn.Exec(command, length);
        // Replaces the old content whatever the status word; an Exec that throws leaves reply as
        // it was.
        reply.assign(m_conn.Reply(), m_conn.Reply() + m_conn.ReplyLength());
        return sw;
    }
    unsigned int LastStatus() const override { return m_conn.GetLastStatus(); }

private:
    // Not owned: the connection must outlive this link.
    CUlvexSocketIns& m_conn;
};
