#!/usr/bin/env python3
"""Build-time helper of the Windows cross build, where the build machine's OpenSSL cannot be
linked into a tool for the target: writes the certificates of PEM files as DER, one after the
other, as pem_to_der.cpp does on Linux.

    pem_to_der.py OUT.der IN.pem...
"""
import base64
import re
import sys

BLOCK = re.compile(rb"-----BEGIN CERTIFICATE-----(.*?)-----END CERTIFICATE-----", re.S)


def main(argv):
    if len(argv) < 3:
        sys.stderr.write("usage: pem_to_der.py OUT.der IN.pem...\n")
        return 2
    count = 0
    with open(argv[1], "wb") as out:
        for name in argv[2:]:
            with open(name, "rb") as pem:
                for block in BLOCK.findall(pem.read()):
                    out.write(base64.b64decode(b"".join(block.split()), validate=True))
                    count += 1
    if count == 0:
        sys.stderr.write("pem_to_der.py: no certificate found\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
