#include "FileSystem.h"

#include <algorithm>
#include <cstdio>

#include "CardProfile.h"
#include "StatusWords.h"

namespace keysim {

FileSystem::FileSystem(const CardConfig& config, const StateStore& store) : m_store(store) {
    for (uint16_t fid = profile::kFirstFile; fid <= profile::kLastFile; ++fid) {
        std::vector<uint8_t> f = profile::freshFile(fid, config);
        std::vector<uint8_t> saved;
        if (m_store.load(blobName(fid), saved)) {
            // A kept file wins over the fresh contents; a size change of the profile keeps what fits.
            std::copy_n(saved.begin(), std::min(saved.size(), f.size()), f.begin());
        } else {
            m_store.save(blobName(fid), f);  // a new key is made once; its folder keeps it from then on
        }
        m_files.emplace(fid, std::move(f));
    }
}

std::string FileSystem::blobName(uint16_t fid) {
    char name[16];
    std::snprintf(name, sizeof name, "EF_%04X", unsigned(fid));
    return name;
}

uint16_t FileSystem::select(uint16_t fid) {
    if (fid == profile::kDirectory) {
        m_selected = 0;
        return sw::kOk;
    }
    if (!profile::isFile(fid)) return sw::kFileNotFound;  // the selection stays as it was
    m_selected = fid;
    return sw::kOk;
}

uint16_t FileSystem::read(uint32_t offset, uint32_t length, bool pinVerified, std::vector<uint8_t>& out) const {
    if (!m_selected) return sw::kNoCurrentFile;
    if (m_selected == profile::kPrivObj && !pinVerified) return sw::kSecurityNotSatisfied;
    const std::vector<uint8_t>& f = m_files.at(m_selected);
    if (uint64_t(offset) + length > f.size()) return sw::kOutsideFile;
    out.assign(f.begin() + offset, f.begin() + offset + length);
    return sw::kOk;
}

uint16_t FileSystem::update(uint32_t offset, const std::vector<uint8_t>& data, bool pinVerified) {
    if (!m_selected) return sw::kNoCurrentFile;
    if (m_selected == profile::kPrivObj && !pinVerified) return sw::kSecurityNotSatisfied;
    if (uint64_t(offset) + data.size() > m_files.at(m_selected).size()) return sw::kOutsideFile;
    write(m_selected, offset, data);
    return sw::kOk;
}

void FileSystem::write(uint16_t fid, uint32_t offset, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> f = m_files.at(fid);
    std::copy(data.begin(), data.end(), f.begin() + offset);
    m_store.save(blobName(fid), f);  // kept first: a write that cannot be kept changes nothing
    m_files[fid] = std::move(f);
}

}  // namespace keysim
