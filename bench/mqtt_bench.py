#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Measures rq207-gateway's MQTT face against a mosquitto and rq207sim of its
own, with Debian's paho-mqtt as the outside client (TCP_NODELAY set).

  latency  input change (rq207sim set-input, sent on one open control
           connection) to the di message at the client, median and p99, at
           the default poll period; command round trip (publish do/<ch>/set
           to the do/<ch> echo), median and p99.
  idle     the gateway's CPU over a window with nothing changing, at the
           poll periods given (share of one core).
  fleet    one rq207sim serving N devices, one gateway per station
           (--station s01 ... --devices i), all on one broker, every
           station's input changing RATE times a second: broker, gateway and
           simulator CPU, messages per second at a subscriber to rq207/#,
           change-to-subscriber median and p99.

  /usr/bin/python3 bench/mqtt_bench.py GATEWAY RQ207SIM latency [SAMPLES]
  /usr/bin/python3 bench/mqtt_bench.py GATEWAY RQ207SIM idle SECONDS POLL_MS...
  /usr/bin/python3 bench/mqtt_bench.py GATEWAY RQ207SIM fleet SECONDS RATE N...
"""

from __future__ import annotations

import glob
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import paho.mqtt.client as paho

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "gateway"))
from conftest import Broker  # noqa: E402  (the tests' broker with a generated config)


def cpu_seconds(pid: int) -> float:
    """CPU time of all of a process's threads (schedstat's first field)."""
    total = 0
    for path in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            total += int(open(path).read().split()[0])
        except (OSError, IndexError):
            pass
    return total / 1e9


def percentile(values: list[float], share: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


class Simulator:
    def __init__(self, program: str, devices: int) -> None:
        self.runtime = tempfile.mkdtemp(prefix="rq207mb-")
        os.chmod(self.runtime, 0o700)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)
        self.process = subprocess.Popen([program, "--devices", str(devices)], env=self.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        path = os.path.join(self.runtime, "rq207", "rq207sim.control")
        deadline = time.monotonic() + 10
        while True:
            try:
                self.control = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
                self.control.connect(path)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def command(self, line: str) -> None:
        self.control.send(line.encode())
        reply = self.control.recv(4096)
        if not reply.startswith(b"ok"):
            raise RuntimeError(f"rq207sim refused {line!r}: {reply!r}")

    def stop(self) -> None:
        self.process.terminate()
        self.process.wait()
        shutil.rmtree(self.runtime, ignore_errors=True)


class Client:
    """paho with TCP_NODELAY; calls `on_message(topic, payload, arrival)`."""

    def __init__(self, port: int, topic: str, on_message) -> None:
        self.ready = threading.Event()
        self.client = paho.Client(client_id="", clean_session=True)

        def connected(client, _data, _flags, _rc):
            client.socket().setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            client.subscribe(topic, qos=1)

        self.client.on_connect = connected
        self.client.on_subscribe = lambda *_: self.ready.set()
        self.client.on_message = lambda _c, _d, m: on_message(m.topic, m.payload, time.monotonic())
        self.client.connect("127.0.0.1", port, keepalive=60)
        self.client.loop_start()
        assert self.ready.wait(10)

    def close(self) -> None:
        self.client.loop_stop()
        self.client.disconnect()


def start_gateway(gateway: str, sim: Simulator, port: int, *args: str) -> subprocess.Popen:
    return subprocess.Popen([gateway, "--mqtt", f"127.0.0.1:{port}", *args], env=sim.env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def wait_for(condition, timeout: float = 20) -> None:
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise RuntimeError("timed out")
        time.sleep(0.01)


def ms(value: float) -> str:
    return f"{value * 1000:.2f} ms"


def latency(gateway: str, program: str, samples: int) -> None:
    directory = tempfile.mkdtemp(prefix="rq207mqttb-")
    os.chmod(directory, 0o755)
    broker, sim = Broker(directory), Simulator(program, 1)
    seen: dict[str, tuple[bytes, float]] = {}
    arrived = threading.Condition()

    def record(topic: str, payload: bytes, when: float) -> None:
        with arrived:
            seen[topic] = (payload, when)
            arrived.notify_all()

    client = Client(broker.port, "rq207/b/dev0/#", record)
    process = start_gateway(gateway, sim, broker.port, "--station", "b")
    try:
        wait_for(lambda: seen.get("rq207/b/dev0/card", (b"",))[0] == b"ok")

        def await_value(topic: str, value: bytes) -> float:
            with arrived:
                arrived.wait_for(lambda: seen.get(topic, (b"",))[0] == value, timeout=5)
                return seen[topic][1]

        change = []
        for n in range(samples):
            value = str(n % 200 + 1).encode()
            # Spread over the poll grid: a change lands anywhere in a period.
            time.sleep(0.013 * (n % 7))
            sent = time.monotonic()
            sim.command(f"set-input 0 0 {value.decode()}")
            change.append(await_value("rq207/b/dev0/di/0", value) - sent)
        round_trip = []
        for n in range(samples):
            value = str(n % 200 + 1).encode()
            sent = time.monotonic()
            client.client.publish("rq207/b/dev0/do/1/set", value, qos=1)
            round_trip.append(await_value("rq207/b/dev0/do/1", value) - sent)
        print(f"input change to message ({samples}, default poll): median {ms(statistics.median(change))}, "
              f"p99 {ms(percentile(change, 0.99))}, max {ms(max(change))}")
        print(f"command to echo ({samples}): median {ms(statistics.median(round_trip))}, "
              f"p99 {ms(percentile(round_trip, 0.99))}, max {ms(max(round_trip))}")
    finally:
        process.terminate()
        process.wait()
        client.close()
        broker.stop()
        sim.stop()
        shutil.rmtree(directory, ignore_errors=True)


def idle(gateway: str, program: str, seconds: float, polls: list[int]) -> None:
    directory = tempfile.mkdtemp(prefix="rq207mqttb-")
    os.chmod(directory, 0o755)
    broker, sim = Broker(directory), Simulator(program, 1)
    try:
        for poll in polls:
            process = start_gateway(gateway, sim, broker.port, "--station", "idle", "--poll", str(poll))
            time.sleep(2)
            gateway_before, sim_before = cpu_seconds(process.pid), cpu_seconds(sim.process.pid)
            broker_before = cpu_seconds(broker.process.pid)
            time.sleep(seconds)
            gateway_cpu = cpu_seconds(process.pid) - gateway_before
            sim_cpu = cpu_seconds(sim.process.pid) - sim_before
            broker_cpu = cpu_seconds(broker.process.pid) - broker_before
            print(f"idle --poll {poll} over {seconds:.0f} s: gateway {100 * gateway_cpu / seconds:.3f} % of a core, "
                  f"rq207sim {100 * sim_cpu / seconds:.3f} %, mosquitto {100 * broker_cpu / seconds:.3f} %")
            process.terminate()
            process.wait()
    finally:
        broker.stop()
        sim.stop()
        shutil.rmtree(directory, ignore_errors=True)


def fleet(gateway: str, program: str, seconds: float, rate: float, sizes: list[int]) -> None:
    for stations in sizes:
        directory = tempfile.mkdtemp(prefix="rq207mqttb-")
        os.chmod(directory, 0o755)
        broker, sim = Broker(directory), Simulator(program, stations)
        sent: dict[tuple[str, bytes], float] = {}
        delays: list[float] = []
        count = [0]
        lock = threading.Lock()

        def record(topic: str, payload: bytes, when: float) -> None:
            with lock:
                count[0] += 1
                started = sent.pop((topic, payload), None)
                if started is not None:
                    delays.append(when - started)

        client = Client(broker.port, "rq207/#", record)
        names = [f"s{n + 1:02d}" for n in range(stations)]
        processes = [start_gateway(gateway, sim, broker.port, "--station", name, "--devices", str(n))
                     for n, name in enumerate(names)]
        try:
            time.sleep(3)
            with lock:
                count[0] = 0
            before = {p.pid: cpu_seconds(p.pid) for p in processes}
            broker_before, sim_before = cpu_seconds(broker.process.pid), cpu_seconds(sim.process.pid)
            start = time.monotonic()
            tick = 1.0 / (rate * stations)
            n = 0
            while time.monotonic() - start < seconds:
                station = n % stations
                value = str((n // stations) % 250 + 1).encode()
                topic = f"rq207/{names[station]}/dev{station}/di/0"
                with lock:
                    sent[(topic, value)] = time.monotonic()
                sim.command(f"set-input {station} 0 {value.decode()}")
                n += 1
                time.sleep(max(0.0, start + n * tick - time.monotonic()))
            time.sleep(0.5)
            elapsed = time.monotonic() - start
            gateway_cpu = sum(cpu_seconds(p.pid) - before[p.pid] for p in processes)
            broker_cpu = cpu_seconds(broker.process.pid) - broker_before
            sim_cpu = cpu_seconds(sim.process.pid) - sim_before
            with lock:
                messages, got = count[0], list(delays)
            print(f"fleet {stations:2d} stations x {rate:g} changes/s over {elapsed:.0f} s: "
                  f"{n / elapsed:.0f} changes/s, {messages / elapsed:.0f} messages/s at the subscriber; "
                  f"CPU: mosquitto {100 * broker_cpu / elapsed:.1f} %, gateways {100 * gateway_cpu / elapsed:.1f} % "
                  f"({100 * gateway_cpu / elapsed / stations:.2f} % each), rq207sim {100 * sim_cpu / elapsed:.1f} %; "
                  f"change to subscriber: median {ms(statistics.median(got))}, p99 {ms(percentile(got, 0.99))} "
                  f"({len(got)} of {n} changes seen)")
        finally:
            for process in processes:
                process.terminate()
            for process in processes:
                process.wait()
            client.close()
            broker.stop()
            sim.stop()
            shutil.rmtree(directory, ignore_errors=True)


def main() -> None:
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    gateway, program, mode, *rest = sys.argv[1:]
    if mode == "latency":
        latency(gateway, program, int(rest[0]) if rest else 500)
    elif mode == "idle":
        idle(gateway, program, float(rest[0]), [int(p) for p in rest[1:]])
    elif mode == "fleet":
        fleet(gateway, program, float(rest[0]), float(rest[1]), [int(n) for n in rest[2:]])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
