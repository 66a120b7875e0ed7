"""Fixtures: a fresh rq207sim and a real rq207-gateway in front of it.

RQ207SIM and RQ207_GATEWAY name the programs under test. The simulator
fixture is the Python module tests' own (tests/python/conftest.py); the
gateway binds port 0 and the test reads the port it printed.
"""

from __future__ import annotations

import importlib.util
import os
import re
import subprocess
import tempfile
import time
from pathlib import Path
from typing import Callable, Iterator

import pytest
from pymodbus.client import ModbusTcpClient

_simulator_fixtures = importlib.util.spec_from_file_location(
    "rq207_simulator_fixtures", Path(__file__).resolve().parent.parent / "python" / "conftest.py"
)
assert _simulator_fixtures and _simulator_fixtures.loader
_module = importlib.util.module_from_spec(_simulator_fixtures)
_simulator_fixtures.loader.exec_module(_module)
Simulator = _module.Simulator
runtime_dir = _module.runtime_dir
start_simulator = _module.start_simulator
sim = _module.sim

# Every answer within this bound, whatever other clients do (a liveness
# bound for the hostile-input and concurrency tests, not a speed goal).
SERVED_WITHIN = 2.0


class Gateway:
    """A running rq207-gateway; `port` is the port it bound."""

    def __init__(self, args: list[str]) -> None:
        self.log_file = tempfile.NamedTemporaryFile(prefix="rq207-gateway-", suffix=".log", delete=False)
        self.process = subprocess.Popen(
            [os.environ["RQ207_GATEWAY"], *args],
            stdout=subprocess.PIPE,
            stderr=self.log_file,
            text=True,
        )
        assert self.process.stdout
        line = self.process.stdout.readline()
        match = re.search(r"Modbus TCP on 127\.0\.0\.1:(\d+)", line)
        if not match:
            self.stop()
            raise RuntimeError(f"rq207-gateway did not start: {line!r} {self.log()}")
        self.port = int(match.group(1))

    def client(self, timeout: float = SERVED_WITHIN) -> ModbusTcpClient:
        client = ModbusTcpClient("127.0.0.1", port=self.port, timeout=timeout, retries=0)
        assert client.connect()
        return client

    def log(self) -> str:
        return Path(self.log_file.name).read_text()

    def alive(self) -> bool:
        return self.process.poll() is None

    def stop(self) -> int:
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)
        os.unlink(self.log_file.name)
        return self.process.returncode


@pytest.fixture
def start_gateway(sim: Simulator) -> Iterator[Callable[..., Gateway]]:
    """Starts rq207-gateway on 127.0.0.1:0 with extra arguments."""
    started: list[Gateway] = []

    def start(*args: str) -> Gateway:
        gateway = Gateway(["--modbus", "127.0.0.1:0", *args])
        started.append(gateway)
        return gateway

    yield start
    for gateway in started:
        assert gateway.alive(), "the gateway died during the test"
        assert gateway.stop() == 0


@pytest.fixture
def gateway(start_gateway: Callable[..., Gateway]) -> Gateway:
    """Serving devices 0 (units 0, 1, 255) and 1 (unit 2)."""
    return start_gateway("--devices", "0,1")


def wait_until(condition: Callable[[], bool], timeout: float = 5.0) -> bool:
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True
