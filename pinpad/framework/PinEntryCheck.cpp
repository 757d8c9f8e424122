// The rules' headers come before Qt's: their code uses names that Qt defines as macros.
#include "rules/CBYTEList.h"
#include "rules/CPinStrength.h"
#include "rules/PinPassword.h"

#include <openssl/crypto.h>

#include "PinEntryCheck.h"

bool pinLengthInRange(const QString& text, unsigned long long minLen, unsigned long long maxLen) {
    const auto length = static_cast<unsigned long long>(text.size());
    return length >= minLen && length <= maxLen;
}

int pinRuleCode(const QString& pin) {
    QByteArray bytes = pin.toUtf8();
    int code;
    {
        CBYTEList list;
        getPassword(list, bytes.constData());
        code = CPinStrength::GetStrength(list);
    }
    OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    return code;
}

bool pinRuleRefused(int code) { return CPinStrength::IsRefused(code); }
