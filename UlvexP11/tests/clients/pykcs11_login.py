"""PyKCS11 against the module on a simulated key: the login rules across processes. Arguments:
module path, slot id, PIN, and for a child process its role. Prints one line per check and exits
non-zero on the first failure."""
import subprocess
import sys

import PyKCS11
from PyKCS11 import LowLevel

module, slot, pin = sys.argv[1], int(sys.argv[2]), sys.argv[3]
role = sys.argv[4] if len(sys.argv) > 4 else "main"
lib = PyKCS11.PyKCS11Lib()
lib.load(module)
MECH = PyKCS11.Mechanism(PyKCS11.CKM_SHA256_RSA_PKCS)


def child(name):
    subprocess.run([sys.executable, __file__, module, str(slot), pin, name], check=True)


def pair(session, label, private):
    session.generateKeyPair(
        [(PyKCS11.CKA_CLASS, PyKCS11.CKO_PUBLIC_KEY), (PyKCS11.CKA_TOKEN, True),
         (PyKCS11.CKA_KEY_TYPE, PyKCS11.CKK_RSA), (PyKCS11.CKA_MODULUS_BITS, 1024),
         (PyKCS11.CKA_PUBLIC_EXPONENT, (1, 0, 1)), (PyKCS11.CKA_VERIFY, True), (PyKCS11.CKA_LABEL, label)],
        [(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY), (PyKCS11.CKA_TOKEN, True), (PyKCS11.CKA_PRIVATE, private),
         (PyKCS11.CKA_SIGN, True), (PyKCS11.CKA_LABEL, label)])


def private_key(session, label):
    found = session.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY), (PyKCS11.CKA_LABEL, label)])
    return found[0] if found else None


def sign_init(session, key):
    return session.lib.C_SignInit(session.session, MECH.to_native(), key)


def sign(session):
    out = LowLevel.ckbytelist([0] * 128)  # room for the signature: not a size query
    return session.lib.C_Sign(session.session, LowLevel.ckbytelist(b"signed after a logout"), out)


if role == "login-exit":
    # Logs in, makes one pair whose private key is private and one whose is not, exits logged in.
    s = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
    s.login(pin)
    pair(s, "hidden key", True)
    pair(s, "open key", False)
    sys.exit(0)
if role == "login-logout":
    s = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION)
    s.login(pin)
    s.logout()
    sys.exit(0)

child("login-exit")
b = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION)
assert b.getSessionInfo().state == PyKCS11.CKS_RO_PUBLIC_SESSION
assert private_key(b, "hidden key") is None
assert b.findObjects([(PyKCS11.CKA_PRIVATE, True)]) == []
key = private_key(b, "open key")
assert key is not None
rv = sign_init(b, key)
assert rv == PyKCS11.CKR_USER_NOT_LOGGED_IN, PyKCS11.CKR[rv]
print("a process that never logged in cannot sign nor see private objects")

b.login(pin)
assert private_key(b, "hidden key") is not None
assert sign_init(b, key) == PyKCS11.CKR_OK
assert sign(b) == PyKCS11.CKR_OK
assert sign_init(b, key) == PyKCS11.CKR_OK
child("login-logout")
rv = sign(b)
assert rv == PyKCS11.CKR_USER_NOT_LOGGED_IN, PyKCS11.CKR[rv]
assert b.getSessionInfo().state == PyKCS11.CKS_RO_PUBLIC_SESSION
print("another process's logout ends this process's login")
