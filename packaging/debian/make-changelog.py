#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the Debian changelog of the packages from the project's CHANGELOG.md:

    make-changelog.py CHANGELOG.md CONTROL VERSION > debian/changelog

Each `## VERSION - YYYY-MM-DD` section becomes one entry, newest first as in
CHANGELOG.md; its text paragraphs and `-` items become the entry's `*` items,
wrapped for an 80-column changelog. The maintainer is the one CONTROL names.
The newest section must be VERSION, the version being packaged: a version
raised without its changelog section is refused here rather than packaged
with a changelog that says nothing about it.
"""

from __future__ import annotations

import re
import sys
import textwrap
from datetime import datetime, timezone
from email.utils import format_datetime
from pathlib import Path

HEADING = re.compile(r"^## (\S+) - (\d{4}-\d{2}-\d{2})\s*$")


def sections(markdown: str) -> list[tuple[str, str, list[str]]]:
    """(version, date, items) per release section; an item is one text
    paragraph or one `-` list item, its lines joined."""
    releases: list[tuple[str, str, list[str]]] = []
    items: list[str] = []
    current: list[str] = []

    def end_item() -> None:
        if current:
            items.append(" ".join(current))
            current.clear()

    for line in markdown.splitlines():
        heading = HEADING.match(line)
        if heading:
            end_item()
            items = []
            releases.append((heading.group(1), heading.group(2), items))
            continue
        if not releases or line.startswith("#"):
            continue
        text = line.strip()
        if not text:
            end_item()
        elif line.startswith("- "):
            end_item()
            current.append(text[2:])
        else:
            current.append(text)
    end_item()
    return releases


def main() -> int:
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    changelog, control, version = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3]
    maintainer = re.search(r"^Maintainer: (.+)$", control.read_text(encoding="utf-8"), re.M)
    if not maintainer:
        print(f"make-changelog: {control} names no maintainer", file=sys.stderr)
        return 1
    releases = sections(changelog.read_text(encoding="utf-8"))
    if not releases or releases[0][0] != version:
        newest = releases[0][0] if releases else "none"
        print(
            f"make-changelog: the newest section of {changelog} is {newest}, not the version "
            f"being packaged, {version}: add a section '## {version} - YYYY-MM-DD'",
            file=sys.stderr,
        )
        return 1
    entries = []
    for release, date, items in releases:
        if not items:
            print(f"make-changelog: the section of {release} in {changelog} is empty", file=sys.stderr)
            return 1
        # Markdown's code quotes mean nothing in a plain-text changelog.
        bullets = "\n".join(
            textwrap.fill(item.replace("`", ""), width=78, initial_indent="  * ", subsequent_indent="    ")
            for item in items
        )
        stamp = format_datetime(datetime.fromisoformat(date).replace(tzinfo=timezone.utc))
        entries.append(
            f"rq207 ({release}) unstable; urgency=medium\n\n{bullets}\n\n -- {maintainer.group(1)}  {stamp}\n"
        )
    sys.stdout.write("\n".join(entries))
    return 0


if __name__ == "__main__":
    sys.exit(main())
