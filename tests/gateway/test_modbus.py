# SPDX-License-Identifier: MIT
"""rq207-gateway's register map, exceptions and device handling, seen by an
outside Modbus client (pymodbus) against a real rq207sim."""

from __future__ import annotations

import os
import subprocess
from typing import Any, Callable

import pytest
from pymodbus.pdu import ExceptionResponse

from conftest import Gateway, Simulator, wait_until

ILLEGAL_FUNCTION, ILLEGAL_ADDRESS, ILLEGAL_VALUE, DEVICE_FAILURE, TARGET_FAILED = 1, 2, 3, 4, 0x0B


def exception_of(response: Any) -> int | None:
    return response.exception_code if isinstance(response, ExceptionResponse) else None


def byte_bits(value: int) -> list[bool]:
    return [bool(value >> n & 1) for n in range(8)]


def test_every_table_both_ways(sim: Simulator, gateway: Gateway) -> None:
    client = gateway.client()
    # Holding registers: every port, written in blocks of the largest write,
    # read back from the latches the gateway keeps, and seen by the card.
    values = [(port * 37 + 11) & 0xFF for port in range(256)]
    for first in range(0, 256, 123):
        chunk = values[first : first + 123]
        assert not client.write_registers(first, chunk, slave=1).isError()
    assert sim.state()["latch"] == values
    read = []
    for first in range(0, 256, 125):
        read += client.read_holding_registers(first, min(125, 256 - first), slave=1).registers
    assert read == values
    # Input registers read the card's inputs: loopback, then a forced one.
    sim.control("set-input", "0", "200", "0x3c")
    assert client.read_input_registers(198, 3, slave=1).registers == [values[198], values[199], 0x3C]
    # A single register, the highest.
    assert not client.write_register(255, 0x81, slave=1).isError()
    assert sim.state()["latch"][255] == 0x81

    # Coils: all 32 written at once, then single bits flipped in place.
    pattern = byte_bits(0xA5) + byte_bits(0x3C) + byte_bits(0x00) + byte_bits(0xFF)
    assert not client.write_coils(0, pattern, slave=1).isError()
    assert sim.state()["latch"][:4] == [0xA5, 0x3C, 0x00, 0xFF]
    assert client.read_coils(0, 32, slave=1).bits[:32] == pattern
    assert not client.write_coil(10, False, slave=1).isError()  # channel 1 bit 2
    assert not client.write_coil(16, True, slave=1).isError()  # channel 2 bit 0
    assert sim.state()["latch"][:4] == [0xA5, 0x38, 0x01, 0xFF]
    assert client.read_holding_registers(1, 2, slave=1).registers == [0x38, 0x01]
    # Discrete inputs are the input bits: a forced input shows, its latch does not.
    sim.control("set-input", "0", "3", "0x05")
    assert client.read_discrete_inputs(0, 32, slave=1).bits[:32] == (
        byte_bits(0xA5) + byte_bits(0x38) + byte_bits(0x01) + byte_bits(0x05)
    )
    assert client.read_discrete_inputs(13, 5, slave=1).bits[:5] == [True, False, False, True, False]
    client.close()


def test_outputs_are_unknown_until_a_whole_byte_is_written(sim: Simulator, gateway: Gateway) -> None:
    client = gateway.client()
    # Nothing written yet: reads of outputs and single-bit writes are refused.
    assert exception_of(client.read_coils(0, 8, slave=1)) == DEVICE_FAILURE
    assert exception_of(client.read_holding_registers(0, 1, slave=1)) == DEVICE_FAILURE
    assert exception_of(client.write_coil(3, True, slave=1)) == DEVICE_FAILURE
    # A multi-coil write that covers channel 0 whole but channel 1 partly is
    # refused as a whole: channel 0 is not written either.
    assert exception_of(client.write_coils(0, [True] * 9, slave=1)) == DEVICE_FAILURE
    assert sim.state()["latch"][:2] == [0, 0]
    assert "output port 1 is unknown" in gateway.log()
    # A whole byte makes the channel known; a neighbouring one stays unknown.
    assert not client.write_coils(8, byte_bits(0x81), slave=1).isError()
    assert client.read_holding_registers(1, 1, slave=1).registers == [0x81]
    assert not client.write_coil(9, True, slave=1).isError()
    assert sim.state()["latch"][1] == 0x83
    assert exception_of(client.read_holding_registers(0, 2, slave=1)) == DEVICE_FAILURE
    assert not client.write_register(0, 0x10, slave=1).isError()
    assert client.read_coils(0, 16, slave=1).bits[:16] == byte_bits(0x10) + byte_bits(0x83)
    client.close()


