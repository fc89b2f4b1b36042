#!/usr/bin/env python3
# Independent reader of the encrypted diagnostics log: AES-256-GCM, file text
# Base64(nonce) ":" Base64(ciphertext) ":" Base64(tag), no associated data.
# Usage: decrypt_diagnostics_log.py BASE64_KEY FILE  (prints the plaintext)
import base64
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

key = base64.b64decode(sys.argv[1], validate=True)
if len(key) != 32:
    sys.exit("key is not 32 bytes")
with open(sys.argv[2], "rb") as f:
    fields = f.read().decode("utf-8").split(":")
if len(fields) != 3:
    sys.exit("file is not three fields")
nonce, ciphertext, tag = (base64.b64decode(x, validate=True) for x in fields)
if len(nonce) != 12 or len(tag) != 16:
    sys.exit("bad nonce or tag size")
plain = AESGCM(key).decrypt(nonce, ciphertext + tag, None)
sys.stdout.write(plain.decode("utf-8"))
