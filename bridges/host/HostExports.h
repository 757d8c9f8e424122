// The signing library's exports that the host app calls, bound at launch from the install folder;
// an export that was not found stays null and is never called.
#pragma once
#include <functional>

namespace hostapp {

struct SignExports {
    long (*get_LastError)() = nullptr;
    long (*GetMediaID)(char*) = nullptr;
    long (*GetVersion)(char*) = nullptr;
    long (*CustInitCard)(char*) = nullptr;
    long (*SetCharset)(char*) = nullptr;
    long (*GetLanguageList)(char*) = nullptr;
    long (*SetLanguage)(char*) = nullptr;
    long (*SetWarningMsg)(char*) = nullptr;
    long (*GetCertInfo)(int, char*) = nullptr;
    long (*GMCreatePKCS10)(int, int, int, char*) = nullptr;
    long (*GMUsbKeySign)(char*, long, long, const char*, char*, unsigned int) = nullptr;
    long (*GMUsbKeySign_PubKey)(char*, long, long, const char*, char*, unsigned int) = nullptr;
    long (*GetDriverVersion)(char*) = nullptr;
    long (*GMWritePKCS7)(char*) = nullptr;
};

// Binds every export of the list in its order through lookup (name -> address, null when
// missing); missed(logName, name) is told of each one not found, logName being the name its log
// line uses ("GetMdediaID" for GetMediaID).
SignExports BindExports(const std::function<void*(const char* name)>& lookup,
                        const std::function<void(const char* logName)>& missed);

// What LoadFunc bound.
extern SignExports g_exports;
// LoadFunc's result: 0, or -1 when the library did not load (every request is then ignored).
extern int g_flag;

// Loads libUlvexVARNOHVR from the install folder and binds the exports in their order, logging
// each one that is missing.
int LoadFunc();

}  // namespace hostapp
