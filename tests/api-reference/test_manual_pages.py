"""The API reference check on the project's own header and pages, and on
copies of them that drift apart the ways a change to RQ207.h can leave them."""

import shutil
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))
from check_manual_pages import header_functions, problems  # noqa: E402

SOURCE = Path(__file__).resolve().parents[2]
HEADER = SOURCE / "RQ207" / "RQ207.h"
MAN_DIR = SOURCE / "RQ207" / "man"


def test_every_function_of_the_header_has_its_page_with_the_header_synopsis():
    assert len(header_functions(HEADER.read_text())) == 7
    assert problems(HEADER.read_text(), MAN_DIR) == []


def add_function(header, man_dir):
    return header.replace(
        "#ifdef __cplusplus\n}", "RQ207_API int RQ207_CALL RQ207_Reset(HANDLE device);\n\n#ifdef __cplusplus\n}"
    )


def change_argument(header, man_dir):
    return header.replace("RQ207_DO(HANDLE device, int channel, int value)", "RQ207_DO(HANDLE device, int channel, unsigned value)")


def remove_function(header, man_dir):
    return header.replace("RQ207_API int RQ207_CALL RQ207_outb(HANDLE device, int port, int value);", "")


def drop_from_overview(header, man_dir):
    page = man_dir / "RQ207.3"
    page.write_text(page.read_text().replace('.BI "int RQ207_DI(HANDLE " device ", int " channel );\n', ""))
    return header


@pytest.mark.parametrize(
    "drift, expected",
    [
        (add_function, "RQ207_Reset: no manual page RQ207_Reset.3"),
        (change_argument, "RQ207_DO.3: the synopsis shows ['int RQ207_DO(HANDLE device, int channel, int value);']"),
        (remove_function, "RQ207_outb.3: RQ207.h declares no function RQ207_outb"),
        (drop_from_overview, "RQ207.3: the synopsis lists"),
    ],
    ids=lambda case: getattr(case, "__name__", ""),
)
def test_a_page_that_disagrees_with_the_header_is_named(tmp_path, drift, expected):
    man_dir = tmp_path / "man"
    shutil.copytree(MAN_DIR, man_dir)
    header = drift(HEADER.read_text(), man_dir)
    found = problems(header, man_dir)
    assert any(problem.startswith(expected) for problem in found), found