def test_assume_outputs_gives_the_latches_a_value(
    sim: Simulator, start_gateway: Callable[..., Gateway]
) -> None:
    client = start_gateway("--assume-outputs", "0x0f").client()
    assert client.read_holding_registers(0, 4, slave=1).registers == [0x0F] * 4
    assert not client.write_coil(7, True, slave=1).isError()
    assert sim.state()["latch"][0] == 0x8F
    client.close()


@pytest.mark.parametrize(
    "request_call, expected",
    [
        (lambda c: c.read_coils(24, 9, slave=1), ILLEGAL_ADDRESS),
        (lambda c: c.read_coils(0, 2000, slave=1), ILLEGAL_ADDRESS),
        (lambda c: c.read_discrete_inputs(32, 1, slave=1), ILLEGAL_ADDRESS),
        (lambda c: c.read_input_registers(200, 57, slave=1), ILLEGAL_ADDRESS),
        (lambda c: c.read_holding_registers(0, 126, slave=1), ILLEGAL_VALUE),
        (lambda c: c.write_register(256, 1, slave=1), ILLEGAL_ADDRESS),
        (lambda c: c.write_coil(32, True, slave=1), ILLEGAL_ADDRESS),
        (lambda c: c.write_register(1, 256, slave=1), ILLEGAL_VALUE),
        # One value too large refuses the whole write before the first port.
        (lambda c: c.write_registers(0, [1, 2, 300, 4], slave=1), ILLEGAL_VALUE),
        (lambda c: c.read_exception_status(slave=1), ILLEGAL_FUNCTION),  # 0x07
        (lambda c: c.mask_write_register(0, 0xFF, 0, slave=1), ILLEGAL_FUNCTION),  # 0x16
        (lambda c: c.readwrite_registers(read_address=0, read_count=1, write_address=0, write_registers=[1], slave=1), ILLEGAL_FUNCTION),  # 0x17
        (lambda c: c.read_input_registers(0, 1, slave=3), TARGET_FAILED),
        (lambda c: c.write_register(0, 1, slave=254), TARGET_FAILED),
    ],
)
def test_refused_requests_answer_their_exception_and_change_nothing(
    sim: Simulator, gateway: Gateway, request_call: Callable[[Any], Any], expected: int
) -> None:
    client = gateway.client()
    assert exception_of(request_call(client)) == expected
    assert set(sim.state()["latch"]) == {0} and set(sim.state(1)["latch"]) == {0}
    # The connection goes on being served.
    assert client.read_input_registers(0, 1, slave=1).registers == [0]
    client.close()


def test_units_select_the_devices(sim: Simulator, gateway: Gateway) -> None:
    client = gateway.client()
    assert not client.write_register(5, 0x11, slave=1).isError()
    assert not client.write_register(5, 0x22, slave=2).isError()
    assert sim.state(0)["latch"][5] == 0x11 and sim.state(1)["latch"][5] == 0x22
    for unit in (0, 255):
        assert client.read_holding_registers(5, 1, slave=unit).registers == [0x11]
    assert not client.write_register(6, 0x33, slave=255).isError()
    assert sim.state(0)["latch"][6] == 0x33
    client.close()


def test_read_only_refuses_every_write(sim: Simulator, start_gateway: Callable[..., Gateway]) -> None:
    client = start_gateway("--read-only", "--assume-outputs", "0").client()
    for response in (
        client.write_coil(0, True, slave=1),
        client.write_register(0, 1, slave=1),
        client.write_coils(0, [True] * 8, slave=1),
        client.write_registers(0, [1, 2], slave=1),
    ):
        assert exception_of(response) == ILLEGAL_FUNCTION
    assert set(sim.state()["latch"]) == {0}
    assert client.read_coils(0, 8, slave=1).bits == [False] * 8
    assert client.read_input_registers(0, 1, slave=1).registers == [0]
    client.close()


def test_unplugged_card_answers_04_and_is_served_again_when_back(
    sim: Simulator, gateway: Gateway
) -> None:
    client = gateway.client()
    assert not client.write_register(2, 0x42, slave=1).isError()
    sim.control("unplug", "0")
    assert exception_of(client.read_input_registers(2, 1, slave=1)) == DEVICE_FAILURE
    assert exception_of(client.write_register(2, 0x43, slave=1)) == DEVICE_FAILURE
    # The other device is not held up by the missing one.
    assert not client.write_register(2, 0x24, slave=2).isError()
    sim.control("replug", "0")
    assert client.read_input_registers(2, 1, slave=1).registers == [0x42]
    # Reopened: the latches are forgotten, as the card may have been reset.
    assert exception_of(client.read_holding_registers(2, 1, slave=1)) == DEVICE_FAILURE
    assert not client.write_register(2, 0x44, slave=1).isError()
    assert client.read_holding_registers(2, 1, slave=1).registers == [0x44]
    assert "reopened on a later request" in gateway.log()
    client.close()


