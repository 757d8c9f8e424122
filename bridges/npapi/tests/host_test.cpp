// The installed bundle driven by the test host without a monitor or a key: the entry points and
// the instance set-up, the script vocabulary and its argument checks, one object per instance,
// the documents served, and the host's books after every kind of call.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "NpHost.h"
#include "PluginHost.h"
#include "TestRoot.h"
#include "language/HVRLocalized.h"

namespace {

using nphost::Arg;
using nphost::NpHost;

// Both pointers serve the whole suite. The root must outlive the host, because the bundle the host
// loads lies under the root's path.
ulvex::test::TestRoot* g_root = nullptr;
NpHost* g_host = nullptr;

class PluginHost : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_root = new ulvex::test::TestRoot();
        // The build has to be in place before the host is constructed, since its constructor is
        // given the bundle's path under this root and loads the plug-in from there.
        ulvex::test::installBuild(g_root->path());
        g_host = new NpHost(nphost::BundlePath(g_root->path()), nphost::kMimeType);
    }
    static void TearDownTestSuite() {
        // The host goes first: its destructor calls NP_Shutdown in the loaded plug-in, which still
        // needs the root its bundle came from.
        delete g_host;
        delete g_root;
    }
    // NpHost declares no call for emptying the error list, so a breach recorded in one test can
    // also fail the teardown of the tests after it. Look at the earliest failure first.
    void TearDown() override { EXPECT_EQ(g_host->errors(), std::vector<std::string>{}); }
};

TEST_F(PluginHost, EntryPointsAndInstanceSetUp) {
    EXPECT_EQ(g_host->initResult(), NPERR_NO_ERROR);
    EXPECT_EQ(g_host->entryResult(), NPERR_NO_ERROR);
    const NPPluginFuncs& f = g_host->plugin();
    EXPECT_EQ(f.version, 11);
    EXPECT_EQ(f.size, sizeof(NPPluginFuncs));
    // The entries have different signatures, so they are cast to plain pointers to be checked in
    // one loop.
    const void* entries[] = {reinterpret_cast<void*>(f.newp),       reinterpret_cast<void*>(f.destroy),
                             reinterpret_cast<void*>(f.setwindow),  reinterpret_cast<void*>(f.newstream),
                             reinterpret_cast<void*>(f.destroystream), reinterpret_cast<void*>(f.asfile),
                             reinterpret_cast<void*>(f.writeready), reinterpret_cast<void*>(f.write),
                             reinterpret_cast<void*>(f.print),      reinterpret_cast<void*>(f.event),
                             reinterpret_cast<void*>(f.urlnotify),  reinterpret_cast<void*>(f.getvalue),
                             reinterpret_cast<void*>(f.setvalue)};
    for (const void* e : entries) EXPECT_NE(e, nullptr);

    NPP page = g_host->open(nphost::kBankPage);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(g_host->drawingModel(page), NPDrawingModelCoreGraphics);
    EXPECT_EQ(g_host->eventModel(page), NPEventModelCocoa);
    // Starts at a value other than NP_ASFILEONLY, so the check below passes only if newstream
    // wrote the stream type itself.
    uint16_t stype = 0;
    EXPECT_EQ(f.newstream(page, nullptr, nullptr, 0, &stype), NPERR_NO_ERROR);
    EXPECT_EQ(stype, NP_ASFILEONLY);
    // Both calls pass a live instance, so what is refused is the variable, not the instance.
    EXPECT_EQ(f.setvalue(page, NPNVWindowNPObject, nullptr), NPERR_GENERIC_ERROR);
    NPObject* none = nullptr;
    EXPECT_EQ(f.getvalue(page, NPPVpluginDrawingModel, &none), NPERR_GENERIC_ERROR);
    EXPECT_EQ(g_host->close(page), NPERR_NO_ERROR);
}

