#!/usr/bin/python3
"""The installed program and its Debian package, from a finished build:
cmake --install into temporary DESTDIR trees (the usual prefix, and one with
spaces and special characters), the desktop entry and the metainfo validated
and compared with app/shell.json, the icons decoded, then the .deb built with
CPack in the build folder and read back with dpkg-deb.

Usage: check_package.py <build folder> <app/shell.json> <cmake> <cpack>
"""

import io
import json
import os
import re
import struct
import subprocess
import sys
import tarfile
import tempfile
import xml.etree.ElementTree as ET
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
sys.dont_write_bytecode = True
import desktop_entry  # noqa: E402
import session  # noqa: E402

BINARY = "varnok-vede"
# Installed icon size for each icon of the configuration.
ICON_SIZES = {"icons/32x32.png": 32, "icons/128x128.png": 128, "icons/128x128@2x.png": 256}


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, **kw)


def install(cmake, build, destdir, prefix):
    done = run([cmake, "--install", build, "--prefix", prefix], env=dict(os.environ, DESTDIR=destdir))
    if done.returncode != 0:
        raise AssertionError(f"cmake --install --prefix {prefix!r} failed: {done.stderr}")
    return sorted(os.path.relpath(os.path.join(d, f), destdir)
                  for d, _, files in os.walk(destdir) for f in files)


def expected_files(prefix, ident):
    rel = prefix.lstrip("/")
    files = [f"{rel}/bin/{BINARY}", f"{rel}/share/applications/{ident}.desktop",
             f"{rel}/share/metainfo/{ident}.metainfo.xml"]
    files += [f"{rel}/share/icons/hicolor/{n}x{n}/apps/{ident}.png" for n in ICON_SIZES.values()]
    files.append(f"{rel}/share/doc/{BINARY}/copyright")
    return sorted(files)


