# SPDX-License-Identifier: MIT
"""Checks the API reference against the code: every function RQ207.h
declares has a manual page in section 3 whose synopsis, as man shows it,
is the header's declaration, and every function page belongs to a function
of the header. Each error a page's ERRORS section names ("ERROR_X (n),
EVALUE") carries the number windows.h gives ERROR_X and the errno the
library's one mapping, ErrnoFromError in last_error.cpp, gives it; RQ207(3)
explains every errno that mapping can leave. The pages are compared as
rendered (groff), so what a reader sees is what is checked.

The errno table of docs/device-protocol.md and the Python module's table
are held to the same mapping.

    check_manual_pages.py RQ207.h MAN_DIR LAST_ERROR_CPP WINDOWS_H [DEVICE_PROTOCOL_MD [RQ207_PY]]
"""

import re
import subprocess
import sys
from dataclasses import dataclass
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


@dataclass
class ErrnoMapping:
    """The library's mapping from Windows error codes to errno values, as
    the code defines it."""

    numbers: dict[str, int]  # ERROR_X -> its Windows number, from windows.h
    explicit: dict[str, str]  # ERROR_X -> errno name, the switch's cases
    default: str  # the errno of every other code

    def errno_of(self, error: str) -> str:
        return self.explicit.get(error, self.default)

    def errno_values(self) -> set[str]:
        return {value for value in self.explicit.values() if value != "0"} | {self.default}


ERROR_DEFINITION = re.compile(r"^#define\s+(ERROR_\w+)\s+(\d+)u?\s*$", re.M)
SWITCH_STEP = re.compile(r"\bcase\s+(ERROR_\w+)\s*:|\bdefault\s*:|\breturn\s+(\w+)\s*;")


def errno_mapping(last_error_source: str, windows_header: str) -> ErrnoMapping:
    """Reads ErrnoFromError's switch: each run of case labels (or default)
    up to the return that ends it."""
    body = re.search(r"\bint\s+ErrnoFromError\s*\([^)]*\)\s*\{(.*?)\n\}", last_error_source, re.S)
    explicit: dict[str, str] = {}
    default = ""
    labels: list[str] = []
    for step in SWITCH_STEP.finditer(body.group(1) if body else ""):
        if step.group(0).startswith("return"):
            for label in labels:
                if label == "default":
                    default = step.group(2)
                else:
                    explicit[label] = step.group(2)
            labels = []
        else:
            labels.append(step.group(1) or "default")
    return ErrnoMapping(
        numbers={name: int(number) for name, number in ERROR_DEFINITION.findall(windows_header)},
        explicit=explicit,
        default=default,
    )


def section(text: str, title: str) -> str:
    match = re.search(rf"^{title}\n(.*?)(?=^\S|\Z)", text, re.S | re.M)
    return match.group(1) if match else ""


ERROR_ENTRY = re.compile(r"^\s+(ERROR_\w+) \((\d+)\), (E[A-Z0-9]+)\s*$", re.M)


def error_problems(man_dir: Path, mapping: ErrnoMapping) -> list[str]:
    """Each page's ERRORS against the mapping; the overview against all of it."""
    if not mapping.explicit or not mapping.default:
        return ["no ErrnoFromError switch (case ERROR_...: return E...;) in the library's source"]
    found = []
    for page in sorted(man_dir.glob("RQ207*.3")):
        errors = section(rendered(page), "ERRORS")
        entries = ERROR_ENTRY.findall(errors)
        if not entries:
            found.append(f"{page.name}: the ERRORS section names no error as 'ERROR_X (n), EVALUE'")
        for error, number, shown_errno in entries:
            if error not in mapping.numbers:
                found.append(f"{page.name}: {error} is no error code of windows.h")
                continue
            if int(number) != mapping.numbers[error]:
                found.append(f"{page.name}: {error} is shown as {number}; windows.h defines {mapping.numbers[error]}")
            if shown_errno != mapping.errno_of(error):
                found.append(
                    f"{page.name}: {error} is shown with {shown_errno}; ErrnoFromError gives {mapping.errno_of(error)}"
                )
        if page.name == "RQ207.3":
            missing = mapping.errno_values() - {shown for _, _, shown in entries}
            if missing:
                found.append(f"RQ207.3: ERRORS explains no error that leaves {', '.join(sorted(missing))}")
    return found


TABLE_ROW = re.compile(r"^\|([^|]*)\|([^|]*)\|", re.M)


def protocol_errno_problems(markdown: str, mapping: ErrnoMapping) -> list[str]:
    """The errno table of docs/device-protocol.md (the "## errno" section)
    against the mapping: each row's errors have its errno, and every error
    the mapping names has a row."""
    table = re.search(r"^## errno\n(.*?)(?=^## |\Z)", markdown, re.S | re.M)
    shown: dict[str, str] = {}
    found = []
    for errors, errno_cell in TABLE_ROW.findall(table.group(1) if table else ""):
        value = re.search(r"`(E[A-Z0-9]+)`", errno_cell)
        for error, number in re.findall(r"`(ERROR_\w+)` \((\d+)\)", errors):
            shown[error] = value.group(1) if value else errno_cell.strip()
            if mapping.numbers.get(error) != int(number):
                found.append(f"device-protocol.md: {error} is shown as {number}; windows.h defines {mapping.numbers.get(error)}")
    for error, value in shown.items():
        if value != mapping.errno_of(error):
            found.append(f"device-protocol.md: {error} is shown with {value}; ErrnoFromError gives {mapping.errno_of(error)}")
    for error in sorted(set(mapping.explicit) - {"ERROR_SUCCESS"} - set(shown)):
        found.append(f"device-protocol.md: the errno table has no row for {error}")
    return found


PYTHON_ROW = re.compile(r"^\s*(\d+): _errno\.(E[A-Z0-9]+),\s*# (ERROR_\w+)\s*$", re.M)


def python_table_problems(module_source: str, mapping: ErrnoMapping) -> list[str]:
    """The Python module's _ERRNO_OF_WINERROR (one row per code,
    "N: _errno.EVALUE,  # ERROR_X") against the mapping."""
    rows = PYTHON_ROW.findall(module_source)
    found = []
    for number, value, error in rows:
        if mapping.numbers.get(error) != int(number):
            found.append(f"rq207 module: {error} is given as {number}; windows.h defines {mapping.numbers.get(error)}")
        if value != mapping.errno_of(error):
            found.append(f"rq207 module: {error} is given {value}; ErrnoFromError gives {mapping.errno_of(error)}")
    for error in sorted(set(mapping.explicit) - {"ERROR_SUCCESS"} - {error for _, _, error in rows}):
        found.append(f"rq207 module: _ERRNO_OF_WINERROR has no row for {error}")
    return found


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
    header, man_dir, last_error, windows = (Path(argument) for argument in sys.argv[1:5])
    mapping = errno_mapping(last_error.read_text(), windows.read_text())
    found = problems(header.read_text(), man_dir) + error_problems(man_dir, mapping)
    if len(sys.argv) > 5:
        found += protocol_errno_problems(Path(sys.argv[5]).read_text(), mapping)
    if len(sys.argv) > 6:
        found += python_table_problems(Path(sys.argv[6]).read_text(), mapping)
    for problem in found:
        print(f"check_manual_pages: {problem}", file=sys.stderr)
    if not found:
        print(
            f"check_manual_pages: {len(header_functions(header.read_text()))} functions, each with its page;"
            f" every error shown with the errno of ErrnoFromError"
        )
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
