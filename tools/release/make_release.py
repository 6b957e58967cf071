#!/usr/bin/python3
"""Signs release packages with minisign and writes the release manifest, latest.json.

    make_release.py --version 0.1.5 --base-url https://updates.tamvero.com/desktop \\
        --secret-key release.key [--notes-file NOTES.txt | --notes TEXT] [--pub-date RFC3339] \\
        --out OUTDIR  linux-x86_64=tamvero-0.1.5-linux-x86_64.tar.gz  linux-x86_64-deb=tamvero_0.1.5_amd64.deb

Each package is given as PLATFORM_KEY=FILE. The file is copied into OUTDIR, signed there with
`minisign -S` (which asks for the key's password on the terminal unless the key has none; the
signature is the prehashed form minisign makes by default), and listed under its key in
"platforms" with its address (BASE_URL/FILE_NAME) and the base64 text of its .minisig file.
latest.json gets "version", "notes" (when given), "pub_date" (now, unless given) and
"platforms", and is written last, so a half-made release never has a manifest.
The signature's trusted comment is "tamvero VERSION PLATFORM_KEY file:FILE_NAME": the shell
installs a package only when that signed comment names the version the manifest offers and the
file it downloaded, since the manifest itself is not signed. Each archive's top folder must be
tamvero-VERSION and a .deb's control Version must be VERSION; the shell checks those too.
Standard library only, plus the minisign command.
"""

import argparse
import base64
import datetime
import json
import os
import re
import shutil
import subprocess
import sys

SEMVER = re.compile(r"^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)"
                    r"(?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?"
                    r"(?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$")
RFC3339 = re.compile(r"^\d{4}-\d{2}-\d{2}[Tt]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$")
PLATFORM_KEY = re.compile(r"^[a-z0-9_]+-[a-z0-9_]+(-[a-z0-9_]+)?$")


def fail(message):
    print(f"make_release: {message}", file=sys.stderr)
    sys.exit(1)


def sign(secret_key, path, trusted_comment):
    signature = path + ".minisig"
    if os.path.exists(signature):
        os.remove(signature)
    result = subprocess.run(["minisign", "-S", "-s", secret_key, "-m", path, "-x", signature,
                             "-t", trusted_comment])
    if result.returncode != 0:
        fail(f"minisign could not sign {path}")
    with open(signature, "rb") as f:
        return base64.b64encode(f.read()).decode("ascii")


def main():
    parser = argparse.ArgumentParser(description="Sign release packages and write latest.json")
    parser.add_argument("--version", required=True, help="the release's semantic version, without a leading v")
    parser.add_argument("--base-url", required=True, help="the https address the packages are served under")
    parser.add_argument("--secret-key", required=True, help="minisign secret key file")
    notes = parser.add_mutually_exclusive_group()
    notes.add_argument("--notes", help="release notes text")
    notes.add_argument("--notes-file", help="file holding the release notes (UTF-8)")
    parser.add_argument("--pub-date", help="publication time, RFC 3339 (default: now, UTC)")
    parser.add_argument("--out", required=True, help="folder for the packages, signatures and latest.json")
    parser.add_argument("packages", nargs="+", metavar="PLATFORM_KEY=FILE")
    args = parser.parse_args()

    if not SEMVER.match(args.version):
        fail(f"{args.version!r} is not a semantic version")
    pub_date = args.pub_date or datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    if not RFC3339.match(pub_date):
        fail(f"{pub_date!r} is not an RFC 3339 date-time")
    if not args.base_url.startswith("https://"):
        fail("the base address must be https")
    notes_text = args.notes
    if args.notes_file:
        with open(args.notes_file, encoding="utf-8") as f:
            notes_text = f.read().rstrip("\n")

    os.makedirs(args.out, exist_ok=True)
    platforms = {}
    for item in args.packages:
        key, sep, source = item.partition("=")
        if not sep or not PLATFORM_KEY.match(key):
            fail(f"{item!r} is not PLATFORM_KEY=FILE")
        if key in platforms:
            fail(f"{key} is given twice")
        if not os.path.isfile(source):
            fail(f"no package at {source}")
        name = os.path.basename(source)
        target = os.path.join(args.out, name)
        if os.path.abspath(source) != os.path.abspath(target):
            shutil.copyfile(source, target)
        signature = sign(args.secret_key, target, f"tamvero {args.version} {key} file:{name}")
        platforms[key] = {"url": args.base_url.rstrip("/") + "/" + name, "signature": signature}

    manifest = {"version": args.version}
    if notes_text is not None:
        manifest["notes"] = notes_text
    manifest["pub_date"] = pub_date
    manifest["platforms"] = platforms
    temporary = os.path.join(args.out, ".latest.json.tmp")
    with open(temporary, "w", encoding="utf-8") as f:
        json.dump(manifest, f, ensure_ascii=False, indent=2)
        f.write("\n")
    os.replace(temporary, os.path.join(args.out, "latest.json"))
    print(os.path.join(args.out, "latest.json"))


if __name__ == "__main__":
    main()
