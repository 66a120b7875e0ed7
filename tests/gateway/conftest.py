# SPDX-License-Identifier: MIT
"""Fixtures: a fresh rq207sim and a real rq207-gateway in front of it, and
for the MQTT face a mosquitto of the test's own and an outside client.

RQ207SIM and RQ207_GATEWAY name the programs under test. The simulator
fixture is the Python module tests' own (tests/python/conftest.py); the
gateway binds port 0 and the test reads the port it printed. Each broker
listens on a free port of 127.0.0.1 found at its start; the outside client
is Debian's paho-mqtt, which shares no code with libmosquitto.
"""

from __future__ import annotations

import importlib.util
import os
import queue
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import warnings
from pathlib import Path
from typing import Any, Callable, Iterator

import paho.mqtt.client as paho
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


# ---------------------------------------------------------------------------
# MQTT: a broker per test, the gateway's MQTT face and an outside client.

# Every MQTT wait in the tests is bounded by this unless a case states its
# own (a liveness bound, not a speed goal).
MQTT_WITHIN = 5.0


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return int(probe.getsockname()[1])


class Broker:
    """A mosquitto on 127.0.0.1 with a generated configuration.

    `extra` is added to the listener's section (TLS files, a password file);
    `anonymous` is False when a password file is given. The same port is kept
    across restart() so that a gateway can find it again.
    """

    def __init__(self, directory: str, extra: str = "", anonymous: bool = True) -> None:
        self.directory = directory
        self.extra = extra
        self.anonymous = anonymous
        self.process: subprocess.Popen[bytes] | None = None
        self.port = 0
        for _ in range(20):
            self.port = free_port()
            if self._start():
                return
        raise RuntimeError("mosquitto did not start on any free port")

    def _start(self) -> bool:
        config = Path(self.directory) / "mosquitto.conf"
        config.write_text(
            f"listener {self.port} 127.0.0.1\n"
            f"allow_anonymous {'true' if self.anonymous else 'false'}\n"
            "persistence false\n"
            # As a deployment should: otherwise the broker's own replies and
            # forwards may each wait for a delayed ACK (~40 ms).
            "set_tcp_nodelay true\n"
            f"{self.extra}\n"
        )
        self.log = open(Path(self.directory) / "mosquitto.log", "ab")
        self.process = subprocess.Popen(["mosquitto", "-c", str(config)], stdout=self.log, stderr=self.log)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False  # the port was taken meanwhile: the caller tries another
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                return True
            except OSError:
                time.sleep(0.02)
        self.stop()
        return False

    def stop(self) -> None:
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                # mosquitto 2.0.11 once outlived a SIGTERM by more than 10 s
                # in a full test run; the tests only need the broker gone,
                # as after a crash. The warning, in pytest's summary, keeps
                # the broker's last words for finding out why.
                self.process.kill()
                self.process.wait(timeout=10)
                log = (Path(self.directory) / "mosquitto.log").read_text(errors="replace")
                warnings.warn(
                    "mosquitto outlived SIGTERM by 5 s and was killed; its log ends:\n"
                    + "\n".join(log.splitlines()[-15:])
                )
        self.process = None

    def restart(self) -> None:
        self.stop()
        for _ in range(50):
            if self._start():
                return
            time.sleep(0.1)
        raise RuntimeError("mosquitto did not restart on its port")


