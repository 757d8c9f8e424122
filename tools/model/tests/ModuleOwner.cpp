/*
 * Opens a module session and logs it in for an object's lifetime. The constructor checks with
 * EXPECT, as ASSERT cannot be used there, so later steps run even after a failure.
 */
#include "ModuleOwner.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ToolsPaths.h"

namespace toolstest {

Owner::Owner(uint32_t slot, const char* pin) {
    EXPECT_EQ(m_p11.Init(UlvexTools::ModulePath().c_str()), CKR_OK);
    EXPECT_EQ(m_p11.OpenSession(slot), CKR_OK);
    tag_H_DATA p{reinterpret_cast<unsigned char*>(const_cast<char*>(pin)), std::strlen(pin)};
    EXPECT_EQ(m_p11.Login(p), CKR_OK);
}

Owner::~Owner() { m_p11.Logout(); }

tag_H_DATA Name(const std::string& container) {
    return {reinterpret_cast<unsigned char*>(const_cast<char*>(container.data())), container.size()};
}

}  // namespace toolstest
