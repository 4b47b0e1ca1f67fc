#!/usr/bin/env python3
"""Writes vantrel(1) from the program's own --help, so the page cannot drift from it.

help2man reads `vantrel --help` and `--version`; each command's section is made here from
`vantrel COMMAND --help`; what no --help says (exit codes, files, the log, examples) comes from
docs/manual.h2m.

    make_manual.py VANTREL STATIC_SECTIONS OUTPUT
"""

import os
import re
import subprocess
import sys
import tempfile


def help_of(program, *command):
    # No display and no settings of the user: the help text only.
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    return subprocess.run([program, *command, "--help"], capture_output=True, text=True, check=True, env=env).stdout


def roff(text):
    """Text as roff shows it: backslashes and hyphens escaped, no line taken for a request."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def entries(help_text):
    """The (section, name, description) entries of a CLI11 help text, continuation lines joined."""
    section, found = None, []
    for line in help_text.splitlines():
        if re.match(r"^\S.*:$", line):
            section = line[:-1]
            continue
        if section is None or not line.strip():
            continue
        entry = re.match(r"^  (\S.*?)(?:\s{2,}(\S.*))?$", line)
        if line.startswith("    ") and found:
            found[-1][2] = (found[-1][2] + " " + line.strip()).strip()  # a description on its own line
        elif entry:
            found.append([section, entry.group(1), entry.group(2) or ""])
    return found


def commands(program):
    return [name for section, name, _ in entries(help_of(program)) if section == "Subcommands"]


def command_section(program, command):
    text = help_of(program, command)
    lines = text.splitlines()
    summary = lines[0].strip()
    usage = next(line for line in lines if line.startswith("Usage: ")).removeprefix("Usage: ")
    out = [f'.SS "{roff(usage)}"', roff(summary) + "."]
    for section, name, description in entries(text):
        if name.startswith("-h,--help"):
            continue
        out += [".TP", f"\\fB{roff(name)}\\fR", roff(description)]
    return out


def main():
    program, static_sections, output = sys.argv[1:4]
    include = ["[COMMANDS]"]
    for command in commands(program):
        include += command_section(program, command)
    with tempfile.NamedTemporaryFile("w", suffix=".h2m", delete=False) as commands_file:
        commands_file.write("\n".join(include) + "\n")
    try:
        subprocess.run(["help2man", "--no-info", "--no-discard-stderr", "--section=1",
                        f"--include={commands_file.name}", f"--include={static_sections}",
                        f"--output={output}", program],
                       check=True, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    finally:
        os.unlink(commands_file.name)


if __name__ == "__main__":
    main()
