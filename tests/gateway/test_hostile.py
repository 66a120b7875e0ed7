# SPDX-License-Identifier: MIT
"""rq207-gateway under bad input and awkward clients: raw sockets sending
what no Modbus client sends, clients that never read or never send, and
several clients writing bits of one channel at once. The gateway must live
through all of it and keep answering the others within SERVED_WITHIN."""

from __future__ import annotations

import random
import socket
import struct
import threading
import time
from typing import Callable

import pytest

from conftest import SERVED_WITHIN, Gateway, Simulator, wait_until


def raw(gateway: Gateway) -> socket.socket:
    connection = socket.create_connection(("127.0.0.1", gateway.port), timeout=SERVED_WITHIN)
    connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return connection


def adu(pdu: bytes, unit: int = 1, transaction: int = 0x1234, length: int | None = None) -> bytes:
    return struct.pack(">HHHB", transaction, 0, len(pdu) + 1 if length is None else length, unit) + pdu


def receive(connection: socket.socket) -> bytes:
    """The reply, or b"" when the gateway closed the connection."""
    data = b""
    try:
        while True:
            chunk = connection.recv(300)
            if not chunk:
                return data
            data += chunk
            if len(data) >= 6 and len(data) >= 6 + struct.unpack(">H", data[4:6])[0]:
                return data
    except ConnectionResetError:
        return data


def assert_others_served(gateway: Gateway) -> None:
    start = time.monotonic()
    client = gateway.client()
    assert client.read_input_registers(0, 4, slave=1).registers == [0, 0, 0, 0]
    client.close()
    assert time.monotonic() - start < SERVED_WITHIN


@pytest.mark.parametrize(
    "payload",
    [
        pytest.param(b"GET / HTTP/1.1\r\nHost: plc\r\n\r\n", id="http"),
        pytest.param(bytes(random.Random(207).randrange(256) for _ in range(4096)), id="random-bytes"),
        pytest.param(adu(b"\x03\x00\x00\x00\x01", length=0), id="length-0"),
        pytest.param(adu(b"\x03\x00\x00\x00\x01", length=65535), id="length-65535"),
        pytest.param(struct.pack(">HHHB", 1, 1, 6, 1) + b"\x03\x00\x00\x00\x01", id="protocol-1"),
        pytest.param(b"\x00\x01\x00", id="truncated-header"),
        pytest.param(adu(b"\x03\x00\x00\x00\x01")[:9], id="truncated-pdu"),
    ],
)
def test_framing_garbage_closes_only_that_connection(gateway: Gateway, payload: bytes) -> None:
    connection = raw(gateway)
    try:
        connection.sendall(payload)
        connection.shutdown(socket.SHUT_WR)
    except OSError:
        pass  # the gateway closed it first, having seen enough
    reply = receive(connection)
    # Nothing that could be taken for a success: closed, or an exception.
    assert reply == b"" or reply[7] & 0x80, reply
    connection.close()
    assert_others_served(gateway)
    assert gateway.alive()


@pytest.mark.parametrize(
    "pdu, exception",
    [
        (b"\x07", 0x01),
        (b"\x11", 0x01),
        (b"\x16\x00\x00\xff\xff\x00\x00", 0x01),
        (b"\x17\x00\x00\x00\x01\x00\x00\x00\x01\x02\x00\x01", 0x01),
        (b"\x2b\x0e\x01\x00", 0x01),
        (b"\x81\x00\x00\x00\x01", 0x01),
        (b"\x01\x00\x00\x07\xd0", 0x02),  # 2000 coils
        (b"\x01\x00\x00\x07\xd1", 0x03),  # 2001 coils
        (b"\x0f\x00\x00\x00\x10\x01\xff", 0x03),  # byte count disagrees
        (b"\x10\x00\x00\x00\x02\x04\x00\x01", 0x03),  # fewer values than counted
        (b"\x03\x00\x00", 0x03),
    ],
)
def test_odd_requests_get_their_exception_at_once(gateway: Gateway, pdu: bytes, exception: int) -> None:
    connection = raw(gateway)
    for transaction in (1, 2):  # the connection stays usable
        start = time.monotonic()
        connection.sendall(adu(pdu, transaction=transaction))
        reply = receive(connection)
        assert reply == struct.pack(">HHHBBB", transaction, 0, 3, 1, pdu[0] | 0x80, exception)
        # Answered at once: libmodbus's own path would sleep 0.5 s here.
        assert time.monotonic() - start < 0.4
    connection.close()


