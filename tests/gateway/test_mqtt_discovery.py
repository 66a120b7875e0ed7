# SPDX-License-Identifier: MIT
"""rq207-gateway's Home Assistant discovery (--ha-discovery) seen through a
real mosquitto by an outside client playing Home Assistant: the retained
documents of each device, their topics held against the ones the gateway
really uses, a command sent as Home Assistant's number sends it, the prefix,
and the prefixes refused."""

from __future__ import annotations

import json
import os
import subprocess
import time
from typing import Any, Callable

import pytest

from conftest import Broker, MqttGateway, Observer, Simulator

STATION = "st1"

# What the command template must be, and what it makes of the float Home
# Assistant's number sends ("51.0"): the test renders it by hand rather than
# with Jinja, so it holds the gateway to this one template.
COMMAND_TEMPLATE = "{{ value | int }}"


def render_command(template: str, value: str) -> str:
    assert template == COMMAND_TEMPLATE
    return str(int(float(value)))


def discovery_documents(observer: Observer, prefix: str = "homeassistant") -> dict[str, dict[str, Any]]:
    """The retained discovery documents below `prefix`, by topic."""
    documents = {}
    for message in observer.drain():
        if message.topic.startswith(prefix + "/") and message.payload:
            assert message.retain and message.qos == 1, message.topic
            documents[message.topic] = json.loads(message.payload)
    return documents


def expected_topics(prefix: str, node_id: str) -> set[str]:
    objects = [("sensor", f"di{c}") for c in range(4)] + [("number", f"do{c}") for c in range(4)]
    objects.append(("binary_sensor", "card"))
    return {f"{prefix}/{component}/{node_id}/{name}/config" for component, name in objects}


def test_each_device_is_announced_with_the_gateways_own_topics(
    sim: Simulator, broker: Broker, observe: Callable[..., Observer], start_mqtt_gateway: Callable[..., MqttGateway]
) -> None:
    live = observe(["rq207/#", "homeassistant/#"])
    start_mqtt_gateway(
        "--mqtt", f"127.0.0.1:{broker.port}", "--station", STATION, "--devices", "0,1", "--ha-discovery"
    )
    live.wait_for(f"rq207/{STATION}/dev0/status", "online")
    info = json.loads(live.wait_for(f"rq207/{STATION}/dev0/info").payload)
    live.wait_value(f"rq207/{STATION}/dev1/status", "online")
    # Announced before the state, so that Home Assistant knows the entities
    # when their state comes.
    order = [m.topic for m in live.seen]
    assert order.index(f"homeassistant/sensor/rq207_{STATION}_dev0/di0/config") < order.index(
        f"rq207/{STATION}/dev0/status"
    )

    # A Home Assistant that comes later finds every document retained.
    documents = discovery_documents(observe("homeassistant/#"))
    published = {m.topic for m in live.drain(quiet=0.5) + live.seen if m.topic.startswith("rq207/")}
    unique_ids = set()
    for device in (0, 1):
        base = f"rq207/{STATION}/dev{device}"
        node_id = f"rq207_{STATION}_dev{device}"
        mine = {t: d for t, d in documents.items() if f"/{node_id}/" in t}
        assert set(mine) == expected_topics("homeassistant", node_id)
        for topic, document in mine.items():
            unique_ids.add(document["unique_id"])
            assert document["unique_id"].startswith(node_id + "_")
            assert document["availability_topic"] == f"{base}/status"
            assert (document["payload_available"], document["payload_not_available"]) == ("online", "offline")
            assert document["device"] == {
                "identifiers": [node_id],
                "name": f"RQ207 {STATION} dev{device}",
                "model": "RQ207",
                "sw_version": info["version"],
            }
            # Every state the entities show is one the gateway publishes.
            assert document["state_topic"] in published, topic
        for channel in range(4):
            sensor = mine[f"homeassistant/sensor/{node_id}/di{channel}/config"]
            assert (sensor["name"], sensor["state_topic"]) == (f"DI {channel}", f"{base}/di/{channel}")
            assert "unit_of_measurement" not in sensor
            number = mine[f"homeassistant/number/{node_id}/do{channel}/config"]
            assert (number["name"], number["state_topic"]) == (f"DO {channel}", f"{base}/do/{channel}")
            assert number["command_topic"] == f"{base}/do/{channel}/set"
            assert (number["min"], number["max"], number["step"], number["mode"]) == (0, 255, 1, "box")
        card = mine[f"homeassistant/binary_sensor/{node_id}/card/config"]
        assert (card["name"], card["state_topic"]) == ("Card", f"{base}/card")
        assert (card["payload_on"], card["payload_off"], card["device_class"]) == ("error", "ok", "problem")
    assert len(unique_ids) == 18

    # Device 1's output 1 set as Home Assistant would: the number's float
    # through the command template, to the command topic; the latch follows
    # and the echo comes back on the number's state topic.
    number = documents[f"homeassistant/number/rq207_{STATION}_dev1/do1/config"]
    live.clear()
    live.publish(number["command_topic"], "51.0")  # without the template: refused
    assert "refused" in live.wait_for(f"rq207/{STATION}/dev1/error").payload.decode()
    live.publish(number["command_topic"], render_command(number["command_template"], "51.0"))
    live.wait_for(number["state_topic"], "51")
    assert sim.state(1)["latch"][1] == 51 and sim.state(0)["latch"][1] == 0


