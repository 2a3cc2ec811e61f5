# SPDX-License-Identifier: MIT
"""Every docs snippet that sends bytes, run as written on the simulated
board with a peripheral in the snippet's SPI mode, and the bytes checked;
the sigrok-cli commands of docs/simulated-board.md with the output they
show; its recipe for a program of one's own, run as written; and
docs/python.md's install from a checkout and first program, as written."""

from __future__ import annotations

import os
import pathlib
import re
import shutil
import sys
import tempfile
import textwrap

import pytest

import devconfig
from conftest import have, run, run_python
from docs_snippets import ROOT, console_commands, docstring_blocks, markdown_blocks

DOCS = ["README.md", "docs/api.md", "docs/python.md", "docs/simulated-board.md",
        "docs/raspberry-pi.md", "docs/building.md", "python/README.md"]
DOCSTRINGS = ["python/devconfig/__init__.py", "python/devconfig/simboard.py"]

# The peripheral's answer when a snippet reads.
ANSWER = b"\x3c\x5a"

# Each snippet that sends bytes: the mode a device on the link samples in,
# and what it must receive; None for a snippet that is a test of its own
# (it attaches its peripheral and asserts what it receives).
SENDERS = {
    "docs/python.md python#0": (3, b"\xa5\x01"),
    "docs/python.md python#1": None,
    "python/README.md python#0": (3, b"\xa5\x01"),
    "python/devconfig/__init__.py docstring#0": (3, b"\xa5\x01"),
    "python/devconfig/simboard.py docstring#0": None,
    "docs/api.md c#0": (3, b"\xa5"),
}


def all_blocks():
    blocks = [b for doc in DOCS for b in markdown_blocks(doc)]
    return blocks + [b for doc in DOCSTRINGS for b in docstring_blocks(doc)]


def senders(language):
    return [b for b in all_blocks() if b.where in SENDERS and b.language == language]


def test_every_snippet_that_sends_bytes_is_run():
    sending = {b.where for b in all_blocks()
               if b.language in ("python", "c") and ("spi_write" in b.text
                                                     or "DEV_SPI_WriteByte" in b.text)}
    assert sending == set(SENDERS), "a snippet that sends bytes needs its entry in SENDERS"


PYTHON_PROGRAM = """
from devconfig import simboard
simboard.reset()
simboard.set_sleeping(False)
simboard.attach_peripheral(clock=11, data=10, select=8, mode={mode}, send={answer!r})
{snippet}
print("received", simboard.peripheral_received().hex())
if "reply" not in dir():
    print("reply -")
else:
    print("reply", (bytes([reply]) if isinstance(reply, int) else bytes(reply)).hex())
"""

PYTHON_TEST = """
{snippet}
for name, function in list(globals().items()):
    if name.startswith("test_") and callable(function):
        function()
        print("ran", name)
"""


@pytest.mark.parametrize("block", senders("python"), ids=lambda b: b.where)
def test_a_python_snippet_sends_its_bytes(block, tmp_path):
    expected = SENDERS[block.where]
    if expected is None:
        done = run_python(PYTHON_TEST.format(snippet=block.text), {}, tmp_path)
        assert done.returncode == 0, done.stderr
        assert "ran test_" in done.stdout
        return
    mode, sent = expected
    done = run_python(PYTHON_PROGRAM.format(mode=mode, answer=ANSWER, snippet=block.text), {},
                      tmp_path)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert f"received {sent.hex()}" in lines
    assert f"reply {ANSWER.hex()}" in lines


C_PROGRAM = """
#include <DEV_Config.h>
#include <simboard/simboard.h>
#include <stdio.h>

int main(void) {{
    static const uint8_t answer[] = {{{answer}}};
    const simboard_peripheral device = {{11, 10, 8, {mode}, answer, sizeof answer}};
    if (simboard_attach_peripheral(&device) != SIMBOARD_OK || DEV_ModuleInit() != 0) {{
        return 1;
    }}
{snippet}
    uint8_t got[16];
    const size_t count = simboard_peripheral_received(got, sizeof got);
    printf("received ");
    for (size_t i = 0; i < count && i < sizeof got; ++i) {{
        printf("%02x", got[i]);
    }}
    printf("\\nreply %02x\\n", reply);
    return 0;
}}
"""


