"""Python binding of the RQ207 8-bit digital I/O card's access library.

The module calls the C library (``libRQ207.so.1`` on Linux, ``RQ207.dll`` on
Windows) through :mod:`ctypes`; nothing is compiled. A device is opened by
its index and used as a context manager::

    import rq207

    with rq207.open(0) as card:
        card.outputs[0] = 0x5A          # digital output channel 0
        print(hex(card.inputs[0]))      # 0x5a with loopback wiring
        print(card.info)                # the card's information text

Channels are 0-3 (ports 0-3), ports 0-255 and values 0-255. An argument out
of range raises :class:`ValueError` naming it; nothing is masked. A call the
device refuses raises :class:`RQ207Error`, whose message names the device
path and the operation (``\\\\.\\RQ207Device0: reading channel 1 failed``).
Reads go through the port request, so a failed read is an error and never
the value 0xFF.

The library is the file given as the ``library`` argument of :func:`open`
or :func:`load_library`, else the one the environment variable
``RQ207_LIBRARY`` names, else the installed one: ``libRQ207.so.1`` as the
system's loader finds it (``ldconfig``, ``LD_LIBRARY_PATH``), or on Windows
``bin\\RQ207.dll`` in the folder the installer recorded (``InstallDir`` under
``HKEY_LOCAL_MACHINE\\Software\\RQ207``), or ``RQ207.dll`` on the DLL search
path.
"""

from __future__ import annotations

import ctypes
import operator
import os
import sys
import threading
from types import TracebackType
from typing import Final, Iterator, Optional, Type, Union

__all__ = [
    "CHANNELS",
    "PORTS",
    "Device",
    "Inputs",
    "Outputs",
    "Ports",
    "RQ207Error",
    "device_path",
    "load_library",
    "open",
]

__version__: Final = "1.0.0.1"

#: Digital channels 0-3; channel n is port n.
CHANNELS: Final = 4
#: Byte ports 0-255.
PORTS: Final = 256

PathLike = Union[str, "os.PathLike[str]"]

# The C headers define these (RQ207.h's RQ207_INFO_SIZE, the wire header's
# RQ207_DEVICE_NAME); tests/python/test_headers.py holds the two in step.
_INFO_SIZE: Final = 20
_DEVICE_NAME: Final = "RQ207Device"
_STATUS_OK: Final = 0
_INVALID_HANDLE: Final = ctypes.c_void_p(-1).value
_INT32_MAX: Final = 2**31 - 1

if sys.platform == "win32":
    _DEFAULT_LIBRARY: Final = "RQ207.dll"
else:
    _DEFAULT_LIBRARY = "libRQ207.so.1"


class RQ207Error(OSError):
    """A call the device or its driver refused.

    ``path`` is the device path (``\\\\.\\RQ207Device0``) and ``operation``
    what was attempted (``reading channel 1``).
    """

    def __init__(self, path: str, operation: str, reason: str = "") -> None:
        message = f"{path}: {operation} failed"
        if reason:
            message += f": {reason}"
        super().__init__(message)
        self.path = path
        self.operation = operation

    def __str__(self) -> str:
        return str(self.args[0])


def device_path(index: int) -> str:
    """The driver's object name of device ``index``: ``\\\\.\\RQ207Device<index>``."""
    return "\\\\.\\" + _DEVICE_NAME + str(index)


def _check_range(name: str, value: int, limit: int) -> int:
    """``value`` as an int in 0..limit-1; ValueError naming ``name`` otherwise."""
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an integer, not bool")
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None
    if not 0 <= number < limit:
        raise ValueError(f"{name} must be 0-{limit - 1}, got {number}")
    return number


_libraries: dict[str, ctypes.CDLL] = {}
_libraries_lock = threading.Lock()