def test_failed_write_is_never_reported_as_done(sim: Simulator, gateway: Gateway) -> None:
    client = gateway.client()
    assert not client.write_registers(0, [1, 2, 3], slave=1).isError()
    # The second port's write fails: 04, and the reply is not a success.
    sim.control("fail-next", "0", "1")
    assert exception_of(client.write_register(1, 0x77, slave=1)) == DEVICE_FAILURE
    assert sim.state()["latch"][:3] == [1, 2, 3]
    assert not client.write_register(1, 0x77, slave=1).isError()
    assert sim.state()["latch"][:3] == [1, 0x77, 3]
    client.close()


def test_a_card_missing_at_start_is_served_once_it_appears(
    sim: Simulator, start_gateway: Callable[..., Gateway]
) -> None:
    sim.control("unplug", "1")
    gateway = start_gateway("--devices", "1")
    client = gateway.client()
    assert exception_of(client.read_input_registers(0, 1, slave=1)) == DEVICE_FAILURE
    assert "does not open" in gateway.log()
    sim.control("replug", "1")
    assert not client.write_register(0, 9, slave=1).isError()
    assert sim.state(1)["latch"][0] == 9
    client.close()


def run_gateway(*args: str, user: list[str] | None = None) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [*(user or []), os.environ["RQ207_GATEWAY"], *args],
        capture_output=True,
        text=True,
        timeout=10,
    )


@pytest.mark.parametrize(
    "args, named",
    [
        ([], "--modbus"),
        (["--modbus", "01.2.3.4:1502"], "--modbus"),
        (["--modbus", "localhst:1502"], "--modbus"),
        (["--modbus", "127.0.0.1:65536"], "--modbus port"),
        (["--modbus", "::1:1502"], "brackets"),
        (["--modbus", "[::1"], "--modbus"),
        (["--modbus", "127.0.0.1:0", "--devices", "0,0"], "--devices"),
        (["--modbus", "127.0.0.1:0", "--devices", "-1"], "--devices"),
        (["--modbus", "127.0.0.1:0", "--max-clients", "0"], "--max-clients"),
        (["--modbus", "127.0.0.1:0", "--idle-timeout", "x"], "--idle-timeout"),
        (["--modbus", "127.0.0.1:0", "--assume-outputs", "256"], "--assume-outputs"),
        (["--modbus", "127.0.0.1:0", "--bogus"], "--bogus"),
    ],
)
def test_bad_command_lines_exit_2_naming_the_option(args: list[str], named: str) -> None:
    result = run_gateway(*args)
    assert result.returncode == 2, result
    assert named in result.stderr


def test_listen_failures(sim: Simulator, gateway: Gateway) -> None:
    # The port is taken: status 1 with the reason.
    taken = run_gateway("--modbus", f"127.0.0.1:{gateway.port}")
    assert taken.returncode == 1 and "in use" in taken.stderr
    # A port below 1024 without the right to bind it: one line saying how to
    # choose another, status 2.
    if os.geteuid() == 0:
        unprivileged = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        denied = run_gateway("--modbus", "127.0.0.1:502", user=unprivileged)
        if "Permission denied" in denied.stderr and "502" not in denied.stderr:
            pytest.skip(f"nobody cannot run the gateway here: {denied.stderr}")
    else:
        denied = run_gateway("--modbus", "127.0.0.1:502")
    assert denied.returncode == 2, denied
    assert "CAP_NET_BIND_SERVICE" in denied.stderr and "1502" in denied.stderr


def test_stops_on_sigterm_with_clients_connected(sim: Simulator) -> None:
    gateway = Gateway(["--modbus", "127.0.0.1:0"])
    try:
        clients = [gateway.client() for _ in range(3)]
        assert clients[0].read_input_registers(0, 1, slave=1).registers == [0]
        gateway.process.terminate()
        assert gateway.process.wait(timeout=5) == 0
        assert wait_until(lambda: "stopped" in gateway.log())
        for client in clients:
            client.close()
    finally:
        gateway.stop()
