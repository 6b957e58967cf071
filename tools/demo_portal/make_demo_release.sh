#!/bin/sh
# Makes the demo build's release-signing key and a release of the running version, signed
# with it, for the demo portal to serve: OUTDIR/key.pub and key.sec (no password; only the
# demo trusts it), OUTDIR/key.b64 (the build setting's form of the public key) and
# OUTDIR/desktop/ (latest.json and the package). The key is made once per build tree; the
# release is made again each time. Needs minisign and python3; no network.
#
#   make_demo_release.sh OUTDIR VERSION
set -eu

if [ $# -ne 2 ]; then
  echo "usage: $0 OUTDIR VERSION" >&2
  exit 2
fi
out=$1
version=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
if [ ! -f "$out/key.b64" ]; then
  rm -f "$out/key.pub" "$out/key.sec"
  minisign -G -W -p "$out/key.pub" -s "$out/key.sec" >/dev/null
  base64 -w0 "$out/key.pub" >"$out/key.b64.tmp"
  mv "$out/key.b64.tmp" "$out/key.b64"
fi

# The package: a small archive in the per-user layout. The manifest offers the version the
# demo build runs, so `make run` shows a check that finds nothing newer.
work=$(mktemp -d "$out/.release.XXXXXX")
trap 'rm -rf "$work"' EXIT
name="tamvero-$version-linux-x86_64"
mkdir -p "$work/$name"
printf 'Tamvero %s demo release\n' "$version" >"$work/$name/README"
tar -C "$work" -czf "$work/$name.tar.gz" "$name"
rm -rf "$out/desktop"
python3 "$here/../release/make_release.py" --version "$version" \
  --base-url "https://updates.tamvero.test:8443/desktop" --secret-key "$out/key.sec" \
  --notes "Tamvero $version demo sürümü" --out "$out/desktop" "linux-x86_64=$work/$name.tar.gz" >/dev/null
