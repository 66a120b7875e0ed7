// SPDX-License-Identifier: MIT
// rq207sim.sys: the simulated RQ207 card as a WDM kernel-mode driver.
//
// Serves \Device\RQ207Device<N> with the link \DosDevices\RQ207Device<N> for
// N = 0..Devices-1, each device hosting one rq207sim::SimulatedDevice (the
// device the Linux daemon serves) behind its own spin lock, and the control
// device \Device\RQ207SimControl (\\.\RQ207SimControl) that rq207sim.exe
// steers.
// Devices and Info come from the service's Parameters key.
//
// Kernel-mode rules this file keeps: no C++ runtime (constructors of
// namespace-scope objects never run, so every object with a constructor lives
// in a device extension, built with placement new), no exceptions, nothing
// from the kernel's C runtime but memcpy/memmove.
#include <ddk/ntddk.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include "control_codes.h"
#include "device/simulated_device.h"
#include "status_map.h"

namespace {

namespace wire = rq207::wire;
using rq207sim::windows::ControlRequest;
using rq207sim::windows::DeviceSnapshot;
using rq207sim::windows::DriverSummary;

// Card device N's object is kCardObjectPrefix<N>, its link kCardLinkPrefix<N>.
constexpr wchar_t kCardObjectPrefix[] = L"\\Device\\" RQ207_DEVICE_NAME;
constexpr wchar_t kCardLinkPrefix[] = L"\\DosDevices\\" RQ207_DEVICE_NAME;
constexpr std::size_t kNameCapacity = 48;           // WCHARs of a device or link name
constexpr std::size_t kRegistryPathCapacity = 512;  // WCHARs of the Parameters key path
constexpr std::size_t kInfoValueCapacity = 256;     // bytes of the Info value read

enum class DeviceKind : ULONG { kCard, kControl };

// Extension of every device object this driver creates.
struct DeviceExtension {
  DeviceKind kind;
  ULONG index;
  KSPIN_LOCK lock;  // guards openHandles and device
  ULONG openHandles;
  rq207sim::SimulatedDevice device;  // built in place by CreateCardDevice
  WCHAR linkBuffer[kNameCapacity];
  UNICODE_STRING link;
};

// Plain data only: initialised by the loader, no constructor involved.
PDEVICE_OBJECT g_cards[wire::kMaxDeviceCount];
ULONG g_cardCount;
PDEVICE_OBJECT g_control;
WCHAR g_controlLinkBuffer[kNameCapacity];
UNICODE_STRING g_controlLink;

DeviceExtension* Extension(PDEVICE_OBJECT device) {
  return static_cast<DeviceExtension*>(device->DeviceExtension);
}

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Writes `prefix` followed by `number` in decimal into `buffer` and points
// `name` at it.
void MakeName(const wchar_t* prefix, ULONG number, bool withNumber, WCHAR* buffer,
              UNICODE_STRING& name) {
  std::size_t length = 0;
  while (prefix[length] != L'\0' && length < kNameCapacity - 12) {
    buffer[length] = static_cast<WCHAR>(prefix[length]);
    ++length;
  }
  if (withNumber) {
    WCHAR digits[12];
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<WCHAR>(L'0' + number % 10);
      number /= 10;
    } while (number != 0);
    while (count > 0) buffer[length++] = digits[--count];
  }
  buffer[length] = L'\0';
  name.Buffer = buffer;
  name.Length = static_cast<USHORT>(length * sizeof(WCHAR));
  name.MaximumLength = static_cast<USHORT>(kNameCapacity * sizeof(WCHAR));
}

// The service's settings, read from <service key>\Parameters.
struct Settings {
  ULONG devices = 1;
  char info[wire::kMaxInfoUnits + 1] = {};
  std::size_t infoLength = 0;
};

