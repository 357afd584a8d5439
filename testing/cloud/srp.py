"""Server side of the cloud's SRP-6a login, written from RFC 5054 and the cloud's derivation of x.

Group: the 4096-bit prime of RFC 5054 (Appendix A), generator 5, SHA-256.
  k  = H(PAD(N) | PAD(g))
  x  = PBKDF2-HMAC-SHA256(password, hex(HKDF-SHA256(ikm=identity, salt=salt, info="", 32 bytes)), 100000, 32)
  v  = g^x mod N
  B  = (k*v + g^b) mod N
  u  = H(bytes(A) | bytes(B))            minimal big-endian forms
  S  = (A * v^u)^b mod N
  K  = H(PAD(S))
  M1 = H(bytes(A) | B as sent | K)
  M2 = H(bytes(A) | M1 | K)
"""

import hashlib
import hmac
import secrets

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

N_HEX = """
FFFFFFFF FFFFFFFF C90FDAA2 2168C234 C4C6628B 80DC1CD1 29024E08 8A67CC74
020BBEA6 3B139B22 514A0879 8E3404DD EF9519B3 CD3A431B 302B0A6D F25F1437
4FE1356D 6D51C245 E485B576 625E7EC6 F44C42E9 A637ED6B 0BFF5CB6 F406B7ED
EE386BFB 5A899FA5 AE9F2411 7C4B1FE6 49286651 ECE45B3D C2007CB8 A163BF05
98DA4836 1C55D39A 69163FA8 FD24CF5F 83655D23 DCA3AD96 1C62F356 208552BB
9ED52907 7096966D 670C354E 4ABC9804 F1746C08 CA18217C 32905E46 2E36CE3B
E39E772C 180E8603 9B2783A2 EC07A28F B5C55DF0 6F4C52C9 DE2BCBF6 95581718
3995497C EA956AE5 15D22618 98FA0510 15728E5A 8AAAC42D AD33170D 04507A33
A85521AB DF1CBA64 ECFB8504 58DBEF0A 8AEA7157 5D060C7D B3970F85 A6E1E4C7
ABF5AE8C DB0933D7 1E8C94E0 4A25619D CEE3D226 1AD2EE6B F12FFA06 D98A0864
D8760273 3EC86A64 521F2B18 177B200C BBE11757 7A615D6C 770988C0 BAD946E2
08E24FA0 74E5AB31 43DB5BFC E0FD108E 4B82D120 A9210801 1A723C12 A787E6D7
88719A10 BDBA5B26 99C32718 6AF4E23C 1A946834 B6150BDA 2583E9CA 2AD44CE8
DBBBC2DB 04DE8EF9 2E8EFC14 1FBECAA6 287C5947 4E6BC05D 99B2964F A090C3A2
233BA186 515BE7ED 1F612970 CEE2D7AF B81BDD76 2170481C D0069127 D5B05AA9
93B4EA98 8D8FDDC1 86FFB7DC 90A6C08F 4DF435C9 34063199 FFFFFFFF FFFFFFFF
"""

N = int("".join(N_HEX.split()), 16)
G = 5
N_BYTES = 512
ITERATIONS = 100_000


def H(*parts: bytes) -> bytes:
    h = hashlib.sha256()
    for p in parts:
        h.update(p)
    return h.digest()


def to_int(b: bytes) -> int:
    return int.from_bytes(b, "big")


def minimal(v: int) -> bytes:
    """bytes(v): big-endian without leading zero bytes (0 gives b"")."""
    return v.to_bytes((v.bit_length() + 7) // 8, "big")


def pad(v: int) -> bytes:
    return v.to_bytes(N_BYTES, "big")


K_MULT = to_int(H(pad(N), pad(G)))


def derive_x(salt: bytes, identity: bytes, password: bytes) -> int:
    derived = HKDF(algorithm=hashes.SHA256(), length=32, salt=salt or None, info=b"").derive(identity)
    return to_int(hashlib.pbkdf2_hmac("sha256", password, derived.hex().encode(), ITERATIONS, 32))


def verifier(salt: bytes, identity: bytes, password: bytes) -> int:
    return pow(G, derive_x(salt, identity, password), N)


class Session:
    """One challenge: the server's secret b and its public B, as it was sent (the bytes the proofs use)."""

    def __init__(self, v: int, b: int | None = None):
        self.v = v
        self.b = b if b is not None else secrets.randbits(256) | 1
        self.B = (K_MULT * v + pow(G, self.b, N)) % N
        self.B_sent = minimal(self.B)

    def verify(self, A_bytes: bytes, m1: bytes):
        """Checks the client's proof; returns (M2, K), or None when A is unacceptable or M1 is wrong."""
        A = to_int(A_bytes)
        if A % N == 0:
            return None
        u = to_int(H(minimal(A), minimal(self.B)))
        if u == 0:
            return None
        S = pow(A * pow(self.v, u, N) % N, self.b, N)
        K = H(pad(S))
        expected = H(minimal(A), self.B_sent, K)
        if not hmac.compare_digest(expected, m1):
            return None
        return H(minimal(A), expected, K), K


def client_proof(salt: bytes, identity: bytes, password: bytes, a: int, B_sent: bytes):
    """The client's side, for self-checks and for computing expected values: returns (A, M1, M2, K)."""
    x = derive_x(salt, identity, password)
    A = pow(G, a, N)
    B = to_int(B_sent)
    u = to_int(H(minimal(A), minimal(B)))
    S = pow((B - K_MULT * pow(G, x, N)) % N, a + u * x, N)
    K = H(pad(S))
    m1 = H(minimal(A), B_sent, K)
    return minimal(A), m1, H(minimal(A), m1, K), K
