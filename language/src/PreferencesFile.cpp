/*
 * Ties one fixed domain name to the shared defaults layer: each function turns the userDomain flag
 * into a Domain and passes the call on, so paths, parsing and locking are left to that layer.
 */
#include "PreferencesFile.h"

#include "platform/UserDefaults.h"

namespace j6lang {

namespace {

const char kDomainName[] = "com.halvinor.508J6_VARNO";

ulvex::defaults::Domain domainOf(bool userDomain) {
    return userDomain ? ulvex::defaults::Domain::User : ulvex::defaults::Domain::Local;
}

}  // namespace

std::string preferencesPath(bool userDomain) { return ulvex::defaults::domainPath(kDomainName, domainOf(userDomain)); }

std::optional<ulvex::plist::Dict> readPreferences(bool userDomain) {
    return ulvex::defaults::readDomain(kDomainName, domainOf(userDomain));
}

bool updatePreferences(bool userDomain, const std::function<void(ulvex::plist::Dict&)>& change) {
    return ulvex::defaults::updateDomain(kDomainName, domainOf(userDomain), change);
}

}  // namespace j6lang
