#!/usr/bin/env python3
"""Runs the commands the README shows and compares their output with it.

Every ```console and ```sh block of the README is marked by the HTML
comment on the line before it: "<!-- readme: run -->", "<!-- readme: run
if aarch64 -->" (run where the build made the aarch64 launcher) or
"<!-- readme: not run (why) -->". In a console block that runs, a line
starting with "$ " is a command (a line ending in a backslash goes on with
the next), and the lines up to the next command are what it prints,
standard output and error together. A sh block that runs is one script,
which must succeed; what it prints is not compared. The commands run
one after another with bash, in one scratch directory that holds `build`
and `examples` (links to the build and the source's examples) and, made
beforehand as a maker would, `maker.key`, `maker.pub` and a signed copy of
the sample package, `fw_update.bin` with its `fw_update.bin.minisig`.

What differs from run to run is matched by pattern on both sides: dates
and times, the commit, key IDs, public keys, signature timestamps and the
staging directory's random part. Beyond those, "…" in a shown line stands
for any text, and a line of "…" alone for any lines.

  readme_examples.py SOURCE_DIR BUILD_DIR
"""
import os
import re
import subprocess
import sys
import tempfile

MARK = re.compile(r"^<!-- readme: (run|run if aarch64|not run \(.+\)) -->$")
VARYING = [
    (re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"), "<time>"),
    (re.compile(r"built on [A-Z][a-z]{2} [ \d]\d \d{4}, \d\d:\d\d:\d\d"), "built on <time>"),
    (re.compile(r"Git SHA Hash: [0-9a-f]+"), "Git SHA Hash: <commit>"),
    (re.compile(r"key ID [0-9A-F]+"), "key ID <key id>"),
    (re.compile(r"\bRW[A-Za-z0-9+/]{54}\b"), "<public key>"),
    (re.compile(r"timestamp:\d+"), "timestamp:<time>"),
    (re.compile(r"sfxter_[A-Za-z0-9]{6}"), "sfxter_<random>"),
]


def normalized(line):
    for pattern, stand_in in VARYING:
        line = pattern.sub(stand_in, line)
    return line


def blocks(readme_lines):
    """Yields (line number, kind, mark, lines) for each console and sh block."""
    mark = None
    i = 0
    while i < len(readme_lines):
        line = readme_lines[i]
        if line in ("```console", "```sh"):
            start = i + 1
            end = start
            while readme_lines[end] != "```":
                end += 1
            yield start, line[3:], mark, readme_lines[start:end]
            i = end
        m = MARK.match(line)
        mark = m.group(1) if m else None
        i += 1


def commands(lines):
    """Yields (command, shown output lines) of a block that runs."""
    command, shown = None, []
    pending = ""
    for line in lines:
        if pending or line.startswith("$ "):
            text = line[2:] if not pending else line
            if text.endswith("\\"):
                pending += text + "\n"
                continue
            if command is not None:
                yield command, shown
            command, shown, pending = pending + text, [], ""
        else:
            shown.append(line)
    if command is not None:
        yield command, shown


def line_matches(shown, actual):
    parts = [re.escape(normalized(part)) for part in shown.split("…")]
    return re.fullmatch(".*?".join(parts), normalized(actual)) is not None


def output_matches(shown, actual):
    """Whether the actual lines are what the shown lines say."""
    if not shown:
        return not actual
    if shown[0] == "…":
        return any(output_matches(shown[1:], actual[k:]) for k in range(len(actual) + 1))
    return bool(actual) and line_matches(shown[0], actual[0]) and \
        output_matches(shown[1:], actual[1:])


def prepare(scratch, source_dir, build_dir):
    os.symlink(build_dir, os.path.join(scratch, "build"))
    os.symlink(os.path.join(source_dir, "examples"), os.path.join(scratch, "examples"))
    steps = [
        "minisign -G -W -p maker.pub -s maker.key >/dev/null",
        "cp build/examples/fw_update.bin fw_update.bin",
        "build/vevo_daver_adu --seal fw_update.bin --sign maker.key >/dev/null",
    ]
    for step in steps:
        subprocess.run(["bash", "-c", step], cwd=scratch, check=True)


def main():
    source_dir, build_dir = (os.path.realpath(d) for d in sys.argv[1:3])
    readme = os.path.join(source_dir, "README.md")
    with open(readme, encoding="utf-8") as f:
        readme_lines = f.read().split("\n")
    faults = 0
    ran = 0
    with tempfile.TemporaryDirectory() as scratch:
        prepare(scratch, source_dir, build_dir)
        has_aarch64 = os.path.exists(os.path.join(build_dir, "lib/lodrin/aarch64/lodrin"))
        for number, kind, mark, lines in blocks(readme_lines):
            if mark is None:
                print(f"README.md:{number}: a {kind} block with no readme mark before it")
                faults += 1
                continue
            if mark.startswith("not run") or (mark == "run if aarch64" and not has_aarch64):
                continue
            if kind == "sh":
                ran += 1
                done = subprocess.run(["bash", "-e", "-c", "\n".join(lines)], cwd=scratch,
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                if done.returncode != 0:
                    faults += 1
                    print(f"README.md:{number}: the block failed with status {done.returncode}:\n" +
                          done.stdout.decode("utf-8", "replace"))
                continue
            for command, shown in commands(lines):
                done = subprocess.run(["bash", "-c", command], cwd=scratch,
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                actual = done.stdout.decode("utf-8", "replace").split("\n")
                if actual[-1] == "":
                    actual.pop()
                ran += 1
                if not output_matches(shown, actual):
                    faults += 1
                    print(f"README.md:{number}: $ {command}\n--- shown\n" + "\n".join(shown) +
                          "\n--- printed\n" + "\n".join(actual) + "\n---")
    print(f"{ran} README commands run, {faults} fault(s)")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
