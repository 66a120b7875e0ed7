# SPDX-License-Identifier: MIT
"""The rq207 module against a fresh rq207sim: values, errors, lifetime."""

from __future__ import annotations

from typing import Any, Callable

import pytest

import rq207
from conftest import Simulator


def test_loopback_on_every_channel_writes_the_channels_port(sim: Simulator) -> None:
    with rq207.open(0) as card:
        for value in (0x00, 0x5A, 0xA5, 0xFF, 0x01, 0x80):
            for channel in range(rq207.CHANNELS):
                card.outputs[channel] = value ^ channel
            assert [card.inputs[channel] for channel in range(4)] == [value ^ c for c in range(4)]
            assert list(card.inputs) == [value ^ c for c in range(4)]
            assert sim.state()["latch"][:5] == [value ^ c for c in range(4)] + [0]
    # The other device was not touched.
    assert set(sim.state(1)["latch"]) == {0}


def test_forced_input_is_read_and_the_latch_keeps_what_was_written(sim: Simulator) -> None:
    with rq207.open(0) as card:
        card.outputs[1] = 0xF0
        sim.control("set-input", "0", "1", "0x05")
        assert card.inputs[1] == 0x05
        assert card.inputs[0] == 0x00
        # All bits set is a value, not a failure.
        sim.control("set-input", "0", "2", "0xff")
        assert card.inputs[2] == 0xFF
        assert sim.state()["latch"][1] == 0xF0


@pytest.mark.parametrize(
    "text, expected",
    [
        ("bench card", "bench card"),
        ("", ""),
        ("exactly twenty chars", "exactly twenty chars"),
        ("longer than twenty characters", "longer than twenty c"),
    ],
)
def test_info_text(start_simulator: Callable[..., Simulator], text: str, expected: str) -> None:
    start_simulator("--info", text)
    with rq207.open(0) as card:
        info = card.info
    assert isinstance(info, str)
    assert info == expected


def test_default_info_text(sim: Simulator) -> None:
    with rq207.open(1) as card:
        assert card.info == "RQ207 simulated card"


def test_every_port_is_written_and_read_by_its_number(sim: Simulator) -> None:
    def pattern(port: int) -> int:
        return (port * 7 + 3) & 0xFF

    with rq207.open(0) as card:
        for port in range(rq207.PORTS):
            card.ports[port] = pattern(port)
        assert [card.ports[port] for port in range(256)] == [pattern(p) for p in range(256)]
        assert card.read_port(255) == pattern(255)
        card.write_port(255, 0)
    assert sim.state()["latch"] == [pattern(p) for p in range(255)] + [0]


def _set(view: Any, key: Any, value: Any) -> None:
    view[key] = value


@pytest.mark.parametrize(
    "call, argument",
    [
        (lambda card: _set(card.outputs, 4, 0), "channel"),
        (lambda card: _set(card.outputs, -1, 0), "channel"),
        (lambda card: _set(card.outputs, 0, 256), "value"),
        (lambda card: _set(card.outputs, 0, -1), "value"),
        (lambda card: card.inputs[4], "channel"),
        (lambda card: card.read_input(-1), "channel"),
        (lambda card: _set(card.ports, 256, 0), "port"),
        (lambda card: _set(card.ports, 0, 0x100), "value"),
        (lambda card: card.ports[-1], "port"),
        (lambda card: card.write_output(0x100, 1), "channel"),
    ],
)
def test_out_of_range_arguments_are_refused_not_masked(
    sim: Simulator, call: Callable[[rq207.Device], object], argument: str
) -> None:
    with rq207.open(0) as card:
        with pytest.raises(ValueError, match=rf"^{argument} must be 0-\d+, got -?\d+$"):
            call(card)
    state = sim.state()
    assert set(state["latch"]) == {0}, "a refused write reached the card"


@pytest.mark.parametrize(
    "call, argument, error",
    [
        (lambda card: _set(card.outputs, "1", 0), "channel", TypeError),
        (lambda card: _set(card.ports, 1.0, 0), "port", TypeError),
        (lambda card: _set(card.outputs, True, 0), "channel", TypeError),
        (lambda card: _set(card.ports, 0, None), "value", TypeError),
    ],
)
def test_non_integers_are_refused(
    sim: Simulator, call: Callable[[rq207.Device], object], argument: str, error: type
) -> None:
    with rq207.open(0) as card:
        with pytest.raises(error, match=rf"^{argument} must be an integer"):
            call(card)


