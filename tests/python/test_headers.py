# SPDX-License-Identifier: MIT
"""The module's copies of the C headers' facts agree with the headers.

Python cannot include RQ207.h or the wire header, so the module restates the
few facts it needs; these checks read them from the headers themselves, so a
change on the C side that the module misses fails here instead of producing
wrong paths or truncated texts.
"""

from __future__ import annotations

import re
from pathlib import Path

import pytest

import rq207

SOURCE_ROOT = Path(__file__).resolve().parents[2]


def header_define(header: str, name: str) -> str:
    """The replacement text of ``#define name ...`` in ``header``."""
    text = (SOURCE_ROOT / header).read_text(encoding="utf-8")
    match = re.search(rf"^#define {name} (.+)$", text, re.MULTILINE)
    assert match, f"{header} no longer defines {name}"
    return match.group(1).strip()


def header_constant(header: str, name: str) -> str:
    """The initialiser of ``constexpr ... name = ...;`` in ``header``."""
    text = (SOURCE_ROOT / header).read_text(encoding="utf-8")
    match = re.search(rf"constexpr [\w:]+ {name} = ([^;]+);", text)
    assert match, f"{header} no longer defines {name}"
    return match.group(1).strip()


@pytest.mark.parametrize(
    "from_headers, in_module",
    [
        (int(header_define("RQ207/RQ207.h", "RQ207_INFO_SIZE")), rq207._INFO_SIZE),
        (header_define("protocol/include/rq207_wire.h", "RQ207_DEVICE_NAME").strip('"'), rq207._DEVICE_NAME),
        (int(header_constant("protocol/include/rq207_wire.h", "kPortCount")), rq207.PORTS),
    ],
    ids=["information size", "device name", "port count"],
)
def test_module_agrees_with_the_headers(from_headers: object, in_module: object) -> None:
    assert from_headers == in_module
