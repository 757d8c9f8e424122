// P11_TOKEN_ functions of PINs, login state and device parameters.
#include "P11ObjectList.h"
#include "P11OwnLogin.h"
#include "P11Token.h"
#include "P11TokenFrame.h"
#include "P11TokenState.h"
#include "UlvexT.h"

using namespace p11token;

// Passes a null buffer of length 0 ahead of the new PIN, as this call takes no other PIN from its
// caller.
uint32_t P11_TOKEN_InitPIN(uint32_t slot, uint8_t* pin, uint32_t length) {
    return Frame("P11_TOKEN_InitPIN",
                 [&] { return static_cast<uint32_t>(UlvexT_ReloadPin(slot, nullptr, 0, pin, length)); });
}

uint32_t P11_TOKEN_SetPIN(uint32_t slot, uint32_t userType, uint8_t* oldPin, uint32_t oldLength, uint8_t* newPin,
                          uint32_t newLength) {
    return Frame("P11_TOKEN_SetPIN", [&] {
        return static_cast<uint32_t>(UlvexT_ChangePin(slot, userType, oldPin, oldLength, newPin, newLength));
    });
}

uint32_t P11_TOKEN_Login(uint32_t slot, uint32_t userType, uint8_t* pin, uint32_t length) {
    return Frame("P11_TOKEN_Login",
                 [&] { return static_cast<uint32_t>(UlvexT_Login(slot, userType, pin, length)); });
}

// Makes the same test as P11_TOKEN_Sign_QELB, so a caller can learn beforehand whether that
// signature would be refused for want of a login.
uint32_t P11_TOKEN_CheckOwnLogin(uint32_t slot) {
    return Frame("P11_TOKEN_CheckOwnLogin", [&] {
        return OwnLoginHolds(Objects().Access(), slot) ? 0u : uint32_t(Ulvex::ULVEX_SW_SECURITY);
    });
}

// The cached objects and list entries of the slot go before the token is logged out, so they are
// already gone if UlvexT_Logout throws.
uint32_t P11_TOKEN_LogOut(uint32_t slot) {
    return Frame("P11_TOKEN_LogOut", [&] {
        DropObjectCache(slot, 1);
        Objects().Remove(slot, 0, 1);
        return static_cast<uint32_t>(UlvexT_Logout(slot, 0));
    });
}

// What data points to depends on id: the token access class passes a uint32_t that receives the
// login state for 100001, and one that holds a key number for 20.
uint32_t P11_TOKEN_ManTokenParam(uint32_t slot, uint32_t id, void* data) {
    return Frame("P11_TOKEN_ManTokenParam",
                 [&] { return static_cast<uint32_t>(UlvexT_ManTokenParam(slot, id, data)); });
}