bool QueryValue(HANDLE key, const wchar_t* name, UCHAR* buffer, ULONG size) {
  UNICODE_STRING valueName;
  RtlInitUnicodeString(&valueName, name);
  ULONG returned = 0;
  return NT_SUCCESS(
      ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, buffer, size, &returned));
}

NTSTATUS ReadSettings(PUNICODE_STRING registryPath, Settings& settings) {
  for (std::size_t i = 0; i < sizeof wire::kDefaultInfo - 1; ++i) {
    settings.info[i] = wire::kDefaultInfo[i];
  }
  settings.infoLength = sizeof wire::kDefaultInfo - 1;

  static constexpr wchar_t kSuffix[] = L"\\Parameters";
  WCHAR path[kRegistryPathCapacity];
  const std::size_t baseLength = registryPath->Length / sizeof(WCHAR);
  const std::size_t suffixLength = sizeof kSuffix / sizeof kSuffix[0] - 1;
  if (baseLength + suffixLength >= kRegistryPathCapacity) return STATUS_SUCCESS;  // defaults
  memcpy(path, registryPath->Buffer, baseLength * sizeof(WCHAR));
  for (std::size_t i = 0; i <= suffixLength; ++i) path[baseLength + i] = kSuffix[i];
  UNICODE_STRING keyName;
  RtlInitUnicodeString(&keyName, path);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &keyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                             nullptr, nullptr);
  HANDLE key = nullptr;
  if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &attributes))) return STATUS_SUCCESS;  // defaults

  alignas(8) UCHAR buffer[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + kInfoValueCapacity];
  auto* value = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
  NTSTATUS status = STATUS_SUCCESS;
  if (QueryValue(key, L"Devices", buffer, sizeof buffer)) {
    if (value->Type != REG_DWORD || value->DataLength != sizeof(ULONG)) {
      status = STATUS_INVALID_PARAMETER;
    } else {
      memcpy(&settings.devices, value->Data, sizeof(ULONG));
      if (settings.devices < 1 || settings.devices > wire::kMaxDeviceCount)
        status = STATUS_INVALID_PARAMETER;
    }
  }
  if (NT_SUCCESS(status) && QueryValue(key, L"Info", buffer, sizeof buffer) &&
      value->Type == REG_SZ) {
    // The card's text is 8-bit: anything outside printable ASCII becomes '?'.
    const auto* text = reinterpret_cast<const WCHAR*>(value->Data);
    const std::size_t units = value->DataLength / sizeof(WCHAR);
    std::size_t length = 0;
    while (length < units && length < wire::kMaxInfoUnits && text[length] != L'\0') {
      const WCHAR unit = text[length];
      settings.info[length] = unit >= 0x20 && unit < 0x7F ? static_cast<char>(unit) : '?';
      ++length;
    }
    settings.infoLength = length;
  }
  ZwClose(key);
  return status;
}

NTSTATUS CreateCardDevice(PDRIVER_OBJECT driver, ULONG index, const Settings& settings) {
  WCHAR nameBuffer[kNameCapacity];
  UNICODE_STRING name;
  MakeName(kCardObjectPrefix, index, true, nameBuffer, name);
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status = IoCreateDevice(driver, sizeof(DeviceExtension), &name, FILE_DEVICE_UNKNOWN,
                                   FILE_DEVICE_SECURE_OPEN, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  DeviceExtension* extension = Extension(device);
  extension->kind = DeviceKind::kCard;
  extension->index = index;
  KeInitializeSpinLock(&extension->lock);
  new (&extension->device) rq207sim::SimulatedDevice();
  extension->device.card().SetInfo({settings.info, settings.infoLength});
  MakeName(kCardLinkPrefix, index, true, extension->linkBuffer, extension->link);
  status = IoCreateSymbolicLink(&extension->link, &name);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(device);
    return status;
  }
  extension->device.Plug();
  device->Flags |= DO_BUFFERED_IO;
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  g_cards[index] = device;
  return STATUS_SUCCESS;
}

