#!/usr/bin/python3
"""Writes a tar archive entry by entry, including entries a careful unpacker must refuse.

    make_tar.py OUT ENTRY... [-- OUT ENTRY...]...

One call can write several archives, each OUT followed by its entries, separated by "--".
OUT ending in .gz is gzip-compressed. Each ENTRY is KIND:PATH[:DATA] with KIND one of
file, exec (an executable file), dir, symlink, hardlink (DATA is the link's target)
or fifo.
"""
import io
import sys
import tarfile


def main():
    archive = []
    for arg in sys.argv[1:] + ["--"]:
        if arg == "--":
            if archive:
                write(archive[0], archive[1:])
            archive = []
        else:
            archive.append(arg)


def write(out, entries):
    with tarfile.open(out, "w:gz" if out.endswith(".gz") else "w", format=tarfile.PAX_FORMAT) as tar:
        for spec in entries:
            kind, path, *rest = spec.split(":", 2)
            data = rest[0] if rest else ""
            info = tarfile.TarInfo(path)
            info.mtime = 1700000000
            body = None
            if kind in ("file", "exec"):
                body = data.encode()
                info.size = len(body)
                info.mode = 0o755 if kind == "exec" else 0o644
            elif kind == "dir":
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
            elif kind == "symlink":
                info.type = tarfile.SYMTYPE
                info.linkname = data
            elif kind == "hardlink":
                info.type = tarfile.LNKTYPE
                info.linkname = data
            elif kind == "fifo":
                info.type = tarfile.FIFOTYPE
            else:
                raise SystemExit(f"unknown kind {kind}")
            tar.addfile(info, io.BytesIO(body) if body is not None else None)


if __name__ == "__main__":
    main()
