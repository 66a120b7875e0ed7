# SPDX-License-Identifier: MIT
"""The API reference check on the project's own header, pages and error
mapping, and on copies of them that drift apart the ways a change to
RQ207.h, to a page or to ErrnoFromError can leave them."""

import shutil
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))
from check_manual_pages import (  # noqa: E402
    error_problems,
    errno_mapping,
    header_functions,
    problems,
    protocol_errno_problems,
    python_table_problems,
)

SOURCE = Path(__file__).resolve().parents[2]
HEADER = SOURCE / "RQ207" / "RQ207.h"
MAN_DIR = SOURCE / "RQ207" / "man"
LAST_ERROR = SOURCE / "platform" / "posix" / "src" / "last_error.cpp"
WINDOWS_H = SOURCE / "platform" / "posix" / "include" / "windows.h"
DEVICE_PROTOCOL = SOURCE / "docs" / "device-protocol.md"
PYTHON_MODULE = SOURCE / "python" / "rq207" / "__init__.py"


def library_mapping(last_error_source=None):
    return errno_mapping(last_error_source or LAST_ERROR.read_text(), WINDOWS_H.read_text())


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


def test_every_error_a_page_names_has_the_errno_of_the_library():
    assert error_problems(MAN_DIR, library_mapping()) == []


def replace_in_page(name, old, new):
    def drift(man_dir, last_error):
        page = man_dir / name
        text = page.read_text()
        assert old in text, f"{name} no longer holds {old!r}"
        page.write_text(text.replace(old, new, 1))
        return last_error

    drift.__name__ = f"{name}: {old} -> {new}"
    return drift


def map_name_too_long_to_einval(man_dir, last_error):
    """The mapping changes in the code, and the pages stay as they were."""
    return last_error.replace(
        "    case ERROR_INVALID_NAME:\n      return EINVAL;\n    case ERROR_FILENAME_EXCED_RANGE:\n",
        "    case ERROR_INVALID_NAME:\n    case ERROR_FILENAME_EXCED_RANGE:\n      return EINVAL;\n    case 0xFFFF:\n",
    )


def drop_every_error(man_dir, last_error):
    page = man_dir / "RQ207_CloseDevice.3"
    page.write_text(page.read_text().replace('.BR ERROR_INVALID_HANDLE " (6), " EBADF\n', ".B ERROR_INVALID_HANDLE\n"))
    return last_error


@pytest.mark.parametrize(
    "drift, expected",
    [
        (
            replace_in_page("RQ207_OpenDevice.3", 'ERROR_PATH_NOT_FOUND " (3), " ENOTDIR', 'ERROR_PATH_NOT_FOUND " (3), " ENOENT'),
            "RQ207_OpenDevice.3: ERROR_PATH_NOT_FOUND is shown with ENOENT; ErrnoFromError gives ENOTDIR",
        ),
        (
            replace_in_page("RQ207_DI.3", 'ERROR_SEM_TIMEOUT " (121)', 'ERROR_SEM_TIMEOUT " (1460)'),
            "RQ207_DI.3: ERROR_SEM_TIMEOUT is shown as 1460; windows.h defines 121",
        ),
        (
            replace_in_page("RQ207_inb.3", 'ERROR_GEN_FAILURE " (31), " EIO', 'ERROR_GEN_FAILURE " (31), " EPROTO'),
            "RQ207_inb.3: ERROR_GEN_FAILURE is shown with EPROTO; ErrnoFromError gives EIO",
        ),
        (
            replace_in_page("RQ207_Info.3", "ERROR_INVALID_HANDLE", "ERROR_BAD_HANDLE"),
            "RQ207_Info.3: ERROR_BAD_HANDLE is no error code of windows.h",
        ),
        (
            replace_in_page("RQ207.3", 'ERROR_REVISION_MISMATCH " (1306), " EPROTO', 'ERROR_GEN_FAILURE " (31), " EIO'),
            "RQ207.3: ERRORS explains no error that leaves EPROTO",
        ),
        (map_name_too_long_to_einval, "RQ207_OpenDevice.3: ERROR_FILENAME_EXCED_RANGE is shown with ENAMETOOLONG; ErrnoFromError gives EINVAL"),
        (drop_every_error, "RQ207_CloseDevice.3: the ERRORS section names no error"),
    ],
    ids=lambda case: getattr(case, "__name__", ""),
)
def test_an_error_that_disagrees_with_the_library_is_named(tmp_path, drift, expected):
    man_dir = tmp_path / "man"
    shutil.copytree(MAN_DIR, man_dir)
    last_error = drift(man_dir, LAST_ERROR.read_text())
    found = error_problems(man_dir, library_mapping(last_error))
    assert any(problem.startswith(expected) for problem in found), found


def test_a_mapping_the_check_cannot_read_fails_it():
    found = error_problems(MAN_DIR, library_mapping("int ErrnoFromError(DWORD code) { return EIO; }\n}"))
    assert found and found[0].startswith("no ErrnoFromError switch"), found


@pytest.mark.parametrize(
    "old, new, expected",
    [
        ("", "", None),
        (
            "| `ERROR_PATH_NOT_FOUND` (3) | `ENOTDIR`",
            "| `ERROR_PATH_NOT_FOUND` (3) | `ENOENT`",
            "device-protocol.md: ERROR_PATH_NOT_FOUND is shown with ENOENT; ErrnoFromError gives ENOTDIR",
        ),
        (
            "| `ERROR_REVISION_MISMATCH` (1306) | `EPROTO` |\n",
            "",
            "device-protocol.md: the errno table has no row for ERROR_REVISION_MISMATCH",
        ),
    ],
    ids=["as it is", "wrong errno", "missing row"],
)
def test_the_protocol_documents_errno_table_is_the_library_mapping(old, new, expected):
    markdown = DEVICE_PROTOCOL.read_text()
    assert old in markdown
    found = protocol_errno_problems(markdown.replace(old, new), library_mapping())
    if expected is None:
        assert found == []
    else:
        assert expected in found, found


@pytest.mark.parametrize(
    "old, new, expected",
    [
        ("", "", None),
        (
            "3: _errno.ENOTDIR,  # ERROR_PATH_NOT_FOUND",
            "3: _errno.ENOENT,  # ERROR_PATH_NOT_FOUND",
            "rq207 module: ERROR_PATH_NOT_FOUND is given ENOENT; ErrnoFromError gives ENOTDIR",
        ),
        (
            "    1306: _errno.EPROTO,  # ERROR_REVISION_MISMATCH\n",
            "",
            "rq207 module: _ERRNO_OF_WINERROR has no row for ERROR_REVISION_MISMATCH",
        ),
    ],
    ids=["as it is", "wrong errno", "missing row"],
)
def test_the_python_modules_errno_table_is_the_library_mapping(old, new, expected):
    source = PYTHON_MODULE.read_text()
    assert old in source
    found = python_table_problems(source.replace(old, new), library_mapping())
    if expected is None:
        assert found == []
    else:
        assert expected in found, found
