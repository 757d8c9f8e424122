/*
 * Translates token-library statuses into interface codes, and interface codes into English text.
 * The two functions share the rule that a wrong PIN is GM_E_PIN_WRONG minus the tries left, so a
 * change to that encoding has to be made in both.
 */
#include "SignErrors.h"

long X_ToKenErrToQELB(uint32_t status) {
    switch (status) {
        case 0x8010002E: return GM_E_NOKEY;
        case 0xE0110001: return GM_E_PARAM;
        case 0xE0110002: return GM_E_READ;
        case 0xE011000F: return GM_E_TIMEOUT;
        case 0xE0110010: return GM_E_LOCKED;
        // 0xFFFFFF9C is -100 as an unsigned 32-bit value, the same number as GM_E_CANCELED.
        case 0xFFFFFF9C: return GM_E_CANCELED;
        case 0xE0110070: case 0xE0110071: return GM_E_OTHER;  // refused or busy: the key is still there
        default: break;
    }
    // The offset from 0xE0110010 is the number of tries left: 0xE0110013 gives 3 and so -203.
    // Offset 0 is the locked status, which the switch has already returned.
    if (status >= 0xE0110011 && status <= 0xE0110015) return GM_E_PIN_WRONG - long(status - 0xE0110010);
    return GM_E_OTHER;
}

// Wrong-PIN codes get their text built with the number, so -203 ends in "remain time 3."; other
// codes are looked up in the table.
std::string GMUsbKeyErrorMessage(long code) {
    static const struct {
        long code;
        const char* text;
    } kMessages[] = {
        {-100, "The operation canceled."},
        {-101, "The system cannot find the file specified."},
        {-102, "There is not any UsbKey."},
        {-103, "There is not any UsbKey."},
        {-104, "It should exist only one UsbKey."},
        {-105, "An internal consistency timer has expired."},
        {-106, "The parameter is error."},
        {-221, "The UsbKey is locked."},
        {-300, "Other error."},
        {-302, "Read data error."},
        {-333, "The process isnot firefox."},
        {-351, "The error occurred when exporting public key."},
        {-352, "The error occurred when writing objects."},
        {-353, "Do not write cert again."},
        {-359, "Did not get the random!"},
        {-360, "The error occurred when openning file!"},
        {-361, "It should exist only one certificate request."},
        {-400, "Not enough memory available to complete this command."},
        {-403, "The error occurred when Generating keypair."},
        {-404, "The error occurred when creating pkcs10."},
        {-405, "The certificate does not exist."},
        {-407, "The error occurred when parsing the PKCS#7 pacage."},
        {-408, "The error occurred when writing certificate to usbkey."},
        {-409, "The error occurred when construting PKCS#7 package."},
        {-410, "The error occurred when verify PKCS#7 package."},
        {-411, "Funtion is not supported."},
        {-412, "It should format device before enrolling a certificate request."},
    };
    // A wrong PIN names the tries left, 1 to 5; more tries than that are not in the table.
    if (code <= GM_E_PIN_WRONG - 1 && code >= GM_E_PIN_WRONG - 5)
        return "The Pin verifed error,remain time " + std::to_string(GM_E_PIN_WRONG - code) + ".";
    // Codes without a row fall through to the default text. That includes 0, -200 and -206 to
    // -214, so callers should test for success before asking for a message.
    for (const auto& m : kMessages)
        if (m.code == code) return m.text;
    return "Other error.";
}
