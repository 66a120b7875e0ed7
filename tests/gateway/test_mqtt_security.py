# SPDX-License-Identifier: MIT
"""rq207-gateway's MQTT logins and TLS against a real mosquitto: a refused
password, an unknown CA, a certificate for another host and plain MQTT to
the TLS port are each logged with their reason and retried with back-off,
never published to; the right password and a CA made here get through."""

from __future__ import annotations

import os
import re
import subprocess
import time
from pathlib import Path
from typing import Callable

import pytest

from conftest import Broker, MqttGateway, Observer, wait_until

BASE = "rq207/sec/dev0"


def openssl(*args: str) -> None:
    subprocess.run(["openssl", *args], check=True, capture_output=True, timeout=60)


def make_ca(directory: Path, name: str) -> tuple[Path, Path]:
    key, cert = directory / f"{name}.key", directory / f"{name}.pem"
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", f"/CN={name}",
            "-keyout", str(key), "-out", str(cert))
    return key, cert


def make_server_cert(directory: Path, ca: tuple[Path, Path], name: str, san: str) -> tuple[Path, Path]:
    key, csr, cert = directory / f"{name}.key", directory / f"{name}.csr", directory / f"{name}.pem"
    extensions = directory / f"{name}.ext"
    extensions.write_text(f"subjectAltName={san}\n")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={name}", "-keyout", str(key), "-out", str(csr))
    openssl("x509", "-req", "-in", str(csr), "-CA", str(ca[1]), "-CAkey", str(ca[0]), "-CAcreateserial",
            "-days", "2", "-extfile", str(extensions), "-out", str(cert))
    return key, cert


def tls_config(ca: Path, server: tuple[Path, Path]) -> str:
    # Readable by the user mosquitto, which a broker started as root becomes.
    server[0].chmod(0o644)
    return f"cafile {ca}\ncertfile {server[1]}\nkeyfile {server[0]}\n"


def attempts(gateway: MqttGateway) -> int:
    return len(re.findall(r"retrying in", gateway.log()))


def assert_refused_and_retried(gateway: MqttGateway, reason: str) -> None:
    """The reason is logged, the gateway goes on trying, without spinning."""
    assert wait_until(lambda: reason in gateway.log(), 5), gateway.log()
    first = attempts(gateway)
    time.sleep(3)
    later = attempts(gateway)
    # Back-off from 0.25 s doubling to 4 s: a handful of attempts in 3 s.
    assert later > first and later - first <= 8, gateway.log()
    assert gateway.alive()
    assert "connected to" not in gateway.log()


def test_password_refused_then_accepted(
    sim: object, mqtt_dir: str, start_broker: Callable[..., Broker], start_mqtt_gateway: Callable[..., MqttGateway]
) -> None:
    passwords = Path(mqtt_dir) / "passwords"
    subprocess.run(["mosquitto_passwd", "-b", "-c", str(passwords), "station", "right horse"], check=True)
    passwords.chmod(0o644)
    broker = start_broker(f"password_file {passwords}", anonymous=False)
    wrong = Path(mqtt_dir) / "wrong"
    wrong.write_text("wrong horse\n")
    mqtt = ["--mqtt", f"127.0.0.1:{broker.port}", "--station", "sec", "--mqtt-username", "station"]
    refused = start_mqtt_gateway(*mqtt, "--mqtt-password-file", str(wrong))
    assert_refused_and_retried(refused, "login refused")
    assert "wrong horse" not in refused.log()
    refused.stop()

    # The right one from the environment, the user name too.
    env = dict(os.environ, RQ207_MQTT_USERNAME="station", RQ207_MQTT_PASSWORD="right horse")
    observer = Observer(broker.port, login=("station", "right horse"))
    try:
        start_mqtt_gateway("--mqtt", f"127.0.0.1:{broker.port}", "--station", "sec", env=env)
        observer.wait_value(f"{BASE}/status", "online")
    finally:
        observer.close()


@pytest.fixture
def pki(mqtt_dir: str) -> dict[str, Path]:
    directory = Path(mqtt_dir)
    ca = make_ca(directory, "plant-ca")
    stranger = make_ca(directory, "stranger-ca")
    good = make_server_cert(directory, ca, "broker", "IP:127.0.0.1")
    other = make_server_cert(directory, ca, "elsewhere", "DNS:elsewhere.example")
    return {"ca": ca[1], "stranger": stranger[1], "good_key": good[0], "good": good[1],
            "other_key": other[0], "other": other[1]}


def test_tls_happy_path_and_each_refusal(
    sim: object, pki: dict[str, Path], start_broker: Callable[..., Broker],
    start_mqtt_gateway: Callable[..., MqttGateway],
) -> None:
    broker = start_broker(tls_config(pki["ca"], (pki["good_key"], pki["good"])))
    mqtt = ["--mqtt", f"127.0.0.1:{broker.port}", "--station", "sec"]

    unknown_ca = start_mqtt_gateway(*mqtt, "--mqtt-cafile", str(pki["stranger"]))
    assert_refused_and_retried(unknown_ca, "certificate verify failed")
    unknown_ca.stop()
    plain = start_mqtt_gateway(*mqtt)
    assert_refused_and_retried(plain, "broker 127.0.0.1")
    plain.stop()

    observer = Observer(broker.port, cafile=str(pki["ca"]))
    try:
        gateway = start_mqtt_gateway(*mqtt, env=dict(os.environ, RQ207_MQTT_CAFILE=str(pki["ca"])))
        assert "over TLS" in gateway.started[-1]
        observer.wait_value(f"{BASE}/status", "online")
        observer.publish(f"{BASE}/do/0/set", "0x10")
        observer.wait_for(f"{BASE}/do/0", "16")
    finally:
        observer.close()

    # A certificate from the right CA, but for another host.
    elsewhere = start_broker(tls_config(pki["ca"], (pki["other_key"], pki["other"])))
    wrong_name = start_mqtt_gateway(
        "--mqtt", f"127.0.0.1:{elsewhere.port}", "--station", "sec2", "--mqtt-cafile", str(pki["ca"])
    )
    assert_refused_and_retried(wrong_name, "broker 127.0.0.1")
    assert re.search(r"certificate verify failed|hostname|host name", wrong_name.log()), wrong_name.log()
