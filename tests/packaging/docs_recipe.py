#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the recipe of docs/simulated-board.md for the installed packages
as written, after the block that builds and installs them: every command,
in order, from the checkout, with a home of its own and nothing else set,
and checks that each console command prints what the page shows. Run it
once the packages are installed.

    docs_recipe.py CHECKOUT [--as-user NAME]

With --as-user, the commands run as that user (setpriv), as a normal user
would run them, in a home of theirs made for the run and removed after.
They run under subreaper.py: the runner's watchers end with them.
"""
import os
import pathlib
import pwd
import shutil
import subprocess
import sys
import tempfile

checkout = pathlib.Path(sys.argv[1]).resolve()
user = sys.argv[3] if len(sys.argv) > 3 and sys.argv[2] == "--as-user" else None
sys.path.insert(0, str(checkout / "python" / "tests"))
from docs_snippets import console_commands, markdown_blocks  # noqa: E402

SECTION = "Your own program on the simulated board"
blocks = [b for b in markdown_blocks("docs/simulated-board.md") if b.section == SECTION]
# The packages are built and installed already: the recipe goes on after
# the block that installs them. The Python snippet is a test's first
# lines, not a command.
installing = next(i for i, b in enumerate(blocks) if "apt install" in b.text)
steps = [b for b in blocks[installing + 1:] if b.language in ("sh", "console")]
if not any(b.language == "console" for b in steps):
    sys.exit("docs_recipe.py: the recipe shows no output")

script = ["set -e"]
for index, block in enumerate(steps):
    if block.language == "sh":
        script.append(f"echo '@@@ setup {index}'")
        script.append(block.text)
    else:
        for number, (command, _) in enumerate(console_commands(block.text)):
            script.append(f"echo '@@@ {index} {number}'")
            script.append(command)

# In /tmp, where any user may go: the checkout, and a TMPDIR inside it,
# may be in a folder of root's own (mode 0700), as CI's is.
scratch = tempfile.mkdtemp(prefix="docs-recipe.", dir="/tmp")
os.chmod(scratch, 0o755)
home = pathlib.Path(scratch) / "home"
home.mkdir()
# The recipe starts in a checkout and copies the examples from it: a copy
# of them, where the user can read them.
start = pathlib.Path(scratch) / "checkout"
shutil.copytree(checkout / "examples", start / "examples")
prefix = [sys.executable, str(checkout / "tests" / "packaging" / "subreaper.py")]
if user is not None:
    entry = pwd.getpwnam(user)
    os.chown(home, entry.pw_uid, entry.pw_gid)
    prefix += ["setpriv", f"--reuid={entry.pw_uid}", f"--regid={entry.pw_gid}",
               "--clear-groups"]
env = {"HOME": str(home), "PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8"}
try:
    done = subprocess.run(prefix + ["bash", "-c", "\n".join(script)], cwd=start, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=280, start_new_session=True)
finally:
    shutil.rmtree(scratch, ignore_errors=True)
print(done.stdout, end="")
print(done.stderr, end="", file=sys.stderr)
if done.returncode != 0:
    sys.exit(f"docs_recipe.py: the recipe failed ({done.returncode})")
segments = {}
for part in done.stdout.split("@@@ ")[1:]:
    name, _, text = part.partition("\n")
    segments[name] = [line.rstrip(" \r") for line in text.rstrip("\n").split("\n") if text]
wrong = 0
for index, block in enumerate(steps):
    if block.language != "console":
        continue
    for number, (command, shown) in enumerate(console_commands(block.text)):
        got = segments.get(f"{index} {number}")
        if got != [line.rstrip() for line in shown]:
            print(f"docs_recipe.py: {command}\n  printed {got}\n  the page shows {shown}",
                  file=sys.stderr)
            wrong += 1
sys.exit(1 if wrong else 0)
