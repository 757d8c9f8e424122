"""PyKCS11 against the module on a simulated key: the handles of C_GenerateKeyPair, interleaved
searches of two sessions. Arguments: module path, slot id, PIN. Prints one line per check and exits
non-zero on the first failure."""
import sys

import PyKCS11
from PyKCS11 import LowLevel

module, slot, pin = sys.argv[1], int(sys.argv[2]), sys.argv[3]
lib = PyKCS11.PyKCS11Lib()
lib.load(module)
a = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
a.login(pin)

# The handles C_GenerateKeyPair answers reach the objects it made.
pub, pri = a.generateKeyPair(
    [(PyKCS11.CKA_CLASS, PyKCS11.CKO_PUBLIC_KEY), (PyKCS11.CKA_TOKEN, True), (PyKCS11.CKA_KEY_TYPE, PyKCS11.CKK_RSA),
     (PyKCS11.CKA_MODULUS_BITS, 2048), (PyKCS11.CKA_PUBLIC_EXPONENT, (1, 0, 1)), (PyKCS11.CKA_VERIFY, True),
     (PyKCS11.CKA_LABEL, "py key")],
    [(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY), (PyKCS11.CKA_TOKEN, True), (PyKCS11.CKA_PRIVATE, True),
     (PyKCS11.CKA_SIGN, True), (PyKCS11.CKA_LABEL, "py key")])
modulus = a.getAttributeValue(pub, [PyKCS11.CKA_MODULUS])[0]
assert len(modulus) == 256, len(modulus)
assert a.getAttributeValue(pri, [PyKCS11.CKA_CLASS])[0] == PyKCS11.CKO_PRIVATE_KEY
data = bytes(range(1, 41))
signature = bytes(a.sign(pri, data, PyKCS11.Mechanism(PyKCS11.CKM_SHA256_RSA_PKCS)))
assert a.verify(pub, data, signature, PyKCS11.Mechanism(PyKCS11.CKM_SHA256_RSA_PKCS))
print("generated handles sign and verify")

# Two sessions search at the same time; each gets its own matches.
b = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION)


def start(session, cls):
    t = session._template2ckattrlist([(PyKCS11.CKA_CLASS, cls)])
    return session.lib.C_FindObjectsInit(session.session, t)


def step(session):
    result = LowLevel.ckobjlist(1)
    rv = session.lib.C_FindObjects(session.session, result)
    assert rv == PyKCS11.CKR_OK, rv
    return [x.value() for x in result]


def wrap(session, value):
    h = PyKCS11.CK_OBJECT_HANDLE(session)
    h.assign(value)
    return h


def classes(session, handles):
    return {session.getAttributeValue(wrap(session, h), [PyKCS11.CKA_CLASS])[0] for h in handles}


assert start(a, PyKCS11.CKO_PRIVATE_KEY) == PyKCS11.CKR_OK
first = step(a)
assert start(b, PyKCS11.CKO_PUBLIC_KEY) == PyKCS11.CKR_OK
assert start(a, PyKCS11.CKO_PUBLIC_KEY) == PyKCS11.CKR_OPERATION_ACTIVE
found_a, found_b = list(first), []
while True:
    got_b, got_a = step(b), step(a)
    found_a += got_a
    found_b += got_b
    if not got_a and not got_b:
        break
assert a.lib.C_FindObjectsFinal(a.session) == PyKCS11.CKR_OK
assert b.lib.C_FindObjectsFinal(b.session) == PyKCS11.CKR_OK
assert found_a and found_b, (found_a, found_b)
assert classes(a, found_a) == {PyKCS11.CKO_PRIVATE_KEY}, found_a
assert classes(a, found_b) == {PyKCS11.CKO_PUBLIC_KEY}, found_b
assert a.lib.C_FindObjects(a.session, LowLevel.ckobjlist(1)) == PyKCS11.CKR_OPERATION_NOT_INITIALIZED
print("interleaved searches keep apart")
