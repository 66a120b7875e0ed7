# SPDX-License-Identifier: MIT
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
path, the operation and why (``\\\\.\\RQ207Device0: reading channel 1
failed: ...``); its ``errno`` (Linux) or ``winerror`` (Windows) holds the
library's error code. Reads go through the port request, so a failed read is
an error and never the value 0xFF. On Linux a device whose call timed out or
whose driver went away (a restarted simulator) stays usable: its next call
connects to the device again.

A device is closed by :meth:`Device.close`, by leaving its ``with`` block,
or, when it is dropped without either, once it is garbage-collected; the
last case emits a :class:`ResourceWarning`, as an unclosed file does. A
device belongs to the process that opened it: after :func:`os.fork` the
child must open the device again.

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
import errno as _errno
import operator
import os
import stat
import sys
import threading
import warnings
import weakref
from types import TracebackType
from typing import Callable, Final, Iterator, Optional, Type, Union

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
# The functions every RQ207 library exports.
_FUNCTIONS: Final = (
    "RQ207_OpenDevice",
    "RQ207_CloseDevice",
    "RQ207_Info",
    "RQ207_DI",
    "RQ207_DO",
    "RQ207_inb",
    "RQ207_outb",
)
# The group a system-wide simulator serves its devices to.
_DEVICE_GROUP: Final = "rq207"

if sys.platform == "win32":
    _DEFAULT_LIBRARY: Final = "RQ207.dll"
else:
    _DEFAULT_LIBRARY = "libRQ207.so.1"

# The Windows errors the library reports, with the errno the Linux library
# leaves for each (ErrnoFromError in platform/posix/src/last_error.cpp, which
# tests/api-reference holds this table to; docs/device-protocol.md lists
# when each happens). Any other code is EIO there.
_ERRNO_OF_WINERROR: Final = {
    1: _errno.EIO,  # ERROR_INVALID_FUNCTION
    2: _errno.ENOENT,  # ERROR_FILE_NOT_FOUND
    3: _errno.ENOTDIR,  # ERROR_PATH_NOT_FOUND
    4: _errno.EMFILE,  # ERROR_TOO_MANY_OPEN_FILES
    5: _errno.EACCES,  # ERROR_ACCESS_DENIED
    6: _errno.EBADF,  # ERROR_INVALID_HANDLE
    8: _errno.ENOMEM,  # ERROR_NOT_ENOUGH_MEMORY
    31: _errno.EIO,  # ERROR_GEN_FAILURE
    87: _errno.EINVAL,  # ERROR_INVALID_PARAMETER
    121: _errno.ETIMEDOUT,  # ERROR_SEM_TIMEOUT
    123: _errno.EINVAL,  # ERROR_INVALID_NAME
    170: _errno.EBUSY,  # ERROR_BUSY
    206: _errno.ENAMETOOLONG,  # ERROR_FILENAME_EXCED_RANGE
    1167: _errno.ENODEV,  # ERROR_DEVICE_NOT_CONNECTED
    1306: _errno.EPROTO,  # ERROR_REVISION_MISMATCH
}

# What an error means for a device, where the system's own text would
# mislead ("Bad file descriptor" for a handle, "Too many open files" when
# the library's handle table is full).
_DEVICE_REASONS: Final = {
    _errno.EMFILE: "too many open handles (error 4): this process holds 1024 device handles or"
    " is out of file descriptors, or the driver has no room for another; close devices"
    " that are no longer used",
    _errno.EBADF: "not a valid device handle",
    _errno.EBUSY: "the device is busy or does not answer: its driver did not confirm the open in time",
    _errno.ETIMEDOUT: "the device did not answer in time",
    _errno.ENODEV: "the device is no longer connected (unplugged, or its driver went away);"
    " on Linux the next call connects to it again, on Windows open it again",
    _errno.EPROTO: "the device's driver speaks another protocol version",
    _errno.EIO: "the card failed the request",
}

# errno values that only mean "not yet" inside a call; a finished call that
# failed never reports one, so one found afterwards is a leftover.
_NOT_A_REASON: Final = frozenset(
    {0, _errno.EAGAIN, _errno.EWOULDBLOCK, _errno.EINTR, _errno.EINPROGRESS}
)

_OTHER_PROCESS: Final = (
    "a device handle belongs to the process that opened it; open the device again in this process"
)


