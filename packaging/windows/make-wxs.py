#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the WiX source of the RQ207 installer for the files of a staged
Windows install (the files the zip package holds):

    make-wxs.py STAGE_DIR ARCH VERSION OUTPUT.wxs

ARCH is x86 or x64. Every file under STAGE_DIR goes to the same relative
path under Program Files\\RQ207, one component per file. The Start menu gets
a folder RQ207: the panel, its help page, README.txt, the licence and a
command prompt with bin\\ and simulator\\ on its PATH.

The product code is new for each build; the upgrade code is fixed per
architecture. Installing a package removes an installed one of the same
architecture and an older or equal version first (a major upgrade); a
package older than the installed one is refused with a message. Removing
the product (also as part of an upgrade) stops and removes the simulator
driver if it is installed, with the installed rq207sim.exe, which is about
to go.
"""

from __future__ import annotations

import re
import sys
from pathlib import Path
from xml.sax.saxutils import quoteattr

# One upgrade code per architecture: the two installers are separate
# products that may sit side by side on 64-bit Windows.
UPGRADE_CODES = {
    "x86": "6F0B4C8E-2B5D-4E51-9C3A-1D7E2A0F5B61",
    "x64": "A3D95E27-7C1B-4F08-8E64-5B2C9F1D0E73",
}
PANEL = "bin/RQ207Test.exe"
HELP_PAGE = "bin/RQ207Test.html"
SIMULATOR_PROGRAM = "simulator/rq207sim.exe"
README = "README.txt"
LICENCE = "LICENSE.txt"
# The simulator driver's service, as rq207sim.exe registers it.
DRIVER_SERVICE_KEY = "SYSTEM\\CurrentControlSet\\Services\\rq207sim"
DOWNGRADE_MESSAGE = (
    "A newer version of RQ207 is installed. To install this older version, uninstall RQ207 "
    "first (Programs and Features), then run this installer again."
)

# cmd.exe /k keeps the prompt open after its command: PATH with the
# installed programs first, and the tool's version as a greeting.
PROMPT_ARGUMENTS = (
    '/k "title RQ207 command prompt&& set "PATH=[INSTALLDIR]bin;[INSTALLDIR]simulator;%PATH%"'
    ' && rq207 --version"'
)


def parse_version(version: str) -> list[int]:
    """The four fields of VERSION (missing ones 0), within the installer's
    limits: 255.255.65535 for the first three, 65535 for the fourth."""
    fields = [int(field) for field in version.split(".")]
    if not 1 <= len(fields) <= 4:
        raise ValueError(version)
    fields += [0] * (4 - len(fields))
    for field, limit in zip(fields, (255, 255, 65535, 65535)):
        if not 0 <= field <= limit:
            raise ValueError(version)
    return fields


def next_three_field_version(fields: list[int]) -> str:
    """The first version above every one whose first three fields are
    those of FIELDS. Windows Installer compares product versions by their
    first three fields only, so this is where "newer" starts for it."""
    major, minor, build = fields[:3]
    if build < 65535:
        return f"{major}.{minor}.{build + 1}"
    if minor < 255:
        return f"{major}.{minor + 1}.0"
    return f"{major + 1}.0.0"


def comparable_version(fields: list[int]) -> str:
    """VERSION written so that comparing two as strings orders them as
    versions, all four fields included."""
    return "{:03}.{:03}.{:05}.{:05}".format(*fields)


def identifier(prefix: str, relative: str) -> str:
    """A WiX identifier for a path: letters, digits, '_' and '.' only."""
    return prefix + re.sub(r"[^A-Za-z0-9_.]", "_", relative)


def main() -> int:
    if len(sys.argv) != 5 or sys.argv[2] not in UPGRADE_CODES:
        print(__doc__, file=sys.stderr)
        return 2
    stage = Path(sys.argv[1]).resolve()
    arch, version, output = sys.argv[2], sys.argv[3], Path(sys.argv[4])
    try:
        fields = parse_version(version)
    except ValueError:
        print(f"make-wxs: '{version}' is no installer version (at most 255.255.65535.65535)", file=sys.stderr)
        return 2
    comparable = comparable_version(fields)
    newer_from = next_three_field_version(fields)
    win64 = "yes" if arch == "x64" else "no"
    program_files = "ProgramFiles64Folder" if arch == "x64" else "ProgramFilesFolder"

    system_folder = "System64Folder" if arch == "x64" else "SystemFolder"

    files = sorted(p.relative_to(stage).as_posix() for p in stage.rglob("*") if p.is_file())
    for needed in (PANEL, HELP_PAGE, SIMULATOR_PROGRAM, README, LICENCE):
        if needed not in files:
            print(f"make-wxs: {needed} is not in {stage}", file=sys.stderr)
            return 1

    # Directories as a tree, each with the files directly in it.
    tree: dict[str, list[str]] = {}
    for relative in files:
        parent = str(Path(relative).parent)
        while True:
            tree.setdefault(parent, [])
            if parent == ".":
                break
            parent = str(Path(parent).parent)
    for relative in files:
        tree[str(Path(relative).parent)].append(relative)

    components: list[str] = []
    lines: list[str] = []

    def directory_id(directory: str) -> str:
        return "INSTALLDIR" if directory == "." else identifier("d_", directory)

    def emit_directory(directory: str, depth: int) -> None:
        pad = "  " * depth
        for relative in tree[directory]:
            component = identifier("c_", relative)
            components.append(component)
            lines.append(f'{pad}<Component Id="{component}" Guid="*" Win64="{win64}">')
            # Relative to STAGE_DIR, where wixl runs.
            lines.append(
                f'{pad}  <File Id="{identifier("f_", relative)}" Name={quoteattr(Path(relative).name)}'
                f' Source={quoteattr(relative)} KeyPath="yes"/>'
            )
            lines.append(f"{pad}</Component>")
        children = sorted(d for d in tree if d != "." and str(Path(d).parent) == directory)
        for child in children:
            lines.append(f'{pad}<Directory Id="{directory_id(child)}" Name={quoteattr(Path(child).name)}>')
            emit_directory(child, depth + 1)
            lines.append(f"{pad}</Directory>")

    emit_directory(".", 5)
    components += ["InstallFolder", "StartMenu"]
    panel_directory = directory_id(str(Path(PANEL).parent))
    component_refs = "\n".join(f'      <ComponentRef Id="{c}"/>' for c in components)
    body = "\n".join(lines)
    output.write_text(
        f"""<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="RQ207" Language="1033" Codepage="1252" Version="{version}"
           Manufacturer="RQ207" UpgradeCode="{UPGRADE_CODES[arch]}">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine"
             Description="RQ207 digital I/O card: library, test panel, command-line tool, simulator"/>
    <Media Id="1" Cabinet="rq207.cab" EmbedCab="yes"/>
    <Property Id="ARPCOMMENTS" Value="Access library, test panel and tools of the RQ207 digital I/O card"/>

    <!-- Upgrades. Windows Installer orders products by the first three
         version fields only: every installed version up to this one's
         first three fields is removed before this one goes in; one from
         {newer_from} on is newer and refuses the installation. Between
         versions that differ only in the fourth field the installed
         version's comparable form (written below) decides. -->
    <Upgrade Id="{UPGRADE_CODES[arch]}">
      <UpgradeVersion Minimum="0.0.0" Maximum="{newer_from}" Property="RQ207_REPLACED"/>
      <UpgradeVersion Minimum="{newer_from}" OnlyDetect="yes" Property="RQ207_NEWER_INSTALLED"/>
    </Upgrade>
    <Property Id="RQ207_INSTALLED_VERSION">
      <RegistrySearch Id="InstalledVersion" Root="HKLM" Key="Software\\RQ207" Name="ComparableVersion"
                      Type="raw" Win64="{win64}"/>
    </Property>
    <Condition Message={quoteattr(DOWNGRADE_MESSAGE)}>NOT RQ207_NEWER_INSTALLED</Condition>
    <Condition Message={quoteattr(DOWNGRADE_MESSAGE)}>Installed OR NOT RQ207_INSTALLED_VERSION OR RQ207_INSTALLED_VERSION &lt;= "{comparable}"</Condition>

    <!-- The simulator driver, if installed (rq207sim install), goes with
         the product: stopped and removed by the installed rq207sim.exe,
         run by the installer's service (deferred, not impersonated), after
         InstallInitialize and before RemoveFiles takes the program away.
         The sequence is explicit: left to wixl (Before="RemoveFiles") it
         lands at 1, where a deferred action is invalid. Programs still
         holding its devices get every call refused from then on (force):
         they are being removed too. -->
    <Property Id="RQ207_SIMULATOR_DRIVER">
      <RegistrySearch Id="SimulatorDriverService" Root="HKLM" Key="{DRIVER_SERVICE_KEY}" Name="Type"
                      Type="raw"/>
    </Property>
    <CustomAction Id="RemoveSimulatorDriver" FileKey="{identifier("f_", SIMULATOR_PROGRAM)}"
                  ExeCommand="remove --force" Execute="deferred" Impersonate="no" Return="check"/>
    <InstallExecuteSequence>
      <RemoveExistingProducts After="InstallValidate"/>
      <Custom Action="RemoveSimulatorDriver" Sequence="1550">REMOVE="ALL" AND RQ207_SIMULATOR_DRIVER</Custom>
    </InstallExecuteSequence>

    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="{program_files}">
        <Directory Id="INSTALLDIR" Name="RQ207">
          <!-- Records where the files went and which version they are. As a
               component of the folder itself it also makes the
               uninstallation take the folder away, which would otherwise
               stay behind empty. -->
          <Component Id="InstallFolder" Guid="*" Win64="{win64}">
            <RegistryValue Root="HKLM" Key="Software\\RQ207" Name="InstallDir" Type="string"
                           Value="[INSTALLDIR]" KeyPath="yes"/>
            <RegistryValue Root="HKLM" Key="Software\\RQ207" Name="ComparableVersion" Type="string"
                           Value="{comparable}"/>
            <RemoveFolder Id="RemoveInstallFolder" On="uninstall"/>
          </Component>
{body}
        </Directory>
      </Directory>
      <Directory Id="ProgramMenuFolder">
        <Directory Id="RQ207MenuFolder" Name="RQ207">
          <!-- Shortcuts' component needs a key path of its own: a value
               under HKCU, as for any non-advertised shortcut. The command
               prompt is cmd.exe /k with bin\\ and simulator\\ ahead on
               its PATH, as SDKs' prompts are. -->
          <Component Id="StartMenu" Guid="*" Win64="{win64}">
            <Shortcut Id="PanelShortcut" Name="RQ207Test" Target="[#{identifier("f_", PANEL)}]"
                      Description="Test panel of the RQ207 digital I/O card"
                      WorkingDirectory="{panel_directory}"/>
            <Shortcut Id="HelpShortcut" Name="RQ207Test help" Target="[#{identifier("f_", HELP_PAGE)}]"
                      Description="Help page of the RQ207 test panel"/>
            <Shortcut Id="ReadmeShortcut" Name="RQ207 first steps" Target="[#{identifier("f_", README)}]"
                      Description="First steps with RQ207 on Windows"/>
            <Shortcut Id="LicenceShortcut" Name="RQ207 licence" Target="[#{identifier("f_", LICENCE)}]"
                      Description="The MIT licence of RQ207"/>
            <Shortcut Id="PromptShortcut" Name="RQ207 command prompt" Target="[{system_folder}]cmd.exe"
                      Arguments={quoteattr(PROMPT_ARGUMENTS)} WorkingDirectory="INSTALLDIR"
                      Description="Command prompt with rq207.exe and rq207sim.exe on the PATH"/>
            <RemoveFolder Id="RemoveRQ207MenuFolder" On="uninstall"/>
            <RegistryValue Root="HKCU" Key="Software\\RQ207" Name="StartMenu" Type="integer"
                           Value="1" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Complete" Level="1">
{component_refs}
    </Feature>
  </Product>
</Wix>
""",
        encoding="utf-8",
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
