# SPDX-License-Identifier: MIT
"""rq207-gateway's MQTT face seen by an outside client (paho) through a real
mosquitto, in front of a real rq207sim: state, commands and their echo,
refused payloads, and the station's life cycle (broker gone and back, the
gateway killed or frozen, the card away, two gateways for one station)."""

from __future__ import annotations

import json
import os
import signal
import subprocess
import time
from typing import Callable

import pytest

from conftest import MQTT_WITHIN, Broker, MqttGateway, Observer, Simulator, wait_until

STATION = "st1"
BASE = f"rq207/{STATION}/dev0"


def mqtt_args(broker: Broker, *extra: str) -> list[str]:
    return ["--mqtt", f"127.0.0.1:{broker.port}", "--station", STATION, "--poll", "20", *extra]


def wait_online(observer: Observer, base: str = BASE, timeout: float = MQTT_WITHIN) -> dict[str, object]:
    """Waits for a (re)connect's state and returns its info document."""
    observer.wait_for(f"{base}/status", "online", timeout=timeout)
    info: dict[str, object] = json.loads(observer.wait_for(f"{base}/info").payload)
    observer.wait_for(f"{base}/card", "ok")
    return info


def test_state_and_echo_for_every_channel(
    sim: Simulator, broker: Broker, observe: Callable[..., Observer], start_mqtt_gateway: Callable[..., MqttGateway]
) -> None:
    sim.control("set-input", "0", "2", "0x5a")
    observer = observe()
    start_mqtt_gateway(*mqtt_args(broker, "--devices", "0,1"))
    info = wait_online(observer)
    assert info["station"] == STATION and info["device"] == 0 and info["channels"] == 4
    assert info["poll_ms"] == 20 and len(str(info["instance"])) == 16
    # Every input at start (channel 2 forced, the others loop the zero latches
    # back); the outputs are unknown, so their retained values are removed.
    for channel, value in enumerate([0, 0, 0x5A, 0]):
        observer.wait_value(f"{BASE}/di/{channel}", str(value))
        observer.wait_value(f"{BASE}/do/{channel}", "")
    observer.wait_value("rq207/st1/dev1/status", "online")

    # Each channel: the command in each notation, the echo, the card, and
    # the input that follows the latch through the simulator's loopback.
    for channel, (payload, value) in enumerate([("7", 7), ("0xA5", 0xA5), ("0b10000001", 0x81), ("255", 255)]):
        if channel == 2:
            sim.control("release-input", "0", "2")
        observer.clear()
        observer.publish(f"{BASE}/do/{channel}/set", payload)
        observer.wait_for(f"{BASE}/do/{channel}", str(value))
        assert sim.state()["latch"][channel] == value
        observer.wait_value(f"{BASE}/di/{channel}", str(value))
    # Device 1 has its own topics and latches.
    observer.publish("rq207/st1/dev1/do/3/set", "9")
    observer.wait_for("rq207/st1/dev1/do/3", "9")
    assert sim.state(1)["latch"][3] == 9 and sim.state()["latch"][3] == 255

    # A late subscriber gets the whole state from the retained messages.
    late = observe(f"{BASE}/#")
    retained = {m.topic: m.payload.decode() for m in late.drain() if m.retain}
    assert retained[f"{BASE}/status"] == "online" and retained[f"{BASE}/card"] == "ok"
    assert [retained[f"{BASE}/do/{c}"] for c in range(4)] == ["7", "165", "129", "255"]
    assert [retained[f"{BASE}/di/{c}"] for c in range(4)] == ["7", "165", "129", "255"]