@pytest.mark.compiler
@pytest.mark.parametrize("block", senders("c"), ids=lambda b: b.where)
def test_a_c_snippet_sends_its_bytes(block, tmp_path, built):
    mode, sent = SENDERS[block.where]
    source = tmp_path / "snippet.c"
    source.write_text(C_PROGRAM.format(mode=mode, answer=", ".join(str(b) for b in ANSWER),
                                       snippet=textwrap.indent(block.text, "    ")))
    library, board = built["library"], built["simboard"]
    run(["cc", "-std=c99", "-Wall", "-Werror", "-I", str(ROOT / "lib"),
         "-I", str(ROOT / "lib" / "gpio" / "simboard" / "include"), str(source), library, board,
         f"-Wl,-rpath,{os.path.dirname(library)}:{os.path.dirname(board)}",
         "-o", str(tmp_path / "snippet")], timeout=240, check=True)
    done = run([str(tmp_path / "snippet")], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert f"received {sent.hex()}" in lines
    assert f"reply {ANSWER[0]:02x}" in lines


def run_console(block, cwd, env):
    """Runs each command of a console block in bash and compares what it
    prints (line ends stripped of spaces and carriage returns) with the
    lines the block shows under it."""
    for command, shown in console_commands(block.text):
        done = run(["bash", "-c", command], cwd=cwd, env=env, capture_output=True, text=True,
                   timeout=120)
        assert done.returncode == 0, f"{command}\n{done.stderr}"
        printed = [line.rstrip(" \r") for line in done.stdout.rstrip("\n").split("\n")
                   if done.stdout]
        assert printed == [line.rstrip() for line in shown], command


@pytest.mark.sigrok
def test_the_sigrok_commands_print_what_the_docs_show(tmp_path, built):
    if not have("sigrok-cli"):
        pytest.skip("sigrok-cli is not installed (Debian package sigrok-cli)")
    capture = tmp_path / "build" / "default" / "module_demo.vcd"
    capture.parent.mkdir(parents=True)
    demo = run([built["module_demo"], str(capture)], capture_output=True, timeout=60)
    assert demo.returncode == 0, demo.stderr
    blocks = [b for b in markdown_blocks("docs/simulated-board.md")
              if b.language == "console" and b.section == "Captures and waveforms"]
    assert len(blocks) >= 4, "one command a mode"
    for block in blocks:
        run_console(block, tmp_path, dict(os.environ))


RECIPE = "From a source build"


@pytest.mark.recipe
def test_the_recipe_for_a_program_of_ones_own_runs_as_written(tmp_path, request):
    for tool in ("cmake", "ninja", "cc", "pkg-config", "sigrok-cli"):
        if not have(tool):
            pytest.skip(f"the recipe needs {tool} (Debian packages cmake, ninja-build, gcc, "
                        "pkg-config, sigrok-cli)")
    blocks = [b for b in markdown_blocks("docs/simulated-board.md") if b.section == RECIPE]
    assert [b.language for b in blocks if b.language == "console"], "the recipe shows output"
    # The reader's own machine: a home of its own, and the checkout as the
    # folder the recipe starts in (it writes only under the home). The shell
    # splits what $(pkg-config ...) prints at every space, as it would for
    # any library installed there, so the home's path holds none: where the
    # test's own folder does (a checkout in "my proj"), it is made in /tmp.
    home = tmp_path / "home"
    if " " in str(home):
        home = pathlib.Path(tempfile.mkdtemp(prefix="devconfig-recipe-home-", dir="/tmp"))
        request.addfinalizer(lambda: shutil.rmtree(home, ignore_errors=True))
    else:
        home.mkdir()
    env = dict(os.environ, HOME=str(home))
    env.pop("DEVCONFIG_LIBRARY", None)
    env.pop("PKG_CONFIG_PATH", None)
    script = ["set -e"]
    for index, block in enumerate(blocks):
        if block.language == "sh":
            script.append(f"echo '@@@ setup {index}'")
            script.append(block.text)
        elif block.language == "console":
            for number, (command, _) in enumerate(console_commands(block.text)):
                script.append(f"echo '@@@ {index} {number}'")
                script.append(command)
    done = run(["bash", "-c", "\n".join(script)], cwd=ROOT, env=env, capture_output=True,
               text=True, timeout=280)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    segments = {}
    for part in done.stdout.split("@@@ ")[1:]:
        name, _, text = part.partition("\n")
        segments[name] = [line.rstrip(" \r") for line in text.rstrip("\n").split("\n") if text]
    for index, block in enumerate(blocks):
        if block.language == "console":
            for number, (command, shown) in enumerate(console_commands(block.text)):
                assert segments[f"{index} {number}"] == [s.rstrip() for s in shown], command


def _python_md(section, language):
    blocks = [b for b in markdown_blocks("docs/python.md")
              if b.section == section and b.language == language]
    assert len(blocks) == 1, f"docs/python.md's {section!r} shows one {language} block"
    return blocks[0]


def test_the_first_program_on_the_simulated_board_runs_as_written(tmp_path):
    library = os.environ.get("DEVCONFIG_LIBRARY", "")
    if not os.path.isfile(library):
        pytest.skip("needs DEVCONFIG_LIBRARY, the build's library (ctest sets it)")
    block = _python_md("A first program on the simulated board", "console")
    # The checkout as the page has it, wherever this build is: its build
    # folder at build/default, and no variable of the tests' own.
    (tmp_path / "build" / "default").mkdir(parents=True)
    (tmp_path / "build" / "default" / "lib").symlink_to(os.path.dirname(library))
    for folder in ("python", "examples"):
        (tmp_path / folder).symlink_to(ROOT / folder)
    env = {k: v for k, v in os.environ.items() if k not in ("DEVCONFIG_LIBRARY", "PYTHONPATH")}
    run_console(block, tmp_path, env)


# What the environment's Python says of the package it installed.
INSTALLED = """
import devconfig, inspect
import importlib.metadata as metadata
print(inspect.getfile(devconfig))
print(metadata.version("devconfig"), devconfig.__version__)
print(devconfig.module_init())
"""


@pytest.mark.pip_install
def test_the_checkout_route_installs_the_package_into_a_fresh_venv(tmp_path):
    block = _python_md("From a checkout", "sh")
    python = "/usr/bin/python3"  # as the page names it
    for module, package in (("ensurepip", "python3-venv"), ("setuptools", "python3-setuptools"),
                            ("wheel", "python3-wheel")):
        if not os.path.isfile(python) or run([python, "-c", f"import {module}"],
                                             capture_output=True).returncode:
            pytest.skip(f"the route needs Debian's {python} with {package}")
    # A copy of the package's folder, as the checkout holds it: pip builds
    # beside the sources.
    shutil.copytree(ROOT / "python", tmp_path / "python",
                    ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
    env = {k: v for k, v in os.environ.items() if k not in ("DEVCONFIG_LIBRARY", "PYTHONPATH")}
    done = run(["bash", "-e", "-c", block.text], cwd=tmp_path, env=env, capture_output=True,
               text=True, timeout=240)
    assert done.returncode == 0, done.stdout + done.stderr
    env["DEVCONFIG_LIBRARY"] = os.environ.get("DEVCONFIG_LIBRARY", "")
    done = run([str(tmp_path / "env" / "bin" / "python"), "-c", INSTALLED], cwd="/", env=env,
               capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    where, versions, *bring_up = done.stdout.splitlines()
    assert where.startswith(str(tmp_path / "env" / "lib" / "python3"))
    assert where.endswith("/site-packages/devconfig/__init__.py")
    assert versions == f"{devconfig.__version__} {devconfig.__version__}"
    assert bring_up == ["set wiringPi lib success !!! ", "0"]


SHIPPED_EXAMPLES = "/usr/share/doc/libdevconfig-dev/examples/"


def test_every_c_file_the_docs_build_on_a_pi_comes_with_the_dev_package():
    # What a reader with the packages has: the -dev package's examples,
    # under SHIPPED_EXAMPLES. A C file the docs compile is one of them, and
    # a path the docs give for one is that folder's; a bare name is copied
    # first (from there, or from the checkout's examples/ in the recipes
    # that start from one).
    shipped = {pathlib.Path(line).name
               for line in (ROOT / "debian/libdevconfig-dev.examples").read_text().split()}
    docs = ["README.md"] + sorted(str(p.relative_to(ROOT)) for p in (ROOT / "docs").glob("*.md"))
    compiled = []
    for doc in docs:
        text = (ROOT / doc).read_text()
        for named in re.findall(r"/usr/share/doc/libdevconfig-dev/examples/(\S+?\.c)\b", text):
            assert named in shipped, f"{doc} names {SHIPPED_EXAMPLES}{named}, which is not shipped"
        for block in markdown_blocks(doc):
            if block.language not in ("sh", ""):
                continue
            for source in re.findall(r"^\s*cc\s+(\S+\.c)\b", block.text, re.MULTILINE):
                compiled.append(source)
                name = pathlib.Path(source).name
                assert name in shipped, f"{doc} builds {source}, which no package ships"
                copied = re.search(r"\bcp\s+(\S*)" + re.escape(name), text)
                assert source.startswith(SHIPPED_EXAMPLES) or copied, \
                    f"{doc} builds {source} without saying where it comes from"
    assert "first_program.c" in {pathlib.Path(s).name for s in compiled}


def test_the_readmes_reports_go_where_apt_shows_the_maintainer():
    readme = (ROOT / "README.md").read_text()
    assert "apt show libdevconfig1" in readme
    control = (ROOT / "debian/control").read_text()
    assert re.search(r"^Maintainer: .+<[^@>\s]+@[^>\s]+>$", control, re.MULTILINE)
