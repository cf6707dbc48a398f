#!/usr/bin/env python3
"""Writes the fuzz seed corpus: small archives for the extractor, small
packages for the package reader, and seals, minisign signatures and key
files for the readers of a package's texts. Deterministic, so that the
committed seeds can be made again byte for byte.

    make_seeds.py GENERATOR SEED_DIR

GENERATOR is the built vevo_daver_adu; SEED_DIR receives archive_extractor/,
package_reader/ and package_texts/. Signatures are made with minisign,
Zstandard frames with the zstd program (Debian's zstd).
"""
import base64
import hashlib
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import warnings
import zipfile
import zlib

FIXED_TIME = (2023, 5, 17, 14, 30, 0)
FIXED_TOUCH = "202305171430.00"


def entry(name, mode=0o100644, system=3):
    info = zipfile.ZipInfo(name, FIXED_TIME)
    info.create_system = system
    info.external_attr = mode << 16
    return info


def archive(entries, method=zipfile.ZIP_STORED):
    """entries: (ZipInfo or name, data) pairs, in order."""
    buffer = io.BytesIO()
    warnings.simplefilter("ignore")  # duplicate names are on purpose
    with zipfile.ZipFile(buffer, "w", method) as zf:
        for info, data in entries:
            if isinstance(info, str):
                info = entry(info)
            info.compress_type = method
            zf.writestr(info, data)
    return buffer.getvalue()


def with_bad_crc(data):
    """Flips the CRC of the first entry in its local and central headers."""
    data = bytearray(data)
    local = data.find(b"PK\x03\x04")
    central = data.find(b"PK\x01\x02")
    data[local + 14] ^= 0xFF
    data[central + 16] ^= 0xFF
    return bytes(data)


def info_zip(work, name, content, options):
    """An archive made by Info-ZIP zip from one file; '-' in options streams
    it to a pipe, which makes zip write a data descriptor."""
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(content)
    subprocess.run(["touch", "-t", FIXED_TOUCH, path], check=True)
    command = ["zip", "-q", "-X"] + options + ["-", name]
    return subprocess.run(command, cwd=work, check=True, stdout=subprocess.PIPE).stdout


def dos_time_and_date():
    year, month, day, hour, minute, second = FIXED_TIME
    return (hour << 11) | (minute << 5) | (second // 2), ((year - 1980) << 9) | (month << 5) | day


def raw_archive(entries):
    """entries: (name, method, raw data, crc, size, central extra) tuples,
    written by hand, so that the compressed data is exactly as given."""
    time, date = dos_time_and_date()
    body, central = b"", b""
    for name, method, raw, crc, size, extra in entries:
        name = name.encode()
        fields = struct.pack("<HHHHHIIIH", 20, 0, method, time, date, crc, len(raw), size,
                             len(name))
        central += (b"PK\x01\x02" + struct.pack("<H", (3 << 8) | 20) + fields +
                    struct.pack("<HHHHII", len(extra), 0, 0, 0, 0o100644 << 16, len(body)) +
                    name + extra)
        body += b"PK\x03\x04" + fields + struct.pack("<H", 0) + name + raw
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central),
                      len(body), 0)
    return body + central + end


def pieced_archive():
    """A 2.5 MiB entry compressed as the generator compresses large files:
    1 MiB pieces, a full flush after each but the last, and the piece index
    in its central record; then a small entry."""
    data = (b"pieces of a large file\n" * 120000)[:5 << 19]
    piece = 1 << 20
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    raw, starts = b"", []
    for at in range(0, len(data), piece):
        starts.append(len(raw))
        raw += compressor.compress(data[at:at + piece])
        raw += compressor.flush(zlib.Z_FULL_FLUSH if at + piece < len(data) else zlib.Z_FINISH)
    index = bytes([1]) + struct.pack("<I", piece) + b"".join(
        struct.pack("<Q", start) for start in starts[1:])
    extra = struct.pack("<HH", 0x6C64, len(index)) + index
    return raw_archive([("big", 8, raw, zlib.crc32(data), len(data), extra),
                        ("after", 0, b"after all\n", zlib.crc32(b"after all\n"), 10, b"")])


ZSTD_METHOD = 93


def zstd_frame(content, level=3, checksum=False):
    """content as one Zstandard frame with its size in the header."""
    command = ["zstd", "-q", "-c", "-%d" % level, "--no-progress",
               "--check" if checksum else "--no-check"]
    path = tempfile.mktemp()
    try:
        with open(path, "wb") as f:
            f.write(content)
        return subprocess.run(command + [path], check=True, stdout=subprocess.PIPE).stdout
    finally:
        os.unlink(path)