NTSTATUS CreateControlDevice(PDRIVER_OBJECT driver) {
  WCHAR nameBuffer[kNameCapacity];
  UNICODE_STRING name;
  MakeName(L"\\Device\\RQ207SimControl", 0, false, nameBuffer, name);
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status = IoCreateDevice(driver, sizeof(DeviceExtension), &name, FILE_DEVICE_UNKNOWN,
                                   FILE_DEVICE_SECURE_OPEN, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  Extension(device)->kind = DeviceKind::kControl;
  MakeName(L"\\DosDevices\\RQ207SimControl", 0, false, g_controlLinkBuffer, g_controlLink);
  status = IoCreateSymbolicLink(&g_controlLink, &name);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(device);
    return status;
  }
  device->Flags |= DO_BUFFERED_IO;
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  g_control = device;
  return STATUS_SUCCESS;
}

void NTAPI Unload(PDRIVER_OBJECT /*driver*/) {
  for (ULONG i = 0; i < g_cardCount; ++i) {
    if (g_cards[i] == nullptr) continue;
    DeviceExtension* extension = Extension(g_cards[i]);
    if (extension->device.IsPlugged()) IoDeleteSymbolicLink(&extension->link);
    IoDeleteDevice(g_cards[i]);
    g_cards[i] = nullptr;
  }
  g_cardCount = 0;
  if (g_control != nullptr) {
    IoDeleteSymbolicLink(&g_controlLink);
    IoDeleteDevice(g_control);
    g_control = nullptr;
  }
}

// Marks a card's file object whose open was counted in openHandles.
constexpr ULONG_PTR kCountedOpen = 1;

// Open: a card opens while plugged in; the control device only for callers
// holding the load-driver privilege, which administrators have and
// rq207sim.exe enables.
NTSTATUS NTAPI DispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
  DeviceExtension* extension = Extension(device);
  if (extension->kind == DeviceKind::kControl) {
    const bool allowed =
        SeSinglePrivilegeCheck(RtlConvertLongToLuid(SE_LOAD_DRIVER_PRIVILEGE), irp->RequestorMode);
    return Complete(irp, allowed ? STATUS_SUCCESS : STATUS_ACCESS_DENIED);
  }
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  KIRQL irql;
  KeAcquireSpinLock(&extension->lock, &irql);
  const bool plugged = extension->device.IsPlugged();
  if (plugged) {
    ++extension->openHandles;
    file->FsContext =
        reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(extension->device.Generation()));
    file->FsContext2 = reinterpret_cast<PVOID>(kCountedOpen);
  }
  KeReleaseSpinLock(&extension->lock, irql);
  return Complete(irp, plugged ? STATUS_SUCCESS : STATUS_DEVICE_NOT_CONNECTED);
}

NTSTATUS NTAPI DispatchCleanup(PDEVICE_OBJECT /*device*/, PIRP irp) {
  return Complete(irp, STATUS_SUCCESS);
}

// A handle is counted off when its file object goes: Windows sends the close
// for every open that succeeded, Wine (which skips the cleanup request) too.
// Only an open that was counted is counted off, whatever a system sends for
// an open the driver refused.
NTSTATUS NTAPI DispatchClose(PDEVICE_OBJECT device, PIRP irp) {
  DeviceExtension* extension = Extension(device);
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  if (extension->kind == DeviceKind::kCard && file != nullptr &&
      reinterpret_cast<ULONG_PTR>(file->FsContext2) == kCountedOpen) {
    file->FsContext2 = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&extension->lock, &irql);
    if (extension->openHandles > 0) --extension->openHandles;
    KeReleaseSpinLock(&extension->lock, irql);
  }
  return Complete(irp, STATUS_SUCCESS);
}

