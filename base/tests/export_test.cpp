/*
 * Checks which set of managers serves and frees a string once shared libraries are involved. The
 * fixture loads the binder, picks up the owner that comes in with it, and resolves their C entry
 * points; the tests then create strings on one side, release them on the other, and read each
 * heap's last request size to see where the memory went. This program has a third set of managers
 * of its own, which must stay out of the owner's traffic. The export list is read from the ELF
 * file itself, since dlsym can only confirm names already known. Static construction and
 * destruction need a whole process life, so a separate probe program covers them.
 */
#include <gtest/gtest.h>

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "QbxString.h"

using QBX::CStringT;

extern char** environ;

namespace {

// Defined symbols of an ELF shared library's dynamic symbol table, demangled.
std::set<std::string> ExportedSymbols(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    // A file that cannot be opened reads as empty and ends here with an empty set, so the caller
    // sees missing names instead of a parse of absent headers.
    if (file.size() < sizeof(Elf64_Ehdr)) return names;
    const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(file.data());
    const auto* sh = reinterpret_cast<const Elf64_Shdr*>(file.data() + eh->e_shoff);
    for (int i = 0; i < eh->e_shnum; i++) {
        if (sh[i].sh_type != SHT_DYNSYM) continue;
        // For a dynamic symbol section, sh_link is the index of the string table that its st_name
        // offsets refer to.
        const char* strtab = file.data() + sh[sh[i].sh_link].sh_offset;
        const auto* syms = reinterpret_cast<const Elf64_Sym*>(file.data() + sh[i].sh_offset);
        for (size_t k = 0; k < sh[i].sh_size / sizeof(Elf64_Sym); k++) {
            // Undefined entries are imports, and local ones cannot be seen by other libraries;
            // neither counts as an export.
            if (syms[k].st_shndx == SHN_UNDEF || ELF64_ST_BIND(syms[k].st_info) == STB_LOCAL) continue;
            const char* raw = strtab + syms[k].st_name;
            int status = 0;
            // Names that are not mangled, such as the extern "C" ones, give a non-zero status and
            // are stored raw. On success the text is malloc'ed and the set holds its own copy, so
            // it is freed in each round; free accepts the null of a failure.
            char* demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
            names.insert(status == 0 ? demangled : raw);
            std::free(demangled);
        }
    }
    return names;
}

template <class F>
F Sym(void* lib, const char* name) {
    // The check is EXPECT because ASSERT returns without a value and cannot be used in a function
    // that returns one. A missing symbol therefore yields a null pointer that the caller would go
    // on to call.
    void* p = dlsym(lib, name);
    EXPECT_NE(p, nullptr) << name;
    return reinterpret_cast<F>(p);
}

struct Libraries : ::testing::Test {
    void SetUp() override {
        // The binder is loaded by path; the owner comes in as its dependency.
        binder = dlopen(QBX_EXPORT_BINDER, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(binder, nullptr) << dlerror();
        // RTLD_NOLOAD succeeds only if the library is already in the process, so this also proves
        // that loading the binder brought in the owner. The handle carries its own reference and
        // needs its own dlclose.
        owner = dlopen(QBX_EXPORT_OWNER, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(owner, nullptr) << dlerror();
        ownerNew = Sym<CStringT* (*)(const char*)>(owner, "ExportOwner_NewString");
        ownerDelete = Sym<void (*)(CStringT*)>(owner, "ExportOwner_DeleteString");
        ownerHeapLastSize = Sym<size_t (*)()>(owner, "ExportOwner_HeapLastSize");
        binderNew = Sym<CStringT* (*)(const char*)>(binder, "ExportBinder_NewString");
        binderDelete = Sym<void (*)(CStringT*)>(binder, "ExportBinder_DeleteString");
        binderCopyAndAppend = Sym<CStringT* (*)(const CStringT*, const char*)>(binder, "ExportBinder_CopyAndAppend");
        // This is the mangled name of QBX::g_bufmgr. A cast from void* adjusts nothing, so the
        // result is right only while the interface part lies at the start of the object.
        ownerBufmgr = static_cast<QBX::IQbxBufferMgr*>(dlsym(owner, "_ZN3QBX8g_bufmgrE"));
        ASSERT_NE(ownerBufmgr, nullptr);
    }
    // TearDown also runs after a failed assertion in SetUp, when either handle may still be null.
    void TearDown() override {
        if (owner) dlclose(owner);
        if (binder) dlclose(binder);
    }
    static QBX::IQbxBufferMgr* ManagerOf(const CStringT* s) { return s->GetBufferObject().GetManager(); }

    void* binder = nullptr;
    void* owner = nullptr;
    CStringT* (*ownerNew)(const char*) = nullptr;
    void (*ownerDelete)(CStringT*) = nullptr;
    size_t (*ownerHeapLastSize)() = nullptr;
    CStringT* (*binderNew)(const char*) = nullptr;
    void (*binderDelete)(CStringT*) = nullptr;
    CStringT* (*binderCopyAndAppend)(const CStringT*, const char*) = nullptr;
    QBX::IQbxBufferMgr* ownerBufmgr = nullptr;
};

TEST_F(Libraries, BinderUsesTheOwnersManagers) {
    EXPECT_EQ(Sym<QBX::IQbxBufferMgr* (*)()>(owner, "ExportOwner_BufferManager")(), ownerBufmgr);
    EXPECT_EQ(Sym<QBX::IQbxBufferMgr* (*)()>(binder, "ExportBinder_BufferManager")(), ownerBufmgr);
    EXPECT_NE(ownerBufmgr, &QBX::g_bufmgr);  // this program keeps its own set
}

TEST_F(Libraries, BufferReturnsToTheManagerInItsHeader) {
    const size_t mine = QBX::g_heapmgr.GetSize(nullptr);

    // Made in the binder from the owner's manager, released in the owner.
    CStringT* s = binderNew("made in the binder");
    EXPECT_EQ(ManagerOf(s), ownerBufmgr);
    EXPECT_NE(ownerHeapLastSize(), 0u);
    ownerDelete(s);
    EXPECT_EQ(ownerHeapLastSize(), 0u);  // freed through the owner's heap

    // A copy forked in the binder from the owner's string stays on the owner's manager.
    CStringT* o = ownerNew("abc");
    // The append has to fork the buffer that the copy shares with o, so o keeps "abc". Each of the
    // two is then deleted by the library that did not create it.
    CStringT* c = binderCopyAndAppend(o, "def");
    EXPECT_STREQ(c->GetString(), "abcdef");
    EXPECT_STREQ(o->GetString(), "abc");
    EXPECT_EQ(ManagerOf(c), ownerBufmgr);
    binderDelete(o);
    ownerDelete(c);
    EXPECT_EQ(ownerHeapLastSize(), 0u);
    EXPECT_EQ(QBX::g_heapmgr.GetSize(nullptr), mine);  // this program's heap was not touched

    // This program's string, released in the binder, returns to this program's manager.
    CStringT* p = new CStringT("this program's own");
    EXPECT_NE(QBX::g_heapmgr.GetSize(nullptr), 0u);
    const size_t ownerBefore = ownerHeapLastSize();
    binderDelete(p);
    EXPECT_EQ(QBX::g_heapmgr.GetSize(nullptr), 0u);
    EXPECT_EQ(ownerHeapLastSize(), ownerBefore);
}

TEST_F(Libraries, OwnerExportsExactlyTheBaseManagersAndItsApi) {
    const std::set<std::string> required = {
        "QBX::g_heapmgr", "QBX::g_bufmgr", "QBX::_qbxMemoryManager", "QBX::_qbxBufferManager",
        "QBX::DoInitialization()", "QBX::DoCleanup()", "ExportOwner_NewString",
        "ExportOwner_DeleteString", "ExportOwner_BufferManager", "ExportOwner_HeapLastSize"};
    // Exported as soon as the trace category and the global lock are part of the globals.
    const std::set<std::string> listed = {"QBX::qbxTraceGeneral", "QBX::QbxTheadSafe_Enter()",
                                          "QBX::QbxTheadSafe_Leave()"};
    const std::set<std::string> exported = ExportedSymbols(QBX_EXPORT_OWNER);
    // The comparison goes both ways: every required name must be present, and every exported name
    // must be required or listed, so a newly leaked symbol fails the test.
    for (const auto& name : required) EXPECT_EQ(exported.count(name), 1u) << name;
    for (const auto& name : exported)
        EXPECT_TRUE(required.count(name) || listed.count(name)) << "also exported: " << name;

    for (const char* name : {"_ZN3QBX9g_heapmgrE", "_ZN3QBX17_qbxMemoryManagerE",
                             "_ZN3QBX17_qbxBufferManagerE", "_ZN3QBX16DoInitializationEv",
                             "_ZN3QBX9DoCleanupEv"})
        EXPECT_NE(dlsym(owner, name), nullptr) << name;
    // Library internals stay private.
    for (const char* name : {"_ZN3QBX13CQbxBufferMgr8AllocateEii", "qbx_bufmgr_storage", "_ZTVN3QBX13CQbxBufferMgrE"})
        EXPECT_EQ(dlsym(owner, name), nullptr) << name;
}

TEST(Managers, UsableBeforeStaticConstructorsAndAfterStaticDestructors) {
    char* argv[] = {const_cast<char*>(QBX_EXIT_PROBE), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, QBX_EXIT_PROBE, nullptr, nullptr, argv, environ), 0);
    int status = 0;
    // The exit status can be read only once the child has been reaped; a crash in a static
    // destructor shows up as a signal instead of an exit code.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "probe died with signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