@pytest.mark.parametrize("index, message", [(-1, "index must be 0-"), (2**31, "index must be 0-")])
def test_open_refuses_an_index_out_of_range(sim: Simulator, index: int, message: str) -> None:
    with pytest.raises(ValueError, match=message):
        rq207.open(index)


def test_missing_device_names_its_path(sim: Simulator) -> None:
    with pytest.raises(rq207.RQ207Error) as raised:
        rq207.open(2)
    assert raised.value.path == "\\\\.\\RQ207Device2"
    assert raised.value.operation == "opening the device"
    assert str(raised.value).startswith("\\\\.\\RQ207Device2: opening the device failed")


def test_a_failed_read_is_an_error_not_0xff(sim: Simulator) -> None:
    with rq207.open(0) as card:
        sim.control("fail-next", "0", "4")
        failures = [
            (lambda: card.inputs[3], "reading channel 3"),
            (lambda: card.ports[200], "reading port 200"),
            (lambda: _set(card.outputs, 1, 7), "writing channel 1"),
            (lambda: _set(card.ports, 9, 7), "writing port 9"),
        ]
        for call, operation in failures:
            with pytest.raises(rq207.RQ207Error) as raised:
                call()
            # The reason, when the library gives one, follows: see
            # test_library_error_numbers_reach_the_error.
            assert str(raised.value).startswith(f"\\\\.\\RQ207Device0: {operation} failed")
            assert raised.value.operation == operation
        assert card.inputs[3] == 0
    assert set(sim.state()["latch"]) == {0}


def test_info_failure_is_an_error(sim: Simulator) -> None:
    with rq207.open(0) as card:
        sim.control("fail-next", "0", "1")
        with pytest.raises(rq207.RQ207Error, match="reading the information text failed"):
            card.info


def test_unplugged_mid_use(sim: Simulator) -> None:
    with rq207.open(0) as card:
        card.outputs[0] = 0x11
        assert card.inputs[0] == 0x11
        sim.control("unplug", "0")
        with pytest.raises(rq207.RQ207Error, match=r"^\\\\\.\\RQ207Device0: reading channel 0 failed"):
            card.inputs[0]
        with pytest.raises(rq207.RQ207Error, match="writing channel 0 failed"):
            card.outputs[0] = 0x22
        with pytest.raises(rq207.RQ207Error, match="opening the device failed"):
            rq207.open(0)
    sim.control("replug", "0")
    with rq207.open(0) as card:
        assert card.inputs[0] == 0x11


def test_context_manager_closes_and_closing_twice_is_harmless(sim: Simulator) -> None:
    with rq207.open(0) as card:
        assert not card.closed
        assert sim.state()["connections"] == 1
    assert card.closed
    assert sim.state()["connections"] == 0
    card.close()
    assert card.closed

    other = rq207.open(1)
    other.close()
    other.close()
    assert sim.state(1)["connections"] == 0


def test_context_manager_closes_when_the_body_raises(sim: Simulator) -> None:
    with pytest.raises(KeyError):
        with rq207.open(0) as card:
            raise KeyError("body")
    assert card.closed
    assert sim.state()["connections"] == 0


@pytest.mark.parametrize(
    "call, operation",
    [
        (lambda card: card.inputs[0], "reading channel 0"),
        (lambda card: _set(card.outputs, 2, 1), "writing channel 2"),
        (lambda card: card.ports[17], "reading port 17"),
        (lambda card: _set(card.ports, 17, 1), "writing port 17"),
        (lambda card: card.info, "reading the information text"),
    ],
)
def test_use_after_close(sim: Simulator, call: Callable[[rq207.Device], object], operation: str) -> None:
    card = rq207.open(1)
    card.close()
    with pytest.raises(rq207.RQ207Error) as raised:
        call(card)
    assert str(raised.value) == f"\\\\.\\RQ207Device1: {operation} failed: the device is closed"
    assert set(sim.state(1)["latch"]) == {0}


def test_a_library_path_that_does_not_load(sim: Simulator) -> None:
    with pytest.raises(OSError):
        rq207.open(0, library="/nonexistent/libRQ207.so.1")
