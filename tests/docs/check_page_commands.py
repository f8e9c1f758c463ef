#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Runs every command the pages show, so that none goes stale.

Each shell or python block of a page follows a marker line that says how it
is checked:

    <!-- docs test: run -->                 run, in order with the other run
    <!-- docs test: run, prints TEXT -->    blocks of the pages (in the order the
                                            pages are given), in one shell; the
                                            block's output must hold TEXT
    <!-- docs test: panel -->               the quick-start panel command: the
                                            panel must be running once it built
    <!-- docs test: ci -->                  the command CI runs (.ci/run)
    <!-- docs test: listed -->              commands of the suite itself
                                            (ctest, presets, set-up purposes, a
                                            VM guest): each must name what exists

Blocks run in a scratch copy of the tree with a scratch home, a private
runtime folder and no variable of the caller's that points at a build; set-up
checks and installs nothing (TELMIRA_SETUP_CHECK_ONLY), and `sudo apt
install ./*.deb` is a simulated install that must remove nothing. Any other
root command fails. Every `man NAME` a page names must open a page of the
prefix the README installs.

Usage: check_page_commands.py SOURCE_DIR WORK_DIR PAGE...
"""

import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import time

MARKER = re.compile(r"<!-- docs test: (run|panel|ci|listed)(?:, prints (.+?))? -->$")
FENCE = re.compile(r"```(sh|python)$")
MAN_MENTION = re.compile(r"`man ([A-Za-z0-9_.\-]+)`")
RUN_DEADLINE_S = 1800  # a release build and a cross build on a loaded machine
PANEL_DEADLINE_S = 900

# Variables of the caller that would point the pages' commands at a build
# tree or a display.
CLEARED = ("LD_LIBRARY_PATH", "PYTHONPATH", "PKG_CONFIG_PATH", "TELMIRA_CAN_DEVICES", "TELMIRA_PCI_ROOT",
           "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "MAKEFLAGS")

SUDO_STAND_IN = r"""#!/bin/bash
# Root commands of the pages, as a test may run them: an install of the
# project's packages is simulated, and must remove nothing.
set -euo pipefail
if [ "${1:-}" = apt ] && [ "${2:-}" = install ]; then
    shift 2
    plan=$(LC_ALL=C apt-get -s install "$@")
    if grep '^Remv ' <<<"$plan"; then echo "sudo stand-in: the install would remove packages" >&2; exit 1; fi
    grep -c '^Inst ' <<<"$plan" | sed 's/^/sudo stand-in: simulated install of packages: /'
    exit 0
