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