# Two requests sent back to back, cut into pieces at these offsets (each
# piece sent on its own, 0.1 s apart): wherever a cut falls, in a header,
# between header and PDU, or inside the second request that came with the
# first, each request gets its own answer, in order.
TWO_REQUESTS = adu(b"\x04\x00\x03\x00\x01", transaction=1) + adu(b"\x02\x00\x00\x00\x08", transaction=2)


@pytest.mark.parametrize(
    "cuts",
    [
        pytest.param([], id="both-in-one-send"),
        pytest.param([3], id="cut-in-the-first-header"),
        pytest.param([7], id="cut-after-the-first-header"),
        pytest.param([16], id="second-begins-with-the-first"),
        pytest.param(list(range(1, len(TWO_REQUESTS))), id="byte-by-byte"),
    ],
)
def test_requests_are_answered_however_the_stream_is_cut(
    sim: Simulator, gateway: Gateway, cuts: list[int]
) -> None:
    sim.control("set-input", "0", "0", "0xa5")
    sim.control("set-input", "0", "3", "0x05")
    connection = raw(gateway)
    pieces = [TWO_REQUESTS[start:end] for start, end in zip([0, *cuts], [*cuts, len(TWO_REQUESTS)])]
    for index, piece in enumerate(pieces):
        if index:
            time.sleep(0.1 if len(pieces) < 10 else 0.01)
        connection.sendall(piece)
    expected = struct.pack(">HHHBBBH", 1, 0, 5, 1, 0x04, 2, 0x05) + struct.pack(
        ">HHHBBBB", 2, 0, 4, 1, 0x02, 1, 0xA5
    )
    replies = b""
    while len(replies) < len(expected) and (chunk := connection.recv(300)):
        replies += chunk
    assert replies == expected
    connection.close()


def test_slow_and_silent_clients_do_not_hold_up_the_others(sim: Simulator, gateway: Gateway) -> None:
    stop = threading.Event()
    trickled: list[bool] = []

    def one_byte_per_second() -> None:
        connection = raw(gateway)
        try:
            for byte in adu(b"\x04\x00\x00\x00\x01"):
                if stop.wait(1.0):
                    break
                connection.send(bytes([byte]))
            trickled.append(receive(connection) == b"")
        except OSError:
            trickled.append(True)
        connection.close()

    silent = [raw(gateway) for _ in range(3)]  # connect and never send
    # Never read: requests keep coming, the replies pile up unread.
    flooder = raw(gateway)
    flooder.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    flood = adu(b"\x04\x00\x00\x00\x7d") * 200
    flooder.setblocking(False)
    try:
        flooder.send(flood)
    except BlockingIOError:
        pass
    slow = threading.Thread(target=one_byte_per_second)
    slow.start()
    try:
        for _ in range(10):
            assert_others_served(gateway)
            time.sleep(0.3)
    finally:
        stop.set()
        slow.join()
    # The trickling client was dropped: a request must arrive whole in 3 s.
    assert trickled == [True]
    assert "idle" not in gateway.log()
    for connection in [*silent, flooder]:
        connection.close()
    assert gateway.alive()


def test_idle_clients_are_closed_and_extra_clients_refused(
    sim: Simulator, start_gateway: Callable[..., Gateway]
) -> None:
    gateway = start_gateway("--max-clients", "2", "--idle-timeout", "1")
    first, second = raw(gateway), raw(gateway)
    third = raw(gateway)
    assert receive(third) == b""  # closed at once: two clients already
    assert "--max-clients" in gateway.log()
    # After the idle timeout the silent two are closed and room is made.
    assert receive(first) == b"" and receive(second) == b""
    assert wait_until(lambda: "idle for 1 s" in gateway.log())
    assert_others_served(gateway)
    for connection in (first, second, third):
        connection.close()


def test_concurrent_bit_writes_to_one_channel_lose_no_update(sim: Simulator, gateway: Gateway) -> None:
    setup = gateway.client()
    assert not setup.write_register(1, 0, slave=1).isError()
    setup.close()
    rounds = 60
    final: dict[int, bool] = {}
    errors: list[str] = []

    def toggler(bit: int) -> None:
        client = gateway.client()
        rng = random.Random(bit)
        value = False
        for _ in range(rounds):
            value = rng.random() < 0.5
            response = client.write_coil(8 + bit, value, slave=1)
            if response.isError():
                errors.append(f"bit {bit}: {response}")
        final[bit] = value
        client.close()

    threads = [threading.Thread(target=toggler, args=(bit,)) for bit in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    expected = sum(1 << bit for bit, value in final.items() if value)
    assert sim.state()["latch"][1] == expected
    check = gateway.client()
    assert check.read_holding_registers(1, 1, slave=1).registers == [expected]
    check.close()
