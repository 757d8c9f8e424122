/*
 * Converts between property-list files and Value trees. Reading loads the whole file, lets
 * libplist parse it and copies the nodes into Values with fromNode(); writing builds a node tree
 * with toNode(), serialises it and swaps the finished file into place. libplist's nodes and
 * buffers stay inside these functions and are freed here, so callers hold only ordinary C++
 * values.
 */
#include "platform/PropertyList.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ulvex {
namespace plist {

namespace {

// Copies a node and, by recursion, all below it; the node still belongs to the caller. nullopt
// stands for a type that Value cannot hold.
std::optional<Value> fromNode(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        char* s = nullptr;
        plist_get_string_val(node, &s);
        std::string out = s ? s : "";
        std::free(s);
        return Value(out);
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        return Value(static_cast<long long>(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
    }
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
    }
    case PLIST_DATA: {
        char* p = nullptr;
        uint64_t n = 0;
        plist_get_data_val(node, &p, &n);
        // The bytes are copied because libplist allocates the buffer for the caller, who has to
        // free it.
        Data d(reinterpret_cast<unsigned char*>(p), reinterpret_cast<unsigned char*>(p) + n);
        std::free(p);
        return Value(d);
    }
    // Items of an unsupported type are dropped, so a string, a date and a string give an array of
    // two and later items move up.
    case PLIST_ARRAY: {
        Array a;
        uint32_t n = plist_array_get_size(node);
        for (uint32_t i = 0; i < n; i++)
            if (auto v = fromNode(plist_array_get_item(node, i))) a.push_back(*v);
        return Value(a);
    }
    case PLIST_DICT: {
        Dict d;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t val = nullptr;
            plist_dict_next_item(node, it, &key, &val);
            // A null value marks the end of the dictionary. The key is a fresh allocation in each
            // round and is freed on both ways out.
            if (!val) {
                std::free(key);
                break;
            }
            if (auto v = fromNode(val)) d[key ? key : ""] = *v;
            std::free(key);
        }
        std::free(it);
        return Value(d);
    }
    default:
        return std::nullopt;  // dates and identifiers are not used by the suite
    }
}

// Builds a new node tree that the caller must free. Arrays and dictionaries take ownership of the
// nodes added to them, so freeing the root frees everything.
plist_t toNode(const Value& value) {
    const auto& v = value.v;
    if (auto s = std::get_if<std::string>(&v)) return plist_new_string(s->c_str());
    if (auto i = std::get_if<long long>(&v)) return plist_new_uint(static_cast<uint64_t>(*i));
    if (auto d = std::get_if<double>(&v)) return plist_new_real(*d);
    if (auto b = std::get_if<bool>(&v)) return plist_new_bool(*b ? 1 : 0);
    if (auto data = std::get_if<Data>(&v))
        return plist_new_data(reinterpret_cast<const char*>(data->data()), data->size());
    if (auto a = std::get_if<Array>(&v)) {
        plist_t node = plist_new_array();
        for (const Value& item : *a) plist_array_append_item(node, toNode(item));
        return node;
    }
    const Dict& dict = std::get<Dict>(v);
    plist_t node = plist_new_dict();
    for (const auto& [key, item] : dict) plist_dict_set_item(node, key.c_str(), toNode(item));
    return node;
}

// Appends the file's bytes to *out, which the caller passes in empty. After a failure *out may
// hold part of the file and must not be used.
bool readAll(const std::string& path, std::string* out, std::string* error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (error) *error = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out->append(buf, static_cast<size_t>(n));
        // The limit is 64 x 1048576 = 67108864 bytes, which also keeps the size within the 32-bit
        // length that readDict() passes to libplist.
        if (out->size() > (64u << 20)) {  // no property list of the suite comes near this
            if (error) *error = "file too large";
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

}  // namespace

std::optional<Dict> readDict(const std::string& path, std::string* error) {
    std::string bytes;
    if (!readAll(path, &bytes, error)) return std::nullopt;
    plist_t root = nullptr;
    // The parser recognises XML and binary by itself. An empty file skips it, leaves root null and
    // is reported as not being a property list.
    if (!bytes.empty()) plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (!root) {
        if (error) *error = "not a property list";
        return std::nullopt;
    }
    std::optional<Dict> result;
    if (plist_get_node_type(root) == PLIST_DICT) {
        // The node type was checked just above, so asDict() cannot be null here.
        if (auto v = fromNode(root)) result = *v->asDict();
    } else if (error) {
        *error = "top level is not a dictionary";
    }
    plist_free(root);
    return result;
}

bool writeDict(const std::string& path, const Dict& dict, Format format, unsigned mode) {
    plist_t root = toNode(Value(dict));
    char* bytes = nullptr;
    uint32_t length = 0;
    if (format == Format::Xml) plist_to_xml(root, &bytes, &length);
    else plist_to_bin(root, &bytes, &length);
    plist_free(root);
    if (!bytes) return false;

    // The temporary file lies beside the target because rename replaces a file atomically only
    // within one file system.
    std::string tmp = path + ".tmp.XXXXXX";
    int fd = ::mkstemp(tmp.data());
    bool ok = fd >= 0;
    if (ok) {
        // mkstemp creates the file with mode 0600; fchmod sets the mode asked for, and unlike a
        // mode given to open it is not narrowed by the umask.
        ok = ::fchmod(fd, mode) == 0;
        size_t done = 0;
        while (ok && done < length) {
            // A write may take only part of the data: with 10000 bytes and 4096 written, the next
            // round offers the remaining 5904.
            ssize_t n = ::write(fd, bytes + done, length - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ok = false;
            else done += static_cast<size_t>(n);
        }
        // The data must reach the disk before the rename; otherwise a crash could leave the new
        // name on an incomplete file.
        if (ok) ok = ::fsync(fd) == 0;
        // close can report a late write error, so it counts as a failure too, and the old file
        // then stays in place.
        if (::close(fd) != 0) ok = false;
        if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
        if (!ok) ::unlink(tmp.c_str());
    }
    if (format == Format::Xml) plist_to_xml_free(bytes);
    else plist_to_bin_free(bytes);
    return ok;
}

}  // namespace plist
}  // namespace ulvex
