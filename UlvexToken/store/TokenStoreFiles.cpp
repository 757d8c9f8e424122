/*
 * Runs the store's three card operations on a key connection and turns the exception of a failed
 * command into a returned status, so callers test results instead of catching.
 */
#include "TokenStoreFiles.h"

#include "QbxException.h"
#include "UlvexSocketIns.h"
#include "UlvexStatus.h"

namespace {

template <class F>
uint32_t AsStatus(F&& f) {
    try {
        return static_cast<uint32_t>(f());
    } catch (const QBX::CQbxException& e) {
        // A thrown code of 0 would read as success, so it becomes ULVEX_E_FAIL. Exceptions of
        // other types still pass through.
        return e.GetCode() ? e.GetCode() : Ulvex::ULVEX_E_FAIL;
    }
}

}  // namespace

uint32_t CSocketStoreFiles::Select(unsigned int fid) {
    return AsStatus([&] { return m_connection.Ulvex_SelectPath(fid); });
}

uint32_t CSocketStoreFiles::Read(unsigned int fid, unsigned int offset, unsigned int length, unsigned char* out) {
    return AsStatus([&] { return m_connection.Ulvex_ReadBin(fid, offset, length, out); });
}

uint32_t CSocketStoreFiles::Update(unsigned int fid, unsigned int offset, unsigned int length,
                                   const unsigned char* data) {
    return AsStatus([&] {
        return m_connection.Ulvex_UpdateBin(fid, offset, length, const_cast<unsigned char*>(data));
    });
}
