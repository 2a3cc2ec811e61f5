# SPDX-License-Identifier: MIT
"""Reading the code out of the docs as a reader sees it: fenced blocks of
the Markdown files, the literal blocks (after "::") of the package's
docstrings, and the commands of a console block with the output printed
under them."""

from __future__ import annotations

import ast
import pathlib
import re
from dataclasses import dataclass
from typing import List, Optional, Tuple

ROOT = pathlib.Path(__file__).resolve().parents[2]


@dataclass(frozen=True)
class Block:
    where: str  # "docs/python.md #0": the file, and the block's place among its language's
    language: str
    text: str
    section: str  # the "## " heading it stands under


def markdown_blocks(relative: str) -> List[Block]:
    blocks = []
    counts: dict = {}
    section = ""
    lines = (ROOT / relative).read_text().splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("## "):
            section = line[3:].strip()
        fence = re.match(r"^\s*```(\w*)\s*$", line)
        if fence:
            language = fence.group(1)
            body = []
            i += 1
            while not lines[i].lstrip().startswith("```"):
                body.append(lines[i][len(line) - len(line.lstrip()):])
                i += 1
            index = counts.get(language, 0)
            counts[language] = index + 1
            blocks.append(Block(f"{relative} {language}#{index}", language,
                                "\n".join(body) + "\n", section))
        i += 1
    return blocks


def docstring_blocks(relative: str) -> List[Block]:
    """The literal blocks of a module's docstring, as help() shows them."""
    doc = ast.get_docstring(ast.parse((ROOT / relative).read_text())) or ""
    blocks = []
    lines = doc.splitlines()
    for i, line in enumerate(lines):
        if line.rstrip().endswith("::"):
            body = []
            for following in lines[i + 1:]:
                if following.strip() and not following.startswith("    "):
                    break
                body.append(following[4:])
            blocks.append(Block(f"{relative} docstring#{len(blocks)}", "python",
                                "\n".join(body).strip("\n") + "\n", ""))
    return blocks


def console_commands(text: str) -> List[Tuple[str, List[str]]]:
    """A console block's commands ("$ " lines, continued by a trailing
    backslash) each with the output lines printed under it."""
    out: List[Tuple[str, List[str]]] = []
    command: Optional[List[str]] = None
    for line in text.splitlines():
        if line.startswith("$ "):
            command = [line[2:]]
            out.append(("", []))
        elif command is not None and command[-1].endswith("\\"):
            command.append(line)
        else:
            out[-1][1].append(line)
            continue
        out[-1] = ("\n".join(command), out[-1][1])
    return out