// One card request. METHOD_BUFFERED: the input is in the system buffer, and
// the reply goes back into it, never longer than the output length.
NTSTATUS CardRequest(DeviceExtension* extension, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  const ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  auto* buffer = static_cast<std::uint8_t*>(irp->AssociatedIrp.SystemBuffer);
  const auto openedAt =
      static_cast<std::uint32_t>(reinterpret_cast<ULONG_PTR>(stack->FileObject->FsContext));
  // Other transfer methods pass no system buffer; the card knows only
  // buffered codes anyway.
  const bool readable =
      (code & 3) == wire::kMethodBuffered && (buffer != nullptr || inputLength + outputLength == 0);

  ULONG_PTR returned = 0;
  std::uint32_t cardStatus = wire::kStatusSuccess;
  NTSTATUS status = STATUS_SUCCESS;
  KIRQL irql;
  KeAcquireSpinLock(&extension->lock, &irql);
  rq207sim::SimulatedDevice& device = extension->device;
  if (!device.Reaches(openedAt)) {
    status = STATUS_DEVICE_NOT_CONNECTED;
  } else {
    rq207sim::DeviceAnswer answer;
    if (readable) {
      rq207sim::Request request;
      request.controlCode = code;
      request.outputLength = outputLength;
      request.input = {buffer, inputLength};
      answer = device.Prepare(request);
    } else {
      answer = device.PrepareRefusal(wire::kStatusInvalidFunction);
    }
    cardStatus = answer.reply.status;
    if (cardStatus == wire::kStatusSuccess) {
      returned = answer.reply.count < outputLength ? answer.reply.count : outputLength;
      if (returned > 0) memcpy(buffer, answer.reply.data.data(), returned);
    }
    // Completing the request cannot fail from here: the reply is delivered.
    device.Commit(answer);
  }
  KeReleaseSpinLock(&extension->lock, irql);
  if (status == STATUS_SUCCESS) {
    status = static_cast<NTSTATUS>(rq207sim::windows::NtStatusFromCardStatus(cardStatus));
  }
  return Complete(irp, status, returned);
}

void Snapshot(const DeviceExtension* extension, DeviceSnapshot& snapshot) {
  const rq207sim::SimulatedDevice& device = extension->device;
  snapshot.plugged = device.IsPlugged() ? 1 : 0;
  snapshot.openHandles = extension->openHandles;
  snapshot.failNext = device.FailNextCount();
  snapshot.failStatus = device.FailStatus();
  const auto info = device.card().Info();
  snapshot.infoLength = static_cast<std::uint32_t>(info.size());
  memcpy(snapshot.info, info.data(), info.size());
  device.CopyPorts(snapshot.latches, snapshot.inputs, snapshot.forced);
}

