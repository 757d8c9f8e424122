// The card's non-volatile memory: named byte blobs kept as files of a state folder.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace keysim {

// With an empty folder the store keeps nothing (a key that forgets at unplug). Files are created
// with mode 0600 inside a 0700 folder, written atomically (temporary file, then rename) and never
// through a link.
class StateStore {
public:
    explicit StateStore(std::string dir);

    bool persistent() const { return !m_dir.empty(); }
    // The blob of that name; false when it was never saved (or the store is not persistent).
    bool load(const std::string& name, std::vector<uint8_t>& out) const;
    // Throws std::runtime_error when the folder cannot be written.
    void save(const std::string& name, const std::vector<uint8_t>& data) const;
    // save() of a secret blob, which is wiped afterwards whether or not it could be kept.
    void saveSecret(const std::string& name, std::vector<uint8_t>& secret) const;

private:
    std::string m_dir;
};

}  // namespace keysim