def png_size(path):
    """Width and height of a PNG after decoding it whole (chunk CRCs, the
    compressed image data and its length for that size and format)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"{path}: not a PNG")
    pos, idat, ihdr = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(kind + body) != crc:
            raise AssertionError(f"{path}: bad CRC in {kind!r}")
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
        if kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = ihdr
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    if interlace != 0:
        raise AssertionError(f"{path}: interlaced")
    row = 1 + (width * channels * depth + 7) // 8
    raw = zlib.decompress(idat)
    if len(raw) != row * height:
        raise AssertionError(f"{path}: {len(raw)} bytes of image data for {width}x{height}")
    return width, height


def deb_field(info, name):
    for line in info.splitlines():
        if line.strip().startswith(name + ":"):
            return line.split(":", 1)[1].strip()
    return None


def main():
    build, shell_json, cmake, cpack = sys.argv[1:5]
    build = os.path.abspath(build)
    with open(shell_json) as f:
        identity = json.load(f)["identity"]
    ident, name, version = identity["identifier"], identity["productName"], identity["version"]
    c = session.Checks()

    with tempfile.TemporaryDirectory(prefix="vede-install.") as tmp:
        # The usual prefix.
        dest = os.path.join(tmp, "usual")
        files = install(cmake, build, dest, "/usr")
        c.equal("installed files", files, expected_files("/usr", ident))
        desktop = os.path.join(dest, f"usr/share/applications/{ident}.desktop")
        metainfo = os.path.join(dest, f"usr/share/metainfo/{ident}.metainfo.xml")
        for argv in (["desktop-file-validate", desktop],
                     ["appstreamcli", "validate", "--no-net", "--pedantic", metainfo]):
            done = run(argv)
            print(f"$ {' '.join(argv[:-1])} <installed>\n{done.stdout}{done.stderr}".rstrip())
            c.equal(f"{argv[0]} exit status", done.returncode, 0)
        entry, argv = desktop_entry.read(desktop)
        c.equal("desktop entry", {k: entry.get(k) for k in ("Type", "Name", "Icon", "Terminal")},
                {"Type": "Application", "Name": name, "Icon": ident, "Terminal": "false"})
        c.equal("desktop entry Exec", argv, [f"/usr/bin/{BINARY}"])
        c.true("desktop entry is a utility", "Utility" in entry.get("Categories", "").split(";"))
        # The window's class and Wayland application id are the entry's id.
        c.equal("desktop entry's StartupWMClass", entry.get("StartupWMClass"), ident)

        meta = ET.parse(metainfo).getroot()
        c.equal("metainfo", (meta.get("type"), meta.findtext("id"), meta.findtext("name"),
                             meta.find("launchable").get("type"), meta.findtext("launchable")),
                ("desktop-application", ident, name, "desktop-id", f"{ident}.desktop"))
        c.equal("metainfo releases", [r.get("version") for r in meta.iter("release")], [version])
        c.true("metainfo summary", meta.findtext("summary"))

        for icon, size in ICON_SIZES.items():
            path = os.path.join(dest, f"usr/share/icons/hicolor/{size}x{size}/apps/{ident}.png")
            c.equal(f"{icon} installed as {size}x{size}", png_size(path), (size, size))

        # A prefix that needs quoting: the launcher still names the binary.
        # (CMake itself cannot install below a backslash or a semicolon.)
        odd = "/opt/a b'c\"d$e%f`h(i)j"
        dest = os.path.join(tmp, "odd")
        files = install(cmake, build, dest, odd)
        c.equal("installed files (odd prefix)", files, expected_files(odd, ident))
        desktop = os.path.join(dest, odd.lstrip("/"), f"share/applications/{ident}.desktop")
        c.equal("desktop-file-validate (odd prefix)",
                run(["desktop-file-validate", desktop]).returncode, 0)
        c.equal("desktop entry Exec (odd prefix)", desktop_entry.read(desktop)[1],
                [f"{odd}/bin/{BINARY}"])

    # The Debian package, in the build folder.
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()
    deb = os.path.join(build, f"{BINARY}_{version}-1_{arch}.deb")
    if os.path.exists(deb):
        os.remove(deb)
    done = run([cpack, "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake")], cwd=build)
    if done.returncode != 0 or not os.path.exists(deb):
        c.true("cpack made the package", False, done.stdout + done.stderr)
        c.finish("package")
    info = run(["dpkg-deb", "--info", deb]).stdout
    contents = run(["dpkg-deb", "--contents", deb]).stdout
    print(f"package {os.path.basename(deb)}: {os.path.getsize(deb)} bytes")
    print(info.rstrip())
    print(contents.rstrip())
    c.equal("package fields", [deb_field(info, k) for k in ("Package", "Version", "Architecture")],
            [BINARY, f"{version}-1", arch])
    # The synopsis, then the long description's lines with their leading space.
    description = run(["dpkg-deb", "--field", deb, "Description"]).stdout.splitlines()
    c.equal("description lines wider than 80 columns", [l for l in description if len(l) > 80], [])
    depends = [d.strip().split()[0] for d in (deb_field(info, "Depends") or "").split(",")]
    # xdg-open opens the site's pages in the browser.
    for lib in ("xdg-utils", "libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libayatana-appindicator3-1",
                "libsecret-1-0", "libnotify4", "libkeybinder-3.0-0", "libcurl4", "libzip4",
                "libxfixes3"):
        c.true(f"Depends lists {lib}", lib in depends, str(depends))
    control = subprocess.run(["dpkg-deb", "--ctrl-tarfile", deb], capture_output=True).stdout
    with tarfile.open(fileobj=io.BytesIO(control)) as tar:
        names = sorted(m.name for m in tar.getmembers() if m.isfile())
    c.equal("control archive (no maintainer scripts)", names, ["./control", "./md5sums"])
    packed = sorted(line.split()[-1].lstrip(".").lstrip("/") for line in contents.splitlines()
                    if line.startswith("-"))
    c.equal("package files", packed, expected_files("/usr", ident))
    tree = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], capture_output=True).stdout
    with tarfile.open(fileobj=io.BytesIO(tree)) as tar:
        copyright_text = tar.extractfile(f"./usr/share/doc/{BINARY}/copyright").read().decode()
        packed_binary = tar.extractfile(f"./usr/bin/{BINARY}").read()
    c.true("copyright file in the machine-readable format",
           copyright_text.startswith("Format: https://www.debian.org/doc/packaging-manuals/"
                                     "copyright-format/1.0/\n") and "\nFiles: *\n" in copyright_text,
           copyright_text)
    # Stripped as Debian strips: no compiler comment; the notes tools and the
    # loader read stay.
    with tempfile.NamedTemporaryFile() as f:
        f.write(packed_binary)
        f.flush()
        sections = section_names(f.name)
    c.equal("packaged binary's unneeded sections",
            [n for n in sections if n in (".comment", ".note")], [])
    c.equal("packaged binary's build id and ABI tag",
            [n for n in sections if n in (".note.gnu.build-id", ".note.ABI-tag")],
            [".note.gnu.build-id", ".note.ABI-tag"])
    c.finish("package")


def section_names(path):
    listing = run(["readelf", "--section-headers", "--wide", path]).stdout
    return [m.group(1) for m in re.finditer(r"^\s*\[\s*\d+\]\s+(\S+)", listing, re.M)]


if __name__ == "__main__":
    main()
