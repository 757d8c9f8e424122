// Property-list files (XML or binary) read and written through libplist; writes are atomic
// (temporary file in the same folder, then rename), so a reader never sees half a file.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ulvex {
namespace plist {

struct Value;
using Dict = std::map<std::string, Value>;
using Array = std::vector<Value>;
using Data = std::vector<unsigned char>;

// A property-list value: string, integer, real, boolean, data, array or dictionary.
struct Value {
    std::variant<std::string, long long, double, bool, Data, Array, Dict> v;
    Value() : v(std::string()) {}
    template <class T>
    Value(T x) : v(std::move(x)) {}
    Value(const char* s) : v(std::string(s)) {}
    Value(int i) : v(static_cast<long long>(i)) {}

    const std::string* asString() const { return std::get_if<std::string>(&v); }
    const long long* asInt() const { return std::get_if<long long>(&v); }
    const bool* asBool() const { return std::get_if<bool>(&v); }
    const Dict* asDict() const { return std::get_if<Dict>(&v); }
    const Array* asArray() const { return std::get_if<Array>(&v); }
    const Data* asData() const { return std::get_if<Data>(&v); }
};

// Reads a file whose top level is a dictionary. Empty when the file is missing, unreadable,
// not a property list or not a dictionary; *error (if given) then says why.
std::optional<Dict> readDict(const std::string& path, std::string* error = nullptr);

enum class Format { Xml, Binary };

// Writes a dictionary atomically with the given file mode. False when it could not be written,
// in which case the old file (if any) is untouched.
bool writeDict(const std::string& path, const Dict& dict, Format format = Format::Xml,
               unsigned mode = 0644);

}  // namespace plist
}  // namespace ulvex