@pytest.mark.parametrize(
    "payload",
    [b"0x1ff", b"abc", b"", b"7" * 1_000_000, b"256", b"-1", b" 5", b"5 ", b"0x", b"\x00\xff\x05", b"\xe2\x82\xac"],
    ids=["0x1ff", "abc", "empty", "1MB", "256", "-1", "blank-5", "5-blank", "0x", "binary", "utf8"],
)
def test_bad_payloads_are_refused_and_the_latch_kept(
    sim: Simulator,
    broker: Broker,
    observe: Callable[..., Observer],
    start_mqtt_gateway: Callable[..., MqttGateway],
    payload: bytes,
) -> None:
    observer = observe()
    gateway = start_mqtt_gateway(*mqtt_args(broker))
    wait_online(observer)
    observer.publish(f"{BASE}/do/1/set", "0x42")
    observer.wait_for(f"{BASE}/do/1", "66")
    observer.clear()
    mark = len(observer.seen)
    observer.publish(f"{BASE}/do/1/set", payload)
    error = observer.wait_for(f"{BASE}/error").payload.decode()
    assert error.startswith("do/1/set: refused") and len(error) < 200
    assert sim.state()["latch"][1] == 0x42
    # No echo came, and the gateway still takes a good command afterwards.
    observer.publish(f"{BASE}/do/1/set", "0b11")
    observer.wait_for(f"{BASE}/do/1", "3")
    assert [m.payload for m in observer.seen[mark:] if m.topic == f"{BASE}/do/1"] == [b"3"]
    assert gateway.alive()


def test_retained_and_foreign_commands_are_not_applied(
    sim: Simulator, broker: Broker, observe: Callable[..., Observer], start_mqtt_gateway: Callable[..., MqttGateway]
) -> None:
    observer = observe()
    # Left on the broker before the gateway came: replayed to its
    # subscription with the retain flag, and ignored.
    observer.publish(f"{BASE}/do/0/set", "9", retain=True)
    gateway = start_mqtt_gateway(*mqtt_args(broker, "--devices", "1"), "--read-only")
    wait_online(observer, "rq207/st1/dev1")
    gateway2 = start_mqtt_gateway(*mqtt_args(broker))
    wait_online(observer)
    time.sleep(0.3)
    assert sim.state()["latch"][0] == 0
    assert wait_until(lambda: "ignored a retained do/0/set" in gateway2.log())
    # A read-only gateway refuses commands with a reason; another device's
    # topic, a channel out of range and a wrong station are not its business.
    observer.clear()
    observer.publish("rq207/st1/dev1/do/2/set", "5")
    assert "read-only" in observer.wait_for("rq207/st1/dev1/error").payload.decode()
    for topic in (f"{BASE}/do/4/set", f"{BASE}/do/00/set", "rq207/other/dev0/do/0/set", f"{BASE}/do/0/set/x"):
        observer.publish(topic, "1")
    observer.publish(f"{BASE}/do/0/set", "")
    observer.wait_for(f"{BASE}/error")
    assert sim.state()["latch"][:3] == [0, 0, 0] and sim.state(1)["latch"][2] == 0


def test_broker_down_at_start_and_a_5_s_restart(
    sim: Simulator, broker: Broker, start_mqtt_gateway: Callable[..., MqttGateway]
) -> None:
    broker.stop()
    gateway = start_mqtt_gateway(*mqtt_args(broker))
    assert wait_until(lambda: "retrying in" in gateway.log())
    broker.restart()
    observer = Observer(broker.port)
    try:
        # Back-off ends at 4 s: state back within that and a connect.
        wait_online(observer, timeout=6)
        observer.publish(f"{BASE}/do/1/set", "0x33")
        observer.wait_for(f"{BASE}/do/1", "51")
    finally:
        observer.close()

    # Broker away for 5 s (no persistence: every retained message is gone),
    # an input changing meanwhile.
    broker.stop()
    sim.control("set-input", "0", "0", "0x77")
    time.sleep(5)
    broker.restart()
    restarted = time.monotonic()
    observer = Observer(broker.port)
    try:
        # Published while the gateway is still away: never applied.
        observer.publish(f"{BASE}/do/1/set", "0x99")
        wait_online(observer, timeout=6)
        observer.wait_value(f"{BASE}/di/0", "119")
        observer.wait_value(f"{BASE}/do/1", "51")
        back_within = time.monotonic() - restarted
        time.sleep(0.5)
        assert sim.state()["latch"][1] == 0x33
        assert observer.value(f"{BASE}/do/1") == "51"
        assert back_within < 6, back_within
    finally:
        observer.close()