class RQ207Error(OSError):
    """A call the device or its driver refused.

    ``path`` is the device path (``\\\\.\\RQ207Device0``) and ``operation``
    what was attempted (``reading channel 1``). ``errno`` is the errno the
    library leaves (``errno.ENOENT``, ``ENOTDIR``, ``EACCES``, ``ETIMEDOUT``,
    ``ENODEV``, ``EBADF``, ``EBUSY``, ``EMFILE``, ``ENOMEM``, ``EINVAL``,
    ``ENAMETOOLONG``, ``EPROTO``, ``EIO``; ``man 3 RQ207`` says what each
    means), on Windows the one that stands for ``winerror``, the Windows
    error code (``GetLastError()``); each is None where the system has
    none. The message ends with the reason, as far as it is known.
    """

    def __init__(
        self,
        path: str,
        operation: str,
        reason: str = "",
        *,
        errno: Optional[int] = None,
        winerror: Optional[int] = None,
    ) -> None:
        message = f"{path}: {operation} failed"
        if reason:
            message += f": {reason}"
        super().__init__(message)
        self.path = path
        self.operation = operation
        self.errno = errno
        self.strerror = reason or None
        self.winerror = winerror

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
    cannot be loaded, or when the file is not the RQ207 library (it lacks
    one of the seven functions); the message names the file.
    """
    if library is None:
        library = os.environ.get("RQ207_LIBRARY") or _installed_library()
    name = os.fspath(library)
    with _libraries_lock:
        loaded = _libraries.get(name)
        if loaded is None:
            # The error code of a failed call is read right after it, from
            # ctypes' private copy, which no other call can overwrite.
            if sys.platform == "win32":
                # The DLL's functions are __stdcall (WINAPI).
                loaded = ctypes.WinDLL(name, use_last_error=True)
            else:
                loaded = ctypes.CDLL(name, use_errno=True)
            missing = [function for function in _FUNCTIONS if not hasattr(loaded, function)]
            if missing:
                raise OSError(
                    _errno.ENOEXEC,
                    f"{name} is not the RQ207 library: it lacks {', '.join(missing)}",
                    name,
                )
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


def _clear_error() -> None:
    """Forgets the error code of an earlier call, before a library call."""
    if sys.platform == "win32":
        ctypes.set_last_error(0)
    else:
        ctypes.set_errno(0)


def _failure(
    path: str, operation: str, *, index: Optional[int] = None, foreign: bool = False
) -> RQ207Error:
    """The error of the library call that has just failed on ``path``.

    ``index``: the call was the open of device ``index``, whose socket
    directory is then looked at too. ``foreign``: the handle was opened by
    another process.
    """
    errno: Optional[int] = None
    winerror: Optional[int] = None
    if sys.platform == "win32":
        winerror = ctypes.get_last_error() or None
        if winerror is not None:
            errno = _ERRNO_OF_WINERROR.get(winerror)
    else:
        errno = ctypes.get_errno()
        if errno in _NOT_A_REASON:
            errno = None
    if foreign:
        reason = _OTHER_PROCESS
    elif errno == _errno.EMFILE:
        reason = _DEVICE_REASONS[errno]  # about this process, not the device
    else:
        # For an open, what the socket directory shows says more than the
        # error number, which stands for several causes.
        reason = _open_hint(index, errno) if index is not None and sys.platform != "win32" else ""
        if not reason and errno is not None:
            reason = _DEVICE_REASONS.get(errno) or os.strerror(errno)
        elif not reason and winerror is not None:
            reason = f"Windows error {winerror}"
        elif not reason and index is not None:
            reason = "no such device, or it does not answer"
    return RQ207Error(path, operation, reason, errno=errno, winerror=winerror)


def _device_directory() -> str:
    """Where the Linux library looks for device sockets: ``rq207`` in
    ``$XDG_RUNTIME_DIR`` when that is an absolute path, else in ``/run``."""
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    return os.path.join(runtime if os.path.isabs(runtime) else "/run", "rq207")


# What to do about a socket directory that is missing, or out of reach.
_START_A_SIMULATOR: Final = (
    "start rq207sim (or the system-wide rq207sim service),"
    " or set XDG_RUNTIME_DIR to the directory where one serves"
)
_GET_ACCESS: Final = (
    f"join the group {_DEVICE_GROUP} to use the system-wide simulator,"
    " or set XDG_RUNTIME_DIR to a directory of your own and start rq207sim there"
)


def _open_hint(index: int, errno: Optional[int]) -> str:
    """What the socket directory shows about device ``index`` once its open
    failed (docs/device-protocol.md, "Who may serve a device"); empty when
    it shows nothing more."""
    directory = _device_directory()
    socket_path = os.path.join(directory, _DEVICE_NAME + str(index))
    try:
        info = os.lstat(directory)
    except FileNotFoundError:
        return f"no directory {directory}: no simulator serves there; {_START_A_SIMULATOR}"
    except PermissionError:
        return f"cannot reach {directory}: permission denied; {_GET_ACCESS}"
    except OSError as error:
        return f"cannot reach {directory}: {error.strerror}"
    if stat.S_ISLNK(info.st_mode) or not stat.S_ISDIR(info.st_mode):
        return f"{directory} is not a directory (the library does not follow a link there)"
    if info.st_uid not in (os.geteuid(), 0):
        return (
            f"{directory} belongs to user {info.st_uid}: the library trusts only"
            " a directory of this user or root"
        )
    if info.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
        return (
            f"{directory} has mode {stat.S_IMODE(info.st_mode):04o}: the library does not trust"
            " a directory that group or others may write; make it 0700"
        )
    try:
        socket_info = os.stat(socket_path)
    except FileNotFoundError:
        return f"no device socket {socket_path}"
    except PermissionError:
        return f"cannot reach {socket_path}: permission denied; {_GET_ACCESS}"
    except OSError as error:
        return f"cannot reach {socket_path}: {error.strerror}"
    if not stat.S_ISSOCK(socket_info.st_mode):
        return f"{socket_path} is not a socket"
    if errno == _errno.EBUSY:
        return f"the simulator on {socket_path} did not confirm the open in time: it is busy or stopped"
    if errno == _errno.EACCES:
        return f"{socket_path} is served by neither this user nor root"
    if errno in (_errno.ENOENT, _errno.ECONNREFUSED):
        return f"nothing serves {socket_path} (a simulator that ended left it)"
    return (
        f"no simulator answers on {socket_path}: it is busy or stopped, it has ended,"
        " or it is not served by this user or root"
    )


def open(index: int = 0, *, library: Optional[PathLike] = None) -> "Device":  # noqa: A001
    """Opens device ``index`` (0 upwards) and returns it as a :class:`Device`.

    Raises :class:`ValueError` for a negative index and :class:`RQ207Error`
    when the device cannot be opened (no card, no driver, no simulator); on
    Linux its message also says what the socket directory shows (missing,
    not reachable, not trusted) and what to do.
    """
    number = _check_range("index", index, _INT32_MAX + 1)
    lib = load_library(library)
    path = device_path(number)
    _clear_error()
    handle = lib.RQ207_OpenDevice(number)
    if handle is None or handle == _INVALID_HANDLE:
        raise _failure(path, "opening the device", index=number)
    return Device(lib, handle, number)


def _close_dropped(lib: ctypes.CDLL, handle: int, path: str) -> None:
    """Closes the handle of a device dropped without close()."""
    warnings.warn(f"unclosed device {path}", ResourceWarning, stacklevel=2)
    lib.RQ207_CloseDevice(handle)


class Device:
    """An opened RQ207 card. Use :func:`open` to get one.

    ``inputs``, ``outputs`` and ``ports`` are indexable views::

        card.outputs[1] = 0x33      # write digital output channel 1
        value = card.inputs[1]      # read digital input channel 1
        card.ports[0x10] = 7        # write port 0x10
        value = card.ports[0x10]    # read port 0x10

    Closing twice is harmless; any other call on a closed device raises
    :class:`RQ207Error`. A device dropped without :meth:`close` is closed
    when it is garbage-collected, with a :class:`ResourceWarning`. In a
    process other than the one that opened it (a child after
    :func:`os.fork`) every call raises :class:`RQ207Error` with ``errno``
    ``EBADF``; :meth:`close` there closes only that process's copy.
    """

    def __init__(self, lib: ctypes.CDLL, handle: int, index: int) -> None:
        self._lib = lib
        self._handle: Optional[int] = handle
        self._index = index
        self._path = device_path(index)
        self._owner = os.getpid()
        # Not __del__: a finalizer holds no reference to the device, runs
        # once, and also runs at interpreter exit for a device still open.
        self._finalizer = weakref.finalize(self, _close_dropped, lib, handle, self._path)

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
        if os.getpid() != self._owner:
            # The library would refuse it too; no request leaves this process.
            raise RQ207Error(self._path, operation, _OTHER_PROCESS, errno=_errno.EBADF)
        _clear_error()
        return self._handle

    def _failure(self, operation: str) -> RQ207Error:
        return _failure(self._path, operation, foreign=os.getpid() != self._owner)

    def close(self) -> None:
        """Closes the device. A second call does nothing."""
        if self._handle is None:
            return
        handle, self._handle = self._handle, None
        self._finalizer.detach()
        _clear_error()
        if self._lib.RQ207_CloseDevice(handle) != _STATUS_OK:
            raise self._failure("closing the device")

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
            raise self._failure(operation)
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
        self._write(self._lib.RQ207_outb, number, byte, f"writing port {number}")

    def read_input(self, channel: int) -> int:
        """Reads digital input channel ``channel`` (0-3)."""
        number = _check_range("channel", channel, CHANNELS)
        # The port request, not RQ207_DI: DI reports a failure as 0xFF.
        return self._read(number, f"reading channel {number}")

    def write_output(self, channel: int, value: int) -> None:
        """Writes ``value`` (0-255) to digital output channel ``channel`` (0-3)."""
        number = _check_range("channel", channel, CHANNELS)
        byte = _check_range("value", value, 256)
        self._write(self._lib.RQ207_DO, number, byte, f"writing channel {number}")

    def _read(self, port: int, operation: str) -> int:
        value = self._lib.RQ207_inb(self._live_handle(operation), port)
        if value < 0:
            raise self._failure(operation)
        return int(value)

    def _write(self, function: Callable[..., int], port: int, value: int, operation: str) -> None:
        if function(self._live_handle(operation), port, value) != _STATUS_OK:
            raise self._failure(operation)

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