def load_library(library: Optional[PathLike] = None) -> ctypes.CDLL:
    """Loads the C library and declares its functions; loaded once per path.

    ``library`` is a file path; without it the environment variable
    ``RQ207_LIBRARY`` names one, and without that the installed library is
    used (see the module's description). Raises :class:`OSError` when it
    cannot be loaded.
    """
    if library is None:
        library = os.environ.get("RQ207_LIBRARY") or _installed_library()
    name = os.fspath(library)
    with _libraries_lock:
        loaded = _libraries.get(name)
        if loaded is None:
            if sys.platform == "win32":
                # The DLL's functions are __stdcall (WINAPI).
                loaded = ctypes.WinDLL(name)
            else:
                loaded = ctypes.CDLL(name)
            _declare(loaded)
            _libraries[name] = loaded
        return loaded


def _installed_library() -> str:
    """Where the library is installed: on Windows the installer's folder,
    elsewhere the name the loader looks up."""
    if sys.platform == "win32":
        import winreg

        # The installer records its folder; Python does not search PATH for
        # DLLs, so a bare name would find only a copy beside python.exe.
        try:
            with winreg.OpenKey(winreg.HKEY_LOCAL_MACHINE, r"Software\RQ207") as key:
                folder, _ = winreg.QueryValueEx(key, "InstallDir")
            return os.path.join(str(folder), "bin", _DEFAULT_LIBRARY)
        except OSError:
            pass
    return _DEFAULT_LIBRARY


def _declare(lib: ctypes.CDLL) -> None:
    handle = ctypes.c_void_p
    c_int = ctypes.c_int
    lib.RQ207_OpenDevice.argtypes = [c_int]
    lib.RQ207_OpenDevice.restype = handle
    lib.RQ207_CloseDevice.argtypes = [handle]
    lib.RQ207_CloseDevice.restype = c_int
    lib.RQ207_Info.argtypes = [handle, ctypes.c_char_p]
    lib.RQ207_Info.restype = c_int
    lib.RQ207_DO.argtypes = [handle, c_int, c_int]
    lib.RQ207_DO.restype = c_int
    lib.RQ207_inb.argtypes = [handle, c_int]
    lib.RQ207_inb.restype = c_int
    lib.RQ207_outb.argtypes = [handle, c_int, c_int]
    lib.RQ207_outb.restype = c_int


def open(index: int = 0, *, library: Optional[PathLike] = None) -> "Device":  # noqa: A001
    """Opens device ``index`` (0 upwards) and returns it as a :class:`Device`.

    Raises :class:`ValueError` for a negative index and :class:`RQ207Error`
    when the device cannot be opened (no card, no driver, no simulator).
    """
    number = _check_range("index", index, _INT32_MAX + 1)
    lib = load_library(library)
    path = device_path(number)
    handle = lib.RQ207_OpenDevice(number)
    if handle is None or handle == _INVALID_HANDLE:
        raise RQ207Error(path, "opening the device", "no such device, or it does not answer")
    return Device(lib, handle, number)