def test_announced_again_after_the_broker_lost_them(
    sim: Simulator, broker: Broker, observe: Callable[..., Observer], start_mqtt_gateway: Callable[..., MqttGateway]
) -> None:
    start_mqtt_gateway("--mqtt", f"127.0.0.1:{broker.port}", "--station", STATION, "--ha-discovery")
    observer = observe(["rq207/#", "homeassistant/#"])
    observer.wait_for(f"rq207/{STATION}/dev0/status", "online")
    # Restarted without persistence: every retained document is gone until
    # the gateway reconnects and publishes them again.
    broker.restart()
    observer.clear()  # at once: the gateway comes back after 125 ms at the soonest
    expected = expected_topics("homeassistant", f"rq207_{STATION}_dev0")
    announced: set[str] = set()
    deadline = time.monotonic() + 8  # the back-off's last step and a connect
    while not expected <= announced and time.monotonic() < deadline:
        announced |= {m.topic for m in observer.drain(quiet=0.2) if m.payload}
    assert expected <= announced, expected - announced


def test_a_custom_prefix_and_no_announcement_without_the_flag(
    sim: Simulator, broker: Broker, observe: Callable[..., Observer], start_mqtt_gateway: Callable[..., MqttGateway]
) -> None:
    everything = observe("#")
    # A station name with a dot: its node id has '_' there.
    start_mqtt_gateway("--mqtt", f"127.0.0.1:{broker.port}", "--station", "st.1", "--ha-discovery=site/ha")
    start_mqtt_gateway("--mqtt", f"127.0.0.1:{broker.port}", "--station", "st2", "--devices", "1")
    everything.wait_for("rq207/st.1/dev0/status", "online")
    everything.wait_for("rq207/st2/dev1/status", "online")
    retained = {m.topic for m in observe("#").drain() if m.retain}
    discovery = {t for t in retained if not t.startswith("rq207/")}
    assert discovery == expected_topics("site/ha", "rq207_st_1_dev0")


def run_gateway(*args: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run([os.environ["RQ207_GATEWAY"], *args], capture_output=True, text=True, timeout=10)


@pytest.mark.parametrize(
    "prefix, why",
    [
        ("", "empty"),
        ("/ha", "'/'"),
        ("ha/", "'/'"),
        ("h+a", "'+'"),
        ("ha/#", "'#'"),
        ("h\ta", "control character"),
        ("h" * 65, "longer than 64"),
    ],
    ids=["empty", "leading-slash", "trailing-slash", "plus", "hash", "tab", "65-bytes"],
)
def test_bad_prefixes_exit_2_with_the_reason(prefix: str, why: str) -> None:
    result = run_gateway("--mqtt", "127.0.0.1:1", "--station", STATION, f"--ha-discovery={prefix}")
    assert result.returncode == 2, result
    assert "--ha-discovery" in result.stderr and why in result.stderr, result.stderr


def test_discovery_without_mqtt_is_refused() -> None:
    result = run_gateway("--modbus", "127.0.0.1:0", "--ha-discovery")
    assert result.returncode == 2 and "--mqtt" in result.stderr, result