class Observer:
    """An outside MQTT client (paho) that records every message it gets."""

    def __init__(
        self,
        port: int,
        topics: str | list[str] = "rq207/#",
        login: tuple[str, str] | None = None,
        cafile: str | None = None,
    ) -> None:
        self.messages: queue.Queue[paho.MQTTMessage] = queue.Queue()
        self.seen: list[paho.MQTTMessage] = []
        self.connected = threading.Event()
        self.client = paho.Client(client_id="", clean_session=True)
        self.client.on_connect = self._on_connect
        self.latest: dict[str, bytes] = {}
        self.client.on_message = self._on_message
        self.topics = [topics] if isinstance(topics, str) else topics
        if login:
            self.client.username_pw_set(*login)
        if cafile:
            self.client.tls_set(ca_certs=cafile)
        self.client.connect("127.0.0.1", port, keepalive=30)
        self.client.loop_start()
        assert self.connected.wait(MQTT_WITHIN), "the observer did not connect"

    def _on_connect(self, client: paho.Client, _data: Any, _flags: Any, rc: int) -> None:
        # Without it each small message may wait for a delayed ACK.
        client.socket().setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for topic in self.topics:
            client.subscribe(topic, qos=1)
        self.connected.set()

    def _on_message(self, _client: paho.Client, _data: Any, message: paho.MQTTMessage) -> None:
        self.latest[message.topic] = message.payload
        self.messages.put(message)

    def value(self, topic: str) -> str | None:
        """The last payload seen on `topic`."""
        payload = self.latest.get(topic)
        return None if payload is None else payload.decode(errors="replace")

    def wait_value(self, topic: str, payload: str, timeout: float = MQTT_WITHIN) -> None:
        """Until the last payload seen on `topic` is `payload`."""
        if not wait_until(lambda: self.value(topic) == payload, timeout):
            raise AssertionError(f"{topic} is {self.value(topic)!r}, not {payload!r}, after {timeout} s")

    def clear(self) -> None:
        """Forgets the queued messages: wait_for then sees only newer ones."""
        self.drain(quiet=0)

    def publish(self, topic: str, payload: bytes | str, retain: bool = False) -> None:
        self.client.publish(topic, payload, qos=1, retain=retain).wait_for_publish(MQTT_WITHIN)

    def wait_for(
        self, topic: str, payload: str | None = None, timeout: float = MQTT_WITHIN, retained: bool | None = None
    ) -> paho.MQTTMessage:
        """The next message on `topic` (with `payload`, if given)."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                recent = [(m.topic, m.payload[:40]) for m in self.seen[-15:]]
                raise AssertionError(f"no {topic} {payload!r} within {timeout} s; last seen {recent}")
            try:
                message = self.messages.get(timeout=left)
            except queue.Empty:
                continue
            self.seen.append(message)
            if message.topic != topic:
                continue
            if payload is not None and message.payload.decode(errors="replace") != payload:
                continue
            if retained is not None and bool(message.retain) != retained:
                continue
            return message

    def drain(self, quiet: float = 0.3) -> list[paho.MQTTMessage]:
        """Every message until none has come for `quiet` seconds."""
        got = []
        while True:
            try:
                message = self.messages.get(timeout=quiet) if quiet > 0 else self.messages.get_nowait()
            except queue.Empty:
                return got
            self.seen.append(message)
            got.append(message)

    def close(self) -> None:
        self.client.loop_stop()
        self.client.disconnect()


class MqttGateway:
    """A running rq207-gateway with its MQTT face (and any other arguments)."""

    def __init__(self, args: list[str], env: dict[str, str] | None = None) -> None:
        self.log_file = tempfile.NamedTemporaryFile(prefix="rq207-gateway-", suffix=".log", delete=False)
        self.process = subprocess.Popen(
            [os.environ["RQ207_GATEWAY"], *args],
            stdout=subprocess.PIPE,
            stderr=self.log_file,
            text=True,
            env=env,
        )
        assert self.process.stdout
        self.started = []
        for _ in range(2 if "--modbus" in args else 1):
            self.started.append(self.process.stdout.readline())
        if "MQTT to" not in self.started[-1]:
            log = self.log()
            self.stop()
            raise RuntimeError(f"rq207-gateway did not start: {self.started!r} {log}")
        match = re.search(r"Modbus TCP on 127\.0\.0\.1:(\d+)", self.started[0])
        self.modbus_port = int(match.group(1)) if match else 0

    def log(self) -> str:
        return Path(self.log_file.name).read_text()

    def alive(self) -> bool:
        return self.process.poll() is None

    def signal(self, number: int) -> None:
        self.process.send_signal(number)

    def stop(self) -> int:
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGCONT)
            self.process.terminate()
            self.process.wait(timeout=10)
        if os.path.exists(self.log_file.name):
            os.unlink(self.log_file.name)
        return self.process.returncode


@pytest.fixture
def mqtt_dir() -> Iterator[str]:
    directory = tempfile.mkdtemp(prefix="rq207mqtt-")
    # mosquitto started as root reads its files as the user mosquitto.
    os.chmod(directory, 0o755)
    yield directory
    shutil.rmtree(directory, ignore_errors=True)


@pytest.fixture
def start_broker(mqtt_dir: str) -> Iterator[Callable[..., Broker]]:
    started: list[Broker] = []

    def start(extra: str = "", anonymous: bool = True) -> Broker:
        broker = Broker(mqtt_dir, extra, anonymous)
        started.append(broker)
        return broker

    yield start
    for broker in started:
        broker.stop()


@pytest.fixture
def broker(start_broker: Callable[..., Broker]) -> Broker:
    return start_broker()


@pytest.fixture
def observe(broker: Broker) -> Iterator[Callable[..., Observer]]:
    """Connects outside clients to the broker (every topic below rq207/ by default)."""
    observers: list[Observer] = []

    def connect(topics: str | list[str] = "rq207/#", port: int | None = None, **options: Any) -> Observer:
        observer = Observer(port or broker.port, topics, **options)
        observers.append(observer)
        return observer

    yield connect
    for observer in observers:
        observer.close()


@pytest.fixture
def start_mqtt_gateway(sim: Simulator) -> Iterator[Callable[..., MqttGateway]]:
    """Starts rq207-gateway with the given arguments (an --mqtt among them);
    each one still running at the end must stop with status 0."""
    started: list[MqttGateway] = []

    def start(*args: str, env: dict[str, str] | None = None) -> MqttGateway:
        gateway = MqttGateway(list(args), env)
        started.append(gateway)
        return gateway

    yield start
    for gateway in started:
        if gateway.alive():
            log = gateway.log()
            assert gateway.stop() == 0, log
