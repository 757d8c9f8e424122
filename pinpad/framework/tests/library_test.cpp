// The framework as a shared library: it stays loaded after dlclose, since a timer or queued
// close of its windows may outlive a caller that unloads it.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>

namespace {
struct Found {
    std::string path;
    bool nodelete = false;
};

int inspect(dl_phdr_info* info, size_t, void* data) {
    auto* found = static_cast<Found*>(data);
    if (!info->dlpi_name || !std::strstr(info->dlpi_name, "libJ6PinPad_VARNO.so")) return 0;
    found->path = info->dlpi_name;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        if (info->dlpi_phdr[i].p_type != PT_DYNAMIC) continue;
        auto* dyn = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
        for (; dyn->d_tag != DT_NULL; dyn++)
            if (dyn->d_tag == DT_FLAGS_1 && (dyn->d_un.d_val & DF_1_NODELETE)) found->nodelete = true;
    }
    return 1;
}
}  // namespace

TEST(FrameworkLibrary, IsLinkedNoDelete) {
    void* handle = dlopen(J6PINPAD_LIBRARY, RTLD_NOW);
    ASSERT_NE(handle, nullptr) << dlerror();
    Found found;
    dl_iterate_phdr(inspect, &found);
    dlclose(handle);
    ASSERT_FALSE(found.path.empty()) << "libJ6PinPad_VARNO.so is not loaded";
    EXPECT_TRUE(found.nodelete) << found.path;
}
