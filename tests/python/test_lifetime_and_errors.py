# SPDX-License-Identifier: MIT
"""Dropped devices, devices in a forked child, and why a call failed: the
error number and the reason in the message."""

from __future__ import annotations

import errno
import gc
import json
import os
import signal
import subprocess
import sys
import warnings
from typing import Callable

import pytest

import rq207
from conftest import Simulator


def _run_python(code: str, **popen: object) -> dict[str, object]:
    """Runs `code` in a fresh interpreter with this module; the JSON it prints."""
    result = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, timeout=60, **popen
    )
    assert result.returncode == 0, result.stderr
    parsed: dict[str, object] = json.loads(result.stdout)
    return parsed


# What a child interpreter prints for the first RQ207Error of `body`.
_REPORT_ERROR = """
import json, rq207
try:
{body}
    print(json.dumps({{"raised": None}}))
except rq207.RQ207Error as error:
    print(json.dumps({{"errno": error.errno, "message": str(error)}}))
"""


# --- dropped devices ------------------------------------------------------------


def test_a_dropped_device_is_closed_with_a_resource_warning(sim: Simulator) -> None:
    with pytest.warns(ResourceWarning, match=r"^unclosed device \\\\\.\\RQ207Device0$"):
        rq207.open(0).inputs[0]
        gc.collect()
    assert sim.state()["connections"] == 0

    # More dropped devices than the library has handles and the daemon has
    # room for: each is closed as it goes.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ResourceWarning)
        for _ in range(1100):
            rq207.open(0).inputs[0]
    assert sim.state()["connections"] == 0
    with rq207.open(0) as card:
        assert card.inputs[0] == 0


def test_a_closed_device_is_not_closed_again_when_dropped(sim: Simulator) -> None:
    card = rq207.open(1)
    card.close()
    other = rq207.open(1)  # may be given the handle value just freed
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        del card
        gc.collect()
    assert [w for w in caught if issubclass(w.category, ResourceWarning)] == []
    assert other.inputs[0] == 0, "dropping the closed device closed another one"
    other.close()


# --- a forked child -------------------------------------------------------------


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork on this system")
def test_a_forked_child_cannot_use_its_parents_device(sim: Simulator) -> None:
    with rq207.open(0) as card:
        card.ports[10] = 0xAA
        card.ports[11] = 0x55
        pid = os.fork()
        if pid == 0:  # the child: report through the exit status only
            code = 3
            try:
                try:
                    card.ports[11]
                    code = 1
                except rq207.RQ207Error as error:
                    expected = "a device handle belongs to the process that opened it"
                    code = 0 if error.errno == errno.EBADF and expected in str(error) else 2
                card.close()  # the child's copy only
            finally:
                os._exit(code)
        _, status = os.waitpid(pid, 0)
        assert os.waitstatus_to_exitcode(status) == 0, "1: the child read; 2: wrong error"
        # The child touched nothing of the parent's: its reads still answer
        # with their own port's value.
        assert [card.ports[10], card.ports[11], card.ports[10]] == [0xAA, 0x55, 0xAA]


# --- a file that is not the library ----------------------------------------------


def test_a_file_without_the_functions_is_refused_as_oserror(
    sim: Simulator, monkeypatch: pytest.MonkeyPatch
) -> None:
    with pytest.raises(OSError, match=r"^.*libc\.so\.6 is not the RQ207 library: it lacks RQ207_"):
        rq207.open(0, library="libc.so.6")
    monkeypatch.setenv("RQ207_LIBRARY", "libc.so.6")
    with pytest.raises(OSError) as raised:
        rq207.open(0)
    assert raised.value.filename == "libc.so.6"


# --- why an open failed -----------------------------------------------------------


def test_open_failures_name_the_directory_and_what_to_do(
    runtime_dir: str, start_simulator: Callable[..., Simulator]
) -> None:
    directory = os.path.join(runtime_dir, "rq207")
    # No simulator has made the directory.
    with pytest.raises(rq207.RQ207Error) as raised:
        rq207.open(0)
    assert raised.value.errno == errno.ENOENT
    assert str(raised.value) == (
        f"\\\\.\\RQ207Device0: opening the device failed: no directory {directory}: no simulator"
        " serves there; start rq207sim (or the system-wide rq207sim service), or set"
        " XDG_RUNTIME_DIR to the directory where one serves"
    )

    start_simulator("--devices", "1")
    with pytest.raises(rq207.RQ207Error) as raised:
        rq207.open(1)
    assert raised.value.errno == errno.ENOENT
    assert str(raised.value).endswith(f"failed: no device socket {directory}/RQ207Device1")

    # Made writable by others while a simulator serves from it: the library
    # refuses it, and the message says the mode is why.
    os.chmod(directory, 0o777)
    with pytest.raises(rq207.RQ207Error) as raised:
        rq207.open(0)
    assert str(raised.value).endswith(
        f"failed: {directory} has mode 0777: the library does not trust a directory that"
        " group or others may write; make it 0700"
    )


@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0, reason="needs root")
def test_a_directory_out_of_reach_says_to_join_the_group(
    sim: Simulator, runtime_dir: str
) -> None:
    # The test's runtime directory is root's, mode 0700: out of reach for nobody.
    def become_nobody() -> None:
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)

    report = _run_python(
        _REPORT_ERROR.format(body="    rq207.open(0)"), preexec_fn=become_nobody
    )
    assert report["errno"] == errno.EACCES
    assert report["message"] == (
        f"\\\\.\\RQ207Device0: opening the device failed: cannot reach {runtime_dir}/rq207:"
        " permission denied; join the group rq207 to use the system-wide simulator, or set"
        " XDG_RUNTIME_DIR to a directory of your own and start rq207sim there"
    )


def test_running_out_of_handles_is_named(sim: Simulator) -> None:
    # A process limit of 40 descriptors: the opens run out long before the
    # daemon does.
    body = """\
    import resource
    resource.setrlimit(resource.RLIMIT_NOFILE, (40, 40))
    cards = [rq207.open(0) for _ in range(100)]"""
    report = _run_python(_REPORT_ERROR.format(body=body))
    assert report["errno"] == errno.EMFILE
    assert "opening the device failed: too many open handles (error 4)" in str(report["message"])
    assert "close devices that are no longer used" in str(report["message"])


# --- why a call on an open device failed ------------------------------------------


def _stop_simulator(sim: Simulator) -> Callable[[], None]:
    os.kill(sim.process.pid, signal.SIGSTOP)
    return lambda: os.kill(sim.process.pid, signal.SIGCONT)


@pytest.mark.parametrize(
    "situation, number, reason",
    [
        ("fail-next", errno.EIO, "the card failed the request"),
        ("unplug", errno.ENODEV, "the device is no longer connected"),
        ("stopped", errno.EBUSY, "is busy or stopped"),
    ],
)
def test_library_error_numbers_reach_the_error(
    sim: Simulator, situation: str, number: int, reason: str
) -> None:
    with rq207.open(0) as card:
        if situation == "stopped":
            resume = _stop_simulator(sim)
            try:
                with pytest.raises(rq207.RQ207Error) as raised:
                    rq207.open(0)
            finally:
                resume()
        else:
            sim.control(situation, "0", *(["1"] if situation == "fail-next" else []))
            with pytest.raises(rq207.RQ207Error) as raised:
                card.inputs[0]
    assert raised.value.errno == number
    assert reason in str(raised.value)