def test_killed_gateway_leaves_its_will_and_a_frozen_one_after_its_keepalive(
    sim: Simulator, broker: Broker, observe: Callable[..., Observer], start_mqtt_gateway: Callable[..., MqttGateway]
) -> None:
    observer = observe(f"{BASE}/status")
    killed = start_mqtt_gateway(*mqtt_args(broker))
    observer.wait_for(f"{BASE}/status", "online")
    killed.signal(signal.SIGKILL)
    observer.wait_for(f"{BASE}/status", "offline", timeout=1.0)
    killed.process.wait(timeout=5)

    frozen = start_mqtt_gateway(*mqtt_args(broker, "--mqtt-keepalive", "5"))
    observer.wait_for(f"{BASE}/status", "online")
    frozen.signal(signal.SIGSTOP)
    stopped = time.monotonic()
    # The broker waits 1.5 keepalives (7.5 s) before it gives up on the
    # client, rounded up to its own check interval (about 12 s seen with
    # mosquitto 2.0.11).
    observer.wait_for(f"{BASE}/status", "offline", timeout=20)
    assert time.monotonic() - stopped > 5
    # Thawed: its socket is gone; it reconnects and says online again.
    frozen.signal(signal.SIGCONT)
    observer.wait_for(f"{BASE}/status", "online", timeout=8)
    frozen.signal(signal.SIGTERM)
    observer.wait_for(f"{BASE}/status", "offline")
    assert frozen.process.wait(timeout=5) == 0


def test_card_away_and_slow_while_mqtt_keeps_answering(
    sim: Simulator, broker: Broker, observe: Callable[..., Observer], start_mqtt_gateway: Callable[..., MqttGateway]
) -> None:
    observer = observe()
    start_mqtt_gateway(*mqtt_args(broker))
    wait_online(observer)
    observer.publish(f"{BASE}/do/2/set", "12")
    observer.wait_for(f"{BASE}/do/2", "12")

    def answers_at_once() -> None:
        observer.clear()
        sent = time.monotonic()
        observer.publish(f"{BASE}/do/0/set", "oops")
        observer.wait_for(f"{BASE}/error", timeout=1.0)
        assert time.monotonic() - sent < 1.0

    sim.control("unplug", "0")
    observer.wait_value(f"{BASE}/card", "error")
    answers_at_once()
    observer.clear()
    observer.publish(f"{BASE}/do/3/set", "1")
    assert "failed" in observer.wait_for(f"{BASE}/error").payload.decode()
    sim.control("replug", "0")
    observer.wait_value(f"{BASE}/card", "ok")
    # Reopened: the card may have been reset, so its outputs are unknown and
    # their retained values removed.
    observer.wait_value(f"{BASE}/do/2", "")

    # Replies delayed past the library's 3 s bound: the card is in error while
    # every card call times out, and MQTT answers throughout.
    sim.control("delay", "0", "3500")
    answers_at_once()
    observer.wait_value(f"{BASE}/card", "error", timeout=8)
    answers_at_once()
    sim.control("delay", "0", "0")
    observer.wait_value(f"{BASE}/card", "ok", timeout=8)
    observer.publish(f"{BASE}/do/2/set", "13")
    observer.wait_for(f"{BASE}/do/2", "13")


