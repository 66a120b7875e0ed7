# SPDX-License-Identifier: MIT
"""Fixtures: a fresh rq207sim per test, on a private runtime directory.

The library and the simulator under test come from the environment:
RQ207_LIBRARY (the shared library the module loads) and RQ207SIM (the
daemon). The module itself is imported from PYTHONPATH.
"""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import tempfile
from typing import Any, Callable, Iterator

import pytest


class Simulator:
    """A running rq207sim and its control commands."""

    def __init__(self, program: str, runtime_dir: str, args: list[str]) -> None:
        self.program = program
        self.env = dict(os.environ, XDG_RUNTIME_DIR=runtime_dir)
        self.process = subprocess.Popen(
            [program, *args], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE
        )
        # Waits within control()'s own time limit.
        if self.control("ping", "--wait", "8", check=False).returncode != 0:
            self.stop()
            raise RuntimeError("rq207sim did not come up")

    def control(self, *args: str, check: bool = True) -> subprocess.CompletedProcess[str]:
        return subprocess.run(
            [self.program, *args], env=self.env, capture_output=True, text=True, check=check, timeout=10
        )

    def state(self, device: int = 0) -> dict[str, Any]:
        """`rq207sim show DEV --json`: latches, inputs, connections."""
        result: dict[str, Any] = json.loads(self.control("show", str(device), "--json").stdout)
        return result

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)
        if self.process.stderr:
            self.process.stderr.close()


@pytest.fixture
def runtime_dir(monkeypatch: pytest.MonkeyPatch) -> Iterator[str]:
    # Short on purpose: socket paths are limited to about 100 bytes.
    directory = tempfile.mkdtemp(prefix="rq207py-")
    os.chmod(directory, 0o700)
    monkeypatch.setenv("XDG_RUNTIME_DIR", directory)
    yield directory
    shutil.rmtree(directory, ignore_errors=True)


@pytest.fixture
def start_simulator(runtime_dir: str) -> Iterator[Callable[..., Simulator]]:
    """Starts rq207sim with the given arguments; stopped after the test."""
    started: list[Simulator] = []

    def start(*args: str) -> Simulator:
        simulator = Simulator(os.environ["RQ207SIM"], runtime_dir, list(args))
        started.append(simulator)
        return simulator

    yield start
    for simulator in started:
        simulator.stop()


@pytest.fixture
def sim(start_simulator: Callable[..., Simulator]) -> Simulator:
    """A fresh simulator serving devices 0 and 1 with its default text."""
    return start_simulator("--devices", "2")
