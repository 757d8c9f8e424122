// Every main operation cut by the key's removal after each of its commands: it is run once to count
// the commands the key carries out, then, from the same saved card each time, the key pulls itself
// out after the k-th of them for every k. The cut run must end with its layer's removal code (for
// the signing library, the code of the step that was cut; never success, a hang or a crash); the
// same key plugged back (same serial, same state folder) must log in, report the PIN tries its card
// holds, and hold its objects as they were before the operation or as a whole run leaves them; the
// second key, plugged throughout, keeps working. Where an operation's write order leaves a part of
// its records, the test names that state and shows that the next run repairs it.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <functional>
#include <set>
#include <string>

#include "FaultSweep.h"
#include "Provision.h"

namespace {

using namespace faultsweep;

const std::string kPinAnswer = "dialog VerifyPin\ntype _pinValue " + kPin + "\nclick _done\n";
const std::string kListOpen = "<list name=\"_tavo_key_display\">";
const std::string kSignText = "付款 100.00 元 收款人 张三" + kListOpen + "<row>付款 100.00 元</row></list>";

// What the next run of an operation must do on a state that a cut left half-written.
struct PartialState {
    std::string name;  // the state, as the test names it
    long nextCode = 0; // what the next run of the operation reports on it
};

struct Operation {
    Layer layer = Layer::Token;
    // For the signing library, the codes its Parts give the operation's steps when the key goes.
    std::set<long> signingCodes;
    std::string answers = kPinAnswer;  // the UI answer script of its dialogs
    bool pinChanges = false;           // the PIN after it is kNewPin
    bool sameBytesAfter = true;        // every whole run leaves the same objects (no fresh key or name)
    // The operation writes or removes several records one after the other, so that a cut between
    // two of them leaves a part of its work on the key (its write order cannot avoid that). Names
    // such a state from the records found (before and after: a whole run's); null: the operation
    // leaves no such state. The next run on it must repair it: it reports the state's code and
    // leaves the key as a whole run does, every record readable.
    std::function<PartialState(const Found& before, const Found& after, const Found& found)> partial;
    // What else must work once the next run repaired a partial state (a signature, say).
    std::function<void(Sweep&, uint32_t)> afterRepair = [](Sweep&, uint32_t) {};
    // Leaves the plugged key as the operation needs it (slot given); run once, before the sweep.
    std::function<void(Sweep&, uint32_t)> prepare = [](Sweep&, uint32_t) {};
    std::function<Outcome(Sweep&, uint32_t)> perform;
};

bool IsCutCode(const Operation& op, long code) {
    return op.layer == Layer::Signing ? op.signingCodes.count(code) > 0 : IsRemovalCode(op.layer, code);
}

Bytes FromBase64(const std::string& text) {
    Bytes out(text.size() / 4 * 3 + 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    if (n < 0) return {};
    size_t pad = 0;
    while (pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    out.resize(size_t(n) - pad);
    return out;
}

class FaultSweep : public ::testing::Test {
protected:
    Sweep s;

    std::string Path(const std::string& name) { return s.stack().root().at("/tmp/" + name); }

    void SweepOperation(const Operation& op) {
        auto& bus = s.stack().bus();
        // The signing library works on the one key and refuses two (-104): its operations run alone.
        const bool withOther = op.layer != Layer::Signing;
        if (withOther) s.plugOther();
        uint32_t slot = s.plug();
        ASSERT_NE(slot, 0u);
        op.prepare(s, slot);
        if (HasFatalFailure()) return;
        // The answer script drives the client processes' dialogs only (provisioning in this process
        // confirms on the key by itself).
        s.stack().answerScript(op.answers);
        ASSERT_TRUE(s.gone());
        const auto saved = s.saveState();

        slot = s.plug();
        const Found before = s.check(slot);
        ASSERT_EQ(before.pin, 1) << "the key logs in before the operation";
        ASSERT_TRUE(s.gone());

        s.restoreState(saved);
        slot = s.plug();
        bus.clearLog(s.key().info.id);
        const Outcome whole = op.perform(s, slot);
        ASSERT_TRUE(whole.reported) << whole.out;
        ASSERT_EQ(whole.code, 0) << "the operation succeeds uncut:\n" << whole.out;
        const auto wholeLog = bus.log(s.key().info.id);
        const size_t commands = wholeLog.size();
        if (std::getenv("FAULT_SWEEP_LOG"))
            for (const auto& e : wholeLog)
                std::printf("[ command  ] %02X %02X %02X %02X (%zu) -> %04X\n", e.command[0], e.command[1],
                            e.command[2], e.command[3], e.command.size(), e.sw);
        const Found after = s.check(slot, op.pinChanges);
        ASSERT_EQ(after.pin, op.pinChanges ? 2 : 1);
        ASSERT_TRUE(s.gone());
        ASSERT_GT(commands, 0u);
        std::printf("[ sweep    ] %zu commands\n", commands);

        for (size_t k = 1; k <= commands; ++k) {
            SCOPED_TRACE("cut after command " + std::to_string(k) + " of " + std::to_string(commands));
            s.restoreState(saved);
            slot = s.plug();
            ASSERT_NE(slot, 0u);
            bus.clearLog(s.key().info.id);
            bus.armFault(s.key().info.id, keysim::FaultKind::UnplugAfterCommands, int(k));
            const Outcome cut = op.perform(s, slot);
            std::printf("[ cut %3zu  ] %lX\n", k, cut.code);
            EXPECT_EQ(cut.exit, 0) << cut.out;
            EXPECT_TRUE(cut.reported && IsCutCode(op, cut.code))
                << "the cut run reported " << std::hex << cut.code << ":\n" << cut.out;
            ASSERT_TRUE(s.gone()) << "the monitor drops the key's slot";

            slot = s.plug();
            ASSERT_NE(slot, 0u) << "the same key is served again";
            const unsigned cardTries = s.cardUserTriesLeft();
            const Found found = s.check(slot, op.pinChanges);
            EXPECT_EQ(found.tries, cardTries) << "the PIN tries left are the card's";
            EXPECT_NE(found.pin, 0) << "one of the PINs logs in";
            EXPECT_FALSE(found.readPastEnd) << "every listed object reads back";
            const auto asWhole = [&](const Found& f, const Found& whole) {
                return op.sameBytesAfter ? f.objects == whole.objects : f.objects.size() == whole.objects.size();
            };
            if (!asWhole(found, before) && !asWhole(found, after)) {
                ASSERT_TRUE(op.partial) << "the objects are as before or as after the operation";
                if (op.sameBytesAfter)
                    for (const std::string& o : found.objects)
                        EXPECT_TRUE(before.objects.count(o) || after.objects.count(o))
                            << "a record of neither before nor after: " << o;
                const PartialState state = op.partial(before, after, found);
                SCOPED_TRACE("partial state: " + state.name);
                std::printf("[ partial  ] cut %zu leaves %zu records: %s\n", k, found.objects.size(), state.name.c_str());
                ASSERT_FALSE(state.name.empty()) << "a partial state the test does not know, of "
                                                 << found.objects.size() << " records";
                const Outcome next = op.perform(s, slot);
                EXPECT_TRUE(next.exit == 0 && next.reported && next.code == state.nextCode)
                    << "the next run reports the state with " << state.nextCode << ":\n" << next.out;
                const Found repaired = s.check(slot, op.pinChanges);
                EXPECT_FALSE(repaired.readPastEnd) << "every record reads back after the next run";
                EXPECT_TRUE(asWhole(repaired, after)) << "the next run leaves the key as a whole run does ("
                                                      << repaired.objects.size() << " records):\n" << next.out;
                op.afterRepair(s, slot);
            }
            if (withOther) {
                const Outcome other = s.client({"login", std::to_string(s.other().slot), kPin});
                EXPECT_EQ(other.code, 0) << "the key plugged throughout still logs in";
            }
            ASSERT_TRUE(s.gone());
        }
    }

    // A provisioned RSA-2048 key's certificate subject, for the signing library's selectors.
    std::string Provision(Sweep& sweep) {
        const auto p = ulvex::test::provision(sweep.stack(), sweep.key(), ulvex::test::KeyAlgorithm::Rsa2048, kPin);
        return "CN=" + p.commonName;
    }
};

TEST_F(FaultSweep, Login) {
    Operation op;
    op.perform = [](Sweep& sw, uint32_t slot) { return sw.client({"login", std::to_string(slot), kPin}); };
    SweepOperation(op);
}

TEST_F(FaultSweep, PinChange) {
    Operation op;
    op.pinChanges = true;
    op.perform = [](Sweep& sw, uint32_t slot) { return sw.client({"changepin", std::to_string(slot), kPin, kNewPin}); };
    SweepOperation(op);
}

TEST_F(FaultSweep, KeyPairGeneration) {
    Operation op;  // a cut at its last command (the directory selected again) reports the removal too
    op.perform = [](Sweep& sw, uint32_t slot) { return sw.client({"genkey", std::to_string(slot), kPin}); };
    SweepOperation(op);
}

TEST_F(FaultSweep, ObjectWrite) {
    Operation op;
    op.perform = [](Sweep& sw, uint32_t slot) { return sw.client({"write", std::to_string(slot), kPin}); };
    SweepOperation(op);
}

TEST_F(FaultSweep, ObjectDelete) {
    Operation op;
    auto index = std::make_shared<std::string>();
    op.prepare = [index](Sweep& sw, uint32_t slot) {
        const Outcome w = sw.client({"write", std::to_string(slot), kPin});
        ASSERT_EQ(w.code, 0) << w.out;
        const size_t at = w.out.find("index=");
        ASSERT_NE(at, std::string::npos);
        *index = std::to_string(std::stoul(w.out.substr(at + 6)));
    };
    op.perform = [index](Sweep& sw, uint32_t slot) {
        return sw.client({"delete", std::to_string(slot), kPin, *index});
    };
    SweepOperation(op);
}

TEST_F(FaultSweep, BankSignature) {
    Operation op;
    op.layer = Layer::Signing;
    op.signingCodes = {-302, -102};  // the key's configuration or encoding; the lookup, the PIN, the signature
    auto subject = std::make_shared<std::string>();
    const std::string textFile = Path("sign-text"), resultFile = Path("sign-result");
    ulvex::test::writeFile(textFile, kSignText);
    op.prepare = [this, subject](Sweep& sw, uint32_t) { *subject = Provision(sw); };
    op.perform = [=](Sweep& sw, uint32_t) {
        return sw.signingClient({SIGN_CLIENT, "dn", *subject, "2", "1", textFile, resultFile});
    };
    SweepOperation(op);
}

TEST_F(FaultSweep, CertificateRequest) {
    Operation op;
    op.layer = Layer::Signing;
    // The key's configuration, the device certificate or signature (-302); the PIN (-102); the
    // generation (-403); the pair's records (-352).
    op.signingCodes = {-302, -102, -403, -352};
    op.sameBytesAfter = false;  // a fresh pair and container name every run
    // The container's records are written one by one: the next enrolment removes what a cut left
    // of them and makes its own pair.
    op.partial = [](const Found& before, const Found&, const Found& found) {
        const size_t more = found.objects.size() - before.objects.size();
        return PartialState{more == 1   ? "a container record without its key records"
                            : more == 2 ? "a container record and its private key without the public key"
                                        : "",
                            0};
    };
    const std::string resultFile = Path("enrol-result");
    op.perform = [=](Sweep& sw, uint32_t) { return sw.signingClient({ENROL_CLIENT, "1", "2", "5", resultFile}); };
    SweepOperation(op);
}

// The new certificate of a provisioned key's subject and issuer, for a pair the request made: its
// write removes the provisioned (older) certificate with its container and key pair.
TEST_F(FaultSweep, CertificateWriteWithOlderRemoval) {
    Operation op;
    op.layer = Layer::Signing;
    // The key's configuration (-302); the lookup of the container (-102); the certificate record
    // (-408); the removal of the older certificate (-300).
    op.signingCodes = {-302, -102, -408, -300};
    op.answers = kPinAnswer + kPinAnswer;
    // The certificate is written before the older container's records are removed one by one: the
    // next write of the same certificate finishes the removal and still answers -353.
    op.partial = [](const Found& before, const Found& after, const Found& found) {
        const size_t n = found.objects.size(), written = before.objects.size() + 1;
        return PartialState{n == written                           ? "the new certificate written, the older one not yet removed"
                            : n < written && n > after.objects.size() ? "the older container partly removed"
                                                                        : "",
                            -353};
    };
    auto subject = std::make_shared<std::string>();
    const std::string textFile = Path("cert-text"), resultFile = Path("cert-result");
    const std::string signText = Path("sign-text"), signResult = Path("sign-result");
    ulvex::test::writeFile(signText, kSignText);
    // The subject signs with the new certificate once the state is repaired.
    op.afterRepair = [=](Sweep& sw, uint32_t) {
        const Outcome signed_ = sw.signingClient({SIGN_CLIENT, "dn", *subject, "2", "1", signText, signResult});
        EXPECT_EQ(signed_.code, 0) << "the subject signs after the repair:\n" << signed_.out;
    };
    op.prepare = [=](Sweep& sw, uint32_t) {
        const auto old = ulvex::test::provision(sw.stack(), sw.key(), ulvex::test::KeyAlgorithm::Rsa2048, kPin);
        *subject = "CN=" + old.commonName;
        const std::string enrolResult = Path("enrol-result");
        sw.stack().answerScript(kPinAnswer);
        const Outcome e = sw.signingClient({ENROL_CLIENT, "1", "1", "2", enrolResult});
        ASSERT_EQ(e.code, 0) << e.out;
        const std::string text = ulvex::test::readFile(enrolResult);
        const size_t from = text.find('\n') + 1, bar = text.find('|');
        const Bytes request = FromBase64(text.substr(from, bar - from - 1));
        const unsigned char* in = request.data();
        X509_REQ* req = d2i_X509_REQ(nullptr, &in, long(request.size()));
        ASSERT_NE(req, nullptr);
        const Bytes cert = sw.stack().ca().issue(X509_REQ_get0_pubkey(req), old.commonName, 77);
        X509_REQ_free(req);
        std::string b64(cert.size() * 4 / 3 + 4, '\0');
        b64.resize(size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&b64[0]), cert.data(), int(cert.size()))));
        ulvex::test::writeFile(textFile, b64);
    };
    op.perform = [=](Sweep& sw, uint32_t) { return sw.signingClient({CERT_CLIENT, "write", textFile, resultFile}); };
    SweepOperation(op);
}

TEST_F(FaultSweep, P11Sign) {
    Operation op;
    op.layer = Layer::P11;
    op.prepare = [this](Sweep& sw, uint32_t) { Provision(sw); };
    op.perform = [](Sweep& sw, uint32_t slot) { return sw.client({"sign", std::to_string(slot), kPin}); };
    SweepOperation(op);
}

}  // namespace
