#!/usr/bin/python3
"""Decrypts a Zevadev workspace database into a plain SQLite file.

Usage: decrypt_workspace.py KEY_HEX ENCRYPTED_FILE PLAIN_FILE

KEY_HEX is the workspace data key as 64 hexadecimal digits (as kept in the credential store).
Only the database file is read: checkpoint the database first (close the program, or run
"PRAGMA wal_checkpoint(TRUNCATE)"), since committed pages still in the "-wal" file are not
included. The format is described in docs/encrypted-database-format.md.
Needs only the "cryptography" package (Debian: python3-cryptography).
"""

import hmac
import hashlib
import os
import struct
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

MAGIC = b"zevadev-crypt-1\x00"
HEADER_SIZE = 4096
RESERVE = 28
NONCE_SIZE = 12
TAG_SIZE = 16


def derive(key, salt, info):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=salt, info=info).derive(key)


def fail(message):
    sys.stderr.write("decrypt_workspace: " + message + "\n")
    sys.exit(1)


def main(argv):
    if len(argv) != 4:
        fail("usage: decrypt_workspace.py KEY_HEX ENCRYPTED_FILE PLAIN_FILE")
    try:
        key = bytes.fromhex(argv[1])
    except ValueError:
        key = b""
    if len(key) != 32:
        fail("the key must be 64 hexadecimal digits")
    with open(argv[2], "rb") as f:
        data = f.read()
    header = data[:HEADER_SIZE]
    if len(header) < HEADER_SIZE or header[:16] != MAGIC:
        fail("not an encrypted workspace database")
    version, page_size = struct.unpack(">II", header[16:24])
    reserve = struct.unpack(">H", header[24:26])[0]
    if version != 1 or reserve != RESERVE or page_size < 512 or page_size > 65536 \
            or page_size & (page_size - 1):
        fail("unsupported header")
    salt = header[28:44]
    header_key = derive(key, salt, b"zevadev header key v1")
    mac = hmac.new(header_key, header[:44], hashlib.sha256).digest()
    if not hmac.compare_digest(mac, header[44:76]):
        fail("wrong key (the header does not verify)")
    gcm = AESGCM(derive(key, salt, b"zevadev page key v1"))
    body = data[HEADER_SIZE:]
    if len(body) % page_size:
        fail("the file ends inside a page")
    pages = []
    for index in range(len(body) // page_size):
        page = body[index * page_size:(index + 1) * page_size]
        sealed = page[:page_size - RESERVE]
        nonce = page[page_size - RESERVE:page_size - RESERVE + NONCE_SIZE]
        tag = page[page_size - TAG_SIZE:]
        aad = salt + b"D" + struct.pack(">Q", index + 1)
        try:
            plain = gcm.decrypt(nonce, sealed + tag, aad)
        except InvalidTag:
            fail("page %d does not verify (damaged or moved)" % (index + 1))
        pages.append(plain + bytes(RESERVE))
    if pages:
        first = bytearray(pages[0])
        # Rollback-journal mode, so the copy opens without a write-ahead log beside it.
        first[18] = 1
        first[19] = 1
        pages[0] = bytes(first)
    fd = os.open(argv[3], os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "wb") as out:
        out.write(b"".join(pages))


if __name__ == "__main__":
    main(sys.argv)
