#!/usr/bin/env python3
"""Independent seal/open of a credential envelope with Python's cryptography package.

usage: envelope_oracle.py seal <db_key_hex> <workspace> <provider> <credential> <secret_hex> <nonce_hex>
       envelope_oracle.py open <db_key_hex> <workspace> <provider> <credential> <nonce_hex> <sealed_hex>
Prints the sealed bytes (seal) or the plaintext (open) as hex; exits 1 when the tag fails.
"""
import sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.exceptions import InvalidTag

SALT = b"zevadev provider credential vault salt1"
INFO = b"zevadev provider credential aes-256-gcm v1"
HEAD = b"zevadev provider credential env v1"


def aad(*parts):
    out = HEAD
    for part in parts:
        data = part.encode()
        out += len(data).to_bytes(2, "big") + data
    return out


def main(argv):
    mode, key_hex, workspace, provider, credential, a, b = argv[1:8]
    key = HKDF(algorithm=hashes.SHA256(), length=32, salt=SALT, info=INFO).derive(bytes.fromhex(key_hex))
    gcm = AESGCM(key)
    if mode == "seal":
        print(gcm.encrypt(bytes.fromhex(b), bytes.fromhex(a), aad(workspace, provider, credential)).hex())
        return 0
    try:
        print(gcm.decrypt(bytes.fromhex(a), bytes.fromhex(b), aad(workspace, provider, credential)).hex())
    except InvalidTag:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