def zstd_window_frame(content, window_log):
    """A frame asking for a window of 2**window_log bytes, with no content
    size: the descriptor, the window byte, then one last raw block."""
    block = (len(content) << 3) | 1
    return (b"\x28\xb5\x2f\xfd\x00" + bytes([(window_log - 10) << 3]) +
            block.to_bytes(3, "little") + content)


def zstd_entry(name, content, raw=None, extra=b""):
    raw = zstd_frame(content) if raw is None else raw
    return (name, ZSTD_METHOD, raw, zlib.crc32(content), len(content), extra)


def zstd_archives():
    """Zstandard entries: whole, in two frames, empty and pieced as the
    generator pieces large files (one frame a piece, the piece index in the
    central record); and frames that must fail: a window over the launcher's
    2 MiB, one cut short, one whose content size lies, and no frame."""
    text = b"".join(b"zstd line %d of a small text file\n" % i for i in range(60))
    data = (b"pieces of a large zstd file\n" * 100000)[:5 << 19]
    piece = 1 << 20
    raw, starts = b"", []
    for at in range(0, len(data), piece):
        starts.append(len(raw))
        raw += zstd_frame(data[at:at + piece])
    index = bytes([1]) + struct.pack("<I", piece) + b"".join(
        struct.pack("<Q", start) for start in starts[1:])
    extra = struct.pack("<HH", 0x6C64, len(index)) + index
    lying = bytearray(zstd_frame(text[:200]))
    lying[5] -= 10  # the one-byte content size of a single-segment frame
    return {
        "zstd.zip": raw_archive([
            zstd_entry("notes.txt", text, zstd_frame(text, 19, checksum=True)),
            zstd_entry("two_frames", text + text[:300],
                       zstd_frame(text) + zstd_frame(text[:300], 1)),
            zstd_entry("empty", b""),
            ("stored", 0, b"stored\n", zlib.crc32(b"stored\n"), 7, b"")]),
        "zstd_pieced.zip": raw_archive([zstd_entry("big", data, raw, extra),
                                        zstd_entry("after", b"after all\n")]),
        "zstd_hostile.zip": raw_archive([
            zstd_entry("window", text[:500], zstd_window_frame(text[:500], 23)),
            zstd_entry("truncated", text, zstd_frame(text)[:-7]),
            zstd_entry("lying", text[:200], bytes(lying)),
            zstd_entry("garbage", text[:50], text[:40]),
            zstd_entry("fine", b"fine\n")]),
    }


def archive_seeds(work):
    text = b"".join(b"line %d of a small text file\n" % i for i in range(40))
    long_name = lambda n: "d/" + "n" * (n - 2)
    return {
        "empty.zip": archive([]),
        "stored.zip": archive([(entry("tool", 0o100755), b"#!/bin/sh\nexit 0\n"),
                               ("ca-bundle.crt", b"certificate\n")]),
        "deflated.zip": archive([("notes.txt", text), ("empty", b"")], zipfile.ZIP_DEFLATED),
        "descriptor.zip": info_zip(work, "streamed.txt", text, []),
        "zip64.zip": info_zip(work, "big.txt", text[:200], ["-fz"]),
        "directories.zip": archive([("d/", b""), ("d/f", b"in d\n"), ("x/y/f", b"deep\n"),
                                    ("a\\b/c", b"backslash\n"), ("./dot", b"dot\n"),
                                    ("a//b", b"double\n"), ("e/", b"")]),
        "modes.zip": archive([(entry("setuid", 0o104755), b"s\n"),
                              (entry("no-unix-mode", 0, system=0), b"m\n"),
                              (entry("zero", 0o100000), b""),
                              ("same", b"first\n"), ("same", b"second\n")]),
        "zip_slip.zip": archive([("../x", b"up\n"), ("/abs", b"absolute\n"),
                                 ("a/../../x", b"inner up\n"), ("a\\..\\x", b"backslash up\n"),
                                 ("..\\y", b"backslash up\n"), ("d/..", b"dir up\n"),
                                 ("..", b"dot dot\n"), ("ok", b"kept\n")]),
        "long_names.zip": archive([(long_name(255), b"255\n"), (long_name(256), b"256\n"),
                                   (long_name(300), b"300\n"), ("after", b"after\n")]),
        "bad_crc.zip": with_bad_crc(archive([("f", text[:100])], zipfile.ZIP_DEFLATED)),
        "bzip2.zip": archive([("b", text[:100])], zipfile.ZIP_BZIP2),
        "trailing_byte.zip": archive([("f", b"data\n")]) + b"\n",
        "pieced.zip": pieced_archive(),
        **zstd_archives(),
    }


