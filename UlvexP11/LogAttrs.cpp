/*
 * Traces an attribute template at level 5, one line per attribute, keeping key material out of the
 * log. P11_LogAttrs asks P11_IsSecretAttribute about each attribute that has a value: a secret one
 * shows only its type and length, while others are dumped in hex. A type absent from that switch
 * therefore has its bytes logged.
 */
#include <cstdio>

#include "P11Module.h"

namespace {
enum : CK_ATTRIBUTE_TYPE {
    kValue = 0x11,
    kPrivateExponent = 0x123,
    kPrime1 = 0x124,
    kPrime2 = 0x125,
    kExponent1 = 0x126,
    kExponent2 = 0x127,
    kCoefficient = 0x128,
};
}  // namespace

bool P11_IsSecretAttribute(CK_ATTRIBUTE_TYPE type) {
    switch (type) {
    // The object's class is not known here, so kValue also hides the contents of data objects and
    // certificates.
    case kValue: case kPrivateExponent: case kPrime1: case kPrime2: case kExponent1: case kExponent2:
    case kCoefficient:
        return true;
    default:
        return false;
    }
}

void P11_LogAttrs(const char* prefix, const CK_ATTRIBUTE* pTemplate, CK_ULONG count) {
    QBX_TRACE_SCOPE(tracer, g_P11Trace, 5, "P11_LogAttrs");
    if (!pTemplate || !tracer.Enabled(5)) return;
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_ATTRIBUTE& a = pTemplate[i];
        char label[160];
        std::snprintf(label, sizeof label, "%s Template, TYPE:%08lX, DATA<%lu>", prefix ? prefix : "", a.type,
                      a.ulValueLen);
        if (!a.pValue) {
            P11_LINE("attr type is %lx data is NULL len %lx\n", a.type, a.ulValueLen);
        } else if (P11_IsSecretAttribute(a.type)) {
            P11_LINE("%s\n", label);
        } else {
            // A lying length must not walk past what a trace line can carry.
            const CK_ULONG shown = a.ulValueLen > 4096 ? 4096 : a.ulValueLen;
            tracer.WriteHex(5, label, a.pValue, static_cast<int>(shown));
        }
    }
}