def test_same_station_twice_the_older_leaves(
    sim: Simulator, broker: Broker, observe: Callable[..., Observer], start_mqtt_gateway: Callable[..., MqttGateway]
) -> None:
    observer = observe()
    older = start_mqtt_gateway(*mqtt_args(broker))
    first = wait_online(observer)
    observer.clear()
    newer = start_mqtt_gateway(*mqtt_args(broker))
    assert older.process.wait(timeout=MQTT_WITHIN) == 3
    assert "leaving the station" in older.log()
    # Still served by the newer one: its document is the retained one, and
    # no offline came from the older one's leaving.
    time.sleep(0.5)
    assert newer.alive()
    late = Observer(broker.port, f"{BASE}/#")
    try:
        retained = json.loads(late.wait_for(f"{BASE}/info").payload)
        assert retained["instance"] != first["instance"]
        late.wait_value(f"{BASE}/status", "online")
    finally:
        late.close()
    assert not [m for m in observer.drain() + observer.seen if m.topic == f"{BASE}/status" and m.payload == b"offline"]
    observer.publish(f"{BASE}/do/0/set", "4")
    observer.wait_for(f"{BASE}/do/0", "4")


def test_modbus_and_mqtt_share_the_outputs(
    sim: Simulator, broker: Broker, observe: Callable[..., Observer], start_mqtt_gateway: Callable[..., MqttGateway]
) -> None:
    from pymodbus.client import ModbusTcpClient

    observer = observe()
    gateway = start_mqtt_gateway("--modbus", "127.0.0.1:0", *mqtt_args(broker))
    wait_online(observer)
    client = ModbusTcpClient("127.0.0.1", port=gateway.modbus_port, timeout=2, retries=0)
    assert client.connect()
    assert not client.write_register(2, 0x21, slave=1).isError()
    observer.wait_value(f"{BASE}/do/2", "33")
    observer.publish(f"{BASE}/do/3/set", "5")
    observer.wait_for(f"{BASE}/do/3", "5")
    assert client.read_holding_registers(2, 2, slave=1).registers == [0x21, 5]
    client.close()
    # One signal stops both faces; the MQTT one says offline on its way out.
    gateway.signal(signal.SIGTERM)
    observer.wait_for(f"{BASE}/status", "offline")
    assert gateway.process.wait(timeout=5) == 0


def run_gateway(*args: str, env: dict[str, str] | None = None) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [os.environ["RQ207_GATEWAY"], *args], capture_output=True, text=True, timeout=10, env=env
    )


@pytest.mark.parametrize(
    "args, named",
    [
        (["--mqtt", ""], "--mqtt"),
        (["--mqtt", "host:0"], "--mqtt port"),
        (["--mqtt", "a:1:2"], "--mqtt"),
        (["--mqtt", "ho st"], "--mqtt"),
        (["--mqtt", "h", "--station", "a+b"], "--station"),
        (["--mqtt", "h", "--station", "a b"], "--station"),
        (["--mqtt", "h", "--station", "a/b"], "--station"),
        (["--mqtt", "h", "--poll", "5"], "--poll"),
        (["--mqtt", "h", "--mqtt-keepalive", "2"], "--mqtt-keepalive"),
        (["--mqtt", "h", "--mqtt-heartbeat", "0"], "--mqtt-heartbeat"),
        (["--mqtt", "h", "--mqtt-username", "u", "--mqtt-password-file", "/nonexistent"], "--mqtt-password-file"),
        (["--mqtt", "h", "--mqtt-cafile", "/nonexistent"], "--mqtt-cafile"),
        (["--mqtt", "h", "--mqtt-password", "secret"], "--mqtt-password"),
    ],
)
def test_bad_mqtt_command_lines_exit_2_naming_the_option(args: list[str], named: str) -> None:
    result = run_gateway(*args)
    assert result.returncode == 2, result
    assert named in result.stderr
    assert "secret" not in result.stderr


def test_a_password_needs_a_user_name() -> None:
    result = run_gateway("--mqtt", "h", env=dict(os.environ, RQ207_MQTT_PASSWORD="pw"))
    assert result.returncode == 2 and "--mqtt-username" in result.stderr
