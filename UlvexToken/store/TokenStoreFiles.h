// The three card operations the object store needs, as statuses; one implementation runs them on
// a key connection, tests and the fuzz target run them on files in memory.
#pragma once
#include <cstdint>

class CUlvexSocketIns;

class CTokenStoreFiles {
public:
    virtual ~CTokenStoreFiles() = default;
    virtual uint32_t Select(unsigned int fid) = 0;
    // fid 0 acts on the file selected last.
    virtual uint32_t Read(unsigned int fid, unsigned int offset, unsigned int length, unsigned char* out) = 0;
    virtual uint32_t Update(unsigned int fid, unsigned int offset, unsigned int length, const unsigned char* data) = 0;
};

// On an open key connection; a thrown command status comes back as the status.
class CSocketStoreFiles : public CTokenStoreFiles {
public:
    explicit CSocketStoreFiles(CUlvexSocketIns& connection) : m_connection(connection) {}
    uint32_t Select(unsigned int fid) override;
    uint32_t Read(unsigned int fid, unsigned int offset, unsigned int length, unsigned char* out) override;
    uint32_t Update(unsigned int fid, unsigned int offset, unsigned int length, const unsigned char* data) override;

private:
    CUlvexSocketIns& m_connection;
};