TEST_F(PluginHost, HasMethodForExactlyTheTwelveNames) {
    NPP page = g_host->open(nphost::kBankPage);
    NPObject* object = g_host->scriptable(page);
    ASSERT_NE(object, nullptr);
    // The names come from kMethods, so a script method added to the plug-in needs its entry there
    // to be covered here.
    for (const char* name : nphost::kMethods) EXPECT_TRUE(g_host->hasMethod(object, name)) << name;
    // Near misses show that the match is exact: another case, a trailing space, a longer name and
    // the empty name must all fail.
    for (const char* name : {"sign", "Sign ", "GetLastErrCode2", "", "isExtensionOK", "SetWarningMsg", "GetMediaID"})
        EXPECT_FALSE(g_host->hasMethod(object, name)) << name;
    g_host->release(object);
    g_host->close(page);
}

// Calls whose arguments do not fit give a script error: false, no result, no output room, and the
// interface is not called (the warning text is not stored).
TEST_F(PluginHost, WrongArgumentsGiveFalseWithoutACall) {
    // Plants a known text. An accepted "Sign" stores its fifth argument under this same key, so a
    // call that slipped through would replace it.
    HVRLocalized::SetValue(std::string("unchanged"), std::string("WarningMsg"), true);
    NPP page = g_host->open(nphost::kBankPage);
    NPObject* object = g_host->scriptable(page);
    ASSERT_NE(object, nullptr);
    // A plain literal in the table becomes a string argument and N(...) a script number, so "1"
    // and N(1) are different arguments to the plug-in.
    const auto N = Arg::Number;
    struct Case {
        const char* what;
        const char* method;
        std::vector<Arg> args;
    } cases[] = {
        {"Sign with four arguments", "Sign", {"CN=a", "2", "1", "data"}},
        {"SignByPubMD5 with none", "SignByPubMD5", {}},
        {"Sign with a number for the hash", "Sign", {"CN=a", N(2), "1", "data", "warning"}},
        {"GenerateCertRequest with script numbers", "GenerateCertRequest", {N(1), N(1), N(2)}},
        {"GenerateCertRequest with two", "GenerateCertRequest", {"1", "1"}},
        {"GetCertInfo without its type", "GetCertInfo", {}},
        {"ImportX509Cert with a number", "ImportX509Cert", {N(0)}},
        {"SetLanguage with a number", "SetLanguage", {N(1033)}},
        {"an unknown method", "GetMediaID", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied for each case, so that the sizes checked below belong to this one call.
        g_host->clearAllocationLog();
        const nphost::Result r = g_host->invoke(object, c.method, c.args);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.type, NPVariantType_Void);
        // The longest method name in the table, "GenerateCertRequest", takes 19 characters and a
        // terminator, 20 bytes, while the room for a signature is at least 8192. The limit of 60
        // therefore separates the two.
        for (uint32_t size : g_host->allocationLog()) EXPECT_LT(size, 60u) << "only the method name's text";
    }
    // One check after the loop is enough, as a stored warning would still be there. The case with
    // a number for the hash matters most here, because it does carry a warning text.
    EXPECT_EQ(HVRLocalized::GetValue(std::string("WarningMsg")), std::string("unchanged"));
    g_host->release(object);
    g_host->close(page);
}

