// The script vocabulary of the plug-in: the twelve methods a page may call, their arguments, the
// output room each gets and the call on the signing interface behind it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CGMUsbKeyCommonEx;

namespace npplugin {

enum class ResultKind {
    TextOrCode,  // the output text when the call returned 0, else the code as Int32
    Code,        // the code as Int32
};

struct ScriptMethod {
    const char* name;
    uint32_t argCount;  // String arguments the call needs (more are ignored)
    uint32_t outSize;   // fixed output room; 0: none, or sized from the text (signRoom)
    bool signRoom;      // room for a signature of argument 3 (SignBuffer.h)
    ResultKind result;
    // args: the arguments as NUL-terminated texts, modifiable; out: the zeroed room of outLen bytes.
    long (*call)(CGMUsbKeyCommonEx& core, std::vector<std::string>& args, char* out, uint32_t outLen);
};

// The method of that name, or null.
const ScriptMethod* FindMethod(const char* name);

// The output room a call with these arguments gets: 0 for none, none when the text is too long
// for any room.
std::optional<uint32_t> OutputRoom(const ScriptMethod& method, const std::vector<std::string>& args);

}  // namespace npplugin
