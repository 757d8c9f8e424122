// The card's directory 0xDF20 and its transparent files: selection, reading, writing and keeping
// them in the state store.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "Card.h"
#include "StateStore.h"

namespace keysim {

class FileSystem {
public:
    FileSystem(const CardConfig& config, const StateStore& store);

    // SELECT by file identifier: the directory (no file selected afterwards) or one of its files.
    uint16_t select(uint16_t fid);
    // READ BINARY / UPDATE BINARY of the selected file. pinVerified opens the private file.
    uint16_t read(uint32_t offset, uint32_t length, bool pinVerified, std::vector<uint8_t>& out) const;
    uint16_t update(uint32_t offset, const std::vector<uint8_t>& data, bool pinVerified);

    // Direct access for the card's own commands and the test hooks (no access rule applies).
    // Throws std::runtime_error, and changes nothing, when the state store cannot keep the write.
    const std::vector<uint8_t>& contents(uint16_t fid) const { return m_files.at(fid); }
    void write(uint16_t fid, uint32_t offset, const std::vector<uint8_t>& data);

    // The selected file, 0 for none.
    uint16_t selected() const { return m_selected; }
    // The power-on state: nothing selected.
    void reset() { m_selected = 0; }

private:
    static std::string blobName(uint16_t fid);

    const StateStore& m_store;
    std::map<uint16_t, std::vector<uint8_t>> m_files;
    uint16_t m_selected = 0;  // 0: no file selected
};

}  // namespace keysim
