"""Checks the API reference against RQ207.h: every function the header
declares has a manual page in section 3 whose synopsis, as man shows it,
is the header's declaration, and every function page belongs to a function
of the header. The pages are compared as rendered (groff), so what a reader
sees is what is checked.

    check_manual_pages.py RQ207.h MAN_DIR
"""

import re
import subprocess
import sys
from pathlib import Path

DECLARATION = re.compile(r"^RQ207_API\s+([^;(){}#]+?)\s+RQ207_CALL\s+(\w+)\s*\(([^)]*)\)\s*;", re.M)


def normalise(text: str) -> str:
    """One space between words, none around '*' or inside parentheses."""
    text = " ".join(text.split())
    text = re.sub(r"\s*\*\s*", " *", text)
    text = re.sub(r"\(\s+", "(", text)
    text = re.sub(r"\s+([),;])", r"\1", text)
    return text


def header_functions(header: str) -> dict[str, str]:
    """Each declared function's prototype as a C programmer writes it."""
    return {
        name: normalise(f"{result} {name}({arguments});")
        for result, name, arguments in DECLARATION.findall(header)
    }


def rendered(page: Path) -> str:
    """The page as man shows it, without bold and underlining."""
    out = subprocess.run(
        ["groff", "-man", "-Tutf8", "-P-cbou", str(page)],
        check=True, capture_output=True, text=True,
        env={"LC_ALL": "C.UTF-8", "PATH": "/usr/bin:/bin", "MANWIDTH": "200"},
    ).stdout
    return out.replace("\u2010", "-")  # groff's hyphen where it breaks a word


def synopsis(text: str) -> str:
    match = re.search(r"^SYNOPSIS\n(.*?)^\S", text, re.S | re.M)
    return match.group(1) if match else ""


def problems(header: str, man_dir: Path) -> list[str]:
    found = []
    functions = header_functions(header)
    if not functions:
        return ["no RQ207_API function declarations in the header"]
    for name, prototype in functions.items():
        page = man_dir / f"{name}.3"
        if not page.is_file():
            found.append(f"{name}: no manual page {page.name}")
            continue
        shown = synopsis(rendered(page))
        if "#include <RQ207.h>" not in shown:
            found.append(f"{page.name}: the synopsis does not include <RQ207.h>")
        lines = [normalise(line) for line in shown.splitlines() if f"{name}(" in line]
        if lines != [prototype]:
            found.append(f"{page.name}: the synopsis shows {lines or 'no prototype'}; RQ207.h declares {prototype}")
    overview = man_dir / "RQ207.3"
    if overview.is_file():
        shown = [normalise(line) for line in synopsis(rendered(overview)).splitlines() if line.rstrip().endswith(");")]
        if shown != list(functions.values()):
            found.append(f"RQ207.3: the synopsis lists {shown}; RQ207.h declares {list(functions.values())}")
    for page in sorted(man_dir.glob("RQ207_*.3")):
        if page.stem not in functions:
            found.append(f"{page.name}: RQ207.h declares no function {page.stem}")
    return found


def main() -> int:
    header, man_dir = Path(sys.argv[1]), Path(sys.argv[2])
    found = problems(header.read_text(), man_dir)
    for problem in found:
        print(f"check_manual_pages: {problem}", file=sys.stderr)
    if not found:
        print(f"check_manual_pages: {len(header_functions(header.read_text()))} functions, each with its page")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