fi
echo "sudo stand-in: a page runs '$*' as root, which no test may do" >&2
exit 1
"""


class Block:
    def __init__(self, page, line, kind, prints, language, text):
        self.page, self.line, self.kind, self.prints = page, line, kind, prints
        self.language, self.text = language, text

    def where(self):
        return f"{self.page}:{self.line}"


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def blocks_of(source, page):
    lines = open(os.path.join(source, page)).read().splitlines()
    found, number = [], 0
    while number < len(lines):
        fence = FENCE.match(lines[number])
        if not fence:
            number += 1
            continue
        marker = MARKER.match(lines[number - 1]) if number else None
        if not marker:
            fail(f"{page}:{number + 1}: a {fence.group(1)} block without a '<!-- docs test: ... -->' line before it")
        end = lines.index("```", number + 1)
        found.append(Block(page, number + 1, marker.group(1), marker.group(2), fence.group(1),
                           "\n".join(lines[number + 1:end])))
        number = end + 1
    return found


def environment(work):
    env = {name: value for name, value in os.environ.items() if name not in CLEARED}
    env.update(HOME=os.path.join(work, "home"), XDG_RUNTIME_DIR=os.path.join(work, "runtime"),
               PATH=os.path.join(work, "stand-ins") + os.pathsep + env["PATH"], TELMIRA_SETUP_CHECK_ONLY="1",
               CMAKE_BUILD_PARALLEL_LEVEL="4")
    return env


def prepare(source, work):
    """The scratch tree (its build folders kept between runs, so that a rerun
    rebuilds only what changed), a fresh home and runtime folder, and the
    stand-ins."""
    tree = os.path.join(work, "tree")
    os.makedirs(tree, exist_ok=True)
    copy = "tar -C {0} --exclude=./build --exclude=./.git -cf - . | tar -C {1} -xf -"
    subprocess.run(copy.format(shlex.quote(source), shlex.quote(tree)), shell=True, check=True)
    for folder in ("home", "runtime", "stand-ins"):
        shutil.rmtree(os.path.join(work, folder), ignore_errors=True)
        os.makedirs(os.path.join(work, folder), mode=0o700)
    sudo = os.path.join(work, "stand-ins", "sudo")
    with open(sudo, "w") as out:
        out.write(SUDO_STAND_IN)
    os.chmod(sudo, 0o755)
    # Debian's python3, as on a fresh machine, whatever else the caller's
    # path holds.
    os.symlink("/usr/bin/python3", os.path.join(work, "stand-ins", "python3"))
    return tree


def run_blocks(blocks, tree, env):
    """The run blocks in one shell, in order: each sees what the ones before
    it set up (a build, an install, an exported variable)."""
    script = ["set -euo pipefail"]
    for number, block in enumerate(blocks):
        script.append(f"echo '@@docs-block {number}@@'")
        if block.language == "python":
            script.append("python3 - <<'DOCS_PYTHON_BLOCK'\n" + block.text + "\nDOCS_PYTHON_BLOCK")
        else:
            script.append(block.text)
    done = subprocess.run(["bash", "-c", "\n".join(script)], cwd=tree, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=RUN_DEADLINE_S)
    sections = re.split(r"^@@docs-block (\d+)@@$", done.stdout, flags=re.M)
    outputs = {int(sections[i]): sections[i + 1] for i in range(1, len(sections) - 1, 2)}
    if done.returncode != 0:
        last = max(outputs) if outputs else 0
        fail(f"{blocks[last].where()}: the block failed (status {done.returncode}):\n{done.stdout[-4000:]}")
    for number, block in enumerate(blocks):
        if block.prints and block.prints not in outputs.get(number, ""):
            fail(f"{block.where()}: the output does not hold '{block.prints}':\n{outputs.get(number, '')}")
        print(f"ran {block.where()}")


def check_panel(block, tree, env):
    """The quick-start panel command builds and starts Vantrel. A display is
    named, so that it starts the panel itself (offscreen) rather than a
    virtual display, which a test machine need not have."""
    if block.text != "bash scripts/run-panel":
        fail(f"{block.where()}: the panel's quick-start block is not 'bash scripts/run-panel'")
    panel_env = dict(env, WAYLAND_DISPLAY="docs-test", QT_QPA_PLATFORM="offscreen")
    log = open(os.path.join(os.path.dirname(tree), "run-panel.log"), "w")
    process = subprocess.Popen(["bash", "-c", block.text], cwd=tree, env=panel_env, stdout=log,
                               stderr=subprocess.STDOUT, start_new_session=True)
    vantrel = os.path.join(tree, "build", "panel", "test_panel", "Vantrel")
    deadline = time.monotonic() + PANEL_DEADLINE_S
    try:
        while process.poll() is None and time.monotonic() < deadline:
            try:
                if os.readlink(f"/proc/{process.pid}/exe") == vantrel:
                    break
            except OSError:
                pass
            time.sleep(0.5)
        time.sleep(2)
        running = process.poll() is None and os.readlink(f"/proc/{process.pid}/exe") == vantrel
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGTERM)
        process.wait()
        log.close()
    if not running:
        fail(f"{block.where()}: Vantrel is not running after the command:\n{open(log.name).read()[-4000:]}")
    print(f"ran {block.where()}: Vantrel runs")


def check_ci(block, source):
    command = re.search(r"^exec (.+)$", open(os.path.join(source, ".ci", "run")).read(), re.M).group(1)
    if block.text != command:
        fail(f"{block.where()}: '{block.text}' is not what CI runs, '{command}'")
    print(f"checked {block.where()}: CI runs it")


def commands_of(text):
    """Each command of a block: continuation lines joined, '&&' split,
    comments and leading variable assignments dropped."""
    joined = re.sub(r"\\\n\s*", " ", text)
    for line in joined.splitlines():
        line = re.sub(r"\s+#.*$", "", line).strip()
        for command in filter(None, (part.strip() for part in line.split("&&"))):
            words = shlex.split(command)
            while words and re.match(r"^[A-Z_][A-Z0-9_]*=", words[0]):
                words.pop(0)
            yield words


def presets(source, tool, *arguments):
    listed = subprocess.run([tool, *arguments], cwd=source, capture_output=True, text=True, check=True).stdout
    return set(re.findall(r'^\s+"([^"]+)"', listed, re.M))


def check_vm_guest(program, source):
    """A VM guest program of a preset's build exists; its problem, or None.
    A guest of a build that is not made here (a benchmark's) needs only its
    preset."""
    build = re.match(r"build/([^/]+)/", program)
    if not build:
        return f"'{program}' is not a program of a preset's build"
    preset = build.group(1)
    if preset not in presets(source, "cmake", "--list-presets"):
        return f"no preset '{preset}'"
    if not os.path.isdir(os.path.join(source, "build", preset)):
        return None
    return None if os.path.exists(os.path.join(source, program)) else f"missing: {program}"


def check_listed_command(words, source):
    """What one command of the suite names exists; its problem, or None."""
    if words[:2] == ["ctest", "--preset"]:
        preset = words[2]
        if preset not in presets(source, "ctest", "--list-presets"):
            return f"no test preset '{preset}'"
        if not os.path.isdir(os.path.join(source, "build", preset)):
            return None  # the preset exists; its build is not made here
        listed = subprocess.run(["ctest", "--preset", preset, "-N", *words[3:]], cwd=source, capture_output=True,
                                text=True).stdout
        count = re.search(r"Total Tests: (\d+)", listed)
        return None if count and int(count.group(1)) > 0 else "selects no test"
    if words[:2] == ["cmake", "--preset"]:
        return None if words[2] in presets(source, "cmake", "--list-presets") else f"no preset '{words[2]}'"
    if words[:3] == ["cmake", "--build", "--preset"]:
        known = presets(source, "cmake", "--build", "--list-presets")
        return None if words[3] in known else f"no build preset '{words[3]}'"
    if words[:2] == ["bash", "scripts/setup"]:
        usage = subprocess.run(["bash", "scripts/setup"], cwd=source, capture_output=True, text=True).stderr
        return None if re.search(rf"[ |]{re.escape(words[2])}[ |\n]", usage) else f"set-up has no '{words[2]}'"
    if words[:2] == ["bash", "tests/vm/run_vm_test.sh"]:
        if not os.path.exists(os.path.join(source, words[1])):
            return f"missing: {words[1]}"
        return check_vm_guest(words[2], source)
    return "no check for this command"


def check_listed(block, source):
    for words in commands_of(block.text):
        problem = check_listed_command(words, source)
        if problem:
            fail(f"{block.where()}: '{' '.join(words)}': {problem}")
    print(f"checked {block.where()}: every command names what exists")


def check_man_mentions(source, pages, env):
    manpath = os.path.join(env["HOME"], ".local", "share", "man")
    for page in pages:
        for name in sorted(set(MAN_MENTION.findall(open(os.path.join(source, page)).read()))):
            found = subprocess.run(["man", "-w", name], env=dict(env, MANPATH=manpath), capture_output=True)
            if found.returncode != 0:
                fail(f"{page}: 'man {name}' opens no page of the installed prefix")
    print("every 'man NAME' of the pages opens a page")


def main(source, work, pages):
    source, work = os.path.abspath(source), os.path.abspath(work)
    blocks = {page: blocks_of(source, page) for page in pages}
    tree = prepare(source, work)
    env = environment(work)
    checks = {"panel": lambda block: check_panel(block, tree, env), "ci": lambda block: check_ci(block, source),
              "listed": lambda block: check_listed(block, source), "run": lambda block: None}
    every = [block for page in pages for block in blocks[page]]
    for block in every:
        checks[block.kind](block)
    run_blocks([block for block in every if block.kind == "run"], tree, env)
    check_man_mentions(source, pages, env)
    print(f"every command of {', '.join(pages)} ran or names what exists")


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2], sys.argv[3:])