class Device:
    """An opened RQ207 card. Use :func:`open` to get one.

    ``inputs``, ``outputs`` and ``ports`` are indexable views::

        card.outputs[1] = 0x33      # write digital output channel 1
        value = card.inputs[1]      # read digital input channel 1
        card.ports[0x10] = 7        # write port 0x10
        value = card.ports[0x10]    # read port 0x10

    Closing twice is harmless; any other call on a closed device raises
    :class:`RQ207Error`.
    """

    def __init__(self, lib: ctypes.CDLL, handle: int, index: int) -> None:
        self._lib = lib
        self._handle: Optional[int] = handle
        self._index = index
        self._path = device_path(index)

    @property
    def index(self) -> int:
        """The device's index."""
        return self._index

    @property
    def path(self) -> str:
        """The device path, ``\\\\.\\RQ207Device<index>``."""
        return self._path

    @property
    def closed(self) -> bool:
        """Whether :meth:`close` has been called."""
        return self._handle is None

    def _live_handle(self, operation: str) -> int:
        if self._handle is None:
            raise RQ207Error(self._path, operation, "the device is closed")
        return self._handle

    def close(self) -> None:
        """Closes the device. A second call does nothing."""
        if self._handle is None:
            return
        handle, self._handle = self._handle, None
        if self._lib.RQ207_CloseDevice(handle) != _STATUS_OK:
            raise RQ207Error(self._path, "closing the device")

    def __enter__(self) -> "Device":
        return self

    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<rq207.Device {self._path!r} {state}>"

    @property
    def info(self) -> str:
        """The card's information text (at most 20 characters)."""
        operation = "reading the information text"
        handle = self._live_handle(operation)
        buffer = ctypes.create_string_buffer(_INFO_SIZE)
        if self._lib.RQ207_Info(handle, buffer) != _STATUS_OK:
            raise RQ207Error(self._path, operation)
        # Each byte is the low byte of one 16-bit unit of the card's text.
        return buffer.raw.split(b"\0", 1)[0].decode("latin-1")

    def read_port(self, port: int) -> int:
        """Reads byte port ``port`` (0-255)."""
        number = _check_range("port", port, PORTS)
        return self._read(number, f"reading port {number}")

    def write_port(self, port: int, value: int) -> None:
        """Writes ``value`` (0-255) to byte port ``port`` (0-255)."""
        number = _check_range("port", port, PORTS)
        byte = _check_range("value", value, 256)
        operation = f"writing port {number}"
        if self._lib.RQ207_outb(self._live_handle(operation), number, byte) != _STATUS_OK:
            raise RQ207Error(self._path, operation)

    def read_input(self, channel: int) -> int:
        """Reads digital input channel ``channel`` (0-3)."""
        number = _check_range("channel", channel, CHANNELS)
        # The port request, not RQ207_DI: DI reports a failure as 0xFF.
        return self._read(number, f"reading channel {number}")

    def write_output(self, channel: int, value: int) -> None:
        """Writes ``value`` (0-255) to digital output channel ``channel`` (0-3)."""
        number = _check_range("channel", channel, CHANNELS)
        byte = _check_range("value", value, 256)
        operation = f"writing channel {number}"
        if self._lib.RQ207_DO(self._live_handle(operation), number, byte) != _STATUS_OK:
            raise RQ207Error(self._path, operation)

    def _read(self, port: int, operation: str) -> int:
        value = self._lib.RQ207_inb(self._live_handle(operation), port)
        if value < 0:
            raise RQ207Error(self._path, operation)
        return int(value)

    @property
    def inputs(self) -> "Inputs":
        """Digital input channels 0-3, read by index: ``card.inputs[1]``."""
        return Inputs(self)

    @property
    def outputs(self) -> "Outputs":
        """Digital output channels 0-3, written by index: ``card.outputs[1] = 0x33``."""
        return Outputs(self)

    @property
    def ports(self) -> "Ports":
        """Byte ports 0-255, read and written by index: ``card.ports[7] = 1``."""
        return Ports(self)


class Inputs:
    """The digital input channels of a device; ``inputs[n]`` reads channel n."""

    def __init__(self, device: Device) -> None:
        self._device = device

    def __len__(self) -> int:
        return CHANNELS

    def __getitem__(self, channel: int) -> int:
        return self._device.read_input(channel)

    def __iter__(self) -> Iterator[int]:
        """Reads every channel, 0 to 3."""
        return (self._device.read_input(channel) for channel in range(CHANNELS))


class Outputs:
    """The digital output channels of a device; ``outputs[n] = v`` writes channel n.

    The card cannot report what an output holds, so the view is write-only.
    """

    def __init__(self, device: Device) -> None:
        self._device = device

    def __len__(self) -> int:
        return CHANNELS

    def __setitem__(self, channel: int, value: int) -> None:
        self._device.write_output(channel, value)


class Ports:
    """The byte ports of a device: ``ports[p]`` reads port p, ``ports[p] = v`` writes it."""

    def __init__(self, device: Device) -> None:
        self._device = device

    def __len__(self) -> int:
        return PORTS

    def __getitem__(self, port: int) -> int:
        return self._device.read_port(port)

    def __setitem__(self, port: int, value: int) -> None:
        self._device.write_port(port, value)
