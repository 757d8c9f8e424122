// Every setting of the suite with its built-in default. The defaults are the values of the system
// as delivered; tests and installations override them (settings.plist, ULVEX_<KEY>).
// Keep each subsystem's settings in its own block.
#include "platform/Settings.h"

namespace ulvex {
namespace settings {

// Builds the table on the first call; C++ makes that safe when several threads call first at once,
// and later calls get the same object. Each entry is key, default, description. Defaults are text
// even for numbers, so the reader does the parsing: 4194304 is 4 MiB, 262144 is 256 KiB, and
// 0x107F stays hexadecimal. settings::get throws for a key it does not know, so a new setting
// needs its entry here before code reads it. VARNO inside TRACE_FILE and MONITOR_SIGNIN_TITLE is
// plain text, not derived from BANK_CODE, so a new bank code leaves those two entries as they are.
const std::vector<Default>& defaults() {
    // Never destroyed: exit handlers of the libraries read settings.
    static const std::vector<Default>& table = *new std::vector<Default>{
        // --- suite-wide
        {"BANK_CODE", "VARNO", "bank code of this edition; names sockets, lock files and started apps"},

        // --- base library
        {"TRACE_FILE", "/tmp/Ulvex_VARNO.log", "shared trace log of the token library, PKCS#11 module and monitor"},
        {"TRACE_MAX_BYTES", "4194304",
         "most bytes the shared trace log holds; a full log moves to the same name with \".1\" (replacing the older one); 0: no limit"},
        // Trace levels, read once when a deliverable is loaded: lines above a category's level are not written.
        {"TRACE_LEVEL_TOKEN", "5", "trace level of the token library (category TOKEN, shared log)"},
        {"TRACE_LEVEL_DEVSOCK", "7", "trace level of the device monitor (category TraceDevSock, shared log)"},
        {"TRACE_LEVEL_P11", "5", "trace level of the PKCS#11 module (category P11, shared log)"},
        {"TRACE_LEVEL_PLUGIN", "5", "trace level of the signing library and plug-in (category PLUGIN, standard output)"},
        {"TRACE_LEVEL_TOOL", "3", "trace level of the key tools app (its category TraceDevSock, standard output)"},
        {"TRACE_LEVEL_GENERAL", "4", "trace level of the general category TraceGeneral (standard output)"},

        // --- crypto layer
        {"CRYPTO_P10_VERSION", "020100", "version INTEGER of PKCS #10 requests as hex bytes; 0200 gives the older non-DER form"},

        // --- device monitor
        {"MONITOR_SIGNIN_HOST", "ebank.varno.example", "online-banking host of the bank's sign-in page, opened after a key arrives"},
        {"MONITOR_SIGNIN_TITLE", "VARNO Online Banking", "title of the bank's sign-in page, looked for in the browser's tabs"},
        {"MONITOR_REPROBE_MS", "1000", "wait between starting the browser and looking for the sign-in page again"},
        {"MONITOR_TRUSTED_UIDS", "", "user ids (comma-separated) besides root and the monitor's own that may announce key arrivals and removals"},
        {"MONITOR_WRITE_TIMEOUT_MS", "5000", "longest wait for a per-key client to take a reply before its connection is dropped"},
        {"MONITOR_HANDOVER_TIMEOUT_MS", "30000", "longest wait for a monitor to answer a key hand-over or removal"},
        {"MONITOR_CLIENT_UIDS", "", "user ids (comma-separated) besides root and the monitor's own that may use the monitor's sockets"},
        {"MONITOR_CLIENT_GROUP", "ulvex", "group (name or id) whose members may use the monitor's sockets; the install creates it"},
        {"MONITOR_MAX_CLIENTS_PER_UID", "512", "most control connections one user may hold open; more are refused"},
        {"MONITOR_MAX_CLIENTS", "4096", "most control connections of all users together; more are refused"},
        {"MONITOR_CLIENT_QUEUE_BYTES", "262144", "most reply bytes queued for a control client that does not read before it is dropped"},
        {"MONITOR_FRAME_TIMEOUT_MS", "5000", "longest wait for the rest of a control request once its first bytes came"},
        {"MONITOR_DEV_IDLE_MS", "120000", "a per-key connection that sends no command for this long after its last reply is closed"},
        {"MONITOR_DEV_QUEUE_MAX", "64", "most connections waiting for a key's socket; more are answered busy"},
        {"MONITOR_DEV_BUSY_MS", "60000", "longest wait for a key's socket before the waiting connection is answered busy"},
        {"LAUNCH_BROWSER", "x-www-browser", "program the launcher starts as the web browser when no address is given"},

        // --- browser bridge
        {"BRIDGE_ALLOWED_ORIGINS", "",
         "origins (comma-separated, scheme://host[:port]) whose pages the browser bridge serves; empty: https:// on MONITOR_SIGNIN_HOST"},
        {"BRIDGE_MESSAGE_MAX", "65536",
         "largest request or reply (its JSON text, bytes) that the browser bridge carries; larger ones are answered with an error code"},
        {"BRIDGE_LOG_RETRY_MS", "1000", "wait between the host app's attempts to open its log file"},

        // --- token library
        // Secrets that the token library and the simulated key share (keysim/README.md).
        {"TOKEN_ADMIN_KEY", "e0a4ce62cf62c298c31f2e30321e7fb5",
         "administrator key (16 bytes): proves the right to initialise; the key's security-officer key 1 until changed"},
        {"TOKEN_UNLOCK_KEY", "bf7f4e7f42835454a994c821fa1dfd6c", "default unlock key (16 bytes)"},
        {"TOKEN_INITDATA_KEY", "e473fe5fd05ab042239626074eb2f3b2",
         "two-key triple-DES key (16 bytes) that decrypts scrambled initialisation data"},
        {"TOKEN_UNBLOCK_MASK", "7c121e3a322e839bdd9e075afec2041e", "mask (16 bytes) XORed into the new PIN of an unblock"},
        {"TOKEN_FONT_KEY", "9c0e5b2fa7d3e16c48b9f05a3d7e2c61", "two-key triple-DES key (16 bytes) of the key-display font file"},
        {"TOKEN_FONT_SHA1", "",
         "SHA-1 (20 bytes) the decrypted key-display font image must have; empty: the digest of the font file built with the library"},
        {"TOKEN_HOSTAUTH_SM2_KEY_0", "0f787c2ac2ddee6d1f052c5302f8903c79852914526781e866242b95237898a2",
         "host-authentication SM2 private key 0 (32 bytes) of the glyph transfer; public key and Z follow from it"},
        {"TOKEN_HOSTAUTH_SM2_KEY_1", "e8d8e19bf2ef866c3127a1503bbd75b3079888243ded42048a408753b588afde", "host-authentication SM2 private key 1"},
        {"TOKEN_HOSTAUTH_SM2_KEY_2", "97e1baf24e7752d85220cf02083bb7d49395246e1f1ff8fa7b64a8572377a1ed", "host-authentication SM2 private key 2"},
        {"TOKEN_HOSTAUTH_SM2_KEY_3", "888dfb600da03d6e9150c03f6cba6ed5efcd58ad1623e18a1ad52378477bc70d", "host-authentication SM2 private key 3"},
        {"TOKEN_HOSTAUTH_SM2_KEY_4", "56d443859cfc24b07944967b62415fbfbec98256b5df19bad2e3ed0f77d43cb0", "host-authentication SM2 private key 4"},
        {"TOKEN_HOSTAUTH_SM2_KEY_5", "caf3962c408d9cce474861c2c5f883716471e71b8898e26700b029c8dae65529", "host-authentication SM2 private key 5"},
        {"TOKEN_HOSTAUTH_SM2_KEY_6", "b2b412f972885301fc9ff67560d2969d84fbc19d15a18da0f71560b88ce9ca0d", "host-authentication SM2 private key 6"},
        {"TOKEN_HOSTAUTH_SM2_KEY_7", "8df6d9d10c9443a3d9fd7d0247d45d6b6ddb9b582ab61d1ed6204b86ebff095a", "host-authentication SM2 private key 7"},
        {"TOKEN_GLYPH_CONSTANT", "1844a35c319ee1d2ae0181e216df60730133725162218e70dcb156a7938b47ef",
         "32-byte constant sent after each character code of a signed glyph request"},
        // The simulated key's own factory values (keysim/README.md).
        {"KEYSIM_USER_PIN", "12345678", "user PIN of a fresh simulated key (text)"},
        {"KEYSIM_PIN_TRIES", "6", "maximum tries of the simulated key's user and security-officer PINs"},

        // --- PKCS#11 module

        // --- localisation
        {"PREFERRED_LANGUAGE", "", "the user's preferred system language (\"en\", \"zh-Hans\"); empty: from $LANGUAGE or the locale"},

        // --- PIN pad
        {"PINPAD_PIN_TIMEOUT_MS", "10000", "time-out of the verify and initialise PIN dialogs (armed only on old systems)"},
        {"PINPAD_CONFIRM_POLL_MS", "500", "how often the confirmation dialog asks the key whether its button was pressed"},
        {"PINPAD_CONFIRM_TIMEOUT_MS", "10000", "time-out of the confirmation dialog (armed only on old systems)"},
        {"PINPAD_SIGN_POLL_MS", "200", "how often the signature-information dialog asks the key"},
        {"PINPAD_SIGN_TIMEOUT_MS", "5000", "time-out of the signature-information dialog (armed only on old systems)"},
        {"PINPAD_TIMEOUT_MAX_SYSTEM", "0x107F", "newest system version code on which the dialogs arm their own time-outs"},
        {"PINPAD_MESSAGE_COUNTDOWN", "15", "seconds a non-modal message counts down before it closes"},
        {"PINPAD_MESSAGE_TICK_MS", "1000", "step of the non-modal message's countdown"},
        {"PINPAD_WAIT_TICK_MS", "1000", "step of the key-generation wait window's dots"},
        {"PINPAD_DEFAULT_PIN", "47152936", "factory-default user PIN, the old PIN when a first PIN is set"},

        // --- signing library
        {"SIGN_SCRAMBLER_KEY", "7C2E94A0F1B63D58",
         "16 upper-case hexadecimal characters of the key-serial scrambler: its filler and its output digits"},
        {"SIGN_SCRAMBLER_ALPHABET", "3A7F05C9E1B84D62",
         "the sixteen hexadecimal digits in the key-serial scrambler's order; a digit's position picks its key character"},

        // --- browser bridges
        {"PLUGIN_EVENT_RETRY_MS", "1000", "pause of the plug-in's device-event thread after a failed wait for an event"},

        // --- tools app

        // --- uninstaller

        // --- platform layer and test tools
        {"SYSTEM_VERSION", "14.5", "operating-system version the dialogs see (\"10.7.5\" arms their time-outs)"},
        {"SYSTEM_NAME", "", "operating system's name and version as the system check shows it; empty: the system's own (os-release)"},
        {"BROWSER_VERSION", "", "the browser's answer to --version (\"Chromium 120.0.6099.224\"); empty: ask the browser"},
        {"UI_FONT_FAMILY", "WenQuanYi Zen Hei", "font of every window; it must draw Chinese as well as Latin text"},
        {"UI_ANSWER_SCRIPT", "", "answer script that answers the windows of an unattended run (dialog/type/click/wait lines)"},
        {"UI_ANSWER_TIMEOUT_MS", "10000", "how long an answer script waits for a window it names"},
        {"UI_ANSWER_POLL_MS", "20", "how often an answer script looks for the next window"},
    };
    // Hands out the table itself, not a copy. The vector is const and stays allocated until the
    // process ends, so references to its entries remain valid in late exit handlers too. Some
    // defaults are chosen against each other: SYSTEM_VERSION 14.5 gives version code 0x1099, above
    // PINPAD_TIMEOUT_MAX_SYSTEM 0x107F, while 10.7.5 gives 0x1075, below it, which is why that
    // version arms the dialog time-outs. Likewise eight users at the per-user limit of 512
    // connections reach the overall limit of 4096. Check the partner entry when changing one of
    // these.
    return table;
}

}  // namespace settings
}  // namespace ulvex
