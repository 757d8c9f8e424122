// Feeds arbitrary bytes as a stored P11 object record and as a whole load of entries: they must
// be parsed or refused without reading past the input, whatever lengths they claim, and a parsed
// record must write back to a record that parses to the same attribute count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "P11ObjectList.h"
#include "P11TokenAccess.h"
#include "QbxException.h"

namespace {

// A key with no key pairs: every repair that needs one fails, as on a key that lost it.
struct NoKey : Ulvex::CP11NoTokenAccess {
    uint32_t LoginState(uint64_t, uint32_t* s) override { return *s = 3, 0; }
    uint32_t ReadObjectEx(uint64_t, uint32_t, unsigned char*, uint32_t* l) override { return *l = 0, 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        auto node = Ulvex::CP11ObjectNode::Create();
        node->CreateFromTLV(1, 1, data, size);
        const auto record = node->GetBytesFilter();
        auto back = Ulvex::CP11ObjectNode::Create();
        back->CreateFromTLV(1, 1, record.GetElements(), uint64_t(record.GetLength()));
        // Attributes equal to a default are left out and come back as the default; the modulus of
        // a key pair kept on the key is left out and read from the key instead.
        const bool onKey = node->GetValue_Byte(Ulvex::CKA_VENDOR_KEY_INDEX, 0) != 0 &&
                           node->GetValue(Ulvex::CKA_MODULUS, nullptr, 0, 0) >= 0;
        if (back->GetCount() + (onKey ? 1 : 0) != node->GetCount()) std::abort();
    } catch (const QBX::CQbxException&) {
    }

    static NoKey key;
    static Ulvex::CP11ObjectList list;
    list.SetTokenAccess(&key);
    try {
        list.Rebuild(1, data, size, 3);
    } catch (const QBX::CQbxException&) {
    }
    list.RemoveAllObject();
    return 0;
}