NTSTATUS ControlCommand(PIRP irp) {
  namespace codes = rq207sim::windows;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  const ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  void* buffer = irp->AssociatedIrp.SystemBuffer;

  if (code == codes::kControlPing) {
    if (outputLength < sizeof(DriverSummary)) return Complete(irp, STATUS_BUFFER_TOO_SMALL);
    DriverSummary summary{g_cardCount};
    memcpy(buffer, &summary, sizeof summary);
    return Complete(irp, STATUS_SUCCESS, sizeof summary);
  }
  // The code first: only the known codes are METHOD_BUFFERED with a system
  // buffer to read. For any other code (other transfer methods included)
  // that buffer may be null however much input the caller claims.
  switch (code) {
    case codes::kControlSetInput:
    case codes::kControlReleaseInput:
    case codes::kControlFailNext:
    case codes::kControlShow:
    case codes::kControlUnplug:
    case codes::kControlReplug:
      break;
    default:
      return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
  if (inputLength < sizeof(ControlRequest) || buffer == nullptr) {
    return Complete(irp, STATUS_INVALID_PARAMETER);
  }
  ControlRequest request;
  memcpy(&request, buffer, sizeof request);
  if (request.device >= g_cardCount) return Complete(irp, STATUS_NO_SUCH_DEVICE);
  DeviceExtension* extension = Extension(g_cards[request.device]);
  const auto port = static_cast<std::uint8_t>(request.port);
  const bool portInRange = request.port < wire::kPortCount && request.value <= 0xFF;

  KIRQL irql;
  switch (code) {
    case codes::kControlSetInput:
    case codes::kControlReleaseInput:
      if (!portInRange) return Complete(irp, STATUS_INVALID_PARAMETER);
      KeAcquireSpinLock(&extension->lock, &irql);
      if (code == codes::kControlSetInput) {
        extension->device.card().ForceInput(port, static_cast<std::uint8_t>(request.value));
      } else {
        extension->device.card().ReleaseInput(port);
      }
      KeReleaseSpinLock(&extension->lock, irql);
      return Complete(irp, STATUS_SUCCESS);
    case codes::kControlFailNext:
      if (request.status == 0) return Complete(irp, STATUS_INVALID_PARAMETER);
      KeAcquireSpinLock(&extension->lock, &irql);
      extension->device.FailNext(request.count, request.status);
      KeReleaseSpinLock(&extension->lock, irql);
      return Complete(irp, STATUS_SUCCESS);
    case codes::kControlShow: {
      if (outputLength < sizeof(DeviceSnapshot)) return Complete(irp, STATUS_BUFFER_TOO_SMALL);
      // Built on the stack under the lock, copied out after: the system
      // buffer may be shared with the request input just read.
      DeviceSnapshot snapshot;
      KeAcquireSpinLock(&extension->lock, &irql);
      Snapshot(extension, snapshot);
      KeReleaseSpinLock(&extension->lock, irql);
      memcpy(buffer, &snapshot, sizeof snapshot);
      return Complete(irp, STATUS_SUCCESS, sizeof snapshot);
    }
    case codes::kControlUnplug: {
      KeAcquireSpinLock(&extension->lock, &irql);
      // Every handle open now fails from here on.
      const bool wasPlugged = extension->device.Unplug();
      KeReleaseSpinLock(&extension->lock, irql);
      // Without the link no new open finds the device, on Windows and under
      // Wine alike (Wine opens a device even when its create fails).
      if (wasPlugged) IoDeleteSymbolicLink(&extension->link);
      return Complete(irp, STATUS_SUCCESS);
    }
    case codes::kControlReplug: {
      KeAcquireSpinLock(&extension->lock, &irql);
      const bool wasPlugged = extension->device.IsPlugged();
      KeReleaseSpinLock(&extension->lock, irql);
      if (!wasPlugged) {
        WCHAR nameBuffer[kNameCapacity];
        UNICODE_STRING name;
        MakeName(kCardObjectPrefix, request.device, true, nameBuffer, name);
        const NTSTATUS status = IoCreateSymbolicLink(&extension->link, &name);
        if (!NT_SUCCESS(status)) return Complete(irp, status);
        KeAcquireSpinLock(&extension->lock, &irql);
        extension->device.Plug();
        KeReleaseSpinLock(&extension->lock, irql);
      }
      return Complete(irp, STATUS_SUCCESS);
    }
    default:
      return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}

NTSTATUS NTAPI DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  DeviceExtension* extension = Extension(device);
  if (extension->kind == DeviceKind::kControl) return ControlCommand(irp);
  return CardRequest(extension, irp);
}

}  // namespace

extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  Settings settings;
  NTSTATUS status = ReadSettings(registryPath, settings);
  if (!NT_SUCCESS(status)) return status;

  driver->DriverUnload = Unload;
  driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
  driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
  driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;

  for (ULONG index = 0; index < settings.devices; ++index) {
    status = CreateCardDevice(driver, index, settings);
    if (!NT_SUCCESS(status)) break;
    g_cardCount = index + 1;
  }
  if (NT_SUCCESS(status)) status = CreateControlDevice(driver);
  if (!NT_SUCCESS(status)) Unload(driver);
  return status;
}