// Results of each kind, and what the host's books show afterwards: every String result was the
// plug-in's allocation and is freed, every identifier text is freed, nothing is freed twice.
TEST_F(PluginHost, ResultsAndTheBooksAfterThem) {
    // The host and its counters are shared by the suite, so the checks at the end compare
    // differences from these values, not totals.
    const size_t liveBefore = g_host->liveAllocations(), textsBefore = g_host->identifierTexts();
    const size_t freedBefore = g_host->identifierTextsFreed(), stringsBefore = g_host->stringResults();
    NPP page = g_host->open(nphost::kBankPage);
    NPObject* object = g_host->scriptable(page);
    ASSERT_NE(object, nullptr);

    nphost::Result r = g_host->invoke(object, "GetDriverVersion", {});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.type, NPVariantType_String);
    EXPECT_EQ(r.text, "2.0.0.1128");
    // A surplus argument is tolerated, whereas a missing one gives a script error.
    r = g_host->invoke(object, "GetActiveXVersion", {"ignored"});
    EXPECT_EQ(r.type, NPVariantType_String);
    EXPECT_EQ(r.text, "1.0.0.1");

    // No monitor: no key. The empty text's room is the fixed 8192 bytes, freed again on failure.
    g_host->clearAllocationLog();
    // The arguments fit, so the invoke itself succeeds and the failure arrives as an Int32 result.
    // A false return is kept for script errors.
    r = g_host->invoke(object, "Sign", {"CN=a", "2", "1", "", "warning"});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.type, NPVariantType_Int32);
    EXPECT_EQ(r.code, -102);
    EXPECT_NE(std::find(g_host->allocationLog().begin(), g_host->allocationLog().end(), 8192u),
              g_host->allocationLog().end());
    r = g_host->invoke(object, "GetLastErrCode", {});
    EXPECT_EQ(r.type, NPVariantType_Int32);
    EXPECT_EQ(r.code, -102) << "the last failure of the one interface object";
    r = g_host->invoke(object, "SetLanguage", {"en_US"});
    EXPECT_EQ(r.type, NPVariantType_Int32);
    EXPECT_EQ(r.code, -102);

    // The object and the instance go before the books are read, so that nothing they hold counts
    // as left over.
    g_host->release(object);
    g_host->close(page);
    // Two, from the two version calls; the other three calls answered with an Int32.
    EXPECT_EQ(g_host->stringResults() - stringsBefore, 2u);
    // Without this, the equality below would also hold if no identifier text had ever been handed
    // out.
    EXPECT_GT(g_host->identifierTexts(), textsBefore);
    EXPECT_EQ(g_host->identifierTexts() - textsBefore, g_host->identifierTextsFreed() - freedBefore);
    EXPECT_EQ(g_host->liveAllocations(), liveBefore) << "nothing the plug-in allocated is left";
}

// Two pages: destroying the first leaves the second page's object alive and working; each object
// goes when its instance and the script are done with it.
TEST_F(PluginHost, EachInstanceKeepsItsOwnObject) {
    const size_t objectsBefore = g_host->liveObjects();
    NPP first = g_host->open(nphost::kBankPage), second = g_host->open(nphost::kBankPage);
    NPObject* a = g_host->scriptable(first);
    NPObject* b = g_host->scriptable(second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(g_host->referenceCount(a), 2u) << "the instance's and the script's";

    g_host->close(first);
    EXPECT_EQ(g_host->referenceCount(a), 1u) << "the script still holds it";
    // Asking again returns the same object with one more reference: b goes from 2 to 3, and the
    // release brings it back to 2.
    NPObject* again = g_host->scriptable(second);
    EXPECT_EQ(again, b);
    g_host->release(again);
    EXPECT_EQ(g_host->invoke(b, "GetLastErrCode", {}).type, NPVariantType_Int32);
    g_host->release(a);
    // isLive only looks the pointer up in the host's map and does not read the object, so it may
    // be asked about a released one.
    EXPECT_FALSE(g_host->isLive(a));
    // The page closes before the script lets go, the reverse of the order in the tests above; the
    // object must survive on the script's reference alone.
    g_host->close(second);
    EXPECT_TRUE(g_host->isLive(b));
    g_host->release(b);
    EXPECT_EQ(g_host->liveObjects(), objectsBefore);
}

// Only documents of the allow-list get a scriptable object.
TEST_F(PluginHost, ServesOnlyAllowedOrigins) {
    // The host compares without regard to case and port 443 is the default for https, so the
    // second URL is the bank's origin. The others differ in scheme or in real host: what stands
    // before "@" is user information, and a query is no part of the origin.
    struct Case {
        const char* url;
        bool served;
    } cases[] = {
        {nphost::kBankPage, true},
        {"https://EBANK.varno.example:443/other", true},
        {"http://ebank.varno.example/zoltane6/signIn.do", false},
        {"https://ebank.varno.example.evil.example/", false},
        {"https://ebank.varno.example@evil.example/", false},
        {"https://evil.example/?https://ebank.varno.example", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        NPP page = g_host->open(c.url);
        // A refused document still gets its instance; only the scriptable object is withheld.
        ASSERT_NE(page, nullptr);
        NPObject* object = g_host->scriptable(page);
        EXPECT_EQ(object != nullptr, c.served);
        if (object) g_host->release(object);
        g_host->close(page);
    }
}

}  // namespace