def generate(generator, work, name, archive_bytes, options):
    launcher = os.path.join(work, "launcher")
    with open(launcher, "wb") as f:
        f.write(b"\x7fELF" + bytes(60))  # never read by the reader
    archive_path = os.path.join(work, name + ".zip")
    with open(archive_path, "wb") as f:
        f.write(archive_bytes)
    output = os.path.join(work, name)
    # Seeds carry hostile entries on purpose, and a quoted first word, which
    # the generator cannot check, so that archives without the tool serve too.
    subprocess.run([generator, "--launcher", launcher, "--attach", archive_path,
                    "--allow-dropped-entries", "--output", output] + options,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(output, "rb") as f:
        return f.read()


SEAL_FOOTER = b"lodrin seal end "


def without_seal(package):
    """The package cut before the seal the generator ends it with, so that
    the trailer's fields are found from the end."""
    footer = package[-(len(SEAL_FOOTER) + 9):]
    if not footer.startswith(SEAL_FOOTER):
        return package
    return package[:-int(footer[len(SEAL_FOOTER):-1])]


def with_empty_extra_tool(package):
    """An extra tool field that is there but empty, which the generator
    does not write."""
    field_end = len(package) - 40
    return package[:field_end - 256] + bytes(256) + package[field_end:]


def with_attachment_length(package, extra_tool, length):
    field_end = len(package) - 40 - (288 if extra_tool else 0)
    return package[:field_end - 4] + length.to_bytes(4, "big") + package[field_end:]


def package_seeds(generator, work, archives):
    command = ["--command", "\"sh\" ./tool --ca %ca-bundle.crt% --current-dir %current-dir% %argv%"]
    extra = ["--extra-tool-command", "\"sh\" ./tool --reset %device%"]
    sealed = generate(generator, work, "plain", archives["stored.zip"], command)
    plain = without_seal(sealed)
    with_extra = without_seal(generate(generator, work, "extra", archives["deflated.zip"],
                                       command + extra))
    return {
        "plain.pkg": plain,
        "sealed.pkg": sealed,
        "extra_tool.pkg": with_extra,
        "empty_extra_tool.pkg": with_empty_extra_tool(
            without_seal(generate(generator, work, "empty_extra", archives["modes.zip"],
                                  command + extra))),
        "trailing_bytes.pkg": without_seal(
            generate(generator, work, "trailing", archives["zip_slip.zip"],
                     command + ["--trailing-bytes", "X"])),
        "slack.pkg": plain + b"slack behind the trailer",
        "old_version.pkg": plain[:-8] + b"1.0" + bytes(5),
        "wrapping_length.pkg": with_attachment_length(plain, False, 0xFFFFFF00),
        "empty_attachment.pkg": with_attachment_length(with_extra, True, 0),
        "trailer_only.pkg": plain[-300:],
    }


# A key pair made once by `minisign -G -W`, for the seeds alone: published
# on purpose, so that the signatures come out the same on every run.
SEED_PUBLIC_KEY = b"""untrusted comment: minisign public key 81018F8B64B508F8
RWT4CLVki48Bgdy9kXGHsJqVVq+37QPGdHllwAta31SttWGA3SNOjGSD
"""
SEED_SECRET_KEY = b"""untrusted comment: minisign encrypted secret key
RWQAAEIyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA+Ai1ZIuPAYEmIxL+tc+u1cYojNxZS5OAuk5WYEB87sJe69sg4iYp79y9kXGHsJqVVq+37QPGdHllwAta31SttWGA3SNOjGSDAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=
"""
# The password the fuzz target gives any protected key (fuzz_targets.cc).
SEED_PASSWORD = b"fuzz password"
# The first byte of a package_texts input picks the reader, modulo 3.
SEAL_MODE, SIGNATURE_MODE, KEY_MODE = b"0", b"1", b"2"


def protected_key(password, ops_limit=32768, mem_limit=1 << 20):
    """The seed key protected by a password as minisign protects one, with
    scrypt limits a fuzzer can afford (minisign's own cost 1 GiB): libsodium
    takes opslimit 32768 and memlimit 1 MiB as scrypt N = 1024, r = 8, p = 1.
    Limits beyond minisign's are written as given, never used."""
    fields = base64.b64decode(SEED_SECRET_KEY.split(b"\n")[1])
    key_number, secret = fields[54:62], fields[62:126]
    checksum = hashlib.blake2b(b"Ed" + key_number + secret, digest_size=32).digest()
    salt = bytes(range(32))
    stream = hashlib.scrypt(password, salt=salt, n=1024, r=8, p=1, dklen=104)
    hidden = bytes(a ^ b for a, b in zip(key_number + secret + checksum, stream))
    line = (b"EdScB2" + salt + struct.pack("<QQ", ops_limit, mem_limit) + hidden)
    return b"untrusted comment: fuzz seed key\n" + base64.b64encode(line) + b"\n"


def seed_key_file(work):
    key = os.path.join(work, "seed.key")
    with open(key, "wb") as f:
        f.write(SEED_SECRET_KEY)
    return key


def minisign_signature(work, data, trusted_comment, legacy=False):
    key = seed_key_file(work)
    signed = os.path.join(work, "signed")
    with open(signed, "wb") as f:
        f.write(data)
    subprocess.run(["minisign", "-S", "-s", key, "-m", signed, "-x", signed + ".minisig",
                    "-t", trusted_comment] + (["-l"] if legacy else []),
                   check=True, stdout=subprocess.DEVNULL)
    with open(signed + ".minisig", "rb") as f:
        return f.read()


def prefix_bytes(size):
    """What the fuzz target puts before a seal input (fuzz_targets.cc)."""
    return bytes(i % 251 for i in range(size))


def seal_text(regions, signature=b""):
    """A seal over the regions, each given by its bytes, as the generator
    writes one."""
    text = b"lodrin seal 1\n"
    for word, data in zip((b"launcher", b"attachment", b"trailer"), regions):
        text += b"%s %d blake2b-512 %s\n" % (word, len(data),
                                             hashlib.blake2b(data).hexdigest().encode())
    text += signature
    return text + b"%s%08d\n" % (SEAL_FOOTER, len(text) + len(SEAL_FOOTER) + 9)


def seal_input(body, prefix_size=0, attachment_start=0, attachment_length=0):
    return SEAL_MODE + struct.pack("<HHH", prefix_size, attachment_start, attachment_length) + body


def seal_seeds(generator, work, archives):
    """Seals behind a prefix of 600 bytes, cut into launcher image,
    attachment and trailer as the fuzz target's trailer cuts it, unsigned
    and signed; and whole packages sealed and signed by the generator."""
    prefix = prefix_bytes(600)
    regions = (prefix[:100], prefix[100:300], prefix[300:])
    signed = seal_text(regions, minisign_signature(
        work, prefix, "timestamp:1700000000\tfile:tool.pkg\thashed"))
    utf8 = seal_text(regions, minisign_signature(
        work, prefix, "timestamp:1700000000\tfile:Werkzeug-\u00fcber.pkg\thashed"))
    command = ["--command", "\"sh\" ./tool %argv%", "--sign", seed_key_file(work),
               "--trusted-comment", "file:signed.pkg"]
    return {
        "unsigned.seal": seal_input(seal_text(regions), 600, 100, 200),
        "signed.seal": seal_input(signed, 600, 100, 200),
        "utf8_comment.seal": seal_input(utf8, 600, 100, 200),
        "followed_by_bytes.seal": seal_input(signed + b"appended\n", 600, 100, 200),
        "footer_only.seal": seal_input(SEAL_FOOTER + b"00000025\n"),
        "sealed_package.seal": seal_input(
            generate(generator, work, "sealed", archives["stored.zip"], command[:2])),
        "signed_package.seal": seal_input(
            generate(generator, work, "signed", archives["stored.zip"],
                     command + ["--extra-tool-command", "\"sh\" ./tool --reset"])),
    }


def signature_seeds(work):
    payload = b"a file to sign\n"
    prehashed = minisign_signature(work, payload, "timestamp:1700000000\tfile:payload\thashed")
    return {
        "prehashed.minisig": SIGNATURE_MODE + prehashed,
        "legacy.minisig": SIGNATURE_MODE + minisign_signature(work, payload, "legacy", True),
        "utf8_comment.minisig": SIGNATURE_MODE + minisign_signature(
            work, payload, "file:Werkzeug-\u00fcber\tsigned"),
        "crlf.minisig": SIGNATURE_MODE + prehashed.replace(b"\n", b"\r\n"),
    }


def key_seeds():
    return {
        "public.pub": KEY_MODE + SEED_PUBLIC_KEY,
        "public_line": KEY_MODE + SEED_PUBLIC_KEY.split(b"\n")[1],
        "public_crlf.pub": KEY_MODE + SEED_PUBLIC_KEY.replace(b"\n", b"\r\n"),
        "unprotected.key": KEY_MODE + SEED_SECRET_KEY,
        "protected.key": KEY_MODE + protected_key(SEED_PASSWORD),
        "wrong_password.key": KEY_MODE + protected_key(b"another password"),
        "greedy_scrypt.key": KEY_MODE + protected_key(SEED_PASSWORD, ops_limit=1 << 40),
    }


def package_text_seeds(generator, work, archives):
    seeds = seal_seeds(generator, work, archives)
    seeds.update(signature_seeds(work))
    seeds.update(key_seeds())
    return seeds


def write_all(directory, files):
    os.makedirs(directory, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    generator, seed_dir = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="lodrin_seeds_")
    try:
        archives = archive_seeds(work)
        write_all(os.path.join(seed_dir, "archive_extractor"), archives)
        write_all(os.path.join(seed_dir, "package_reader"),
                  package_seeds(generator, work, archives))
        write_all(os.path.join(seed_dir, "package_texts"),
                  package_text_seeds(generator, work, archives))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
